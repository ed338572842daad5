// The envelope, methods, bodies, logins, tokens and permission refusals.
#include <atomic>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "session/auth.h"
#include "cli.h"
#include "store/dialect.h"
#include "seed.h"
#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

namespace {

// Runs a shop server through the ServerTest fixture and checks its answers over HTTP: status
// codes, the JSON envelope, logins, session tokens and staff permissions. Tokens from owner(),
// staff() or login() are passed into later calls, while conn() opens the shop's database beside
// the server to inspect or change rows between requests. Refusals go through one shared check that
// wants a fitting status, ok set to false and a Bengali message. The remaining tests call the
// login throttle, the command line parser and the PostgreSQL rewriting directly, with no server,
// or start a server of their own to read its log.
bool is_bengali_text(const std::string& s) {
  // Bengali letters are U+0980..U+09FF: UTF-8 lead bytes E0 A6 / E0 A7.
  return s.find("\xE0\xA6") != std::string::npos || s.find("\xE0\xA7") != std::string::npos;
}

// The fatal check inside leaves only this helper, so a calling loop still goes on to its next case
// after a bad reply.
void expect_refusal(const Reply& r, int status, const std::string& what) {
  EXPECT_EQ(r.status, status) << what << ": " << r.raw;
  // Must come before value(), which throws when the JSON is not an object.
  ASSERT_TRUE(r.body.is_object()) << what << ": not an envelope: " << r.raw;
  // The default is true, so an envelope that lacks "ok" fails here as well.
  EXPECT_EQ(r.body.value("ok", true), false) << what;
  EXPECT_TRUE(is_bengali_text(r.error())) << what << ": " << r.raw;
}

}  // namespace

using CoreTest = ServerTest;

TEST_F(CoreTest, RefusalsComeAsEnvelopesWithFittingStatus) {
  const std::string tok = owner();
  // As long as a real token (64 characters), so it has the right shape and fails only because no
  // session has it. The malformed case below covers a wrong shape.
  const std::string unknown_token(64, 'a');
  struct Case {
    const char* what;
    // The request is sent when the loop calls this, not while the table is built. The lambdas
    // capture the tokens by reference, so both must outlive the table.
    std::function<Reply()> call;
    int status;
  };
  std::vector<Case> cases = {
      {"unknown endpoint", [&] { return get("nope.php", {}, tok); }, 404},
      {"empty endpoint", [&] { return get("", {}, tok); }, 404},
      {"path traversal", [&] { return get("../bootstrap.php", {}, tok); }, 404},
      {"GET on a POST endpoint", [&] { return get("sale_create.php", {}, tok); }, 405},
      {"POST on a GET endpoint", [&] { return post("bootstrap.php", Json::object(), tok); }, 405},
      {"PUT", [&] { return send("PUT", "products.php", tok); }, 405},
      {"DELETE", [&] { return send("DELETE", "tickets.php", tok); }, 405},
      {"body not JSON", [&] { return post_raw("login.php", "identifier=x&pin=1"); }, 400},
      {"truncated JSON", [&] { return post_raw("sale_create.php", "{\"items\": [", tok); }, 400},
      {"JSON list as body", [&] { return post_raw("ticket_save.php", "[1,2]", tok); }, 400},
      {"wrong type of field", [&] { return post("sale_create.php", Json{{"items", "many"}}, tok); }, 400},
      {"no token", [&] { return get("bootstrap.php"); }, 401},
      {"unknown token", [&] { return get("bootstrap.php", {}, unknown_token); }, 401},
      {"malformed token", [&] { return get("bootstrap.php", {}, "' OR 1=1 --"); }, 401},
  };
  for (auto& c : cases) expect_refusal(c.call(), c.status, c.what);

  // Not a bearer scheme at all.
  auto r = client_->Get("/api/bootstrap.php", httplib::Headers{{"Authorization", "Basic " + tok}});
  // The result is empty when no reply arrived, and it must not be dereferenced then.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);

  // Wrong method says which one is right.
  auto m = client_->Post("/api/products.php", httplib::Headers{{"Authorization", "Bearer " + tok}}, "{}",
                         "application/json");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, 405);
  EXPECT_EQ(m->get_header_value("Allow"), "GET");
}

