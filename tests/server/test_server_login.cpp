// Guessing PINs: the throttle per account and per address, parallel guesses,
// shops that do not exist, and identifiers of any length.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>

#include "admin/backup.h"
#include "session/auth.h"
#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;
using namespace std::chrono_literals;

namespace {

Json login_body(const std::string& identifier, const std::string& pin) {
  return Json{{"identifier", identifier}, {"pin", pin}, {"device_name", "Kavelo Desktop (Windows)"}};
}

const char* SHOP = "01711000000";

}  // namespace

using LoginTest = ServerTest;

// A staff member who knows his own PIN used to clear the shop's count with
// every login of his, and so could try the owner's PIN without end.
TEST_F(LoginTest, StaffLoginDoesNotFreeGuessesAtTheOwner) {
  for (int i = 0; i < LoginThrottle::FREE_FAILURES; ++i)
    ASSERT_EQ(post("login.php", login_body(SHOP, "9" + std::to_string(i))).status, 401) << i;
  std::this_thread::sleep_for(1050ms);
  ASSERT_FALSE(login(SHOP, "5678").empty()) << "the staff member logs in";

  EXPECT_EQ(post("login.php", login_body(SHOP, "1111")).status, 401) << "the owner's next guess is due";
  EXPECT_EQ(post("login.php", login_body(SHOP, "2222")).status, 429) << "and the one after must wait";
  EXPECT_EQ(post("login.php", login_body(SHOP, "1234")).status, 429) << "even the owner's own PIN";
  // The staff member is not locked out by guesses at the owner's account.
  EXPECT_FALSE(login(SHOP, "5678").empty());

  std::this_thread::sleep_for(2050ms);
  EXPECT_FALSE(login(SHOP, "1234").empty());
}

