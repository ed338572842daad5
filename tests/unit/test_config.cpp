#include "core/config.h"
#include "core/plain_token.h"
#include "widgets/ctx.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace kavelo;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

struct Folder {
  QTemporaryDir tmp;
  fs::path path() const { return fs::path(tmp.path().toStdString()); }
};

}  // namespace

TEST(Settings, DefaultsOverlaidByFileAndUnknownKeysKept) {
  Folder f;
  spit(f.path() / "settings.json", R"({"paper_mm": 80, "custom_key": {"a": 1}, "language": "fr"})");
  Settings s(f.path() / "settings.json");
  EXPECT_EQ(s.get("paper_mm"), 80);
  EXPECT_EQ(s.get("printer_port"), 9100);
  EXPECT_EQ(s.get("kitchen_printer"), "same");
  EXPECT_EQ(s.language(), "bn");
  EXPECT_TRUE(s.get("no_such_key").is_null());
  ASSERT_FALSE(s.set("printer_name", "রসিদ প্রিন্টার").has_value());

  Json written = Json::parse(slurp(f.path() / "settings.json"));
  EXPECT_EQ(written["custom_key"]["a"], 1);
  // Every default key is written, in table order, before the extra ones.
  std::vector<std::string> keys;
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  std::vector<std::string> expected;
  for (auto it = default_settings().begin(); it != default_settings().end(); ++it) expected.push_back(it.key());
  expected.push_back("custom_key");
  EXPECT_EQ(keys, expected);
}

TEST(Settings, DamagedFilesReadAsDefaults) {
  for (const char* content : {"{broken", "[1, 2]", "\"text\"", ""}) {
    Folder f;
    spit(f.path() / "settings.json", content);
    Settings s(f.path() / "settings.json");
    EXPECT_EQ(s.get("paper_mm"), 58) << content;
    EXPECT_EQ(s.get("language"), "bn") << content;
  }
}

TEST(Settings, FileIsUtf8WithOneBlankIndent) {
  Folder f;
  Settings s(f.path() / "settings.json");
  s.set("printer_name", "রসিদ");
  std::string text = slurp(f.path() / "settings.json");
  EXPECT_NE(text.find("\n \"printer_name\": \"রসিদ\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\\u"), std::string::npos);
}

TEST(Settings, ApiBase) {
  const std::pair<Json, std::string> cases[] = {
      {"pos.example.test", "https://pos.example.test/api/"},
      {"https://pos.example.test/", "https://pos.example.test/api/"},
      {"http://10.0.0.5/api//", "http://10.0.0.5/api/"},
      {"pos.example.test/shop", "https://pos.example.test/shop/api/"},
      {"  http://127.0.0.1:8765  ", "http://127.0.0.1:8765/api/"},
      {"HTTP://x.test", "https://HTTP://x.test/api/"},  // the scheme test is case-sensitive
  };
  for (const auto& [stored, root] : cases) EXPECT_EQ(api_base_for(stored), root) << stored.dump();
  EXPECT_EQ(api_base_for("   "), api_base_for(default_server_base()));
  EXPECT_EQ(api_base_for(Json()), api_base_for(default_server_base()));
}

TEST(AtomicWrite, FailedOrInterruptedWriteKeepsTheOldFile) {
  Folder f;
  fs::path target = f.path() / "settings.json";
  ASSERT_FALSE(atomic_write(target, "{\"old\": 1}\n").has_value());
  // A crash after writing the temporary file and before the rename leaves
  // a stray settings.tmp; the target still holds the previous content.
  spit(f.path() / "settings.tmp", "{\"half");
  EXPECT_EQ(Settings(target).get("old"), 1);
  // A write that cannot even create its temporary file fails with a text
  // and changes nothing.
  fs::path missing = f.path() / "no-such-folder" / "settings.json";
  EXPECT_TRUE(atomic_write(missing, "x").has_value());
  ASSERT_FALSE(atomic_write(target, "{\"new\": 2}\n").has_value());
  EXPECT_EQ(Settings(target).get("new"), 2);
  EXPECT_FALSE(fs::exists(f.path() / "settings.tmp"));
}

