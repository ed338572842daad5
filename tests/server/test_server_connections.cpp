// Connections that are slow, idle, too large or odd: none may hold the
// server's workers or delay the shop's normal requests. The server runs with
// short time bounds here (idle 300 ms, headers 500 ms, whole request 1 s).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;
using namespace std::chrono_literals;

namespace {

constexpr int IDLE_MS = 300;
constexpr int HEADERS_MS = 500;
constexpr int REQUEST_MS = 1000;

std::string post_request(const std::string& endpoint, const std::string& body, const std::string& extra = "") {
  return "POST /api/" + endpoint + " HTTP/1.1\r\nHost: shop\r\nContent-Type: application/json\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

class ConnectionTest : public ServerTest {
 protected:
  void adjust(ServerOptions& o) override {
    o.idle_ms = IDLE_MS;
    o.headers_ms = HEADERS_MS;
    o.request_ms = REQUEST_MS;
  }

  // The slowest of `n` normal requests made while something else goes on.
  double slowest_request_ms(int n) {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(10);
    httplib::Headers auth{{"Authorization", "Bearer " + owner()}};
    double worst = 0;
    for (int i = 0; i < n; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto r = c.Get("/api/customers.php", auth);
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      EXPECT_TRUE(r && r->status == 200) << i;
      worst = std::max(worst, ms);
      std::this_thread::sleep_for(50ms);
    }
    return worst;
  }
};

// 50 sockets sending a header line every few seconds used to hold every worker,
// and other clients went unanswered for most of a minute.
TEST_F(ConnectionTest, SlowSocketsDelayNoNormalRequest) {
  owner();
  std::vector<std::unique_ptr<RawSocket>> slow;
  for (int i = 0; i < 50; ++i) {
    // From other machines: one address may hold only so many connections.
    slow.push_back(std::make_unique<RawSocket>(server_->port(), "127.0.0." + std::to_string(2 + i % 4)));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send("POST /api/login.php HTTP/1.1\r\nHost: shop\r\n");
  }
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    while (!done) {
      for (auto& s : slow) s->send("X-Slow: 1\r\n");
      std::this_thread::sleep_for(150ms);
    }
  });
  const double worst = slowest_request_ms(20);
  done = true;
  dribble.join();
  EXPECT_LT(worst, 1000) << "ms for a normal request beside 50 slow sockets";
  // Each slow socket was cut once its headers ran out of time.
  int cut = 0;
  for (auto& s : slow) cut += s->closed_by_server(HEADERS_MS + 500) ? 1 : 0;
  EXPECT_EQ(cut, 50);
}

TEST_F(ConnectionTest, IdleConnectionsHoldNothingAndAreClosed) {
  owner();
  std::vector<std::unique_ptr<RawSocket>> idle;
  for (int i = 0; i < 100; ++i)
    idle.push_back(std::make_unique<RawSocket>(server_->port(), "127.0.0." + std::to_string(2 + i % 4)));
  EXPECT_LT(slowest_request_ms(5), 1000);
  int closed = 0;
  for (auto& s : idle) closed += s->closed_by_server(IDLE_MS + 500) ? 1 : 0;
  EXPECT_EQ(closed, 100);

  // A kept-alive connection serves many requests, then is closed once idle.
  RawSocket keep(server_->port());
  const std::string get = "GET /api/none.php HTTP/1.1\r\nHost: shop\r\n\r\n";
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(keep.send(get));
    EXPECT_EQ(reply_status(keep.reply(2000)), 404) << i;
  }
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(keep.closed_by_server(IDLE_MS + 1000));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(IDLE_MS - 100));
}

TEST_F(ConnectionTest, ABodyThatNeverEndsIsCutAtTheRequestBound) {
  RawSocket s(server_->port());
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(s.send("POST /api/login.php HTTP/1.1\r\nHost: shop\r\nContent-Length: 100\r\n\r\n{\"identi"));
  EXPECT_TRUE(s.closed_by_server(REQUEST_MS + 1000));
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, REQUEST_MS - 100);
  EXPECT_LT(ms, REQUEST_MS + 600);

  // A large body (read by a worker) is cut the same way.
  RawSocket big(server_->port());
  ASSERT_TRUE(big.send("POST /api/ticket_save.php HTTP/1.1\r\nHost: shop\r\nContent-Length: 1000000\r\n\r\n{"));
  EXPECT_TRUE(big.closed_by_server(REQUEST_MS + 1000));
  EXPECT_LT(slowest_request_ms(2), 1000);
}

