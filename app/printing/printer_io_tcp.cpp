// Raw TCP to a network printer (port 9100): connect with a time-out, write
// everything, close. Plain C++ over BSD sockets or Winsock; no Qt.
#include "printing/transport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace kavelo {

namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
using socket_t = SOCKET;
constexpr socket_t BAD_SOCKET = INVALID_SOCKET;

std::string system_text(int code) {
  wchar_t* buf = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call store a newly allocated buffer in buf, hence the
  // cast of its address; that buffer has to go back through LocalFree.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string out;
  if (n && buf) {
    int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<size_t>(len));
    WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  }
  if (buf) LocalFree(buf);
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' ')) out.pop_back();
  if (out.empty()) out = "socket error " + std::to_string(code);
  return out;
}
int last_error() { return WSAGetLastError(); }
// Winsock reports a non-blocking connect under way as WSAEWOULDBLOCK, where POSIX uses
// EINPROGRESS.
bool in_progress(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }
bool would_block(int code) { return code == WSAEWOULDBLOCK; }
void close_socket(socket_t s) { closesocket(s); }
bool set_nonblocking(socket_t s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}
int poll_one(socket_t s, short events, int timeout_ms) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = events;
  int rc = WSAPoll(&p, 1, timeout_ms);
  return rc;
}
// Waits for a connect under way to end, either way. Not WSAPoll: before
// Windows 10 version 2004 it does not report a failed connect (a refused
// printer would look like one that never answers, until the time-out);
// select reports the failure in the exception set.
int wait_connect(socket_t s, int timeout_ms) {
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval tv{};
  // select takes seconds and microseconds apart: 2500 ms becomes 2 s and 500000 us.
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  return select(0, nullptr, &writable, &failed, &tv);
}
long send_some(socket_t s, const char* data, size_t len) {
  // Winsock's send takes an int length, so one call offers at most 1 MiB; send_all loops over the
  // rest.
  int chunk = static_cast<int>(std::min<size_t>(len, 1 << 20));
  return send(s, data, chunk, 0);
}
bool network_ready(std::string& error) {
  static std::once_flag once;
  static int rc = 0;
  // Startup runs once per process and its result is kept, so after a failure each later job
  // reports the same error without a new attempt.
  std::call_once(once, [] {
    WSADATA wsa;
    rc = WSAStartup(MAKEWORD(2, 2), &wsa);
  });
  if (rc != 0) error = system_text(rc);
  return rc == 0;
}
std::string resolve_text(int rc) { return system_text(rc); }
constexpr int SHUT_WRITE = SD_SEND;
#else
using socket_t = int;
constexpr socket_t BAD_SOCKET = -1;

std::string system_text(int code) { return std::strerror(code); }
int last_error() { return errno; }
bool in_progress(int code) { return code == EINPROGRESS; }
bool would_block(int code) { return code == EAGAIN || code == EWOULDBLOCK; }
void close_socket(socket_t s) { ::close(s); }
bool set_nonblocking(socket_t s) {
  int flags = fcntl(s, F_GETFL, 0);
  // The new flag is added to the ones already set, so the socket's other modes survive.
  return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
int poll_one(socket_t s, short events, int timeout_ms) {
  pollfd p{};
  p.fd = s;
  p.events = events;
  int rc;
  // A signal that interrupts the wait is neither a time-out nor a failure, so the poll is
  // repeated.
  do {
    rc = ::poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  return rc;
}
long send_some(socket_t s, const char* data, size_t len) {
#ifdef MSG_NOSIGNAL
  // A printer that hangs up must not kill the program with SIGPIPE.
  return ::send(s, data, len, MSG_NOSIGNAL);
#else
  return ::send(s, data, len, 0);
#endif
}
// poll also wakes for a failed connect, so a positive result only means the attempt has ended;
// connect_any reads the outcome from SO_ERROR.
int wait_connect(socket_t s, int timeout_ms) { return poll_one(s, POLLOUT, timeout_ms); }
bool network_ready(std::string&) { return true; }
std::string resolve_text(int rc) { return rc == EAI_SYSTEM ? system_text(errno) : gai_strerror(rc); }
constexpr int SHUT_WRITE = SHUT_WR;
#endif

// Clamped at 0 because a negative poll time-out would mean waiting for ever. Fractions are cut
// off, so less than 1 ms left counts as nothing left.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Owns the getaddrinfo list, so each return path of tcp_send frees it. The addresses are valid
// only while this object lives.
struct AddrList {
  addrinfo* head = nullptr;
  ~AddrList() {
    if (head) freeaddrinfo(head);
  }
};

// Name resolution bounded by the deadline. Numeric addresses resolve at
// once; names are looked up on a helper thread so a slow resolver cannot
// hold the job beyond its time-out (the helper cleans up after itself).
bool resolve(const std::string& host, int port, Clock::time_point deadline, AddrList& out, std::string& error) {
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // AI_NUMERICHOST keeps this first call from asking a name server, so it can run on the calling
  // thread without blocking.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &out.head) == 0) return true;
  // After a failure the pointer is reset, so that the destructor cannot free something that was
  // never a valid list.
  out.head = nullptr;

  struct Lookup {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    int rc = 0;
    addrinfo* result = nullptr;
  };
  // Shared by the waiting job and the detached thread; whichever finishes last releases it. The
  // thread captures everything by value because resolve may have returned long before it ends.
  auto lookup = std::make_shared<Lookup>();
  hints.ai_flags = AI_NUMERICSERV;
  std::thread([lookup, host, service, hints] {
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    std::lock_guard<std::mutex> lock(lookup->m);
    // Both flags are touched only under the mutex, so exactly one side ends up owning the list:
    // this thread frees it if the job gave up, otherwise it is handed over through result.
    if (lookup->abandoned) {
      if (rc == 0 && res) freeaddrinfo(res);
      return;
    }
    lookup->rc = rc;
    lookup->result = rc == 0 ? res : nullptr;
    lookup->done = true;
    lookup->cv.notify_all();
  }).detach();

  std::unique_lock<std::mutex> lock(lookup->m);
  // The predicate covers an answer that came before the wait began, as well as spurious wake-ups.
  if (!lookup->cv.wait_until(lock, deadline, [&] { return lookup->done; })) {
    lookup->abandoned = true;
    error = TIMED_OUT;
    return false;
  }
  if (lookup->rc != 0) {
    error = resolve_text(lookup->rc);
    return false;
  }
  out.head = lookup->result;
  return true;
}

// Connects to the first address that answers before the deadline.
socket_t connect_any(const AddrList& addrs, Clock::time_point deadline, std::string& error) {
  // All addresses share one deadline: with 6000 ms, if the first is refused after 2000 ms, the
  // next has at most 4000 ms. When several fail, the error of the last one tried is reported.
  for (addrinfo* ai = addrs.head; ai; ai = ai->ai_next) {
    socket_t s = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == BAD_SOCKET) {
      error = system_text(last_error());
      continue;
    }
    if (!set_nonblocking(s)) {
      error = system_text(last_error());
      close_socket(s);
      continue;
    }
    if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) return s;
    int code = last_error();
    if (!in_progress(code)) {
      error = system_text(code);
      close_socket(s);
      continue;
    }
    int left = ms_left(deadline);
    int rc = left > 0 ? wait_connect(s, left) : 0;
    if (rc == 0) {
      error = TIMED_OUT;
      close_socket(s);
      return BAD_SOCKET;  // the time is used up; no further address
    }
    if (rc < 0) {
      error = system_text(last_error());
      close_socket(s);
      continue;
    }
    // A finished wait does not prove a connection; SO_ERROR holds the real result, 0 for success
    // or the code of the failed connect.
    int so_error = 0;
    socklen_t len = sizeof(so_error);
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) != 0) so_error = last_error();
    if (so_error == 0) return s;
    error = system_text(so_error);
    close_socket(s);
  }
  // Each failed attempt sets error, so it is still empty here only when the list held no address.
  if (error.empty()) error = "no address for the printer";
  return BAD_SOCKET;
}