namespace {
// A protected store that is not reachable (no keyring on this machine).
class DeadStore : public TokenStore {
 public:
  std::optional<std::string> read() override { return std::nullopt; }
  bool write(const std::string&) override { return false; }
  bool remove() override { return false; }
};
}  // namespace

TEST(Session, TokenLivesOnlyInTheProtectedStore) {
  Folder f;
  fs::path file = f.path() / "session.json";
  make_memory_store()->remove();
  {
    Session s(file, make_memory_store());
    EXPECT_FALSE(s.logged_in());
    Json user = {{"name", "রহিম"}, {"role", "owner"}};
    ASSERT_FALSE(s.save("secret-token-123", user, Json{{"name", "দোকান"}}).has_value());
  }
  EXPECT_EQ(slurp(file).find("secret-token-123"), std::string::npos);
  Session again(file, make_memory_store());
  EXPECT_TRUE(again.logged_in());
  EXPECT_EQ(again.token(), "secret-token-123");
  EXPECT_EQ(again.user()["name"], "রহিম");
  again.clear();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(Session(file, make_memory_store()).logged_in());
  again.clear();  // clearing twice is no error
}

TEST(Session, RecordsWithoutTokenAreNotLoggedIn) {
  Folder f;
  make_memory_store()->remove();
  spit(f.path() / "session.json", R"({"user": {"name": "x"}, "shop": {"name": "y"}})");
  Session s(f.path() / "session.json", make_memory_store());
  EXPECT_FALSE(s.logged_in());
  EXPECT_EQ(s.user()["name"], "x");
}

TEST(Session, PlainTokenIsMovedIntoTheProtectedStore) {
  Folder f;
  make_memory_store()->remove();
  fs::path file = f.path() / "session.json";
  spit(file, R"({"token": "old-plain", "user": {"name": "u"}, "shop": {}})");
  Session s(file, make_memory_store());
  EXPECT_TRUE(s.logged_in());
  EXPECT_EQ(s.token(), "old-plain");
  EXPECT_EQ(slurp(file).find("old-plain"), std::string::npos);
  EXPECT_EQ(Session(file, make_memory_store()).token(), "old-plain");
}

TEST(Session, UnreachableStoreKeepsTheTokenInMemoryOnly) {
  Folder f;
  fs::path file = f.path() / "session.json";
  Session s(file, std::make_unique<DeadStore>());
  ASSERT_FALSE(s.save("tok-in-memory", Json::object(), Json::object()).has_value());
  EXPECT_TRUE(s.logged_in());
  EXPECT_TRUE(s.token_in_memory_only());
  EXPECT_EQ(slurp(file).find("tok-in-memory"), std::string::npos);
  EXPECT_FALSE(Session(file, std::make_unique<DeadStore>()).logged_in());

  // The plain-token migration with no store: the clear text leaves the
  // file all the same; the login holds for this run only.
  spit(file, R"({"token": "plain", "user": {}, "shop": {}})");
  Session m(file, std::make_unique<DeadStore>());
  EXPECT_EQ(m.token(), "plain");
  EXPECT_EQ(slurp(file).find("plain"), std::string::npos);
}

namespace {
// A store that keeps an entry but can be told to refuse writes or deletes,
// as a locked or broken keyring does.
class StubbornStore : public TokenStore {
 public:
  explicit StubbornStore(std::string* entry) : entry_(entry) {}
  std::optional<std::string> read() override { return *entry_; }
  bool write(const std::string& token) override {
    if (refuse_write) return false;
    *entry_ = token;
    return true;
  }
  bool remove() override {
    if (refuse_remove) return false;
    entry_->clear();
    return true;
  }
  bool refuse_write = false;
  bool refuse_remove = false;