TEST_F(CoreTest, SuccessIsAnEnvelopeWithObjectData) {
  Reply r = get("bootstrap.php", {}, owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  // Here the default is false, the reverse of expect_refusal: a missing "ok" must not pass as
  // success.
  EXPECT_EQ(r.body.value("ok", false), true);
  ASSERT_TRUE(r.data().is_object());
  // Bengali text travels as UTF-8, not as \u escapes.
  EXPECT_NE(r.raw.find("নবান্ন রেস্তোরাঁ"), std::string::npos);
}

TEST_F(CoreTest, LoginByNameAliasOrMobile) {
  struct Case {
    const char* identifier;
    const char* pin;
    const char* role;
    const char* name;
  };
  // All identifiers lead to the same shop: its name, its name with spaces around it, its mobile
  // number, and a Latin alias in either letter case. The PIN alone then picks the user: 1234 gives
  // the owner, 5678 the staff member.
  const Case cases[] = {
      {"নবান্ন রেস্তোরাঁ", "1234", "owner", "রহিম উদ্দিন"},
      {"  নবান্ন রেস্তোরাঁ  ", "1234", "owner", "রহিম উদ্দিন"},
      {"01711000000", "1234", "owner", "রহিম উদ্দিন"},
      {"Nobanno Restaurant", "1234", "owner", "রহিম উদ্দিন"},
      {"nobanno RESTAURANT", "5678", "staff", "করিম মিয়া"},
      {"01711000000", "5678", "staff", "করিম মিয়া"},
  };
  for (const auto& c : cases) {
    Reply r = post("login.php", Json{{"identifier", c.identifier}, {"pin", c.pin}, {"device_name", "Kavelo Desktop (Windows)"}});
    ASSERT_EQ(r.status, 200) << c.identifier << " " << r.raw;
    const Json& d = r.data();
    std::string token = d.value("token", std::string());
    // 64 hex digits stand for 32 bytes, or 256 bits, twice the minimum named in the message.
    EXPECT_EQ(token.size(), 64u) << "at least 128 bits, as hex";
    EXPECT_EQ(d["user"]["role"], c.role);
    EXPECT_EQ(d["user"]["name"], c.name);
    EXPECT_EQ(d["shop"]["name"], "নবান্ন রেস্তোরাঁ");
    EXPECT_EQ(d["shop"]["mobile"], "01711000000");
    // The token works at once.
    EXPECT_EQ(get("bootstrap.php", {}, token).status, 200);
  }
  Reply staff_login = post("login.php", Json{{"identifier", "01711000000"}, {"pin", "5678"}, {"device_name", "x"}});
  // JSON arrays compare element by element, so the order of the permissions counts too.
  EXPECT_EQ(staff_login.data()["user"]["permissions"], Json::array({"sales", "kitchen"}));
}

TEST_F(CoreTest, LoginRefusals) {
  struct Case {
    const char* identifier;
    const char* pin;
    // 400 is for an empty field, 401 for a complete pair that does not match.
    int status;
  };
  // No shop answers exactly as a wrong PIN does, so shop names and numbers
  // cannot be found out by trying them.
  const Case cases[] = {
      {"নবান্ন রেস্তোরাঁ", "0000", 401},   // wrong PIN
      {"নবান্ন রেস্তোরাঁ", " 1234", 401},  // the PIN is not trimmed
      {"01711000000", "12345", 401},
      {"অন্য দোকান", "1234", 401},         // no such shop
      {"' OR 1=1 --", "1234", 401},
      {"নবান্ন রেস্তোরাঁ", "", 400},
      {"", "1234", 400},
  };
  for (const auto& c : cases) {
    Reply r = post("login.php", Json{{"identifier", c.identifier}, {"pin", c.pin}, {"device_name", "x"}});
    expect_refusal(r, c.status, std::string(c.identifier) + " / " + c.pin);
    // Not even the word may appear in the raw reply, so a refusal cannot carry a token field.
    EXPECT_FALSE(r.raw.find("token") != std::string::npos);
  }
}

TEST_F(CoreTest, RepeatedWrongPinsAreSlowedDown) {
  // The failures use the alias and the later attempts use the mobile number, so the wait has to
  // hang on the shop and not on the text typed.
  const Json wrong{{"identifier", "Nobanno Restaurant"}, {"pin", "9999"}, {"device_name", "x"}};
  // One or two mistakes cost nothing.
  for (int i = 0; i < LoginThrottle::FREE_FAILURES; ++i) EXPECT_EQ(post("login.php", wrong).status, 401) << i;
  // Then the next attempt, even with the right PIN and another name of the
  // same shop, must wait.
  Reply r = post("login.php", Json{{"identifier", "01711000000"}, {"pin", "1234"}, {"device_name", "x"}});
  expect_refusal(r, 429, "throttled");
  // A name that is no shop is counted apart.
  EXPECT_EQ(post("login.php", Json{{"identifier", "কোনো দোকান"}, {"pin", "1"}, {"device_name", "x"}}).status, 401);
  // The first wait is one second, so 1100 ms is just past it. The refused attempt above must not
  // have lengthened it, or this login would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_FALSE(login("01711000000", "1234").empty());
}

// Time is passed in as an argument, so minutes of waiting are tested without sleeping. An admitted
// attempt counts as a failure at once, with no separate report, which is why calling admit()
// repeatedly is enough to build up the wait.
TEST(LoginThrottleTest, WaitsDoubleAfterFreeFailuresAndAgeOut) {
  using namespace std::chrono_literals;
  LoginThrottle t;
  const LoginThrottle::Clock::time_point t0 = LoginThrottle::Clock::now();
  const std::vector<std::string> k{"k"};
  for (int i = 0; i < LoginThrottle::FREE_FAILURES; ++i) EXPECT_EQ(t.admit("addr:a", k, true, t0).wait, 0) << i;
  EXPECT_EQ(t.admit("addr:a", k, true, t0).wait, 1) << "refused before any check";
  EXPECT_EQ(t.wait_seconds("k", t0), 1) << "a refusal reserves nothing";
  // Exactly one second later the wait is over. This attempt is admitted and counted, which doubles
  // the next wait from 1 to 2 seconds.
  EXPECT_EQ(t.admit("addr:a", k, true, t0 + 1s).wait, 0);
  EXPECT_EQ(t.wait_seconds("k", t0 + 1s), 2);
  auto when = t0 + 1s;
  // Steps of 61 s outlast even the longest wait, so each attempt is admitted. The wait grows from
  // 2 to 4, 8, 16 and 32, then would be 64 and 128 but stays at 60.
  for (int i = 0; i < 6; ++i) {
    when += 61s;
    EXPECT_EQ(t.admit("addr:a", k, true, when).wait, 0) << i;
  }
  EXPECT_EQ(t.wait_seconds("k", when), 60) << "capped";
  EXPECT_EQ(t.wait_seconds("other", when), 0) << "keys are apart";
  // 601 seconds after the last failure the key starts afresh, with no wait left over.
  EXPECT_EQ(t.wait_seconds("k", when + 601s), 0) << "failures age out";
}

// Each name is used once and so never reaches its own limit. Only the count of the address can
// cause the wait.
TEST(LoginThrottleTest, AddressIsCountedAcrossNamesAndItsNetwork) {
  LoginThrottle t;
  const auto t0 = LoginThrottle::Clock::now();
  // Fresh names from one address: free at first, then the address waits.
  for (int i = 0; i < LoginThrottle::ADDRESS_FREE_FAILURES; ++i)
    EXPECT_EQ(t.admit("addr:a", {"name:" + std::to_string(i)}, false, t0).wait, 0) << i;
  EXPECT_GT(t.admit("addr:a", {"name:new"}, false, t0).wait, 0);
  // The same name from another address goes through, so it was the address that was held back.
  EXPECT_EQ(t.admit("addr:b", {"name:new"}, false, t0).wait, 0);

  // Both IPv6 addresses share their first four groups, 2001:db8:1:2, which is the /64 network. The
  // rest is ignored, so changing the host part does not give a fresh count.
  EXPECT_EQ(address_key("2001:db8:1:2:aaaa::1"), address_key("2001:db8:1:2:bbbb:cccc:dddd:9"));
  // The fourth group differs (2 against 3), so these are two networks.
  EXPECT_NE(address_key("2001:db8:1:2::1"), address_key("2001:db8:1:3::1"));
  // An IPv4 address written in its IPv6-mapped form must share one count with the plain form.
  EXPECT_EQ(address_key("::ffff:10.0.0.7"), address_key("10.0.0.7"));
}

TEST(LoginThrottleTest, MemoryStaysBoundedAndAccountsAreKept) {
  LoginThrottle t;
  const auto t0 = LoginThrottle::Clock::now();
  // Uses up the free failures of a known account, so that it has a wait of one second to lose.
  for (int i = 0; i < LoginThrottle::FREE_FAILURES; ++i) t.admit("addr:owner-pc", {"user:1"}, true, t0);
  // A flood of unknown names from many addresses.
  for (std::size_t i = 0; i < 2 * LoginThrottle::MAX_KEYS; ++i)
    t.admit("addr:" + std::to_string(i), {"name:" + std::to_string(i)}, false, t0);
  // The flood offers twice MAX_KEYS names, each from a new address, so entries have to be dropped
  // to keep within the limit.
  EXPECT_LE(t.key_count(), LoginThrottle::MAX_KEYS);
  EXPECT_EQ(t.wait_seconds("user:1", t0), 1) << "the flood did not forget the account";
}

// Two logins of one user give two separate sessions, and ending one must leave the other working.
TEST_F(CoreTest, LogoutRevokesOnlyThatToken) {
  std::string a = login("নবান্ন রেস্তোরাঁ", "1234");
  std::string b = login("নবান্ন রেস্তোরাঁ", "1234");
  ASSERT_EQ(get("bootstrap.php", {}, a).status, 200);
  Reply out = post("logout.php", Json::object(), a);
  EXPECT_EQ(out.status, 200) << out.raw;
  expect_refusal(get("bootstrap.php", {}, a), 401, "revoked token");
  // The logout call itself needs a live token, so repeating it is refused like any other call.
  expect_refusal(post("logout.php", Json::object(), a), 401, "second logout");
  EXPECT_EQ(get("bootstrap.php", {}, b).status, 200);
}

TEST_F(CoreTest, PinsAndTokensAreStoredOnlyAsHashes) {
  std::string token = owner();
  auto c = conn();
  {
    Stmt st(*c, "SELECT token_hash, device_name FROM sessions");
    int n = 0;
    while (st.step()) {
      ++n;
      EXPECT_NE(st.text(0), token);
      // The hash is worked out here from the token the client holds, so the column must contain
      // exactly its SHA-256 in the same hex form.
      EXPECT_EQ(st.text(0), sha256_hex(token));
      EXPECT_EQ(st.text(1), "Kavelo Desktop (Windows)");
    }
    // Also guards the loop above, which would check nothing if the table were empty.
    EXPECT_EQ(n, 1);
  }
  Stmt st(*c, "SELECT pin_salt, pin_hash, pin_iter FROM users ORDER BY id");
  std::vector<std::string> salts;
  while (st.step()) {
    EXPECT_EQ(st.text(0).size(), 32u);
    EXPECT_EQ(st.text(1).size(), 64u);
    // A four-digit PIN has only 10,000 possible values, so the cost of each guess is what slows
    // down a search through them.
    EXPECT_GE(st.i64(2), 100000);
    EXPECT_EQ(st.text(1).find("1234"), std::string::npos);
    salts.push_back(st.text(0));
  }
  // Fatal, because the next line reads both entries.
  ASSERT_EQ(salts.size(), 2u);
  EXPECT_NE(salts[0], salts[1]) << "a salt per user";
  PinHash h = hash_pin("1234", 1000);
  EXPECT_TRUE(verify_pin("1234", h.salt_hex, h.hash_hex, 1000));
  EXPECT_FALSE(verify_pin("1235", h.salt_hex, h.hash_hex, 1000));
  // The iteration count is part of the derivation: the right PIN with 999 rounds instead of 1000
  // gives another hash. That is why pin_iter is stored with each user.
  EXPECT_FALSE(verify_pin("1234", h.salt_hex, h.hash_hex, 999));
}

TEST_F(CoreTest, StaffCallsFollowTheirPermissions) {
  const std::string s = staff();
  struct Case {
    const char* what;
    std::function<Reply()> call;
    int status;
  };
  std::vector<Case> cases = {
      {"sales ledger", [&] { return get("sales.php", {{"from", "2020-01-01"}, {"to", "2030-01-01"}}, s); }, 403},
      {"sale detail", [&] { return get("sale.php", {{"id", "1"}}, s); }, 403},
      {"owner-only QR order", [&] { return post("qr_order_place.php", Json{{"table_no", "T1"}}, s); }, 403},
      {"products (shared read)", [&] { return get("products.php", {}, s); }, 200},
      {"customers (shared read)", [&] { return get("customers.php", {}, s); }, 200},
      {"tickets", [&] { return get("tickets.php", {}, s); }, 200},
      {"kitchen (held)", [&] { return get("kitchen_tickets.php", {}, s); }, 200},
      {"alerts", [&] { return get("alerts.php", {}, s); }, 200},
      {"bootstrap", [&] { return get("bootstrap.php", {}, s); }, 200},
  };
  for (auto& c : cases) {
    Reply r = c.call();
    // A 403 must also be a proper envelope with a Bengali message; for allowed calls the status is
    // enough.
    if (c.status == 403) expect_refusal(r, 403, c.what);
    else EXPECT_EQ(r.status, c.status) << c.what << ": " << r.raw;
  }
  // The owner passes every gate.
  EXPECT_EQ(get("sales.php", {{"from", "2020-01-01"}, {"to", "2030-01-01"}}, owner()).status, 200);

  // A staff member without "kitchen" is refused by the kitchen display.
  {
    auto c = conn();
    // Changes the row under a session that is already open. The token is not renewed, so the
    // refusals below show that permissions are not fixed at login.
    c->exec("UPDATE users SET permissions = '[\"sales\"]' WHERE role = 'staff'");
  }
  expect_refusal(get("kitchen_tickets.php", {}, s), 403, "kitchen without permission");
  expect_refusal(post("kitchen_done.php", Json{{"ticket_id", 1}, {"done", 1}}, s), 403, "kitchen_done");
}

TEST_F(CoreTest, DeactivatedStaffLoseTheirSessionsAndCannotLogIn) {
  const std::string s = staff();
  {
    auto c = conn();
    c->exec("UPDATE users SET is_active = 0 WHERE role = 'staff'");
  }
  // The token was valid until the row changed, and now it is treated as no login at all (401).
  expect_refusal(get("bootstrap.php", {}, s), 401, "session of deactivated user");
  Reply r = post("login.php", Json{{"identifier", "01711000000"}, {"pin", "5678"}, {"device_name", "x"}});
  // The PIN is right, so this is 403 and not the 401 of a wrong PIN.
  expect_refusal(r, 403, "login of deactivated user");
}

TEST_F(CoreTest, ConcurrentCallsWithOneToken) {
  const std::string tok = owner();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      // A client per thread, so the requests run over separate connections and really overlap in
      // the server.
      httplib::Client c("127.0.0.1", server_->port());
      c.set_keep_alive(true);
      for (int i = 0; i < 15; ++i) {
        auto r = c.Get(i % 2 ? "/api/bootstrap.php" : "/api/customers.php", httplib::Headers{{"Authorization", "Bearer " + tok}});
        if (r && r->status == 200) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  // 6 threads times 15 requests. One failed or unanswered call leaves the sum below 90.
  EXPECT_EQ(good.load(), 90);
}

TEST(ServerLogTest, OneLinePerRequestWithoutSecrets) {
  char tmpl[] = "/tmp/kavelo-server-log-XXXXXX";
  // mkdtemp writes the final name over the X characters, so the template has to be a writable
  // array.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  ServerOptions o;
  o.db_path = dir + "/shop.db";
  // Port 0 lets the system choose a free port; start() returns the one in use.
  o.port = 0;
  o.quiet = false;
  ShopServer server(o);
  {
    auto c = server.db().acquire();
    ASSERT_TRUE(kavelo::server::seed_demo(*c));
  }
  int port = server.start();
  ::testing::internal::CaptureStderr();
  std::string token;
  {
    httplib::Client c("127.0.0.1", port);
    auto r = c.Post("/api/login.php", R"({"identifier":"01711000000","pin":"1234","device_name":"x"})", "application/json");
    ASSERT_TRUE(r);
    token = Json::parse(r->body)["data"]["token"];
    c.Post("/api/login.php", R"({"identifier":"01711000000","pin":"86420","device_name":"x"})", "application/json");
    c.Get("/api/products.php?q=secretword", httplib::Headers{{"Authorization", "Bearer " + token}});
    c.Get("/api/unknown_thing_here.php");
  }
  // The server is stopped before the captured text is read, so that no request is still running.
  server.stop();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find("86420"), std::string::npos);
  EXPECT_EQ(log.find("secretword"), std::string::npos);
  EXPECT_EQ(log.find("unknown_thing_here"), std::string::npos);
  // An unknown endpoint is logged as "-", since its path is text chosen by the caller. The query
  // string has no place in the pattern either.
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (GET|POST) (login\.php|products\.php|-) \d{3} \d+\.\dms)");
  int lines = 0;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) {
    EXPECT_TRUE(std::regex_match(l, line)) << l;
    ++lines;
  }
  // Four requests were sent: a good login, a failed one, a product search and an unknown endpoint.
  EXPECT_EQ(lines, 4);
  std::filesystem::remove_all(dir);
}

