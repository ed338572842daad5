/*
 * Turns the command line into one run of the server program. run_main has parse_cli fill a
 * CliOptions, answers help and version, then hands a copy or a restore to its own routine and
 * returns that routine's status. Otherwise it blocks the stop signals, opens the database for
 * seeding, a ledger check or a QR order, closes it again, and starts ShopServer on the same path
 * until a signal arrives. In the code here, status 2 means a command line that cannot be used, and
 * 1 a failure or ledger differences.
 */
#include "cli.h"

#include "ledger/ledger.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "admin/backup.h"
#include "api/endpoint.h"
#include "http/shop_server.h"
#include "restaurant/tickets.h"
#include "seed.h"
#include "store/copy_to.h"
#include "store/db.h"
#include "store/target.h"

namespace kavelo::server {

namespace fs = std::filesystem;

// Accepts digits only, so a sign or a space is refused before std::stoi sees it. Five digits at
// most keep the number within an int: 99999 converts and is then refused by the range check. Port
// 0 passes.
static int parse_port(const std::string& s) {
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError("invalid port: " + s);
  int p = std::stoi(s);
  if (p > 65535) throw UsageError("invalid port: " + s);
  return p;
}

// Splits at the last colon, because an IPv6 host holds colons itself: "[::1]:8765" gives host
// "::1" and port 8765. The outputs are set only after every check has passed, so a throw leaves
// both as they were.
void parse_listen(const std::string& text, std::string& host, int& port) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) throw UsageError("--listen needs HOST:PORT, got: " + text);
  std::string h = text.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty()) throw UsageError("--listen needs a host, got: " + text);
  port = parse_port(text.substr(colon + 1));
  host = h;
}

// "IDLE,HEADERS,REQUEST" in milliseconds, each 1..600000.
static void parse_timeouts(const std::string& text, CliOptions& o) {
  // Same order as the values in the text; the loop index picks the field to fill.
  int* fields[] = {&o.idle_ms, &o.headers_ms, &o.request_ms};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t comma = text.find(',', start);
    // The first two values must be followed by a comma and the third must not. "3000,5000" fails
    // at the second value, and "1,2,3,4" at the third.
    if ((i < 2) != (comma != std::string::npos)) throw UsageError("--timeouts-ms needs IDLE,HEADERS,REQUEST, got: " + text);
    std::string v = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // The order of the tests matters: std::stoi runs only on one to six digits, so it can neither
    // throw nor overflow.
    if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string::npos || std::stoi(v) < 1 ||
        std::stoi(v) > 600000)
      throw UsageError("--timeouts-ms needs milliseconds from 1 to 600000, got: " + text);
    *fields[i] = std::stoi(v);
    // After the third value comma is npos and this wraps to 0, which no longer matters as the loop
    // ends.
    start = comma + 1;
  }
}

