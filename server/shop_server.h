// The shop server: binds an address, serves /api/<endpoint> on a thread pool
// and stops on request. Tests and the command line both use this class.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace kavelo::server {

class Db;
class LoginThrottle;
class Router;
struct Services;

struct ServerOptions {
  std::string db_path;
  std::string host = "127.0.0.1";
  int port = 8765;  // 0 picks a free port
  bool quiet = false;
  int threads = 32;  // a keep-alive connection holds its thread while idle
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

 private:
  void setup_routes();

  ServerOptions opts_;
  std::unique_ptr<Db> db_;
  std::unique_ptr<LoginThrottle> throttle_;
  std::unique_ptr<Router> router_;
  std::unique_ptr<Services> services_;
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace kavelo::server
