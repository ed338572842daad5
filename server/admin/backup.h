// Backups of the shop file: the archive (a ZIP holding manifest.json and
// shop.db), its checks, the restore, and the automatic backups kept in a
// folder beside the database.
//
// A backup holds every record of the shop, the staff's PIN hashes and the
// product pictures: whoever has the file has the shop's books.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/util.h"
#include "store/db.h"

namespace kavelo::server {

class Conn;
class Db;

inline constexpr const char* BACKUP_FORMAT = "kavelo-shop-backup";

// Refusals of a backup archive (the texts are sent to the owner as they are).
namespace backup_msg {
inline constexpr const char* UNREADABLE = "ব্যাকআপ ফাইলটি পড়া যায়নি বা এটি এই সার্ভারের ব্যাকআপ নয়।";
inline constexpr const char* DAMAGED = "ব্যাকআপ ফাইলটি নষ্ট; কিছুই বদলানো হয়নি।";
inline constexpr const char* FOREIGN_SCHEMA =
    "ব্যাকআপের ডাটাবেসে এমন গঠন আছে যা এই সার্ভার তৈরি করে না; কিছুই বদলানো হয়নি।";
inline constexpr const char* OTHER_SHOP = "এই ব্যাকআপটি অন্য দোকানের; কিছুই বদলানো হয়নি।";
inline constexpr const char* NEWER = "ব্যাকআপটি সার্ভারের নতুন সংস্করণে তৈরি; আগে সার্ভার হালনাগাদ করুন।";
inline constexpr const char* TOO_LARGE = "ব্যাকআপ ফাইলটি সার্ভারের সীমার চেয়ে বড়; কিছুই বদলানো হয়নি।";
inline constexpr const char* NO_SPACE = "সার্ভারের ডিস্কে যথেষ্ট জায়গা নেই; কিছুই বদলানো হয়নি।";
inline constexpr const char* ONE_SHOP_ONLY = "এই সার্ভারে একাধিক দোকান আছে; পুরো ফাইলের ব্যাকআপ এখানে নেওয়া যায় না।";
inline constexpr const char* SAFETY_COPY_FAILED =
    "ফেরত আনার আগে বর্তমান তথ্যের নিরাপত্তা কপি রাখা যায়নি; কিছুই বদলানো হয়নি।";
inline constexpr const char* POSTGRES_ARCHIVE =
    "এই ব্যাকআপটি PostgreSQL ডাটাবেসে রাখা দোকানের; এটি কেবল PostgreSQL-এ চলা সার্ভারে ফেরত আনা যায়। কিছুই বদলানো হয়নি।";
}  // namespace backup_msg

// The folder of automatic backups of a database file: "<name>-backups" beside it;
// of a PostgreSQL database: "<database>-backups" in the server's data folder
// ($XDG_DATA_HOME/kavelo-server, else ~/.local/share/kavelo-server).
std::filesystem::path backup_folder_of(const std::string& db_path);

// Writes a backup archive of the live database to `dest` (through a
// temporary file beside it, synced, then renamed). Sign-ins and print
// bridges are left out. Returns the archive's size. Throws ApiError/DbError.
std::uint64_t write_backup(Conn& live, const std::filesystem::path& dest);

struct RestoreOptions {
  // The shop the archive must hold (the signed-in owner's); none: any single
  // shop, or whatever the file holds when the live file has no shop.
  std::optional<std::int64_t> shop_id;
  // The most the archive may unpack to.
  std::uint64_t max_unpacked = 0;
  // Runs once the archive passed every check, before the live file changes
  // (the backup of the present data); a throw stops the restore.
  std::function<void()> before_apply;
};

// A shop kept in PostgreSQL is backed up in the same archive container: a
// manifest naming the engine ("engine": "postgresql"), the schema version
// and each table with its columns and row count, and one file per table in
// COPY's text form ("tables/<name>.tsv"), all read in one snapshot. The
// sign-ins, print bridges and PIN throttle counts are left out, as in a
// file's backup.
std::uint64_t write_pg_backup(const std::string& uri, const std::filesystem::path& dest);

// Checks a PostgreSQL archive without restoring it: the container, the
// manifest and every entry's checksum. Returns its schema version; throws
// ApiError.
std::int64_t check_pg_archive(const std::filesystem::path& archive, std::uint64_t max_unpacked);

// Replaces the rows of the shop's PostgreSQL database with an archive's, in
// one transaction (the live sign-ins and bridges kept): an archive of a
// PostgreSQL shop, or the backup of a shop file (its shop.db is checked as
// a file's restore checks it and copied in). Nothing changes unless all of
// it went in.
void restore_pg_backup(const std::string& uri, const std::filesystem::path& archive, const RestoreOptions& options);

// The database inside an archive, unpacked to `db_out` and checked: the
// archive's layout, the manifest, the database's integrity and foreign keys,
// and a schema exactly as this server creates it for the backup's version.
// Returns the backup's schema version. Throws ApiError (400/409/413/507).
std::int64_t unpack_and_check(const std::filesystem::path& archive, const std::filesystem::path& db_out,
                              std::uint64_t max_unpacked);

// Checks a database file alone (see unpack_and_check), without running any
// statement that writes to it; returns its schema version.
std::int64_t check_database(const std::filesystem::path& db_file);

// Replaces the content of the live database with the archive's, keeping the
// live sign-ins and bridges. Nothing of the live file changes unless the
// whole archive passed its checks.
void restore_backup(Conn& live, const std::filesystem::path& archive, const RestoreOptions& options);

// The size the server's own backups of this database can reach: the file,
// its write-ahead log and the archive's own bytes, and the largest archive
// in the automatic backup folder.
std::uint64_t own_backup_floor(const std::string& db_path);

// A private file name beside the database, for scratch copies and uploads.
std::filesystem::path scratch_path_beside(const std::string& db_path, const char* what);

void remove_db_files(const std::filesystem::path& p);

// The backups the server takes by itself: every night, before every restore
// and before an upgrade of the shop file. The last 14 daily and 12 monthly
// archives are kept (and the last 10 of each kind taken before a restore or
// an upgrade); each one is unpacked and checked after it was written.
class AutoBackups {
 public:
  static constexpr int KEEP_DAILY = 14;
  static constexpr int KEEP_MONTHLY = 12;
  static constexpr int KEEP_BEFORE = 10;

