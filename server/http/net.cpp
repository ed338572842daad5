#include "http/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "api/endpoint.h"
#include "session/auth.h"

namespace kavelo::server {

namespace {

// Headers longer than this are refused (431); httplib itself allows 8 KB a line.
constexpr std::size_t MAX_HEAD = 32 * 1024;
// Bodies up to this size are received before a worker is used.
constexpr std::size_t PREBUFFER = 64 * 1024;
// What a refused connection still sends is read and dropped, up to the body
// it announced (when that was possible at all) or this much, within the
// request's time bound, so that the client sees the answer and not a reset.
constexpr std::size_t DRAIN_BYTES = 64 * 1024;
constexpr int TICK_MS = 50;
// What one round of the poller reads and drops from one refused connection.
constexpr std::size_t DRAIN_STEP = 256 * 1024;
constexpr int MAX_FD = 1000;
// Connections a displacing newcomer may hold above the cap until the
// displaced ones are closed (a displaced address may have none waiting).
constexpr std::size_t OVER_CAP = 32;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim_blanks(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

const char* reason_of(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

const char* text_of(int status) {
  switch (status) {
    case 413: return msg::TOO_LARGE;
    case 415: return msg::UNSUPPORTED_ENCODING;
    case 503: return msg::TOO_MANY_CONNECTIONS;
    default: return msg::BAD_REQUEST;
  }
}

std::string simple_reply(int status) {
  Json env = Json::object();
  env["ok"] = false;
  env["error"] = text_of(status);
  std::string body = env.dump();
  return "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Waits until the socket is ready for `events` or the deadline passes.
bool wait_io(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Acknowledges what was received at once. A client that sends its headers and
// its body in two writes holds the body back (Nagle) until the headers are
// acknowledged, and on a kept-alive connection the kernel would delay that
// acknowledgement by some 40 ms while the server waits for the body.
void ack_now(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

// The address and port of an IPv4 or IPv6 socket address ("" and 0 for others).
std::string address_text(const sockaddr_storage& ss, int& port) {
  char buf[INET6_ADDRSTRLEN] = {};
  port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    port = ntohs(a->sin6_port);
  }
  return buf;
}

std::string peer_address(int fd, int& port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  port = 0;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  return address_text(ss, port);
}

}  // namespace

struct ConnectionHub::Connection {
  int fd = -1;
  std::string addr;
  std::string group;  // what the per-address bound counts: IPv4 as it is, IPv6 by its /64
  int port = 0;
  std::string buf;      // received and not yet consumed
  std::size_t pos = 0;  // consumed by the request being served
  bool started = false;  // a byte of the current request arrived
  bool draining = false;
  bool peer_closed = false;  // the client finished sending (half-close)
  std::size_t drained = 0, drain_max = 0;
  std::chrono::steady_clock::time_point idle_until, headers_until, request_until, drain_until;
  std::size_t scanned = 0;   // header end searched up to here
  std::size_t head_end = 0;  // 0 until the blank line is found
  std::size_t need = 0;      // bytes to hold before a worker takes over
  std::size_t body = 0;      // the announced body length
  bool chunked = false;      // a body without a length
  std::size_t read_cap = 0;  // most bytes the request may bring, headers and body (chunk framing included)
  int served = 0;

  void begin_wait(std::chrono::steady_clock::time_point now, const NetLimits& l) {
    started = false;
    scanned = head_end = need = read_cap = 0;
    idle_until = now + l.idle;
    if (!buf.empty()) mark_started(now, l);
  }
  void mark_started(std::chrono::steady_clock::time_point now, const NetLimits& l) {
    started = true;
    headers_until = now + l.headers;
    request_until = now + l.request;
  }
};

namespace {

// The stream httplib reads one request from and writes its reply to: first
// the bytes the poller gathered, then the socket, never past the request's
// time bound; writes within the reply's.
class HubStream : public httplib::Stream {
 public:
  HubStream(ConnectionHub::Connection& c, const NetLimits& l) : c_(c), l_(l) {}

  bool is_readable() const override {
    return c_.pos < c_.buf.size() || wait_io(c_.fd, POLLIN, c_.request_until);
  }
  bool is_writable() const override {
    return wait_io(c_.fd, POLLOUT, writing_ ? reply_until_ : std::chrono::steady_clock::now() + l_.reply);
  }

  ssize_t read(char* ptr, size_t size) override {
    // A chunked body carries no length the poller could check: it is cut
    // where the target's bound ends.
    if (c_.read_cap > 0) {
      if (read_ >= c_.read_cap) {
        failed_ = true;
        return -1;
      }
      size = std::min<std::size_t>(size, c_.read_cap - read_);
    }
    if (c_.pos < c_.buf.size()) {
      std::size_t n = std::min(size, c_.buf.size() - c_.pos);
      std::memcpy(ptr, c_.buf.data() + c_.pos, n);
      c_.pos += n;
      read_ += n;
      return static_cast<ssize_t>(n);
    }
    for (;;) {
      ssize_t n = ::recv(c_.fd, ptr, size, 0);
      if (n > 0) ack_now(c_.fd);
      if (n > 0) read_ += static_cast<std::size_t>(n);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_io(c_.fd, POLLIN, c_.request_until)) {
        failed_ = true;
        return -1;
      }
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!writing_) {
      writing_ = true;
      reply_start_ = std::chrono::steady_clock::now();
      reply_until_ = reply_start_ + l_.reply;
    }
    for (;;) {
      ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
      if (n > 0) {
        written_ += static_cast<std::size_t>(n);
        if (l_.min_rate > 0 && written_ > l_.long_transfer)
          reply_until_ = std::max(reply_until_, reply_start_ + l_.reply +
                                                    std::chrono::milliseconds(written_ / l_.min_rate * 1000));
      }
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_io(c_.fd, POLLOUT, reply_until_)) {
        failed_ = true;
        return -1;
      }
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.addr;
    port = c_.port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ip.clear();
    port = 0;
    if (getsockname(c_.fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return;
    ip = address_text(ss, port);
  }
  socket_t socket() const override { return c_.fd; }

  bool failed() const { return failed_; }

 private:
  ConnectionHub::Connection& c_;
  const NetLimits& l_;
  bool failed_ = false;
  bool writing_ = false;
  std::size_t read_ = 0, written_ = 0;
  std::chrono::steady_clock::time_point reply_start_, reply_until_;
};

}  // namespace

ConnectionHub::ConnectionHub(NetLimits limits, Serve serve, Refused refused, BodyLimit body_limit)
    : limits_(limits), serve_(std::move(serve)), refused_(std::move(refused)), body_limit_(std::move(body_limit)) {}

ConnectionHub::~ConnectionHub() { stop(); }

void ConnectionHub::start() {
  if (started_) return;
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_fd_ < 0 || wake_fd_ < 0) throw std::runtime_error("cannot create the connection poller");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_fd_;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
  workers_ = std::make_unique<httplib::ThreadPool>(static_cast<std::size_t>(std::max(1, limits_.workers)));
  started_ = true;
  poller_ = std::thread([this] { poll_loop(); });
}

void ConnectionHub::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void ConnectionHub::stop() {
  if (!started_) return;
  stopping_ = true;
  wake();
  if (poller_.joinable()) poller_.join();
  // Running requests finish; their connections are closed, not kept.
  workers_->shutdown();
  workers_.reset();
  for (auto& [fd, c] : waiting_) {
    ::close(c->fd);
    c->fd = -1;
  }
  waiting_.clear();
  {
    std::lock_guard<std::mutex> lock(inbox_mu_);
    for (auto& c : inbox_) ::close(c->fd);
    inbox_.clear();
  }
  ::close(epoll_fd_);
  ::close(wake_fd_);
  started_ = false;
}

void ConnectionHub::adopt(int fd) {
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  c->addr = peer_address(fd, c->port);
  c->group = address_key(c->addr);
  bool room = false;
  std::string displace;
  {
    std::lock_guard<std::mutex> lock(count_mu_);
    auto held_it = per_address_.find(c->group);
    const std::size_t held = held_it == per_address_.end() ? 0 : held_it->second;
    const std::size_t open = open_;
    const std::size_t shared = limits_.max_connections - std::min(limits_.reserve, limits_.max_connections);
    if (stopping_ || fd >= MAX_FD || held >= limits_.max_per_address) {
      room = false;
    } else if (open < shared || (open < limits_.max_connections && held < limits_.few)) {
      room = true;
    } else if (open < limits_.max_connections + OVER_CAP) {
      // Full: the address holding the most gives up a waiting connection,
      // when it holds more than this one would.
      const std::pair<const std::string, std::size_t>* top = nullptr;
      for (const auto& entry : per_address_)
        if (!top || entry.second > top->second) top = &entry;
      if (top && top->second > held + 1) {
        room = true;
        displace = top->first;
      }
    }
    if (room) {
      ++open_;
      ++per_address_[c->group];
    }
  }
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (!room) {
    std::string reply = simple_reply(503);
    [[maybe_unused]] ssize_t n = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    if (refused_) refused_(503);
    return;
  }
  int yes = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  c->begin_wait(Clock::now(), limits_);
  {
    std::lock_guard<std::mutex> lock(inbox_mu_);
    inbox_.push_back(std::move(c));
    if (!displace.empty()) evictions_.push_back(std::move(displace));
  }
  wake();
}

// Closes one connection of the group that waits in the poller (none is taken
// from a worker): an idle one first, else the one waiting longest.
void ConnectionHub::evict_from(const std::string& group) {
  auto pick = waiting_.end();
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    const Connection& c = *it->second;
    if (c.group != group) continue;
    if (pick == waiting_.end()) {
      pick = it;
      continue;
    }
    const Connection& p = *pick->second;
    const bool better = c.started != p.started ? !c.started
                                                : (c.started ? c.request_until < p.request_until
                                                             : c.idle_until < p.idle_until);
    if (better) pick = it;
  }
  if (pick == waiting_.end()) return;
  std::unique_ptr<Connection> gone = std::move(pick->second);
  waiting_.erase(pick);
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, gone->fd, nullptr);
  close_conn(std::move(gone));
}

void ConnectionHub::close_conn(std::unique_ptr<Connection> c) {
  if (c->fd >= 0) ::close(c->fd);
  c->fd = -1;
  std::lock_guard<std::mutex> lock(count_mu_);
  --open_;
  auto it = per_address_.find(c->group);
  if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
}

void ConnectionHub::give_back(std::unique_ptr<Connection> c) {
  {
    std::lock_guard<std::mutex> lock(inbox_mu_);
    if (!stopping_) {
      inbox_.push_back(std::move(c));
    }
  }
  if (c) {
    close_conn(std::move(c));
    return;
  }
  wake();
}

void ConnectionHub::take_inbox() {
  std::vector<std::unique_ptr<Connection>> got;
  std::vector<std::string> evict;
  {
    std::lock_guard<std::mutex> lock(inbox_mu_);
    got.swap(inbox_);
    evict.swap(evictions_);
  }
  for (const auto& group : evict) evict_from(group);
  for (auto& c : got) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = c->fd;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c->fd, &ev) != 0) {
      close_conn(std::move(c));
      continue;
    }
    int fd = c->fd;
    auto& slot = waiting_[fd];
    slot = std::move(c);
    // A kept-alive connection may already hold the next request.
    if (!slot->buf.empty()) evaluate(slot);
    if (!slot) waiting_.erase(fd);
  }
}