// A Content-Length of 10^12 used to hold a worker for half a minute.
TEST_F(ConnectionTest, RequestsThatCannotBeServedAreAnsweredAtOnce) {
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"Content-Length of 10^12", "POST /api/login.php HTTP/1.1\r\nHost: shop\r\nContent-Length: 1000000000000\r\n\r\n",
       413},
      {"Content-Length of 9 MB", "POST /api/sale_create.php HTTP/1.1\r\nHost: shop\r\nContent-Length: 9437184\r\n\r\n",
       413},
      {"login body of 1 MB", "POST /api/login.php HTTP/1.1\r\nHost: shop\r\nContent-Length: 1048576\r\n\r\n", 413},
      {"login body of 1 MB, escaped path",
       "POST /api/login%2ephp HTTP/1.1\r\nHost: shop\r\nContent-Length: 1048576\r\n\r\n", 413},
      {"Content-Length not a number", "POST /api/login.php HTTP/1.1\r\nHost: shop\r\nContent-Length: 0x10\r\n\r\n",
       400},
      {"two Content-Lengths", "POST /api/login.php HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400},
      {"compressed body",
       "POST /api/login.php HTTP/1.1\r\nHost: shop\r\nContent-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}", 415},
      {"headers of 40 KB", "GET /api/none.php HTTP/1.1\r\nX-Big: " + std::string(40 * 1024, 'b') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    RawSocket s(server_->port());
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.send(c.request)) << c.what;
    std::string reply = s.reply(3000);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(reply_status(reply), c.status) << c.what << ": " << reply.substr(0, 200);
    EXPECT_LT(ms, 500) << c.what;
    Json body = reply_body(reply);
    EXPECT_EQ(body.value("ok", true), false) << c.what << ": " << reply;
    EXPECT_FALSE(body.value("error", std::string()).empty()) << c.what;
  }
}

TEST_F(ConnectionTest, PipelinedLargeAndAnnouncedBodiesAreServed) {
  // Two requests in one write get two replies, in order.
  RawSocket s(server_->port());
  const std::string login = Json{{"identifier", "01711000000"}, {"pin", "1234"}, {"device_name", "x"}}.dump();
  ASSERT_TRUE(s.send(post_request("login.php", login) + "GET /api/none.php HTTP/1.1\r\nHost: shop\r\n\r\n"));
  EXPECT_EQ(reply_status(s.reply(3000)), 200);
  EXPECT_EQ(reply_status(s.reply(3000)), 404);

  // A ticket of 1,000 lines (some 150 KB, more than is gathered before a
  // worker takes over).
  Json items = Json::array();
  for (int i = 0; i < 1000; ++i)
    items.push_back(Json{{"manual", true}, {"name", "পদ " + std::to_string(i) + std::string(80, '.')}, {"price", 1},
                         {"qty", 1}, {"key", "m" + std::to_string(i + 1)}});
  Json ticket{{"order_type", "takeaway"}, {"cart", {{"items", items}}}};
  Reply big = post("ticket_save.php", ticket, staff());
  ASSERT_EQ(big.status, 200) << big.raw.substr(0, 200);
  EXPECT_EQ(big.data()["item_count"], 1000);

  // A client that waits for "100 Continue" before sending its body.
  RawSocket cont(server_->port());
  const std::string body = Json{{"identifier", "01711000000"}, {"pin", "0000"}}.dump();
  ASSERT_TRUE(cont.send("POST /api/login.php HTTP/1.1\r\nHost: shop\r\nExpect: 100-continue\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n"));
  EXPECT_NE(cont.receive(300).find("100 Continue"), std::string::npos);
  ASSERT_TRUE(cont.send(body));
  EXPECT_EQ(reply_status(cont.reply(3000)), 401);
}

