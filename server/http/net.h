// The connections of the shop server. One poller thread holds every connection
// while its request is still on the way (idle keep-alive connections, new
// connections, headers or a small body arriving) and hands it to a worker only
// once the request is complete enough to serve without waiting on the client:
// all headers, and the whole body when it is small. Workers run the request
// through httplib and give the connection back for the next one.
//
// So a slow, idle or silent client holds no worker, every phase has a time
// bound (first byte, headers, whole request, reply), and requests that cannot
// be served are answered at once, before any body is read: a Content-Length
// beyond what the target takes (413), a compressed body (415), oversized
// headers (431), too many connections (503).
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kavelo::server {

struct NetLimits {
  std::chrono::milliseconds idle{3000};      // for the first byte of a request (new or kept-alive connection)
  std::chrono::milliseconds headers{5000};   // from the first byte to the end of the headers
  std::chrono::milliseconds request{10000};  // from the first byte to the end of the body
  std::chrono::milliseconds reply{10000};    // to write a whole reply
  std::size_t max_body = 8 * 1024 * 1024;
  std::size_t max_connections = 768;  // keeps descriptors below select()'s limit inside httplib
  // No client address (an IPv6 host by its /64) holds more than this, and the
  // last `reserve` places are kept for addresses holding fewer than `few`.
  // When even those are taken, a newcomer displaces a waiting connection of
  // the address that holds the most, as long as that one holds more than it.
  std::size_t max_per_address = 48;
  std::size_t reserve = 192;
  std::size_t few = 8;
  int workers = 16;
  int keep_alive_max = 1000;  // requests per connection
  // A body or reply longer than `long_transfer` bytes is also given time at
  // `min_rate` bytes a second beyond the request's (or reply's) bound: a
  // backup of some hundred MB takes longer than a sale to send over a
  // shop's network, and a client slower than that is still cut.
  std::size_t long_transfer = 32 * 1024 * 1024;
  std::size_t min_rate = 256 * 1024;
};

class ConnectionHub {
 public:
  // Serves one request from the stream (httplib's request processing).
  // `body_skipped` is set when the request was answered without reading its
  // body (refused from its headers alone): the hub then drops the body.
  using Serve =
      std::function<bool(httplib::Stream&, bool close_connection, bool& connection_closed, bool& body_skipped)>;
  // Told of each request the hub answers itself, with its status (for the log).
  using Refused = std::function<void(int status)>;
  // The largest body a request target may bring (at most NetLimits::max_body).
  using BodyLimit = std::function<std::size_t(const std::string& target)>;

  ConnectionHub(NetLimits limits, Serve serve, Refused refused = {}, BodyLimit body_limit = {});
  ~ConnectionHub();
  ConnectionHub(const ConnectionHub&) = delete;
  ConnectionHub& operator=(const ConnectionHub&) = delete;

  void start();
  // Takes over an accepted socket (any thread).
  void adopt(int fd);
  // Closes every connection and waits for running requests.
  void stop();
  std::size_t connections() const { return open_.load(); }

  struct Connection;

 private:
  using Clock = std::chrono::steady_clock;

  void poll_loop();
  void take_inbox();
  void on_readable(Connection& c);
  void evaluate(std::unique_ptr<Connection>& c);
  void dispatch(std::unique_ptr<Connection> c);
  void work(std::unique_ptr<Connection> c);
  void give_back(std::unique_ptr<Connection> c);
  void answer_and_close(std::unique_ptr<Connection> c, int status, std::size_t drain_bytes);
  void drain_and_close(std::unique_ptr<Connection> c, std::size_t drain_bytes);
  void evict_from(const std::string& group);
  void close_conn(std::unique_ptr<Connection> c);
  void sweep(Clock::time_point now);
  void wake();

  NetLimits limits_;
  Serve serve_;
  Refused refused_;
  BodyLimit body_limit_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::thread poller_;
  std::unique_ptr<httplib::ThreadPool> workers_;
  std::atomic<bool> stopping_{false};
  bool started_ = false;

  std::mutex inbox_mu_;
  std::vector<std::unique_ptr<Connection>> inbox_;
  std::vector<std::string> evictions_;  // address groups to give up one waiting connection

  std::mutex count_mu_;
  std::map<std::string, std::size_t> per_address_;
  std::atomic<std::size_t> open_{0};

  // Owned by the poller thread.
  std::map<int, std::unique_ptr<Connection>> waiting_;
};

}  // namespace kavelo::server