void ConnectionHub::poll_loop() {
  epoll_event events[64];
  auto last_sweep = Clock::now();
  while (!stopping_) {
    int n = epoll_wait(epoll_fd_, events, 64, TICK_MS);
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == wake_fd_) {
        std::uint64_t v;
        while (::read(wake_fd_, &v, sizeof v) > 0) {
        }
        continue;
      }
      auto it = waiting_.find(fd);
      if (it == waiting_.end()) continue;
      on_readable(*it->second);
      if (it->second->fd < 0) {
        // closed while reading
        std::unique_ptr<Connection> gone = std::move(it->second);
        waiting_.erase(it);
        gone->fd = fd;
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
        close_conn(std::move(gone));
        continue;
      }
      evaluate(it->second);
      if (it->second && it->second->peer_closed) {
        // Incomplete, and no more will come.
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
        close_conn(std::move(it->second));
      }
      if (!it->second) waiting_.erase(it);
    }
    if (stopping_) break;
    take_inbox();
    auto now = Clock::now();
    if (now - last_sweep >= std::chrono::milliseconds(TICK_MS)) {
      sweep(now);
      last_sweep = now;
    }
  }
}

// Reads what the socket holds. A closed or failed socket gets fd -1 (the
// caller closes it).
void ConnectionHub::on_readable(Connection& c) {
  char chunk[16 * 1024];
  bool got = false;
  std::size_t drained_now = 0;
  for (;;) {
    ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      if (c.draining) {
        c.drained += static_cast<std::size_t>(n);
        if (c.drained > c.drain_max) {
          c.fd = -1;
          return;
        }
        // A fast sender would keep the poller here; the rest waits for the
        // next round, after the other connections.
        if ((drained_now += static_cast<std::size_t>(n)) >= DRAIN_STEP) return;
        continue;
      }
      c.buf.append(chunk, static_cast<std::size_t>(n));
      got = true;
      if (!c.started) c.mark_started(Clock::now(), limits_);
      // Enough for a decision; the rest waits in the socket.
      if (c.buf.size() > std::max(MAX_HEAD, c.need)) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (got) ack_now(c.fd);
      return;
    }
    if (n == 0 && !c.draining && !c.buf.empty()) {
      // The client is done sending; what it sent may still be a whole request.
      c.peer_closed = true;
      return;
    }
    c.fd = -1;  // closed by the client, or failed
    return;
  }
}