  // `folder`: where the archives go (empty: backup_folder_of(db_path)).
  explicit AutoBackups(std::string db_path, std::filesystem::path folder = {});
  ~AutoBackups();
  AutoBackups(const AutoBackups&) = delete;
  AutoBackups& operator=(const AutoBackups&) = delete;

  // Starts the nightly thread: a backup at `hour`:00 local time, and one at
  // once when the newest daily one is older than a day.
  void start_nightly(Db& db, int hour = 2);
  void stop();

  // Takes one now. kind: "daily" (also makes the month's archive when it
  // is missing), "before-restore", "before-upgrade". Returns the file
  // written; throws on failure (which is also kept as the status).
  std::filesystem::path take(Conn& live, const std::string& kind);

  // {"last_at", "last_ts", "last_size", "last_file", "age_hours", "stale",
  //  "failed", "failed_at", "error"} of the newest automatic backup.
  Json status();

  const std::filesystem::path& folder() const { return folder_; }

 private:
  void rotate();
  void nightly_loop(Db& db, int hour);
  void save_status(const Json& s);
  Json load_status();

  std::string db_path_;
  std::filesystem::path folder_;
  std::mutex mu_;  // one backup at a time
  std::mutex wait_mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// Takes a before-upgrade backup of a database file about to be upgraded;
// throws when none could be taken (the file is then left as it is).
void backup_before_upgrade(Conn& live, const std::string& db_path);

// How the server opens a shop's database: a file from an older version is
// backed up before its upgrade, and its rows are brought into the ledger's
// journal after the schema's steps.
SchemaHooks shop_schema_hooks();

// `kavelo-server --restore FILE --db PATH`, with the server stopped: checks
// the archive, keeps a backup of the present file, and restores. Returns the
// exit code; messages go to stderr.
int restore_from_command_line(const std::string& archive, const std::string& db_path);

}  // namespace kavelo::server