TEST_F(ConnectionTest, RangeHeadersAreIgnored) {
  // Many ranges would multiply a reply; the API has no partial replies.
  std::string ranges = "bytes=0-0";
  for (int i = 1; i < 500; ++i) ranges += ",0-" + std::to_string(i);
  auto r = client_->Get("/api/products.php",
                        httplib::Headers{{"Authorization", "Bearer " + owner()}, {"Range", ranges}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(Json::parse(r->body, nullptr, false).is_object());
}

// ---------------------------------------------------------------- crowds

namespace {

// Opens `n` sockets from `from` and keeps those the server holds; the ones
// it refuses (503, then closed) are counted and closed at once.
struct Crowd {
  std::vector<std::unique_ptr<RawSocket>> held;
  int refused = 0;

  void open(int port, const std::string& from, int n) {
    std::vector<std::unique_ptr<RawSocket>> batch;
    for (int i = 0; i < n; ++i) {
      auto s = std::make_unique<RawSocket>(port, from);
      ASSERT_TRUE(s->connected()) << from << " #" << i;
      batch.push_back(std::move(s));
    }
    // Until the server has taken them all: no more refusals for a while.
    for (int round = 0; round < 20; ++round) {
      std::this_thread::sleep_for(200ms);
      int now = 0;
      for (auto& s : batch)
        if (s && s->readable(0)) {
          ++now;
          EXPECT_EQ(reply_status(s->reply(1000)), 503) << from;
          s.reset();
        }
      refused += now;
      if (now == 0 && round > 0) break;
    }
    for (auto& s : batch)
      if (s) held.push_back(std::move(s));
  }
  // Drops the sockets the server has closed since (displaced ones).
  int drop_closed() {
    int n = 0;
    for (auto& s : held)
      if (s && s->readable(0)) {
        s.reset();
        ++n;
      }
    held.erase(std::remove(held.begin(), held.end(), nullptr), held.end());
    return n;
  }
};

}  // namespace

// Idle sockets stay for a minute here, so that what a crowd holds stays held.
class CrowdTest : public ServerTest {
 protected:
  void adjust(ServerOptions& o) override { o.idle_ms = 60000; }

  // `n` requests of a normal client on 127.0.0.1, each a new connection;
  // all must be served, and the slowest is returned.
  double served_ms(int n) {
    double worst = 0;
    for (int i = 0; i < n; ++i) {
      httplib::Client c("127.0.0.1", server_->port());
      c.set_connection_timeout(2);
      c.set_read_timeout(5);
      auto t0 = std::chrono::steady_clock::now();
      auto r = c.Get("/api/customers.php", httplib::Headers{{"Authorization", "Bearer " + owner()}});
      worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      EXPECT_TRUE(r && r->status == 200) << "request " << i << ": " << (r ? r->status : 0);
    }
    return worst;
  }
};

// 8 addresses holding 100 idle sockets each (more than the 768 the server
// holds at all) used to make most requests of every other client fail with
// 503 for half a minute. Each address now holds at most 48.
TEST_F(CrowdTest, AFewAddressesCannotLockOthersOut) {
  owner();
  std::vector<Crowd> crowds(8);
  for (int a = 0; a < 8; ++a) {
    crowds[a].open(server_->port(), "127.0.0." + std::to_string(a + 2), 100);
    EXPECT_EQ(crowds[a].held.size(), 48u) << "127.0.0." << a + 2;
  }
  EXPECT_LT(served_ms(20), 1000);
  // And a client with several connections at once.
  std::vector<std::thread> counters;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    counters.emplace_back([&] {
      httplib::Client c("127.0.0.1", server_->port());
      c.set_read_timeout(5);
      for (int k = 0; k < 5; ++k) {
        auto r = c.Get("/api/products.php", httplib::Headers{{"Authorization", "Bearer " + owner_token_}});
        if (r && r->status == 200) ++ok;
      }
    });
  for (auto& t : counters) t.join();
  EXPECT_EQ(ok.load(), 40);
}

class SmallCapCrowdTest : public CrowdTest {
 protected:
  // 160 connections: 10 an address, the last 40 for addresses holding 1.
  void adjust(ServerOptions& o) override {
    CrowdTest::adjust(o);
    o.max_connections = 160;
  }
};

// Enough addresses to take every place: a newcomer that holds fewer than the
// busiest address displaces one of that address's waiting connections.
TEST_F(SmallCapCrowdTest, ManyAddressesCannotLockOthersOutEither) {
  owner();
  std::vector<Crowd> crowds(30);
  std::size_t held = 0;
  for (int a = 0; a < 30; ++a) {
    crowds[a].open(server_->port(), "127.0.1." + std::to_string(a + 2), 12);
    EXPECT_LE(crowds[a].held.size(), 10u) << a;
  }
  for (auto& c : crowds) {
    c.drop_closed();
    held += c.held.size();
  }
  EXPECT_GE(held, 150u) << "the server is full";
  EXPECT_LE(held, 160u);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_LT(served_ms(20), 1000);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  // The room came from the busiest addresses, not from those holding few.
  int displaced_from_small = 0;
  for (std::size_t a = 0; a < crowds.size(); ++a) {
    const std::size_t before = crowds[a].held.size();
    crowds[a].drop_closed();
    if (before <= 2 && crowds[a].held.size() < before) ++displaced_from_small;
  }
  EXPECT_EQ(displaced_from_small, 0);
}

// ---------------------------------------------------------------- bodies of refused requests

// 48 sales of 7.8 MB each without a valid login used to be read and parsed
// before the 401, and the server grew by some 445 MB. The login is now checked
// from the headers and the body is dropped unread.
TEST_F(ConnectionTest, BodiesOfRefusedRequestsAreNeverRead) {
  Json items = Json::array();
  std::string body = sale_payload(items).dump();
  body.insert(body.size() - 1, R"(,"note":")" + std::string(7800 * 1024, 'n') + "\"");
  struct Case {
    const char* what;
    std::string headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"no token", "", 401},
      {"unknown token", "Authorization: Bearer " + std::string(64, 'a') + "\r\n", 401},
      {"staff without the permission", "Authorization: Bearer " + staff() + "\r\n", 403},
  };
  for (const auto& c : cases) {
    const std::string endpoint = c.status == 403 ? "purchase_create.php" : "sale_create.php";
    const std::string request = post_request(endpoint, body, c.headers);
    reset_peak_rss();
    const double before = peak_rss_mb();
    std::vector<std::thread> senders;
    std::atomic<int> answered{0};
    std::mutex odd_mu;
    std::string odd;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 48; ++i)
      senders.emplace_back([&, i] {
        RawSocket s(server_->port(), "127.0.0." + std::to_string(20 + i % 4));
        // The answer may come while the body is still on its way.
        std::string reply;
        std::thread reader([&] { reply = s.reply(5000); });
        s.send(request);
        reader.join();
        if (reply_status(reply) == c.status && !reply_body(reply).value("ok", true)) {
          ++answered;
        } else {
          std::lock_guard<std::mutex> lock(odd_mu);
          odd = reply.substr(0, 300);
        }
      });
    for (auto& t : senders) t.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(answered.load(), 48) << c.what << "; one reply: " << odd;
    EXPECT_LT(peak_rss_mb() - before, 40) << "MB of peak growth, " << c.what;
    EXPECT_LT(secs, 5) << c.what;
  }

  // A refused small body is skipped and the connection goes on; a request
  // after it on the same connection is served.
  RawSocket s(server_->port());
  ASSERT_TRUE(s.send(post_request("sale_create.php", R"({"items":[]})") +
                     "GET /api/none.php HTTP/1.1\r\nHost: shop\r\n\r\n"));
  EXPECT_EQ(reply_status(s.reply(3000)), 401);
  EXPECT_EQ(reply_status(s.reply(3000)), 404);
  // A signed-in request with the same body is still read and served.
  Reply big = post_raw("sale_create.php", body, staff());
  EXPECT_NE(big.status, 401);
  EXPECT_NE(big.status, 413);
}