void ConnectionHub::evaluate(std::unique_ptr<Connection>& slot) {
  Connection& c = *slot;
  if (c.draining || c.buf.empty()) return;
  if (c.head_end == 0) {
    // The headers end at the first empty line.
    std::size_t end = 0;
    for (std::size_t i = c.scanned; i < c.buf.size(); ++i) {
      if (c.buf[i] != '\n' || i == 0) continue;
      if (i + 1 < c.buf.size() && c.buf[i + 1] == '\n') {
        end = i + 2;
        break;
      }
      if (i + 2 < c.buf.size() && c.buf[i + 1] == '\r' && c.buf[i + 2] == '\n') {
        end = i + 3;
        break;
      }
    }
    if (end == 0) {
      c.scanned = c.buf.size() > 2 ? c.buf.size() - 2 : 0;
      if (c.buf.size() > MAX_HEAD) {
        int fd = c.fd;
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
        answer_and_close(std::move(slot), 431, DRAIN_BYTES);
      }
      return;
    }
    if (end > MAX_HEAD) {
      epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
      answer_and_close(std::move(slot), 431, DRAIN_BYTES);
      return;
    }

    // What the headers say about the body, and the Range header dropped: the
    // API has no partial replies, and many ranges would multiply a reply.
    std::string head;
    head.reserve(end);
    bool chunked = false, expect_continue = false, have_length = false;
    unsigned long long length = 0;
    int refuse = 0;
    std::size_t line_start = 0;
    bool first = true;
    std::string target;
    while (line_start < end) {
      std::size_t nl = c.buf.find('\n', line_start);
      if (nl == std::string::npos || nl >= end) nl = end - 1;
      std::string line = c.buf.substr(line_start, nl + 1 - line_start);
      line_start = nl + 1;
      if (first) {
        first = false;
        head += line;
        std::size_t sp = line.find(' ');
        if (sp != std::string::npos) target = line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1);
        continue;
      }
      std::size_t colon = line.find(':');
      if (colon == std::string::npos) {
        head += line;
        continue;
      }
      std::string name = lower(trim_blanks(line.substr(0, colon)));
      std::string value = trim_blanks(line.substr(colon + 1));
      if (name == "range") continue;
      if (name == "content-length") {
        if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) {
          refuse = refuse ? refuse : 400;
        } else {
          unsigned long long v = std::stoull(value);
          if (have_length && v != length) refuse = refuse ? refuse : 400;
          have_length = true;
          length = v;
        }
      } else if (name == "transfer-encoding") {
        chunked = true;
      } else if (name == "expect") {
        expect_continue = lower(value) == "100-continue";
      } else if (name == "content-encoding") {
        std::string v = lower(value);
        if (!v.empty() && v != "identity") refuse = refuse ? refuse : 415;
      }
      head += line;
    }
    std::size_t limit = limits_.max_body;
    if (body_limit_) limit = std::min(limit, body_limit_(target.substr(0, target.find('?'))));
    if (have_length && length > limit) refuse = refuse ? refuse : 413;
    c.body = have_length ? static_cast<std::size_t>(std::min<unsigned long long>(length, limits_.max_body)) : 0;
    c.chunked = chunked;
    if (refuse) {
      epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
      // A body a little over the target's bound is read and dropped so that
      // the client sees the answer; anything far beyond it is not waited for.
      const unsigned long long drain_cap = std::max<unsigned long long>(32ull << 20, limit) + (8ull << 20);
      std::size_t drain = have_length && length <= drain_cap ? static_cast<std::size_t>(length) : DRAIN_BYTES;
      answer_and_close(std::move(slot), refuse, drain + MAX_HEAD);
      return;
    }
    c.buf.replace(0, end, head);
    c.head_end = head.size();
    std::size_t slack = limit / 8 + 64 * 1024;
    std::size_t room = std::numeric_limits<std::size_t>::max() - c.head_end;
    c.read_cap = limit >= room || slack >= room - limit ? 0 : c.head_end + limit + slack;
    if (have_length && length > limits_.long_transfer && limits_.min_rate > 0)
      c.request_until = std::max(c.request_until, Clock::now() + std::chrono::milliseconds(length / limits_.min_rate * 1000));
    // Chunked, announced or large bodies are read by the worker within the
    // request's time bound; small ones arrive here first.
    bool wait_for_body = !chunked && !expect_continue && length <= PREBUFFER;
    c.need = c.head_end + (wait_for_body ? static_cast<std::size_t>(length) : 0);
  }
  if (c.buf.size() >= c.need) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
    dispatch(std::move(slot));
  }
}

