/*
 * Keeps two JSON record files in the per-user folder, the settings and the saved login, and keeps
 * the login token in a separate token store. Both files are read through a tolerant reader that
 * turns bad content into an empty record, and written through a temporary file that replaces the
 * target. A session joins its record and the store by flags in the record: the token is looked up
 * only when the record says the store holds it. Keychain work is passed to one dedicated thread,
 * and callers block until it answers. The blocking session steps leave the in-memory login alone,
 * so their outcome has to be applied afterwards by a separate call.
 */
#include "core/config.h"

#include "core/log.h"
#include "core/plain_token.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <QThread>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace kavelo {

fs::path path_from_env_text(const std::u16string& value) {
#ifdef _WIN32
  // wchar_t is 16 bits wide on Windows, so each UTF-16 unit is copied over unchanged, surrogate
  // pairs included.
  return fs::path(std::wstring(value.begin(), value.end()));
#else
  return fs::path(QString::fromStdU16String(value).toStdString());
#endif
}

// An environment variable as a path; qEnvironmentVariable reads the wide
// environment on Windows.
static fs::path env_path(const char* name) {
  // Unset and empty variables both come out as an empty path, which the callers take as the sign
  // to use their fallback.
  QString v = qEnvironmentVariable(name);
  return v.isEmpty() ? fs::path() : path_from_env_text(v.toStdU16String());
}

static fs::path home_dir() {
#ifdef _WIN32
  fs::path h = env_path("USERPROFILE");
#else
  fs::path h = env_path("HOME");
#endif
  // Without a home variable the configuration folder ends up below the current working directory.
  return h.empty() ? fs::path(".") : h;
}

fs::path config_dir() {
#ifdef _WIN32
  fs::path base = env_path("APPDATA");
  fs::path root = base.empty() ? home_dir() / "AppData" / "Roaming" : base;
#else
  fs::path base = env_path("XDG_CONFIG_HOME");
  fs::path root = base.empty() ? home_dir() / ".config" : base;
#endif
  fs::path dir = root / APP_DIR_NAME;
  std::error_code ec;
  // An error here is dropped on purpose of the signature: the path is returned either way, and a
  // folder that could not be made shows up later as an error text from atomic_write.
  fs::create_directories(dir, ec);
  return dir;
}

Json read_record_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Json::object();
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions switched off, a syntax error gives a discarded value instead of a throw. Valid
  // JSON such as an array or a number is turned away by the next check, so callers can rely on
  // getting an object.
  Json j = Json::parse(ss.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Json::object();
  return j;
}

std::optional<std::string> atomic_write(const fs::path& path, const std::string& data,
                                        const std::function<void()>& before_rename) {
  fs::path tmp = path;
  // The extension is replaced, not appended: settings.json is written as settings.tmp. Two targets
  // in one folder that differ only in extension would therefore share a temporary file.
  tmp.replace_extension(".tmp");
  FILE* f = nullptr;
#ifdef _WIN32
  f = _wfopen(tmp.wstring().c_str(), L"wb");
#else
  f = std::fopen(tmp.c_str(), "wb");
#endif
  if (!f) return std::string("cannot open ") + tmp.string() + ": " + std::strerror(errno);
  // A short write, for example on a full disk, returns fewer bytes than asked for and clears ok.
  // Empty data passes, since 0 equals 0.
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // The call stands left of "&& ok" here and in the next steps so that it runs even after an
  // earlier failure. The flush must come before the sync, because the sync covers only what has
  // already left the C library's buffer.
  ok = std::fflush(f) == 0 && ok;
#ifdef _WIN32
  ok = _commit(_fileno(f)) == 0 && ok;
#else
  ok = fsync(fileno(f)) == 0 && ok;
#endif
  int err = errno;
  // Closed on the failure path too, so that the handle is released before the temporary file is
  // removed. The target has not been touched up to this point.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::error_code ec;
    fs::remove(tmp, ec);
    return std::string("cannot write ") + tmp.string() + ": " + std::strerror(err);
  }
  if (before_rename) before_rename();
