// Backups of a shop kept in PostgreSQL: backup.php gives an archive of every
// table from one snapshot, restore.php puts it back in one transaction
// (the live sign-ins kept, new ids after the restored ones), a damaged or
// foreign archive changes nothing, a shop file's backup restores onto
// PostgreSQL, and a PostgreSQL archive is refused by a file's server with
// its own message.
#include <zip.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>

#include "admin/backup.h"
#include "api/endpoint.h"
#include "ledger/ledger.h"
#include "seed.h"
#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;
namespace fs = std::filesystem;

namespace {

// Exercises backup and restore over HTTP against a shop in PostgreSQL, with libzip used to look
// inside an archive and to build altered ones in memory. The tests take an archive's bytes, change
// the shop or the archive, post the result back and compare the shop before and after. That
// comparison is a one-line text of row counts, so it sees rows gained or lost rather than edited
// ones. An archive that cannot be opened reads as an empty map, and the first test's manifest
// check then fails.
std::map<std::string, std::string> unzip(const std::string& bytes) {
  std::map<std::string, std::string> out;
  zip_error_t err;
  // The 0 leaves the memory with the caller, so `bytes` has to outlive the archive opened on it.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    // `st.size` is the unpacked size, so the string is made large enough before the read fills it
    // in place.
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    out[st.name] = data;
  }
  zip_close(z);
  return out;
}

// Packs the entries into a zip held in memory: libzip writes into a growable buffer source, which
// is then read back as a string.
std::string zip_of(const std::map<std::string, std::string>& entries) {
  zip_error_t err;
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  // The opened archive takes over the source and `zip_close` releases it. This extra reference
  // keeps the buffer alive so that the finished bytes can still be read.
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : entries) {
    // The entry's data is not copied here. libzip reads it at `zip_close`, so `entries` must stay
    // unchanged until then.
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
  }
  // Only now is the archive written into `src`; reading the source earlier would find it empty.
  zip_close(z);
  zip_source_open(src);
  // The position at the end gives the length; the second seek goes back so that the read starts at
  // the first byte.
  zip_source_seek(src, 0, SEEK_END);
  zip_int64_t n = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  std::string out(static_cast<std::size_t>(n), '\0');
  zip_source_read(src, out.data(), static_cast<zip_uint64_t>(n));
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

class PgBackupTest : public ServerTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from here, so neither the base SetUp nor the test body runs on another
    // store.
    if (!testing_on_postgres()) GTEST_SKIP() << "a shop in PostgreSQL (KAVELO_TEST_DB)";
    ServerTest::SetUp();
    check_ledger_at_end_ = true;
  }
  // A refused backup is recorded as a failure but does not stop the test: the caller gets the
  // error body, or an empty string when there was no reply.
  std::string backup_bytes() {
    auto res = client_->Get("/api/backup.php", httplib::Headers{{"Authorization", "Bearer " + owner()}});
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body.substr(0, 300) : "no reply");
    return res ? res->body : std::string();
  }
  Reply restore(const std::string& bytes) {
    return post_multipart("restore.php", {{"file", bytes, "kavelo-backup.zip", "application/zip"}}, owner());
  }
  // The item's name holds a tab, a backslash and a newline, the characters that would break a
  // tab-separated row if they were written unescaped. The sale is paid in full; a refused one
  // returns 0.
  std::int64_t sell(double price) {
    Json p = sale_payload(Json::array({Json{{"manual", true}, {"name", "চা\tদুধ\\চিনি\nএক"}, {"price", price}, {"qty", 1}}}));
    p["paid"] = price;
    Reply r = post("sale_create.php", p, owner());
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.ok() ? r.data()["sale_id"].get<std::int64_t>() : 0;
  }
  std::string shape() {
    return std::to_string(count("SELECT COUNT(*) FROM sales")) + " sales, " +
           std::to_string(count("SELECT COUNT(*) FROM customers")) + " customers, " +
           std::to_string(count("SELECT COUNT(*) FROM ledger_money")) + " money rows";
  }
};

}  // namespace