TEST(CliTest, OptionsAndDefaults) {
  CliOptions d = parse_cli({});
  EXPECT_EQ(d.host, "127.0.0.1");
  EXPECT_EQ(d.port, 8765);
  EXPECT_TRUE(d.db_path.empty());
  EXPECT_FALSE(d.seed_demo);

  CliOptions o = parse_cli({"--db", "/tmp/x.db", "--listen", "0.0.0.0:0", "--seed-demo", "--seed-products", "20000",
                            "--quiet", "--place-qr-order", "T3"});
  EXPECT_EQ(o.db_path, "/tmp/x.db");
  EXPECT_EQ(o.host, "0.0.0.0");
  EXPECT_EQ(o.port, 0);
  EXPECT_TRUE(o.seed_demo);
  EXPECT_EQ(o.seed_products, 20000);
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.qr_table.value_or(""), "T3");
  EXPECT_TRUE(parse_cli({"--help"}).help);
  // The brackets keep the colons of the IPv6 address apart from the one before the port, and are
  // removed from the host.
  EXPECT_EQ(parse_cli({"--listen", "[::1]:9000"}).host, "::1");
  CliOptions t = parse_cli({"--timeouts-ms", "300,500,1000"});
  EXPECT_EQ(t.idle_ms, 300);
  EXPECT_EQ(t.headers_ms, 500);
  EXPECT_EQ(t.request_ms, 1000);
  EXPECT_EQ(d.idle_ms, 3000);
  EXPECT_EQ(d.request_ms, 10000);

  // Covers a missing, too large or non-numeric port, an empty host, a negative count, options
  // without their value, an unknown option, and timeouts that are zero, empty or not exactly
  // three.
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
           {"--listen", "8765"}, {"--listen", "h:99999"}, {"--listen", ":80"}, {"--listen", "h:x"},
           {"--seed-products", "-5"}, {"--seed-products"}, {"--db"}, {"--bogus"}, {"--timeouts-ms", "300,500"},
           {"--timeouts-ms", "0,1,1"}, {"--timeouts-ms", "1,2,3,4"}, {"--timeouts-ms", "1,,3"}}) {
    EXPECT_THROW(parse_cli(bad), UsageError) << bad[0];
  }

  // --db: a path or sqlite:PATH is a file, a libpq URI is PostgreSQL, any
  // other scheme is refused instead of becoming a folder named after it.
  struct DbCase {
    const char* given;
    const char* kept;  // nullptr: refused
  };
  // "C:\shops\a.db" has a colon after its drive letter but must stay a path. The "sqlite:" prefix
  // is cut off in any letter case, and with nothing behind it there is no file to open.
  for (const DbCase& c : std::vector<DbCase>{{"shop.db", "shop.db"},
                                             {"sqlite:/tmp/a b.db", "/tmp/a b.db"},
                                             {"SQLite:rel/x.db", "rel/x.db"},
                                             {"postgresql://kavelo@db.local/shop", "postgresql://kavelo@db.local/shop"},
                                             {"postgres:///shop?host=/tmp", "postgres:///shop?host=/tmp"},
                                             {"C:\\shops\\a.db", "C:\\shops\\a.db"},
                                             {"mysql://u@h/shop", nullptr},
                                             {"http://h/shop.db", nullptr},
                                             {"sqlite:", nullptr},
                                             {"", nullptr}}) {
    if (c.kept) {
      EXPECT_EQ(parse_cli({"--db", c.given}).db_path, c.kept) << c.given;
    } else {
      try {
        parse_cli({"--db", c.given});
        // Reached only when parse_cli did not throw.
        ADD_FAILURE() << "accepted --db " << c.given;
      } catch (const UsageError& e) {
        // A refused URI must get a message that shows the accepted form. "sqlite:" and the empty
        // value have no "://" and need only be refused.
        if (std::string(c.given).find("://") != std::string::npos)
          EXPECT_NE(std::string(e.what()).find("postgresql://"), std::string::npos) << e.what();
      }
    }
  }

  std::string usage = usage_text();
  // Both PINs are the ones used for the demo shop's owner and staff logins above, so the help text
  // has to follow if they change.
  EXPECT_NE(usage.find("1234"), std::string::npos);
  EXPECT_NE(usage.find("5678"), std::string::npos);

  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  // Copied at once, because setenv may invalidate the pointer from getenv. Afterwards the pointer
  // only tells whether the variable was set.
  std::string saved = old_xdg ? old_xdg : "";
  const char* old_home = std::getenv("HOME");
  std::string saved_home = old_home ? old_home : "";
  setenv("XDG_DATA_HOME", "/data/x", 1);
  EXPECT_EQ(default_db_path(), "/data/x/kavelo-server/shop.db");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/shop", 1);
  // Without XDG_DATA_HOME the path falls back to .local/share under HOME.
  EXPECT_EQ(default_db_path(), "/home/shop/.local/share/kavelo-server/shop.db");
  if (old_xdg) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(CoreTest, SecondServerCannotTakeABoundPort) {
  ServerOptions o;
  // A database of its own, so the port is the only thing the two servers compete for.
  o.db_path = dir_ + "/other.db";
  o.port = server_->port();
  o.quiet = true;
  ShopServer second(o);
  // Constructing the second server is fine; the clash shows up in start().
  EXPECT_THROW(second.start(), std::runtime_error);
  EXPECT_EQ(get("bootstrap.php", {}, owner()).status, 200);
}

