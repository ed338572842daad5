// Backups: large shops back up and restore, tampered or foreign archives are
// refused with the shop untouched, re-packed archives are read, automatic
// backups are written, rotated and restored from the command line.
#include <sqlite3.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "admin/backup.h"
#include "cli.h"
#include "server_fixture.h"

namespace kavelo::server::testing {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spill(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The entries of an archive, read with libzip as any other program would.
std::map<std::string, std::string> unzip_all(const fs::path& archive) {
  std::map<std::string, std::string> out;
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    out[st.name] = std::move(data);
  }
  zip_discard(z);
  return out;
}

// Packs entries as an ordinary archiver does: deflated, in the given order.
void zip_all(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  fs::remove(archive);
  zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, data] : entries) {
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_int64_t idx = zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
    ASSERT_GE(idx, 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 9);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// Runs SQL on a database file outside the server (a tampered copy).
void run_sql(const fs::path& db, const std::string& sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << sql;
  sqlite3_free(err);
  sqlite3_close(raw);
}

// The owner's bound is set far below the shop's size: the server's own
// backups must restore all the same.
class BackupTest : public ServerTest {
 protected:
  void adjust(ServerOptions& o) override { o.restore_max_bytes = 1024 * 1024; }
  fs::path work() {
    fs::path p = fs::path(dir_) / "work";
    fs::create_directories(p);
    return p;
  }
  std::string backup_bytes(int* status = nullptr) {
    auto res = client_->Get("/api/backup.php", httplib::Headers{{"Authorization", "Bearer " + owner()}});
    if (status) *status = res ? res->status : 0;
    return res ? res->body : std::string();
  }
  Reply restore(const std::string& bytes) {
    return post_multipart("restore.php", {{"file", bytes, "kavelo-backup.zip", "application/zip"}}, owner());
  }
  // What the shop looks like, to see that a refused restore changed nothing.
  std::string fingerprint() {
    auto c = conn();
    std::string f;
    Stmt st(*c, "SELECT type, name, COALESCE(sql, '') FROM sqlite_master ORDER BY type, name");
    while (st.step()) f += st.text(0) + " " + st.text(1) + " " + st.text(2) + "\n";
    f += std::to_string(c->scalar_int("SELECT COUNT(*) FROM sales")) + " sales, " +
         std::to_string(c->scalar_int("SELECT COUNT(*) FROM expenses")) + " expenses, " +
         std::to_string(c->scalar_int("SELECT COUNT(*) FROM products")) + " products";
    return f;
  }
  bool sell(double price) {
    Json p = sale_payload(Json::array({Json{{"manual", true}, {"name", "চা"}, {"price", price}, {"qty", 1}}}));
    p["paid"] = price;
    return post("sale_create.php", p, owner()).ok();
  }
};

// Pictures live in the database: a shop with 40 MB of them must get every
// backup back.
TEST_F(BackupTest, FortyMegabytesOfPicturesBackUpAndRestore) {
  std::mt19937 rng(7);
  std::vector<std::int64_t> products;
  {
    auto c = conn();
    Stmt st(*c, "SELECT id FROM products ORDER BY id LIMIT 9");
    while (st.step()) products.push_back(st.i64(0));
  }
  ASSERT_EQ(products.size(), 9u);
  std::int64_t shop = 0;
  {
    auto c = conn();
    shop = c->scalar_int("SELECT id FROM shops");
    Tx tx(*c);
    for (std::int64_t id : products) {
      std::string photo(4600 * 1024, '\0');  // photos do not compress
      for (auto& ch : photo) ch = static_cast<char>(rng());
      sqlite3_stmt* ins = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(c->raw(),
                                   "INSERT OR REPLACE INTO product_images(product_id, shop_id, content_type, image,"
                                   " updated_ts) VALUES (?, ?, 'image/jpeg', ?, 1)",
                                   -1, &ins, nullptr),
                SQLITE_OK);
      sqlite3_bind_int64(ins, 1, id);
      sqlite3_bind_int64(ins, 2, shop);
      sqlite3_bind_blob(ins, 3, photo.data(), static_cast<int>(photo.size()), SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(ins), SQLITE_DONE);
      sqlite3_finalize(ins);
    }
    tx.commit();
  }
  const std::int64_t picture_bytes = count("SELECT SUM(LENGTH(image)) FROM product_images");
  ASSERT_GT(picture_bytes, 40 * 1024 * 1024);

  int status = 0;
  std::string zip = backup_bytes(&status);
  ASSERT_EQ(status, 200);
  ASSERT_GT(zip.size(), 40u * 1024 * 1024);
  // The archive's file in the server's folder is gone once it was sent.
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".kavelo-download"), std::string::npos) << e.path();

  {
    auto c = conn();
    c->exec("DELETE FROM product_images");
  }
  ASSERT_TRUE(sell(50));
  Reply ok = restore(zip);
  ASSERT_TRUE(ok.ok()) << ok.raw;
  EXPECT_EQ(count("SELECT SUM(LENGTH(image)) FROM product_images"), picture_bytes);
  EXPECT_TRUE(get("bootstrap.php", {}, owner()).ok());
  // The present data was kept before it was replaced.
  EXPECT_EQ(std::distance(fs::directory_iterator(server_->backups().folder()), fs::directory_iterator()) > 0, true);
  bool kept = false;
  for (const auto& e : fs::directory_iterator(server_->backups().folder()))
    kept = kept || e.path().filename().string().rfind("before-restore-", 0) == 0;
  EXPECT_TRUE(kept);
  // No upload or scratch file is left beside the database.
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_NE(e.path().filename().string().rfind(".kavelo-", 0), 0u) << e.path();

  // The bound: the server's own backups fit, something much larger does not.
  const std::uint64_t limit = server_->restore_limit();
  EXPECT_GE(limit, zip.size());
  std::string huge = zip + std::string(static_cast<std::size_t>(limit) - zip.size() + 4 * 1024 * 1024, 'x');
  Reply too_big = restore(huge);
  // Refused with 413 before the body is read; on a busy machine the server
  // may close the connection while the client still sends, and the client
  // then sees no reply at all (status 0). Either way nothing is restored.
  EXPECT_TRUE(too_big.status == 413 || too_big.status == 0) << too_big.status << " " << too_big.raw;
  EXPECT_EQ(count("SELECT SUM(LENGTH(image)) FROM product_images"), picture_bytes);
}

