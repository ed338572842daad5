// Local settings and the saved login of this counter.
#pragma once

#include "core/records.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kavelo {

inline constexpr const char* APP_DIR_NAME = "Kavelo Desktop";

// The per-user configuration folder ("Kavelo Desktop" inside %APPDATA% on
// Windows, $XDG_CONFIG_HOME or ~/.config elsewhere); created when missing.
std::filesystem::path config_dir();

// A folder path from an environment value as the platform hands it over:
// UTF-16 on Windows (a profile folder may hold Bengali or accented letters,
// which the narrow environment would mangle), UTF-8 elsewhere.
std::filesystem::path path_from_env_text(const std::u16string& value);

// Record files: a missing, unreadable or invalid file, or one whose top
// level is not an object, reads as an empty record.
Json read_record_file(const std::filesystem::path& path);

// Writes `data` to `path` atomically: a sibling ".tmp" file is written,
// flushed and synced, then renamed over the target in one step, and the
// folder synced so that the rename itself reaches the disk. On failure the
// target keeps its previous content; the error text is returned.
// `before_rename` runs between the write and the rename (tests end the
// process there).
std::optional<std::string> atomic_write(const std::filesystem::path& path, const std::string& data,
                                        const std::function<void()>& before_rename = {});

// Serialises a record as UTF-8 JSON, Bengali unescaped, 1-blank indent.
std::string record_text(const Json& rec);
std::optional<std::string> write_record_file(const std::filesystem::path& path, const Json& rec);

// Settings keys with their defaults, in file order.
const Json& default_settings();
std::string default_server_base();

class Settings {
 public:
  Settings();                                          // config_dir()/settings.json
  explicit Settings(std::filesystem::path file);

  Json get(const std::string& key) const;              // stored, else default, else null
  // Store and write the whole file; the error text when the write failed.
  std::optional<std::string> set(const std::string& key, const Json& value);
  std::optional<std::string> update(const Json& values);
  std::string language() const;                        // "en" or "bn"
  std::string api_base() const;
  Json snapshot() const;                               // the whole record
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  mutable std::mutex mutex_;  // print jobs read settings on worker threads
  Json data_;
};

// The API root for a stored server address (always ending in "/api/").
std::string api_base_for(const Json& server_base);

// Where the login token is kept. The real one is the operating system's
// protected store; tests may hand in another.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // nullopt: the store could not be reached. "" : no entry.
  virtual std::optional<std::string> read() = 0;
  virtual bool write(const std::string& token) = 0;
  virtual bool remove() = 0;
  // True when a call may wait on another process (the system keyring):
  // such a store is only used from worker threads by the program.
  virtual bool slow() const { return false; }
};

// Credential Manager on Windows, Secret Service elsewhere (QtKeychain), one
// entry named after the application folder.
std::unique_ptr<TokenStore> make_keychain_store();

// A store in memory only (a process-wide entry shared by every instance),
// for tests that need a saved login to survive a new Session.
std::unique_ptr<TokenStore> make_memory_store();

// The saved login: the user and shop records in session.json, the token in
// the protected store. session.json says whether the store holds this
// login's token ("token_stored"), so a store that failed to take a new
// token or to let go of an old one never logs the wrong user in.
//
// Reading and writing the protected store may wait on another process, so
// the program runs the blocking halves (`read_stored_token`, `persist`,
// `erase`) on worker threads and applies their outcome on the interface
// thread (`adopt`, `forget`). `save` and `clear` do both at once for
// callers that may block (tests, tools).
class Session {
 public:
  Session();  // config_dir()/session.json with the protected store
  Session(std::filesystem::path file, std::unique_ptr<TokenStore> store);

  const std::string& token() const { return token_; }
  const Json& user() const { return user_; }
  const Json& shop() const { return shop_; }
  bool logged_in() const { return !token_.empty(); }
  // True while the token could not be put into the protected store and
  // is only kept in memory for this run.
  bool token_in_memory_only() const { return memory_only_; }
  // True when session.json names a stored token that has not been read
  // yet (a slow store is not read by the constructor).
  bool token_pending() const { return pending_; }

  // Blocking: the stored token when session.json says there is one ("" when
  // there is none or the store cannot be reached).
  std::string read_stored_token() const;

  struct Persisted {
    bool stored = false;                    // the store holds the token
    std::optional<std::string> file_error;  // session.json not written
  };
  // Blocking: puts the token into the store and writes session.json.
  Persisted persist(const std::string& token, const Json& user, const Json& shop) const;
  // Blocking: marks session.json signed out, then deletes the stored token
  // (and the file, once the token is gone).
  void erase() const;

  void adopt(const std::string& token, const Json& user, const Json& shop, bool stored);
  void adopt_token(const std::string& token);  // after read_stored_token
  void forget();                                // in memory only

  std::optional<std::string> save(const std::string& token, const Json& user, const Json& shop);
  void clear();

 private:
  void load();
  std::filesystem::path file_;
  std::unique_ptr<TokenStore> store_;
  mutable std::mutex store_mutex_;  // one store operation at a time
  std::string token_;
  Json user_ = Json::object();
  Json shop_ = Json::object();
  bool memory_only_ = false;
  bool pending_ = false;
};

}  // namespace kavelo
