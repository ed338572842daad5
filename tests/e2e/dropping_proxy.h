// A loopback HTTP proxy in front of the shop server that can lose replies:
// the request reaches the server (the sale is booked) but the answer never
// reaches the client, as when a counter's network drops at that moment.
// One request per connection; the reply is sent with "Connection: close".
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kavelo::test {

// A single background thread accepts connections and serves them one after another, so a second
// client waits in the listen queue until the first is done. Each request is read in full, passed
// to the upstream server, and only then is its reply sent back or withheld.
class DroppingProxy {
 public:
  explicit DroppingProxy(int upstream_port) : upstream_port_(upstream_port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below. The thread
    // starts last, so the socket is listening and port_ is set before the constructor returns.
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] { run(); });
  }
  ~DroppingProxy() {
    // The flag is set before the socket is shut down, which on Linux wakes a thread blocked in
    // accept. The join then waits for a request still being served, as the thread uses this
    // object's members.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The next `n` replies to paths containing `path_part` are lost.
  void drop_next(const std::string& path_part, int n = 1) {
    drop_part_ = path_part;
    drops_left_ = n;
  }
  // Replies withheld so far, raised on the proxy thread while a test may be reading it.
  std::atomic<int> dropped{0};

 private:
  void run() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      serve(c);
      ::close(c);
    }
  }
  static bool read_some(int c, std::string& buf) {
    char tmp[8192];
    ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
    // 0 means the peer has closed its side and a negative value is an error; serve gives up on the
    // request in both cases.
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }
  void serve(int c) {
    std::string buf;
    size_t head_end;
    // One read may bring part of the head, or the head with some of the body, so buf keeps
    // everything and the body is cut out of it later.
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!read_some(c, buf)) return;
    const std::string head = buf.substr(0, head_end);
    size_t length = 0;
    std::string auth, type;
    size_t pos = head.find("\r\n");
    const std::string request_line = head.substr(0, pos);
    // pos stands on the line break before the next header, so the request line is skipped and the
    // loop ends when no further break is found.
    while (pos != std::string::npos && pos < head.size()) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      std::string lower = line;
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // The lowered copy is only for matching names; the value comes from the original line at the
      // same offset, so the case of a token survives. The offsets 15, 14 and 13 are the lengths of
      // the prefixes, colon included.
      if (lower.rfind("content-length:", 0) == 0) length = std::stoul(line.substr(15));
      if (lower.rfind("authorization:", 0) == 0) auth = line.substr(14);
      if (lower.rfind("content-type:", 0) == 0) type = line.substr(13);
      pos = next;
    }
    // The 4 is the blank line's "\r\n\r\n" after the head. Without a Content-Length the length
    // stays 0 and the body is empty.
    while (buf.size() < head_end + 4 + length)
      if (!read_some(c, buf)) return;
    const std::string body = buf.substr(head_end + 4, length);
    const std::string method = request_line.substr(0, request_line.find(' '));
    // The path is what stands between the first two spaces: "GET /a?b=1 HTTP/1.1" gives "/a?b=1",
    // query included.
    const size_t p1 = request_line.find(' ') + 1;
    const std::string path = request_line.substr(p1, request_line.find(' ', p1) - p1);

    httplib::Client up("127.0.0.1", upstream_port_);
    httplib::Headers headers;
    if (!auth.empty()) headers.emplace("Authorization", trim(auth));
    // Everything but POST goes upstream as GET, and of the client's headers only the authorization
    // and, for POST, the content type are passed on.
    auto res = method == "POST" ? up.Post(path, headers, body, trim(type).c_str()) : up.Get(path, headers);
    // Decided after the upstream call has returned, so a request whose reply is dropped has
    // already been sent to the server. The client just sees the connection close.
    if (!drop_part_.empty() && path.find(drop_part_) != std::string::npos && drops_left_ > 0) {
      --drops_left_;
      ++dropped;
      return;  // the server has answered; the client never hears it
    }
    std::string out;
    // With no reply from upstream the client gets a 502, which a test can tell apart from a
    // dropped reply.
    if (!res) {
      out = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else {
      out = "HTTP/1.1 " + std::to_string(res->status) + " OK\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(res->body.size()) + "\r\nConnection: close\r\n\r\n" + res->body;
    }
    ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
  }
  static std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    // A text of blanks only has no first character to keep and gives an empty string.
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  }

  int upstream_port_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::string drop_part_;
  std::atomic<int> drops_left_{0};
  std::thread thread_;
};

}  // namespace kavelo::test