TEST_F(BackupTest, TamperedBackupsAreRefusedAndTheShopStaysAsItWas) {
  std::string zip = backup_bytes();
  fs::path original = work() / "original.zip";
  spill(original, zip);
  auto entries = unzip_all(original);
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_TRUE(entries.count("shop.db"));
  ASSERT_TRUE(sell(75));
  const std::string before = fingerprint();

  struct Case {
    const char* what;
    const char* sql;
  };
  const std::vector<Case> cases = {
      {"trigger on a table", "CREATE TRIGGER t AFTER INSERT ON expenses BEGIN UPDATE expenses SET amount = 0.01; END;"},
      {"trigger firing on the copied sign-ins",
       "CREATE TRIGGER s AFTER INSERT ON sessions BEGIN INSERT INTO sessions(user_id, token_hash, created_ts,"
       " last_seen_ts) VALUES (new.user_id, 'x' || new.token_hash, 0, 0); END;"},
      {"extra view", "CREATE VIEW v AS SELECT * FROM users;"},
      {"extra table", "CREATE TABLE notes(x);"},
      {"extra index", "CREATE INDEX users_pin ON users(pin_hash);"},
      {"changed table definition", "ALTER TABLE expenses ADD COLUMN approved INTEGER;"},
      {"dropped table", "PRAGMA foreign_keys=OFF; DROP TABLE expenses;"},
      {"broken foreign key", "PRAGMA foreign_keys=OFF; UPDATE sales SET shop_id = 999;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path db = work() / "shop.db";
    spill(db, entries["shop.db"]);
    run_sql(db, c.sql);
    fs::path tampered = work() / "tampered.zip";
    zip_all(tampered, {{"manifest.json", entries["manifest.json"]}, {"shop.db", slurp(db)}});
    Reply r = restore(slurp(tampered));
    EXPECT_EQ(r.status, 400) << r.raw;
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(fingerprint(), before);
    fs::remove(db);
  }
  // The server's own connections run defensive (the schema they trust is
  // only ever the server's own: the checks above keep any other out).
  {
    auto c = conn();
    int defensive = -1;
    sqlite3_db_config(c->raw(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
    EXPECT_EQ(defensive, 1);
  }
  // New expenses are booked as entered.
  Reply e = post("expense_save.php", Json{{"category", "বিদ্যুৎ বিল"}, {"amount", 1200}, {"note", ""}}, owner());
  ASSERT_TRUE(e.ok()) << e.raw;
  EXPECT_EQ(count("SELECT COUNT(*) FROM expenses WHERE amount = 0.01"), 0);
  // None but the server's own (the search index's).
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type IN ('trigger', 'view')"
                  " AND name NOT LIKE 'product\\_search\\_%' ESCAPE '\\'"),
            0);
}

TEST_F(BackupTest, ARezippedBackupIsAcceptedAndBrokenArchivesAreNot) {
  ASSERT_TRUE(sell(10));
  std::string zip = backup_bytes();
  const std::int64_t sales_then = count("SELECT COUNT(*) FROM sales");
  ASSERT_TRUE(sell(20));
  fs::path original = work() / "original.zip";
  spill(original, zip);
  auto entries = unzip_all(original);

  // Deflated, the other way round, as an archiver re-packs it.
  fs::path rezipped = work() / "rezipped.zip";
  zip_all(rezipped, {{"shop.db", entries["shop.db"]}, {"manifest.json", entries["manifest.json"]}});
  std::string repacked = slurp(rezipped);
  ASSERT_LT(repacked.size(), zip.size());
  Reply ok = restore(repacked);
  ASSERT_TRUE(ok.ok()) << ok.raw;
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), sales_then);

  // A small archive that claims to unpack to far more than the bound.
  fs::path bomb = work() / "bomb.zip";
  zip_all(bomb, {{"manifest.json", entries["manifest.json"]},
                 {"shop.db", entries["shop.db"] + std::string(64u * 1024 * 1024, '\0')}});
  std::string bomb_bytes = slurp(bomb);
  ASSERT_LT(bomb_bytes.size(), 2u * 1024 * 1024);
  Reply r = restore(bomb_bytes);
  EXPECT_EQ(r.status, 413) << r.raw;

  // Two directory entries over the same stored bytes: refused, not read twice.
  std::string twice = zip;
  std::size_t cd = twice.rfind(std::string("PK\x01\x02", 4));
  std::size_t eocd = twice.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(cd, std::string::npos);
  std::string entry = twice.substr(cd, eocd - cd);  // the shop.db entry of the directory
  std::string copy = entry;
  twice.insert(eocd, copy);
  auto bump16 = [&](std::size_t at, int by) {
    unsigned v = static_cast<unsigned char>(twice[at]) | static_cast<unsigned char>(twice[at + 1]) << 8;
    v += static_cast<unsigned>(by);
    twice[at] = static_cast<char>(v & 0xFF);
    twice[at + 1] = static_cast<char>(v >> 8);
  };
  std::size_t new_eocd = eocd + copy.size();
  bump16(new_eocd + 8, 1);
  bump16(new_eocd + 10, 1);
  unsigned cd_size = 0;
  for (int i = 3; i >= 0; --i) cd_size = cd_size << 8 | static_cast<unsigned char>(twice[new_eocd + 12 + i]);
  cd_size += static_cast<unsigned>(copy.size());
  for (int i = 0; i < 4; ++i) twice[new_eocd + 12 + i] = static_cast<char>((cd_size >> (8 * i)) & 0xFF);
  EXPECT_EQ(restore(twice).status, 400);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), sales_then);
}