// The shop's statements are written once; on PostgreSQL each is rewritten
// when prepared. Quoted text is never touched.
TEST(StoreDialectTest, StatementsForPostgres) {
  struct Case {
    const char* sqlite;
    const char* postgres;
  };
  // A bare ? takes the number after the highest so far, as in SQLite: after ?10 it becomes $11.
  // The closing semicolon goes, so that ON CONFLICT can follow. LIKE turns into ILIKE because
  // SQLite's LIKE ignores ASCII case. Subqueries in FROM without a name get one, numbered from the
  // inside out (sub1, then sub2), while x and y keep theirs and a subquery after IN gets none.
  for (const Case& c : std::vector<Case>{
           {"SELECT a FROM t WHERE x = ? AND y = ?", "SELECT a FROM t WHERE x = $1 AND y = $2"},
           {"SELECT ?2, ?1, ?10, ?", "SELECT $2, $1, $10, $11"},
           {"SELECT '?' || ? || \"a?\"", "SELECT '?' || $1 || \"a?\""},
           {"SELECT 'it''s ?', ? -- why?\n", "SELECT 'it''s ?', $1 -- why?\n"},
           {"INSERT OR IGNORE INTO r(a, b) VALUES (?, ?);", "INSERT INTO r(a, b) VALUES ($1, $2) ON CONFLICT DO NOTHING"},
           {"insert or ignore into r(a) select id from t", "insert into r(a) select id from t ON CONFLICT DO NOTHING"},
           {"SELECT 1 FROM t WHERE name LIKE ? ESCAPE '\\'", "SELECT 1 FROM t WHERE name ILIKE $1 ESCAPE '\\'"},
           {"SELECT CAST(ROUND(x * 100) AS INTEGER), CAST(y AS REAL) FROM t",
            "SELECT CAST(ROUND(x * 100) AS BIGINT), CAST(y AS DOUBLE PRECISION) FROM t"},
           {"SELECT SUM(n) FROM (SELECT 1 AS n UNION ALL SELECT 2) WHERE n > 0",
            "SELECT SUM(n) FROM (SELECT 1 AS n UNION ALL SELECT 2) AS sub1 WHERE n > 0"},
           {"SELECT * FROM (SELECT 1) AS x, (SELECT 2) y", "SELECT * FROM (SELECT 1) AS x, (SELECT 2) y"},
           {"SELECT COUNT(*) FROM (SELECT a FROM (SELECT 1 AS a))",
            "SELECT COUNT(*) FROM (SELECT a FROM (SELECT 1 AS a) AS sub1) AS sub2"},
           {"SELECT MAX(a, 0) FROM t WHERE id IN (SELECT value FROM json_each(?))",
            "SELECT MAX(a, 0) FROM t WHERE id IN (SELECT value FROM json_each($1))"},
           {"SELECT 'নগদ' FROM t WHERE m = ?", "SELECT 'নগদ' FROM t WHERE m = $1"},
       })
    EXPECT_EQ(store::to_postgres(c.sqlite), c.postgres) << c.sqlite;
}