// The time-out applies to each stall, not to the whole transfer: a slow printer that keeps taking
// some bytes is never cut off. Empty data succeeds without a send.
bool send_all(socket_t s, std::string_view data, int timeout_ms, std::string& error) {
  size_t sent = 0;
  while (sent < data.size()) {
    long n = send_some(s, data.data() + sent, data.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    int code = last_error();
    if (n < 0 && !would_block(code)) {
#ifndef _WIN32
      if (code == EINTR) continue;
#endif
      error = system_text(code);
      return false;
    }
    // The socket's send buffer is full, so wait for room. An error or hang-up also ends the wait,
    // and the next send then reports it.
    int rc = poll_one(s, POLLOUT, timeout_ms);
    if (rc == 0) {
      error = TIMED_OUT;
      return false;
    }
    if (rc < 0) {
      error = system_text(last_error());
      return false;
    }
  }
  return true;
}

// getaddrinfo wants an IPv6 address without the brackets used in host:port text. "[]" becomes "",
// which tcp_send rejects as a missing address.
std::string bare_host(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

PrintResult tcp_send(const std::string& host_text, int port, std::string_view data, int timeout_ms) {
  const std::string host = bare_host(host_text);
  if (host.empty()) return {false, NO_PRINTER_IP};
  // This also catches the -1 that PrintTarget carries for an unreadable port.
  if (port < 1 || port > 65535) return {false, "invalid printer port: " + std::to_string(port)};
  std::string error;
  if (!network_ready(error)) return {false, error};

  // One deadline covers lookup and connect together: if the lookup takes 4000 of 6000 ms, 2000
  // remain for connecting. Writing is timed separately in send_all.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  AddrList addrs;
  if (!resolve(host, port, deadline, addrs, error)) return {false, error};
  socket_t s = connect_any(addrs, deadline, error);
  // connect_any has closed each socket that failed, so nothing is left to release here.
  if (s == BAD_SOCKET) return {false, error};

  const bool ok = send_all(s, data, timeout_ms, error);
  if (ok) {
    // Finish the stream and take whatever status bytes the printer sent, so
    // the close is orderly and the last bytes are not cut off by a reset.
    ::shutdown(s, SHUT_WRITE);
    char sink[512];
    // The socket is still non-blocking, so recv returns at once when nothing is waiting; 64 rounds
    // of 512 bytes stop a talkative printer from holding the job.
    for (int i = 0; i < 64 && ::recv(s, sink, sizeof sink, 0) > 0; ++i) {
    }
  }
  close_socket(s);
  if (!ok) return {false, error};
  // Success means the network stack took every byte; the printer's replies are discarded, so it
  // does not confirm that paper came out.
  return {true, ""};
}

}  // namespace kavelo