// Reads the arguments from left to right into a fresh CliOptions. A repeated option overwrites its
// earlier value, and the first bad argument ends the parse with UsageError, so no half-filled
// options reach the caller. Whether options fit together is not checked here; run_main settles
// that by the order in which it looks at them.
CliOptions parse_cli(const std::vector<std::string>& args) {
  CliOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves the loop's index past it, so the value is not read again
    // as an option. Call it once per option: each call consumes another argument.
    auto value = [&](const char* opt) -> std::string {
      if (i + 1 >= args.size()) throw UsageError(std::string(opt) + " needs a value");
      return args[++i];
    };
    if (a == "--db") {
      try {
        o.db_path = store::normalize_db_target(value("--db"));
      } catch (const std::invalid_argument& e) {
        // run_main catches only UsageError around the parse, so a bad database target has to
        // become one to be shown with the usage text.
        throw UsageError(e.what());
      }
    } else if (a == "--listen") {
      parse_listen(value("--listen"), o.host, o.port);
    } else if (a == "--check-ledger") {
      o.check_ledger = true;
    } else if (a == "--seed-demo") {
      o.seed_demo = true;
    } else if (a == "--seed-products") {
      std::string v = value("--seed-products");
      // The length limit comes before the conversion: seven digits fit an int. A count of 0 is
      // accepted and seeds nothing, since run_main acts only on counts above zero.
      if (v.empty() || v.size() > 7 || v.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError("--seed-products needs a count, got: " + v);
      o.seed_products = std::stoi(v);
    } else if (a == "--seed-sales") {
      std::string v = value("--seed-sales");
      if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError("--seed-sales needs a count, got: " + v);
      o.seed_sales = std::stoi(v);
    } else if (a == "--seed-people") {
      std::string v = value("--seed-people");
      if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError("--seed-people needs a count, got: " + v);
      o.seed_people = std::stoi(v);
    } else if (a == "--timeouts-ms") {
      parse_timeouts(value("--timeouts-ms"), o);
    } else if (a == "--restore") {
      o.restore_file = value("--restore");
      if (o.restore_file->empty()) throw UsageError("--restore needs a backup file");
    } else if (a == "--restore-max-mb") {
      std::string v = value("--restore-max-mb");
      // Unlike the seed counts, 0 is refused here. The seven-digit limit also keeps the later
      // conversion to bytes far inside 64 bits.
      if (v.empty() || v.size() > 7 || v.find_first_not_of("0123456789") != std::string::npos || std::stoul(v) < 1)
        throw UsageError("--restore-max-mb needs a size in MB, got: " + v);
      o.restore_max_mb = std::stoull(v);
    } else if (a == "--backup-hour") {
      std::string v = value("--backup-hour");
      if (v.empty() || v.size() > 2 || v.find_first_not_of("0123456789") != std::string::npos || std::stoi(v) > 23)
        throw UsageError("--backup-hour needs an hour from 0 to 23, got: " + v);
      o.backup_hour = std::stoi(v);
    } else if (a == "--backup-dir") {
      o.backup_dir = value("--backup-dir");
      if (o.backup_dir.empty()) throw UsageError("--backup-dir needs a folder");
    } else if (a == "--no-nightly-backup") {
      // Shares its field with --backup-hour, so whichever of the two comes later on the command
      // line wins.
      o.backup_hour = -1;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--copy-to") {
      o.copy_to = value("--copy-to");
      if (!store::is_postgres_uri(*o.copy_to))
        throw UsageError("--copy-to needs a PostgreSQL address (postgresql://USER@HOST/DB), got: " + *o.copy_to);
    } else if (a == "--place-qr-order") {
      o.qr_table = value("--place-qr-order");
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else {
      throw UsageError("unknown option: " + a);
    }
  }
  return o;
}

std::string default_db_path() { return (fs::path(server_data_folder()) / "shop.db").string(); }

// Built at run time because it shows this machine's default database path and the demo shop's
// login constants. It serves both --help and the answer to a bad command line, so a new option in
// parse_cli needs its line here too.
std::string usage_text() {
  std::string s;
  s += "Usage: kavelo-server [--db PATH] [--listen HOST:PORT] [--seed-demo] [--seed-products N] [--seed-sales N]\n"
       "                     [--seed-people N]\n"
       "                     [--timeouts-ms IDLE,HEADERS,REQUEST] [--restore-max-mb N] [--backup-hour H]\n"
       "                     [--backup-dir DIR] [--no-nightly-backup] [--check-ledger] [--quiet] [--help] [--version]\n"
       "       kavelo-server --restore FILE [--db PATH]\n"
       "       kavelo-server --copy-to postgresql://USER@HOST/DB [--db PATH]\n";
  s += "\n";
  s += "The shop server of Kavelo Desktop: the shop's data in one SQLite file (or a\n";
  s += "PostgreSQL database), served\n";
  s += "as the JSON API under http://HOST:PORT/api/<endpoint>.\n";
  s += "\n";
  s += "  --db PATH            database file (default: " + default_db_path() + "); sqlite:PATH too\n";
  s += "  --db postgresql://USER@HOST/DB\n";
  s += "                       keep the shop in a PostgreSQL database instead (any libpq connection URI;\n";
  s += "                       an empty database is set up on the first start)\n";
  s += "  --listen HOST:PORT   address to listen on (default 127.0.0.1:8765; port 0 picks a free port)\n";
  s += "  --seed-demo          create the demo shop when the database has no shop yet\n";
  s += "  --seed-products N    add N generated products to the shop (large-catalog trials)\n";
  s += "  --seed-sales N       add N generated sales over the last 30 days (busy-shop trials)\n";
  s += "  --seed-people N      add N generated customers and N/10 suppliers (busy-shop trials)\n";
  s += "  --place-qr-order T   place a guest QR order for table T (with its alert) and exit\n";
  s += "  --timeouts-ms I,H,R  a connection's time bounds in milliseconds: first byte of a request (idle\n";
  s += "                       keep-alive wait), end of its headers, end of the whole request and of the\n";
  s += "                       reply (default 3000,5000,10000)\n";
  s += "  --restore FILE       restore a backup archive into the database and exit; stop the server first.\n";
  s += "                       The archive is checked whole first, and the present file is kept as a\n";
  s += "                       backup beside it\n";
  s += "  --copy-to URI       copy the shop from its SQLite file (--db) into an empty PostgreSQL database,\n";
  s += "                       all or nothing, then check the copy with the ledger checker and exit (status\n";
  s += "                       1 when it finds a difference); stop the server first\n";
  s += "  --restore-max-mb N   the largest archive the settings page may send back for a restore (default\n";
  s += "                       1024); never below the size of the server's own backups\n";
  s += "  --backup-hour H      the hour (0-23, local time) of the nightly backup (default 2)\n";
  s += "  --backup-dir DIR     the folder of the automatic backups (default: beside the database file; for a\n";
  s += "                       PostgreSQL database, <database>-backups in ~/.local/share/kavelo-server)\n";
  s += "  --no-nightly-backup  no nightly backup (backups before a restore or an upgrade are still taken)\n";
  s += "  --quiet              no log line per request\n";
  s += "  --check-ledger       recompute every due, balance, plan and points figure from the ledger,\n"
       "                       list each difference and exit (status 1 when there is one)\n";
  s += "  --help               this text\n";
  s += "  --version            the version\n";
  s += "\n";
  s += "Automatic backups go to the folder \"<database name>-backups\" beside the database: the last 14\n";
  s += "nightly and 12 monthly archives. A backup holds every record of the shop, the staff's PIN hashes\n";
  s += "and the pictures: keep its copies as safely as the shop's keys.\n";
  s += "\n";
  // The std::string around the first constant makes the whole chain string concatenation.
  s += "Demo shop (--seed-demo): log in with the shop name \"" + std::string(DEMO_SHOP_NAME) + "\" (or \"" +
       DEMO_SHOP_NAME_EN + "\", or the mobile number " + DEMO_SHOP_MOBILE + ")\n";
  s += "  owner  রহিম উদ্দিন   PIN " + std::string(DEMO_OWNER_PIN) + "\n";
  s += "  staff  করিম মিয়া     PIN " + std::string(DEMO_STAFF_PIN) + "  (permissions: sales, kitchen)\n";
  return s;
}

// --copy-to: the copy, what it holds, and the ledger checker's word on it.
static int copy_from_command_line(const std::string& db_path, const std::string& uri) {
  // The source has to be a file, so a PostgreSQL --db counts as wrong usage and returns 2, as a
  // failed parse does.
  if (store::is_postgres_uri(db_path)) {
    std::fprintf(stderr, "kavelo-server: --copy-to copies from an SQLite file: give the file with --db\n");
    return 2;
  }
  // A mistyped path stops here, before the copy is tried.
  if (!fs::exists(db_path)) {
    std::fprintf(stderr, "kavelo-server: no shop file at %s\n", db_path.c_str());
    return 1;
  }
  try {
    const store::CopyReport report = store::copy_sqlite_to_postgres(db_path, uri, shop_schema_hooks());
    for (const auto& t : report.tables)
      std::printf("  %-28s %10lld rows\n", t.name.c_str(), static_cast<long long>(t.rows));
    std::printf("kavelo-server: copied %lld rows of %zu tables (%.1f MB) into PostgreSQL\n",
                static_cast<long long>(report.rows), report.tables.size(), report.bytes / 1048576.0);
    // Shows the copy's result before the ledger check begins, even when stdout is a pipe.
    std::fflush(stdout);
    // Opens the target anew, so the checker reads what PostgreSQL now holds and not the source
    // file.
    Db target(uri, shop_schema_hooks());
    auto conn = target.acquire();
    const auto diffs = ledger::check_ledger(*conn);
    // The text goes through "%s" so that a percent sign in it is not taken as a format.
    for (const auto& d : diffs) std::printf("%s\n", d.c_str());
    if (diffs.empty())
      std::printf("kavelo-server: the ledger checker finds every figure of the copy in agreement\n");
    else
      std::printf("kavelo-server: the copy is complete, but the ledger checker finds %zu differences (run "
                  "--check-ledger on the file: they came with it if it finds them too)\n",
                  diffs.size());
    std::fflush(stdout);
    // Differences give status 1 although the copy stays in place; a script must not read 1 as
    // "nothing was copied".
    return diffs.empty() ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kavelo-server: copy refused: %s\n", e.what());
    return 1;
  }
}

// Creates the folders above an SQLite file, which SQLite does not do itself. A PostgreSQL address
// has no folder, and a bare name such as "shop.db" has an empty parent, meaning the current
// directory, so both are left alone.
static void prepare_folder(const std::string& db_path) {
  if (store::is_postgres_uri(db_path)) return;
  fs::path parent = fs::path(db_path).parent_path();
  if (!parent.empty()) fs::create_directories(parent);
}

int run_main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  CliOptions o;
  try {
    o = parse_cli(args);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "kavelo-server: %s\n\n%s", e.what(), usage_text().c_str());
    return 2;
  }
  // Reached only when the whole command line parsed: --help beside an unknown option still ends
  // with status 2.
  if (o.help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (o.version) {
    std::printf("kavelo-server %s\n", KAVELO_VERSION);
    return 0;
  }
  if (o.db_path.empty()) o.db_path = default_db_path();
  // Copy and restore return before the signals are blocked and before the database is opened here,
  // so seeding and the other options have no effect on them. If both are given, the copy wins.
  if (o.copy_to) return copy_from_command_line(o.db_path, *o.copy_to);
  if (o.restore_file) return restore_from_command_line(*o.restore_file, o.db_path);

  // SIGINT/SIGTERM are taken by sigwait below; every thread started from
  // here on inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Has to come before Db and ShopServer, which may start threads: a thread with these signals
  // unblocked could be ended by them, and the process with it. A signal that arrives during the
  // preparation stays pending until sigwait takes it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  try {
    prepare_folder(o.db_path);
    {
      // Lives only in this inner block: the connection and then the Db are gone before ShopServer
      // is started on the same path.
      Db db(o.db_path, shop_schema_hooks());
      auto conn = db.acquire();
      // Runs before the other seeds, so that first_shop_id can find the demo shop when the
      // database had none. Seeding alone does not end the program; it goes on to serve.
      if (o.seed_demo && seed_demo(*conn)) std::fprintf(stderr, "kavelo-server: demo shop created\n");
      if (o.seed_products > 0) {
        auto shop = first_shop_id(*conn);
        if (!shop) {
          std::fprintf(stderr, "kavelo-server: --seed-products needs a shop; add --seed-demo\n");
          return 1;
        }
        seed_products(*conn, *shop, o.seed_products);
        std::fprintf(stderr, "kavelo-server: %d products added\n", o.seed_products);
      }
      if (o.seed_sales > 0) {
        auto shop = first_shop_id(*conn);
        if (!shop) {
          std::fprintf(stderr, "kavelo-server: --seed-sales needs a shop; add --seed-demo\n");
          return 1;
        }
        seed_sales(*conn, *shop, o.seed_sales);
        std::fprintf(stderr, "kavelo-server: %d sales added\n", o.seed_sales);
      }
      if (o.seed_people > 0) {
        auto shop = first_shop_id(*conn);
        if (!shop) {
          std::fprintf(stderr, "kavelo-server: --seed-people needs a shop; add --seed-demo\n");
          return 1;
        }
        // Whole-number division: 25 people bring 2 suppliers, and fewer than 10 bring none.
        seed_people(*conn, *shop, o.seed_people, o.seed_people / 10);
        std::fprintf(stderr, "kavelo-server: %d customers and %d suppliers added\n", o.seed_people,
                     o.seed_people / 10);
      }
      // Comes after the seeding, so generated records are checked too. It returns before
      // --place-qr-order is looked at, so with both options no order is placed.
      if (o.check_ledger) {
        const auto diffs = ledger::check_ledger(*conn);
        for (const auto& d : diffs) std::printf("%s\n", d.c_str());
        if (diffs.empty()) std::printf("kavelo-server: the ledger agrees with every figure\n");
        std::fflush(stdout);
        return diffs.empty() ? 0 : 1;
      }
      if (o.qr_table) {
        auto shop = first_shop_id(*conn);
        if (!shop) {
          std::fprintf(stderr, "kavelo-server: no shop in %s\n", o.db_path.c_str());
          return 1;
        }
        try {
          Tx tx(*conn);
          std::int64_t id = place_qr_order(*conn, *shop, *o.qr_table, Json::array(), now_ts());
          // The ticket is reported only once it is committed. An exception from place_qr_order
          // skips this line.
          tx.commit();
          std::printf("QR order placed: ticket %lld, table %s\n", static_cast<long long>(id), o.qr_table->c_str());
          return 0;
        } catch (const ApiError& e) {
          std::fprintf(stderr, "kavelo-server: %s\n", e.message.c_str());
          return 1;
        }
      }
    }

    ServerOptions so;
    so.db_path = o.db_path;
    so.host = o.host;
    so.port = o.port;
    so.quiet = o.quiet;
    so.idle_ms = o.idle_ms;
    so.headers_ms = o.headers_ms;
    so.request_ms = o.request_ms;
    // restore_max_mb is 64 bits wide, so the product is too: the default 1024 gives 1073741824
    // bytes, and the largest value the parser accepts still fits.
    so.restore_max_bytes = o.restore_max_mb * 1024 * 1024;
    so.backup_hour = o.backup_hour;
    so.backup_dir = o.backup_dir;
    ShopServer server(so);
    // The returned port is the one to print, as o.port may be 0, which asks for a free one.
    int port = server.start();
    std::string shown_host = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
    std::printf("kavelo-server listening on http://%s:%d\n", shown_host.c_str(), port);
    // A piped stdout is buffered, and the main thread now waits in sigwait; without the flush, a
    // program waiting for this line would not see it.
    std::fflush(stdout);

    int sig = 0;
    // The main thread sleeps here while the server works. As the signal is taken by a plain call
    // and not by a handler, the shutdown below may use locks, memory and stdio freely.
    sigwait(&stop_signals, &sig);
    std::fprintf(stderr, "kavelo-server: stopping\n");
    server.stop();
    return 0;
  } catch (const std::exception& e) {
    // Errors from the preparation and from starting the server both end here, with status 1 and
    // without the usage text.
    std::fprintf(stderr, "kavelo-server: %s\n", e.what());
    return 1;
  }
}

}  // namespace kavelo::server