TEST(StoreDialectTest, SchemaForPostgres) {
  const std::string ddl = store::postgres_ddl(R"SQL(
CREATE TABLE IF NOT EXISTS a (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  price REAL NOT NULL DEFAULT 0,
  note TEXT NOT NULL DEFAULT 'INTEGER; REAL'
);
CREATE TABLE IF NOT EXISTS pic (
  product_id INTEGER PRIMARY KEY REFERENCES products(id),
  image BLOB NOT NULL
);
CREATE VIRTUAL TABLE IF NOT EXISTS product_search USING fts5(name, tokenize = 'trigram');
CREATE TRIGGER IF NOT EXISTS product_search_add AFTER INSERT ON products BEGIN
  INSERT INTO product_search(rowid, name) VALUES (new.id, new.name);
END;
ALTER TABLE a ADD COLUMN request_id TEXT;
)SQL");
  // SQLite integers hold 64 bits, PostgreSQL's INTEGER only 32, hence BIGINT. The identity clause
  // lets the database number new rows, and BY DEFAULT still accepts an id given explicitly.
  EXPECT_NE(ddl.find("id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"), std::string::npos) << ddl;
  EXPECT_NE(ddl.find("shop_id BIGINT NOT NULL REFERENCES shops(id)"), std::string::npos) << ddl;
  // REAL has 8 bytes in SQLite but 4 in PostgreSQL, so keeping the word would lose digits from
  // prices.
  EXPECT_NE(ddl.find("price DOUBLE PRECISION NOT NULL"), std::string::npos) << ddl;
  // Type names and semicolons inside quotes are data, and must neither be replaced nor end the
  // statement.
  EXPECT_NE(ddl.find("DEFAULT 'INTEGER; REAL'"), std::string::npos) << ddl;
  // This key takes its value from products, so it gets no identity clause.
  EXPECT_NE(ddl.find("product_id BIGINT PRIMARY KEY REFERENCES products(id)"), std::string::npos) << ddl;
  EXPECT_NE(ddl.find("image BYTEA NOT NULL"), std::string::npos) << ddl;
  // FTS5 tables exist only in SQLite, so the search table and the trigger that fills it are both
  // left out.
  EXPECT_EQ(ddl.find("product_search"), std::string::npos) << ddl;
  // The trigger body has a semicolon of its own. Skipping only up to that one would leave a stray
  // END behind.
  EXPECT_EQ(ddl.find("END"), std::string::npos) << ddl;
  // The statement right after the trigger survives, so the skipping stops where the trigger ends.
  EXPECT_NE(ddl.find("ALTER TABLE a ADD COLUMN request_id TEXT;"), std::string::npos) << ddl;
}