// The wait and the count used to be two steps with the slow PIN check between
// them, so guesses sent together were all checked.
TEST_F(LoginTest, ParallelGuessesGetOneCheckPerWait) {
  for (int i = 0; i < LoginThrottle::FREE_FAILURES; ++i)
    ASSERT_EQ(post("login.php", login_body(SHOP, "9" + std::to_string(i))).status, 401) << i;
  std::this_thread::sleep_for(1050ms);

  constexpr int N = 8;
  std::vector<std::unique_ptr<httplib::Client>> clients;
  for (int i = 0; i < N; ++i) {
    clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", server_->port()));
    ASSERT_TRUE(clients.back()->Get("/api/none.php")) << "connected before the start";
  }
  std::atomic<int> checked{0}, waited{0}, other{0};
  std::barrier start(N);
  std::vector<std::thread> threads;
  for (int i = 0; i < N; ++i)
    threads.emplace_back([&, i] {
      std::string body = login_body(SHOP, "7" + std::to_string(i)).dump();
      start.arrive_and_wait();
      auto r = clients[i]->Post("/api/login.php", body, "application/json");
      if (r && r->status == 401) ++checked;
      else if (r && r->status == 429) ++waited;
      else ++other;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(checked.load(), 1);
  EXPECT_EQ(waited.load(), N - 1);
  EXPECT_EQ(other.load(), 0);
}

// An unknown identifier used to answer 404 at once and was never counted, so
// a shop's name or number could be tested freely.
TEST_F(LoginTest, UnknownShopAnswersLikeAWrongPinAfterTheSameWork) {
  auto timed = [&](const std::string& identifier, const std::string& pin, Reply& out) {
    auto t0 = std::chrono::steady_clock::now();
    out = post("login.php", login_body(identifier, pin));
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  double known = 1e9, unknown = 1e9;
  Reply a, b;
  for (int i = 0; i < 3; ++i) {
    known = std::min(known, timed(SHOP, "000" + std::to_string(i), a));
    unknown = std::min(unknown, timed("01999999999", "000" + std::to_string(i), b));
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(b.raw, a.raw) << "word for word";
  }
  EXPECT_GT(unknown, known * 0.5) << "known " << known << " ms, unknown " << unknown << " ms";

  // Counted like a shop: after the free failures it must wait.
  for (int i = 0; i < LoginThrottle::FREE_FAILURES - 3; ++i)
    EXPECT_EQ(post("login.php", login_body("01999999999", "1")).status, 401);
  Reply throttled = post("login.php", login_body("01999999999", "1"));
  EXPECT_EQ(throttled.status, 429) << throttled.raw;
}

// Distinct identifiers of 4 MB each used to be kept as throttle keys for good
// (+653 MB after 48 of them, some 13 MB each).
TEST_F(LoginTest, OverlongFieldsAreRefusedAndMemoryStaysBounded) {
  struct Case {
    const char* what;
    Json body;
    int status;
  };
  const std::string name200 = std::string(199, 'x') + "y";
  std::string bengali200;
  for (int i = 0; i < 200; ++i) bengali200 += "ক";  // 3 bytes each, one character
  const std::vector<Case> cases = {
      {"identifier of 201 characters", login_body(name200 + "z", "1"), 400},
      {"identifier of 10,000 characters", login_body(std::string(10000, 'i'), "1"), 400},
      {"identifier of 200 characters", login_body(name200, "1"), 401},
      {"identifier of 200 Bengali characters", login_body(bengali200, "1"), 401},
      {"PIN of 65 characters", login_body(SHOP, std::string(65, '1')), 400},
      {"device name of 201 characters",
       Json{{"identifier", SHOP}, {"pin", "1234"}, {"device_name", std::string(201, 'd')}}, 400},
  };
  for (const auto& c : cases) {
    Reply r = post("login.php", c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.raw;
    EXPECT_FALSE(r.ok()) << c.what;
  }

  // A login body of megabytes is refused before it is read (413). Sent over a
  // plain socket from one prepared buffer, so that what the test itself
  // allocates stays out of the figure.
  const std::string body = R"({"identifier":")" + std::string(4 * 1024 * 1024, 'a') + R"(","pin":"1234"})";
  std::string request = "POST /api/login.php HTTP/1.1\r\nHost: shop\r\nContent-Type: application/json\r\n"
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::size_t tag_at = request.find(R"("identifier":")") + 14;
  const double before = rss_mb();
  for (int i = 0; i < 48; ++i) {
    std::string tag = std::to_string(1000 + i);
    std::copy(tag.begin(), tag.end(), request.begin() + static_cast<std::ptrdiff_t>(tag_at));
    RawSocket sock(server_->port());
    ASSERT_TRUE(sock.send(request));
    std::string reply = sock.reply(10000);
    ASSERT_EQ(reply_status(reply), 413) << i << ": " << reply.substr(0, 200);
    ASSERT_EQ(reply_body(reply).value("ok", true), false);
  }
  const double grown = rss_mb() - before;
  EXPECT_LT(grown, 16) << "MB kept after 48 identifiers of 4 MB";
  EXPECT_FALSE(login(SHOP, "1234").empty()) << "and the shop's logins still work";
}

// Two shop servers on one database (behind one load balancer): each used to
// count wrong PINs on its own, so spreading guesses over both doubled the free
// ones and let a parallel burst check one PIN per server in every wait.
TEST_F(LoginTest, TwoServersOnOneDatabaseThrottleTogether) {
  ServerOptions o;
  o.db_path = db_path_;
  o.port = 0;
  o.quiet = true;
  o.backup_hour = -1;
  ShopServer second(o);
  const int ports[2] = {server_->port(), second.start()};
  ASSERT_GT(ports[1], 0);
  auto guess = [&](int port, const std::string& pin) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30);
    auto r = c.Post("/api/login.php", login_body(SHOP, pin).dump(), "application/json");
    return r ? r->status : 0;
  };

  for (int i = 0; i < LoginThrottle::FREE_FAILURES; ++i)
    ASSERT_EQ(guess(ports[i % 2], "9" + std::to_string(i)), 401) << i;
  EXPECT_EQ(guess(ports[1], "8888"), 429) << "the other server knows of the failures";
  EXPECT_EQ(guess(ports[0], "8888"), 429);
  std::this_thread::sleep_for(1050ms);

  // One guess per wait, whichever server the guesses reach.
  constexpr int N = 8;
  std::atomic<int> checked{0}, waited{0}, other{0};
  std::barrier start(N);
  std::vector<std::thread> threads;
  for (int i = 0; i < N; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      int s = guess(ports[i % 2], "7" + std::to_string(i));
      if (s == 401) ++checked;
      else if (s == 429) ++waited;
      else ++other;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(checked.load(), 1);
  EXPECT_EQ(waited.load(), N - 1);
  EXPECT_EQ(other.load(), 0);

  // The staff member's right PIN on one server frees his own account on both,
  // not the owner's.
  std::this_thread::sleep_for(2050ms);
  httplib::Client c("127.0.0.1", ports[1]);
  auto r = c.Post("/api/login.php", login_body(SHOP, "5678").dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(guess(ports[0], "1111"), 401) << "the owner's next guess is due";
  EXPECT_EQ(guess(ports[1], "1234"), 429) << "and the one after waits, on the other server too";
  second.stop();
}

// The counts kept in the database: two throttles on one database (two server
// processes) share failures, waits, the ageing and a success; the sweep
// forgets what no longer counts.
TEST_F(LoginTest, ThrottleInTheDatabaseIsSharedAndAgesOut) {
  Db other(db_path_, shop_schema_hooks());
  LoginThrottle a(server_->db()), b(other);
  const auto t0 = LoginThrottle::Clock::now() - 700s;  // older than the window by the end
  const std::vector<std::string> k{"user:901"};
  for (int i = 0; i < LoginThrottle::FREE_FAILURES; ++i) {
    LoginThrottle& t = i % 2 ? b : a;
    ASSERT_EQ(t.admit("addr:10.0.0.9", k, true, t0).wait, 0) << i;
  }
  EXPECT_EQ(a.admit("addr:10.0.0.9", k, true, t0).wait, 1);
  EXPECT_EQ(b.wait_seconds("user:901", t0), 1);
  auto adm = b.admit("addr:10.0.0.9", k, true, t0 + 1s);
  ASSERT_EQ(adm.wait, 0);
  EXPECT_EQ(a.wait_seconds("user:901", t0 + 1s), 2);
  b.succeeded(adm, "user:901");
  EXPECT_EQ(a.wait_seconds("user:901", t0 + 1s), 0) << "a right PIN clears the account on both";
  EXPECT_EQ(a.wait_seconds("addr:10.0.0.9", t0 + 1s), 0);
  EXPECT_EQ(a.key_count(), 1u) << "the address keeps its failures";

  // Failures older than the window go at the next sweep.
  a.admit("addr:10.0.0.10", {"name:x"}, false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pin_failures WHERE throttle_key = 'addr:10.0.0.9'"), 0);
  EXPECT_EQ(b.key_count(), 2u);
}