 private:
  std::string* entry_;
};
}  // namespace

TEST(Session, AStoreThatCannotLetGoNeverLogsTheOldUserBackIn) {
  Folder f;
  fs::path file = f.path() / "session.json";
  std::string entry;

  // Logout with a store that refuses the delete: the entry stays, but the
  // next start does not use it.
  {
    auto store = std::make_unique<StubbornStore>(&entry);
    store->refuse_remove = true;
    Session s(file, std::move(store));
    ASSERT_FALSE(s.save("token-of-a", Json{{"name", "A"}}, Json::object()).has_value());
    s.clear();
  }
  EXPECT_EQ(entry, "token-of-a");
  EXPECT_FALSE(Session(file, std::make_unique<StubbornStore>(&entry)).logged_in());

  // A store that refuses the new token of user B while it still holds A's:
  // B's login holds for this run only, A's token never comes back under B.
  {
    auto store = std::make_unique<StubbornStore>(&entry);
    store->refuse_write = true;
    store->refuse_remove = true;
    Session s(file, std::move(store));
    ASSERT_FALSE(s.save("token-of-b", Json{{"name", "B"}}, Json::object()).has_value());
    EXPECT_TRUE(s.token_in_memory_only());
    EXPECT_EQ(s.token(), "token-of-b");
  }
  Session next(file, std::make_unique<StubbornStore>(&entry));
  EXPECT_FALSE(next.logged_in());

  // A store that works again: the next login is saved and found.
  ASSERT_FALSE(next.save("token-of-b2", Json{{"name", "B"}}, Json::object()).has_value());
  EXPECT_EQ(Session(file, std::make_unique<StubbornStore>(&entry)).token(), "token-of-b2");
}

namespace {
class SlowStore : public StubbornStore {
 public:
  using StubbornStore::StubbornStore;
  bool slow() const override { return true; }
};
}  // namespace

TEST(Session, ASlowStoreIsReadLaterNotByTheConstructor) {
  Folder f;
  fs::path file = f.path() / "session.json";
  std::string entry;
  Session(file, std::make_unique<StubbornStore>(&entry)).save("tok", Json{{"name", "u"}}, Json::object());
  Session s(file, std::make_unique<SlowStore>(&entry));
  EXPECT_TRUE(s.token_pending());
  EXPECT_FALSE(s.logged_in());
  EXPECT_EQ(s.read_stored_token(), "tok");  // what the program runs on a worker
  s.adopt_token(s.read_stored_token());
  EXPECT_TRUE(s.logged_in());
  EXPECT_FALSE(s.token_pending());
}

// An older file with the token in clear and a store that may wait: the
// constructor does not touch the store (the first window is not held up);
// the move happens when the program runs it on a worker, and not at all
// once the person has logged out meanwhile.
TEST(Session, PlainTokenMovesIntoASlowStoreLater) {
  Folder f;
  fs::path file = f.path() / "session.json";
  std::string entry;
  spit(file, R"({"token": "old-plain", "user": {"name": "u"}, "shop": {}})");
  Session s(file, std::make_unique<SlowStore>(&entry));
  EXPECT_EQ(s.token(), "old-plain") << "in use at once";
  EXPECT_TRUE(plain_token_pending(s));
  EXPECT_TRUE(entry.empty()) << "the store is not written by the constructor";
  EXPECT_TRUE(move_plain_token(s));  // what the program runs on a worker
  EXPECT_FALSE(plain_token_pending(s));
  EXPECT_EQ(entry, "old-plain");
  EXPECT_EQ(slurp(file).find("old-plain"), std::string::npos);
  EXPECT_EQ(Session(file, std::make_unique<StubbornStore>(&entry)).token(), "old-plain");

  std::string other;
  spit(file, R"({"token": "old-plain", "user": {"name": "u"}, "shop": {}})");
  Session gone(file, std::make_unique<SlowStore>(&other));
  gone.clear();  // logged out before the worker ran
  EXPECT_TRUE(move_plain_token(gone));
  EXPECT_TRUE(other.empty());
  EXPECT_FALSE(Session(file, std::make_unique<SlowStore>(&other)).logged_in());
}