void ConnectionHub::dispatch(std::unique_ptr<Connection> c) {
  Connection* raw = c.release();
  workers_->enqueue([this, raw] { work(std::unique_ptr<Connection>(raw)); });
}

void ConnectionHub::work(std::unique_ptr<Connection> c) {
  c->pos = 0;
  bool close = stopping_ || c->peer_closed || ++c->served >= limits_.keep_alive_max;
  bool closed = false;
  bool ok = false;
  bool failed = true;
  bool skipped = false;
  {
    HubStream s(*c, limits_);
    try {
      ok = serve_(s, close, closed, skipped);
    } catch (...) {
      ok = false;
    }
    failed = s.failed();
  }
  if (skipped && (c->chunked || c->body > 0) && !failed && !stopping_) {
    // Answered from its headers: the body is dropped unread. One that is
    // already here is skipped and the connection goes on; the rest of a
    // larger one is read and thrown away before the connection is closed, so
    // that the client sees the answer rather than a reset.
    const std::size_t here = c->buf.size() > c->pos ? c->buf.size() - c->pos : 0;
    const std::size_t read = c->pos > c->head_end ? c->pos - c->head_end : 0;
    const std::size_t body_left = c->body - std::min(read, c->body);
    if (!c->chunked && here >= body_left && ok && !close && !closed) {
      c->pos += body_left;
    } else {
      const std::size_t left = c->chunked ? limits_.max_body : body_left - std::min(here, body_left);
      drain_and_close(std::move(c), left + MAX_HEAD);
      return;
    }
  }
  if (!ok || close || closed || failed || stopping_) {
    ::shutdown(c->fd, SHUT_RDWR);
    close_conn(std::move(c));
    return;
  }
  c->buf.erase(0, std::min(c->pos, c->buf.size()));
  c->pos = 0;
  c->begin_wait(Clock::now(), limits_);
  give_back(std::move(c));
}