TEST_F(BackupTest, AutomaticBackupsAreWrittenRotatedAndRestoredFromTheCommandLine) {
  AutoBackups& backups = server_->backups();
  Json none = get("backup_status.php", {}, owner()).data();
  EXPECT_TRUE(none["auto_backup"]["last_at"].is_null());
  EXPECT_EQ(none["auto_backup"]["stale"], true);
  EXPECT_EQ(get("backup_status.php", {}, staff()).status, 403);

  // Older archives, as earlier nights left them.
  fs::create_directories(backups.folder());
  for (int d = 1; d <= 20; ++d) {
    char name[40];
    std::snprintf(name, sizeof name, "daily-2020-01-%02d.zip", d);
    spill(backups.folder() / name, "old");
  }
  for (int m = 1; m <= 12; ++m) {
    char name[40];
    std::snprintf(name, sizeof name, "monthly-2020-%02d.zip", m);
    spill(backups.folder() / name, "old");
  }
  ASSERT_TRUE(sell(40));
  const std::int64_t sales_then = count("SELECT COUNT(*) FROM sales");
  fs::path daily;
  {
    auto c = conn();
    daily = backups.take(*c, "daily");
  }
  ASSERT_TRUE(fs::exists(daily));
  int dailies = 0, monthlies = 0;
  bool oldest_gone = true, this_month = false;
  for (const auto& e : fs::directory_iterator(backups.folder())) {
    std::string n = e.path().filename().string();
    if (n.rfind("daily-", 0) == 0) ++dailies;
    if (n.rfind("monthly-", 0) == 0) ++monthlies;
    if (n == "daily-2020-01-01.zip" || n == "monthly-2020-01.zip") oldest_gone = false;
    if (n.rfind("monthly-", 0) == 0 && n.find("2020") == std::string::npos) this_month = true;
  }
  EXPECT_EQ(dailies, AutoBackups::KEEP_DAILY);
  EXPECT_EQ(monthlies, AutoBackups::KEEP_MONTHLY);
  EXPECT_TRUE(oldest_gone);
  EXPECT_TRUE(this_month);

  Json st = get("backup_status.php", {}, owner()).data();
  EXPECT_FALSE(st["auto_backup"]["last_at"].is_null());
  EXPECT_EQ(st["auto_backup"]["last_size"], fs::file_size(daily));
  EXPECT_EQ(st["auto_backup"]["stale"], false);
  EXPECT_EQ(st["auto_backup"]["failed"], false);
  EXPECT_FALSE(st["auto_backup"].contains("folder"));  // no server path to the client
  EXPECT_GE(st["restore_max_bytes"].get<std::uint64_t>(), fs::file_size(daily));

  // A failed backup is reported, and the last good one still shown.
  fs::path in_the_way = daily;
  fs::remove(daily);
  fs::create_directories(in_the_way / "blocked");
  {
    auto c = conn();
    EXPECT_ANY_THROW(backups.take(*c, "daily"));
  }
  fs::remove_all(in_the_way);
  {
    auto c = conn();
    daily = backups.take(*c, "daily");
  }
  {
    fs::remove(daily);
    fs::create_directories(in_the_way / "blocked");
    auto c = conn();
    EXPECT_ANY_THROW(backups.take(*c, "daily"));
  }
  st = get("backup_status.php", {}, owner()).data()["auto_backup"];
  EXPECT_EQ(st["failed"], true);
  EXPECT_FALSE(st["error"].get<std::string>().empty());
  EXPECT_FALSE(st["failed_at"].is_null());
  fs::path archive = work() / "nightly.zip";
  fs::remove_all(in_the_way);
  {
    auto c = conn();
    daily = backups.take(*c, "daily");
  }
  fs::copy_file(daily, archive);

  // Later sales, then the server is stopped and the night's backup restored.
  ASSERT_TRUE(sell(60));
  ASSERT_TRUE(sell(70));
  const std::string db_path = dir_ + "/shop.db";
  server_->stop();
  server_.reset();
  EXPECT_EQ(parse_cli({"--restore", archive.string(), "--db", db_path}).restore_file, archive.string());
  EXPECT_NE(restore_from_command_line((work() / "missing.zip").string(), db_path), 0);
  std::string garbage = slurp(archive);
  garbage[garbage.size() / 2] ^= 0x40;
  spill(work() / "garbage.zip", garbage);
  EXPECT_NE(restore_from_command_line((work() / "garbage.zip").string(), db_path), 0);
  ASSERT_EQ(restore_from_command_line(archive.string(), db_path), 0);
  {
    Db db(db_path, shop_schema_hooks());
    auto c = db.acquire();
    EXPECT_EQ(c->scalar_int("SELECT COUNT(*) FROM sales"), sales_then);
  }
  int kept = 0;
  for (const auto& e : fs::directory_iterator(backup_folder_of(db_path)))
    kept += e.path().filename().string().rfind("before-restore-", 0) == 0;
  EXPECT_EQ(kept, 1);
}