TEST_F(PgBackupTest, RestoresTheSnapshotInOneTransaction) {
  // Sold before the backup, so that the awkward item name travels through the archive.
  const std::int64_t kept_sale = sell(75);
  const std::string zip = backup_bytes();
  auto entries = unzip(zip);
  ASSERT_TRUE(entries.count("manifest.json"));
  Json manifest = Json::parse(entries["manifest.json"]);
  EXPECT_EQ(manifest["engine"], "postgresql");
  EXPECT_EQ(manifest["schema"], schema_version());
  EXPECT_TRUE(entries.count("tables/sales.tsv"));
  EXPECT_FALSE(entries.count("tables/sessions.tsv")) << "sign-ins are not in a backup";
  const std::string at_backup = shape();
  // The largest id in the snapshot; the first sale after the restore must get the next one.
  const std::int64_t sales_at_backup = count("SELECT MAX(id) FROM sales");

  sell(120);
  ASSERT_TRUE(post("customer_save.php", {{"name", "পরে"}, {"mobile", ""}, {"address", ""}}, owner()).ok());
  // Without a visible change here, equal counts after the restore would prove nothing.
  ASSERT_NE(shape(), at_backup);
  Reply r = restore(zip);
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(shape(), at_backup);
  // Uses the same sign-in as before the restore. The archive carries no sessions, so this answers
  // only if the live ones were kept.
  Reply kept = get("sale.php", {{"id", std::to_string(kept_sale)}}, owner());
  ASSERT_TRUE(kept.ok()) << "the owner's sign-in outlived the restore: " << kept.raw;
  EXPECT_EQ(kept.data()["items"][0]["name"], "চা\tদুধ\\চিনি\nএক") << "text as it was";
  // New rows after the restored ones, not over them (as in a file: the
  // next id after the largest there is).
  EXPECT_EQ(sell(30), sales_at_backup + 1);

  // The automatic backups of the same shop go to their folder and check.
  fs::path file = server_->backups().take(*conn(), "daily");
  EXPECT_EQ(file.parent_path(), fs::path(dir_) / "backups");
  EXPECT_EQ(check_pg_archive(file, 0), schema_version());
}

TEST_F(PgBackupTest, DamagedOrForeignArchivesChangeNothing) {
  const std::string zip = backup_bytes();
  auto entries = unzip(zip);
  // Sold after the backup, so an archive that got through would take this sale away and show in
  // the counts.
  sell(50);
  const std::string before = shape();
  struct Case {
    const char* what;
    std::function<void(std::map<std::string, std::string>&)> edit;
    int status;
  };
  const std::vector<Case> cases = {
      {"a row the table cannot take", [](auto& e) { e["tables/sales.tsv"] += "x\ty\n"; }, 400},
      {"rows fewer than the manifest says",
       [](auto& e) {
         auto& t = e["tables/ledger_money.tsv"];
         // Keeps the first row only: "a\nb\n" becomes "a\n", while the manifest still states the
         // old number.
         t = t.substr(0, t.find('\n') + 1);
       },
       400},
      {"a table this server does not make",
       [](auto& e) {
         Json m = Json::parse(e["manifest.json"]);
         // The manifest and the added file agree on one column and one row, so the unknown table
         // is the only thing wrong.
         m["tables"].push_back(Json{{"name", "notes"}, {"columns", Json::array({"x"})}, {"rows", 1}});
         e["manifest.json"] = m.dump();
         e["tables/notes.tsv"] = "1\n";
       },
       400},
      {"a newer schema",
       [](auto& e) {
         Json m = Json::parse(e["manifest.json"]);
         // One above the server's own version. The archive is well formed but does not fit this
         // server, hence 409 rather than 400.
         m["schema"] = schema_version() + 1;
         e["manifest.json"] = m.dump();
       },
       409},
      {"another shop",
       [](auto& e) {
         Json m = Json::parse(e["manifest.json"]);
         m["shop_id"] = 999;
         e["manifest.json"] = m.dump();
       },
       409},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that one edit does not carry into the next.
    auto edited = entries;
    c.edit(edited);
    Reply r = restore(zip_of(edited));
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.raw;
    EXPECT_FALSE(r.error().empty()) << c.what;
    EXPECT_EQ(shape(), before) << c.what;
  }

  // A file's server does not take it, and says why.
  const fs::path archive = fs::path(dir_) / "pg.zip";
  // The temporary stream closes at the end of this statement, so the whole archive is on disk
  // before it is unpacked.
  std::ofstream(archive, std::ios::binary) << zip;
  try {
    unpack_and_check(archive, fs::path(dir_) / "out.db", 0);
    ADD_FAILURE() << "a PostgreSQL archive was taken for a file's";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 409);
    EXPECT_EQ(e.message, backup_msg::POSTGRES_ARCHIVE);
  }
}

// A shop that moves from its file keeps its file's backups: they restore
// onto PostgreSQL.
TEST_F(PgBackupTest, AShopFilesBackupRestoresOntoPostgres) {
  const fs::path file = fs::path(dir_) / "shop-file.db";
  const fs::path archive = fs::path(dir_) / "file-backup.zip";
  std::int64_t file_sales = 0;
  {
    // A file database beside the PostgreSQL shop under test. The block closes it before the
    // archive is read and sent.
    Db db(file.string(), shop_schema_hooks());
    auto c = db.acquire();
    ASSERT_TRUE(seed_demo(*c));
    seed_sales(*c, c->scalar_int("SELECT id FROM shops"), 40);
    // Counted on the same connection the backup is written from, to compare with PostgreSQL after
    // the restore.
    file_sales = c->scalar_int("SELECT COUNT(*) FROM sales");
    write_backup(*c, archive);
  }
  std::ifstream in(archive, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Reply r = restore(bytes);
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), file_sales);
  // A new sale needs ids clear of the rows just loaded; `sell` gives 0 if it is refused.
  EXPECT_GT(sell(20), 0) << "and the shop sells on";
}