void ConnectionHub::answer_and_close(std::unique_ptr<Connection> c, int status, std::size_t drain_bytes) {
  std::string reply = simple_reply(status);
  [[maybe_unused]] ssize_t n = ::send(c->fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (refused_) refused_(status);
  drain_and_close(std::move(c), drain_bytes);
}

// Read and drop what the client still sends (up to drain_bytes), so that it
// sees the answer rather than a reset; then close. Closing while the client
// still sends resets the connection, and a reset can take the answer with it
// before the client has read it: the time given is the request's bound plus
// a millisecond a kilobyte (1 MB/s) of what is still to come.
void ConnectionHub::drain_and_close(std::unique_ptr<Connection> c, std::size_t drain_bytes) {
  ::shutdown(c->fd, SHUT_WR);
  c->draining = true;
  c->drain_max = drain_bytes;
  c->buf.clear();
  c->buf.shrink_to_fit();
  c->drain_until = Clock::now() + limits_.request + std::chrono::milliseconds(drain_bytes / 1024);
  {
    std::lock_guard<std::mutex> lock(inbox_mu_);
    inbox_.push_back(std::move(c));
  }
  wake();
}

void ConnectionHub::sweep(Clock::time_point now) {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    Connection& c = *it->second;
    bool expired = c.draining ? now >= c.drain_until
                              : (!c.started ? now >= c.idle_until
                                            : (now >= c.request_until || (c.head_end == 0 && now >= c.headers_until)));
    // A request that arrived in time but waits for a busy poller to read it
    // was not idle.
    if (expired && !c.draining && !c.started) {
      pollfd p{c.fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) expired = false;
    }
    if (!expired) {
      ++it;
      continue;
    }
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
    std::unique_ptr<Connection> gone = std::move(it->second);
    it = waiting_.erase(it);
    close_conn(std::move(gone));
  }
}

}  // namespace kavelo::server
