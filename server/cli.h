// The command line of kavelo-server.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavelo::server {

struct CliOptions {
  std::string db_path;  // empty = default_db_path()
  std::string host = "127.0.0.1";
  int port = 8765;
  bool seed_demo = false;
  int seed_products = 0;
  int seed_sales = 0;
  int seed_people = 0;
  bool check_ledger = false;  // --check-ledger: list the ledger's differences and exit
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::optional<std::string> qr_table;  // --place-qr-order TABLE
  // --timeouts-ms IDLE,HEADERS,REQUEST: a connection's time bounds
  int idle_ms = 3000;
  int headers_ms = 5000;
  int request_ms = 10000;
  std::optional<std::string> restore_file;  // --restore FILE: restore a backup (server stopped) and exit
  std::uint64_t restore_max_mb = 1024;      // --restore-max-mb N
  int backup_hour = 2;                      // --backup-hour H (-1 with --no-nightly-backup)
  std::string backup_dir;                   // --backup-dir DIR: the automatic backups' folder
  std::optional<std::string> copy_to;       // --copy-to URI: copy the SQLite shop into PostgreSQL and exit
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name; throws UsageError.
CliOptions parse_cli(const std::vector<std::string>& args);
// "HOST:PORT" (IPv6 hosts in brackets); throws UsageError.
void parse_listen(const std::string& text, std::string& host, int& port);
// $XDG_DATA_HOME/kavelo-server/shop.db, else ~/.local/share/kavelo-server/shop.db.
std::string default_db_path();
std::string usage_text();

// The whole program: parse, prepare the database, serve until SIGINT/SIGTERM.
int run_main(int argc, char** argv);

}  // namespace kavelo::server