#ifdef _WIN32
  if (!MoveFileExW(tmp.wstring().c_str(), path.wstring().c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return std::string("cannot replace ") + path.string();
#else
  if (std::rename(tmp.c_str(), path.c_str()) != 0)
    return std::string("cannot replace ") + path.string() + ": " + std::strerror(errno);
  // A bare file name has no parent path; its folder is then the current directory.
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // Best effort: the new content is already in place under its final name, so a folder that cannot
  // be opened or synced is not reported as a failed write.
  if (int fd = ::open(dir.c_str(), O_RDONLY); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
#endif
  return std::nullopt;
}

std::string record_text(const Json& rec) {
  // The replace handler puts U+FFFD in place of invalid UTF-8. With the default handler dump would
  // throw, and one bad byte in a printer or shop name would keep the whole record from being
  // saved.
  return rec.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<std::string> write_record_file(const fs::path& path, const Json& rec) {
  return atomic_write(path, record_text(rec));
}

std::string default_server_base() { return KAVELO_DEFAULT_SERVER; }

const Json& default_settings() {
  // Built once, on the first call; C++ makes concurrent first calls wait for the initialiser.
  // Later calls return the same object.
  static const Json d = [] {
    Json j = Json::object();
    j["server_base"] = default_server_base();
    j["language"] = "bn";
    j["printer_backend"] = "windows";
    j["printer_name"] = "";
    j["printer_ip"] = "";
    j["printer_port"] = 9100;
    j["paper_mm"] = 58;
    j["auto_print"] = true;
    j["drawer_connected"] = false;
    j["drawer_auto"] = true;
    j["kitchen_printer"] = "same";
    j["kitchen_printer_name"] = "";
    j["kitchen_tcp"] = "";
    j["kot_auto_ticket"] = false;
    j["kot_auto_qr"] = false;
    j["serial_enabled"] = false;
    j["serial_port"] = "";
    j["serial_baud"] = 9600;
    return j;
  }();
  return d;
}

Settings::Settings() : Settings(config_dir() / "settings.json") {}

// Starts from the defaults and lays the stored keys over them. A file that holds only paper_mm =
// 80 gives 80 for that key and leaves printer_port at 9100. Stored keys without a default are kept
// as well, and go back into the file with the next update.
Settings::Settings(fs::path file) : file_(std::move(file)), data_(default_settings()) {
  Json stored = read_record_file(file_);
  for (auto it = stored.begin(); it != stored.end(); ++it) data_[it.key()] = it.value();
}

// Returns a copy taken under the lock, because another thread may change data_ as soon as the lock
// is released.
Json Settings::get(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = data_.find(key);
  if (it != data_.end()) return *it;
  return Json();
}

// Goes through update with a one-key object, so a single change also rewrites the whole file and
// is rolled back in the same way.
std::optional<std::string> Settings::set(const std::string& key, const Json& value) {
  Json one = Json::object();
  one[key] = value;
  return update(one);
}

std::optional<std::string> Settings::update(const Json& values) {
  // Under the lock from change to write, so that a failed write can put
  // the previous values back: memory never holds what the file does not.
  std::lock_guard<std::mutex> lock(mutex_);
  Json before = data_;
  // Keys that are not named keep their value. A value that is not an object changes nothing, yet
  // the file is still written.
  if (values.is_object())
    for (auto it = values.begin(); it != values.end(); ++it) data_[it.key()] = it.value();
  auto err = write_record_file(file_, data_);
  if (err) {
    data_ = std::move(before);
    qCWarning(LOG_UI, "settings not saved: %s", err->c_str());
  }
  return err;
}

// Anything except the exact string "en", including a missing or non-string value, counts as "bn".
std::string Settings::language() const {
  Json v = get("language");
  return v.is_string() && v.get<std::string>() == "en" ? "en" : "bn";
}

std::string Settings::api_base() const { return api_base_for(get("server_base")); }

Json Settings::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_;
}

std::string api_base_for(const Json& server_base) {
  std::string base = truthy(server_base) ? trim(text_of(server_base)) : std::string();
  if (base.empty()) base = trim(default_server_base());
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.rfind("http://", 0) != 0 && base.rfind("https://", 0) != 0) base = "https://" + base;
  if (base.size() >= 4 && base.compare(base.size() - 4, 4, "/api") == 0) return base + "/";
  return base + "/api/";
}

// ---- token stores ----

namespace {

constexpr const char* TOKEN_KEY = "login_token";

// Runs a keychain job to its end on the calling thread, in a local event
// loop. A store that does not answer within 8 seconds counts as
// unreachable.
bool run_job(QKeychain::Job& job) {
  QEventLoop loop;
  bool finished = false;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  // The loop is the timer's context object, so a timer still running when this function returns
  // cannot fire into a destroyed loop.
  QTimer::singleShot(8000, &loop, &QEventLoop::quit);
  job.start();
  // A quit() sent before exec() has no effect. If the job finished within start(), entering the
  // loop would wait for the full 8 seconds and not for the job.
  if (!finished) loop.exec();
  return finished;
}

// Every keychain job runs on one long-lived thread of its own. The keyring
// libraries keep their connection to the Secret Service bound to the thread
// that first used it, so jobs from short-lived worker threads (or from the
// interface thread, which must not wait) would hang once that thread is
// gone. Callers on any other thread wait for the job; the interface thread
// never calls it in the program.
class KeyringThread {
 public:
  static KeyringThread* instance() {
    // Checked before the static below is reached, so a call made without an application object
    // fails without creating the thread, and a later call can still create it. The store methods
    // report null as an unreachable store.
    if (!QCoreApplication::instance()) return nullptr;
    // Never destroyed: a running QThread must not be, and the process ends
    // with it.
    static KeyringThread* k = new KeyringThread;
    return k;
  }
  // Queues fn to the keyring thread and blocks until it has run, which is why the lambda may
  // capture the locals by reference. Calling this from the keyring thread itself would deadlock:
  // it would wait for an event that only it can process.
  template <class R>
  R run(std::function<R()> fn) {
    R result{};
    QMetaObject::invokeMethod(
        worker_, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
    return result;
  }

 private:
  KeyringThread() {
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("keyring"));
    worker_ = new QObject;
    // The worker has no parent, as moveToThread requires. Functions invoked on it run in thread_,
    // whose default run() provides the event loop that picks them up.
    worker_->moveToThread(thread_);
    thread_->start();
  }
  QThread* thread_ = nullptr;
  QObject* worker_ = nullptr;
};

// Each method builds its job inside the function handed to KeyringThread::run, so the job is
// created, run and destroyed on the keyring thread.
class KeychainStore : public TokenStore {
 public:
  std::optional<std::string> read() override {
    auto* k = KeyringThread::instance();
    if (!k) return std::nullopt;
    return k->run<std::optional<std::string>>([]() -> std::optional<std::string> {
      QKeychain::ReadPasswordJob job(QString::fromUtf8(APP_DIR_NAME));
      // The job lives on the stack. QtKeychain jobs delete themselves after finishing by default,
      // which would be a delete of a stack object; the other two methods switch it off for the
      // same reason.
      job.setAutoDelete(false);
      job.setKey(QString::fromUtf8(TOKEN_KEY));
      if (!run_job(job)) return std::nullopt;
      // A missing entry is an answer, given as an empty string. A timeout or any other error gives
      // nullopt, so the caller can tell "no login" from "store not reachable".
      if (job.error() == QKeychain::EntryNotFound) return std::string();
      if (job.error() != QKeychain::NoError) return std::nullopt;
      return job.textData().toStdString();
    });
  }
  bool write(const std::string& token) override {
    auto* k = KeyringThread::instance();
    if (!k) return false;
    return k->run<bool>([token] {
      QKeychain::WritePasswordJob job(QString::fromUtf8(APP_DIR_NAME));
      job.setAutoDelete(false);
      job.setKey(QString::fromUtf8(TOKEN_KEY));
      job.setTextData(QString::fromStdString(token));
      return run_job(job) && job.error() == QKeychain::NoError;
    });
  }
  bool slow() const override { return true; }
  bool remove() override {
    auto* k = KeyringThread::instance();
    if (!k) return false;
    return k->run<bool>([] {
      QKeychain::DeletePasswordJob job(QString::fromUtf8(APP_DIR_NAME));
      job.setAutoDelete(false);
      job.setKey(QString::fromUtf8(TOKEN_KEY));
      // An entry that was not there counts as removed, since the wanted state is reached.
      // Session::erase can then go on to delete the session file.
      return run_job(job) && (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound);
    });
  }
};

std::mutex& memory_mutex() {
  static std::mutex m;
  return m;
}
std::string& memory_entry() {
  static std::string s;
  return s;
}

// All instances share one entry and one lock, so a token written through one store is read back
// through the next. slow() stays false, which makes Session use this store directly while it
// loads.
class MemoryStore : public TokenStore {
 public:
  std::optional<std::string> read() override {
    std::lock_guard<std::mutex> lock(memory_mutex());
    return memory_entry();
  }
  bool write(const std::string& token) override {
    std::lock_guard<std::mutex> lock(memory_mutex());
    memory_entry() = token;
    return true;
  }
  bool remove() override {
    std::lock_guard<std::mutex> lock(memory_mutex());
    memory_entry().clear();
    return true;
  }
};

}  // namespace

std::unique_ptr<TokenStore> make_keychain_store() { return std::make_unique<KeychainStore>(); }
std::unique_ptr<TokenStore> make_memory_store() { return std::make_unique<MemoryStore>(); }

// ---- session ----

namespace {
constexpr const char* STORED_KEY = "token_stored";
constexpr const char* SIGNED_OUT_KEY = "signed_out";

// Whether a session record says the store holds its token. Files written
// before the flag existed hold a user and mean yes.
bool names_stored_token(const Json& rec) {
  // The signed-out marker outranks everything else. After that an explicit flag decides:
  // token_stored = false means no even with a user present, while a record with a user object and
  // no flag means yes.
  if (truthy(field(rec, SIGNED_OUT_KEY))) return false;
  const Json& flag = field(rec, STORED_KEY);
  if (!flag.is_null()) return truthy(flag);
  return field(rec, "user").is_object();
}
}  // namespace

namespace {
// Sessions whose file held the token in clear and whose store may wait:
// the move into the store is left to move_plain_token (plain_token.h).
std::mutex g_plain_mutex;
// Keyed by the address of the session; an entry lasts until move_plain_token has handled it or a
// session is loaded at the same address.
std::map<const Session*, fs::path> g_plain_files;
}  // namespace

Session::Session() : Session(config_dir() / "session.json", make_keychain_store()) {}

Session::Session(fs::path file, std::unique_ptr<TokenStore> store)
    : file_(std::move(file)), store_(std::move(store)) {
  load();
}

// Ends in one of four states: signed out with nothing loaded, a clear-text token taken from the
// file, a token left pending in a slow store, or a token read at once from a fast one. The user
// and shop records are filled in all but the first.
void Session::load() {
  {
    std::lock_guard<std::mutex> lock(g_plain_mutex);
    // A new session may be built at the address of an earlier one and must not inherit its entry.
    g_plain_files.erase(this);
  }
  Json rec = read_record_file(file_);
  if (truthy(field(rec, SIGNED_OUT_KEY))) return;
  user_ = record_of(rec, "user");
  shop_ = record_of(rec, "shop");
  const Json& plain = field(rec, "token");
  if (plain.is_string() && !plain.get<std::string>().empty()) {
    // An older file kept the token in clear: move it into the protected
    // store. A store that may wait is written later, on a worker
    // (move_plain_token); the token is in use meanwhile.
    token_ = plain.get<std::string>();
    if (store_->slow()) {
      std::lock_guard<std::mutex> lock(g_plain_mutex);
      // The file is left as it is for now, and pending_ stays false because the token is already
      // in use. move_plain_token later writes the store and the record.
      g_plain_files[this] = file_;
      return;
    }
    bool stored = store_->write(token_);
    if (!stored) {
      memory_only_ = true;
      qCWarning(LOG_UI, "protected store unavailable; the login is kept for this run only");
    }
    // The clear-text token leaves the record even when the store refused it. The flag is then
    // false, so the next start finds no login.
    rec.erase("token");
    rec[STORED_KEY] = stored;
    if (auto err = write_record_file(file_, rec))
      qCWarning(LOG_UI, "session file not rewritten: %s", err->c_str());
    return;
  }
  if (!names_stored_token(rec)) return;
  if (store_->slow()) {
    pending_ = true;  // read later, off the interface thread
    return;
  }
  token_ = read_stored_token();
}

bool plain_token_pending(const Session& session) {
  std::lock_guard<std::mutex> lock(g_plain_mutex);
  return g_plain_files.count(&session) > 0;
}

// Returns true when there is nothing to move and false only when the store refused the token. The
// entry is dropped in both outcomes, so the move is tried once per load.
bool move_plain_token(Session& session) {
  fs::path file;
  {
    std::lock_guard<std::mutex> lock(g_plain_mutex);
    auto it = g_plain_files.find(&session);
    if (it == g_plain_files.end()) return true;
    // The path is copied so that the map lock is not held during the file and keychain work, which
    // may take seconds.
    file = it->second;
  }
  // Read again: a logout meanwhile has marked the file signed out.
  Json rec = read_record_file(file);
  const Json& plain = field(rec, "token");
  bool stored = true;
  if (!truthy(field(rec, SIGNED_OUT_KEY)) && plain.is_string() && !plain.get<std::string>().empty())
    stored = session.persist(plain.get<std::string>(), record_of(rec, "user"), record_of(rec, "shop")).stored;
  std::lock_guard<std::mutex> lock(g_plain_mutex);
  g_plain_files.erase(&session);
  return stored;
}

std::string Session::read_stored_token() const {
  // The record is asked first: a token left in the store after a refused write or delete is not
  // returned when the record disowns it.
  if (!names_stored_token(read_record_file(file_))) return {};
  std::lock_guard<std::mutex> lock(store_mutex_);
  auto stored = store_->read();
  return stored ? *stored : std::string();
}

// Does not touch the in-memory login, so it can run on a worker; the caller hands the result to
// adopt. The store is written before the record because the record's flag has to state how that
// write ended.
Session::Persisted Session::persist(const std::string& token, const Json& user, const Json& shop) const {
  Persisted out;
  {
    std::lock_guard<std::mutex> lock(store_mutex_);
    out.stored = store_->write(token);
    // A store that refused the new token may still hold an older one:
    // it must not come back under this user's record.
    if (!out.stored) store_->remove();
  }
  if (!out.stored) qCWarning(LOG_UI, "protected store unavailable; the login is kept for this run only");
  Json rec = Json::object();
  rec["user"] = user.is_object() ? user : Json::object();
  rec["shop"] = shop.is_object() ? shop : Json::object();
  rec[STORED_KEY] = out.stored;
  out.file_error = write_record_file(file_, rec);
  if (out.file_error) qCWarning(LOG_UI, "session file not written: %s", out.file_error->c_str());
  return out;
}

// The marker is written before the store is touched. If the deletion fails, or the process ends in
// between, the next load still sees the session as signed out.
void Session::erase() const {
  Json rec = Json::object();
  rec[SIGNED_OUT_KEY] = true;
  auto mark_error = write_record_file(file_, rec);
  bool removed;
  {
    std::lock_guard<std::mutex> lock(store_mutex_);
    removed = store_->remove();
  }
  std::error_code ec;
  if (removed) {
    // With the token gone the marker has done its work, and a missing file reads as an empty
    // record, which names no login.
    fs::remove(file_, ec);
  } else {
    qCWarning(LOG_UI, "the saved login could not be deleted from the protected store");
    if (mark_error) fs::remove(file_, ec);  // no marker: at least no user record
  }
}

void Session::adopt(const std::string& token, const Json& user, const Json& shop, bool stored) {
  token_ = token;
  user_ = user.is_object() ? user : Json::object();
  shop_ = shop.is_object() ? shop : Json::object();
  memory_only_ = !stored;
  pending_ = false;
}

// Completes a pending login; the user and shop were already loaded from the record. An empty token
// also ends the pending state and leaves the session logged out.
void Session::adopt_token(const std::string& token) {
  token_ = token;
  pending_ = false;
}

void Session::forget() {
  token_.clear();
  user_ = Json::object();
  shop_ = Json::object();
  memory_only_ = false;
  pending_ = false;
}

// The login is adopted even when the file could not be written; the returned text tells the caller
// that it may not survive a restart.
std::optional<std::string> Session::save(const std::string& token, const Json& user, const Json& shop) {
  Persisted p = persist(token, user, shop);
  adopt(token, user, shop, p.stored);
  return p.file_error;
}

void Session::clear() {
  forget();
  erase();
}

}  // namespace kavelo