TEST(ConfigDir, ProfileFoldersWithBengaliOrAccentedLettersSurvive) {
  // The wide environment value of Windows goes through the same conversion.
  const std::u16string folder = u"/tmp/কাভেলো-Zoë-সেটিংস";
  fs::path p = path_from_env_text(folder);
  EXPECT_EQ(QString::fromStdString(p.string()), QString::fromStdU16String(folder));

  Folder f;
  QString base = QString::fromStdString(f.path().string()) + QStringLiteral("/রহিম-Zoë");
  const QByteArray before = qgetenv("XDG_CONFIG_HOME");
  const bool had = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", base.toUtf8());
  fs::path dir = config_dir();
  if (had)
    qputenv("XDG_CONFIG_HOME", before);
  else
    qunsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(QString::fromStdString(dir.string()), base + QStringLiteral("/Kavelo Desktop"));
  EXPECT_TRUE(fs::is_directory(dir));
  Settings s(dir / "settings.json");
  ASSERT_FALSE(s.set("language", "en").has_value());
  EXPECT_EQ(Settings(dir / "settings.json").language(), "en");
}

TEST(CtxViews, PaymentMethodsWarrantyAndFallbacks) {
  EXPECT_EQ(payment_methods_of(Json::object()), (std::vector<std::string>{"নগদ", "বিকাশ"}));
  EXPECT_EQ(payment_methods_of(Json{{"payment_methods", Json::array()}}), (std::vector<std::string>{"নগদ", "বিকাশ"}));
  EXPECT_EQ(payment_methods_of(Json::parse(R"({"payment_methods": [{"name": ""}, {"label": ""}]})")),
            (std::vector<std::string>{"নগদ", "বিকাশ"}));
  EXPECT_EQ(payment_methods_of(Json::parse(
                R"({"payment_methods": ["নগদ", {"name": "কার্ড"}, {"label": "বিকাশ"}, {"other": 1}, ""]})")),
            (std::vector<std::string>{"নগদ", "কার্ড", "বিকাশ"}));

  const std::pair<Json, bool> warranty[] = {
      {Json::object(), true}, {Json{{"warranty_enabled", nullptr}}, true}, {Json{{"warranty_enabled", 1}}, true},
      {Json{{"warranty_enabled", "1"}}, true}, {Json{{"warranty_enabled", true}}, true},
      {Json{{"warranty_enabled", 0}}, false}, {Json{{"warranty_enabled", "0"}}, false},
      {Json{{"warranty_enabled", false}}, false}};
  for (const auto& [rec, on] : warranty) EXPECT_EQ(warranty_on_of(rec), on) << rec.dump();

  QTemporaryDir dir;
  fs::path p(dir.path().toStdString());
  make_memory_store()->remove();
  auto session = std::make_unique<Session>(p / "session.json", make_memory_store());
  session->save("t", Json{{"name", "saved user"}, {"role", "staff"}}, Json{{"name", "saved shop"}});
  Ctx ctx(std::make_unique<Settings>(p / "settings.json"), std::move(session));
  EXPECT_EQ(ctx.shop()["name"], "saved shop");
  EXPECT_EQ(ctx.user()["name"], "saved user");
  ctx.set_bootstrap(Json::parse(R"({"shop": {"name": "live"}, "user": {}, "restaurant": {"enabled": "1"}})"));
  EXPECT_EQ(ctx.shop()["name"], "live");
  EXPECT_EQ(ctx.user()["name"], "saved user");  // empty record falls back
  EXPECT_TRUE(ctx.restaurant_on());
  EXPECT_FALSE(ctx.is_owner());
}
