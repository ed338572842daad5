// The shop server: binds an address, serves /api/<endpoint> on a thread pool
// and stops on request. Tests and the command line both use this class.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace kavelo::server {

class AutoBackups;
class Db;
class HubServer;
class LoginThrottle;
class Router;
struct Services;

struct ServerOptions {
  std::string db_path;
  std::string host = "127.0.0.1";
  int port = 8765;  // 0 picks a free port
  bool quiet = false;
  int threads = 16;  // workers; they serve complete requests only, idle connections hold none
  // Time bounds of a connection: the first byte of a request (new or kept
  // alive), the end of its headers and the end of its body from the first
  // byte; the same as the request's bound for writing the reply.
  int idle_ms = 3000;
  int headers_ms = 5000;
  int request_ms = 10000;
  // Open connections at most; each address may hold a sixteenth of them,
  // and the last quarter is kept for addresses that hold few.
  int max_connections = 768;
  // The largest backup archive a restore takes; never below the size of the
  // server's own backups of this database.
  std::uint64_t restore_max_bytes = 1024ull * 1024 * 1024;
  // A backup every night at this hour (local time) into the folder beside
  // the database; -1: none (the backups before a restore and an upgrade are
  // taken all the same).
  int backup_hour = 2;
  // The folder of the automatic backups (empty: backup_folder_of(db_path)).
  std::string backup_dir;
};

class ShopServer {
 public:
  explicit ShopServer(ServerOptions opts);
  ~ShopServer();
  ShopServer(const ShopServer&) = delete;
  ShopServer& operator=(const ShopServer&) = delete;

  // Binds and starts serving on a background thread. Returns the bound port;
  // throws std::runtime_error when the address cannot be bound.
  int start();
  // Stops accepting, finishes running requests and joins the thread.
  void stop();
  int port() const { return port_; }
  const std::string& host() const { return opts_.host; }
  Db& db() { return *db_; }
  AutoBackups& backups() { return *backups_; }
  // The largest archive restore.php takes now.
  std::uint64_t restore_limit() const;

 private:
  void setup_routes();

  ServerOptions opts_;
  std::unique_ptr<Db> db_;
  std::unique_ptr<AutoBackups> backups_;
  std::unique_ptr<LoginThrottle> throttle_;
  std::unique_ptr<Router> router_;
  std::unique_ptr<Services> services_;
  std::unique_ptr<HubServer> http_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace kavelo::server