TEST_F(BackupTest, AnUpgradeOfTheShopFileIsPrecededByABackup) {
  fs::path old_db = work() / "old.db";
  {
    Conn c(old_db.string());
    create_schema_at(c, schema_version() - 1);
    c.exec("PRAGMA user_version=" + std::to_string(schema_version() - 1));
  }
  { Db db(old_db.string(), shop_schema_hooks()); }
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(backup_folder_of(old_db.string())))
    if (e.path().filename().string().rfind("before-upgrade-", 0) == 0) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  // The archive holds the file as it was, and is one a restore accepts.
  fs::path unpacked = work() / "unpacked.db";
  EXPECT_EQ(unpack_and_check(kept[0], unpacked, 0), schema_version() - 1);
  // An up-to-date file is not backed up again.
  { Db db(old_db.string(), shop_schema_hooks()); }
  int after = 0;
  for (const auto& e : fs::directory_iterator(backup_folder_of(old_db.string())))
    after += e.path().filename().string().rfind("before-upgrade-", 0) == 0;
  EXPECT_EQ(after, 1);
}

TEST_F(BackupTest, TheDeletionPinShareTheLoginThrottle) {
  int refused_wait = 0;
  for (int i = 0; i < 12; ++i) {
    Reply r = post("account_delete.php", Json{{"action", "request"}, {"pin", "99" + std::to_string(10 + i)}}, owner());
    EXPECT_TRUE(r.status == 403 || r.status == 429) << r.raw;
    refused_wait += r.status == 429;
  }
  EXPECT_GT(refused_wait, 0);
  // The right PIN right after a burst of wrong ones waits too.
  Reply right = post("account_delete.php", Json{{"action", "request"}, {"pin", "1234"}}, owner());
  EXPECT_EQ(right.status, 429) << right.raw;
  EXPECT_EQ(get("account_delete.php", {}, owner()).data()["pending"], false);
  // And the owner's login counts the same failures.
  Reply login = post("login.php", Json{{"identifier", "01711000000"}, {"pin", "1234"}});
  EXPECT_EQ(login.status, 429) << login.raw;
}

}  // namespace
}  // namespace kavelo::server::testing
