// Random and mutated requests against every endpoint: the server must never
// fail, never answer 500, and always answer with the JSON envelope. The seed
// is fixed so that a failure repeats; KAVELO_FUZZ_SEED picks another and
// KAVELO_FUZZ_CASES another count.
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

namespace {

// An unset or empty variable gives the default. Text that does not begin with a number gives 0, as
// strtoul does, and not the default.
unsigned env_number(const char* name, unsigned dflt) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : dflt;
}

// All choices come from one generator, so a seed repeats a run only while the calls are made in
// the same order: one more draw anywhere shifts all that follow. The standard leaves the
// distribution's algorithm open, so another standard library may give other cases for the same
// seed.
class Mutator {
 public:
  explicit Mutator(unsigned seed) : rng_(seed) {}

  // Gives 0 to n - 1. An n of 0 is caught first, because n - 1 would wrap round to the largest
  // size_t.
  std::size_t below(std::size_t n) { return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_) : 0; }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  // A value of a kind the server must be ready for.
  Json odd_value() {
    // Draws 0 to 21; the cases go up to 20 and default takes the last. All texts here are valid
    // UTF-8 and must stay so, since dump() throws on anything else and the test itself would fail.
    switch (below(22)) {
      case 0: return 1e19;
      case 1: return -1e19;
      // Finite, but close to the limit of a double: multiplied by 100 to get cents it becomes
      // infinite.
      case 2: return 1e308;
      // The largest unsigned 64-bit number, too big for a signed one. Parsing it gives the value
      // the kind a request body would.
      case 3: return Json::parse("18446744073709551615");
      case 4: return Json::parse("-9223372036854775808");
      case 5: return 1e100;
      case 6: return -0.0;
      case 7: return 0.005;
      case 8: return "0x2";
      case 9: return "১২";
      case 10: return "nan";
      case 11: return "";
      case 12: return std::string(below(3000), 'x');
      case 13: return nullptr;
      case 14: return true;
      case 15: return Json::array({1, "a", nullptr});
      case 16: return Json{{"k", 1}};
      case 17: {
        // 1 to 80 arrays inside one another, to try code that walks the value recursively.
        std::size_t d = 1 + below(80);
        return Json::parse(std::string(d, '[') + "1" + std::string(d, ']'));
      }
      case 18: return static_cast<std::int64_t>(below(2000)) - 1000;
      case 19: return static_cast<double>(below(100000)) / 7.0;
      case 20: return "\xe0\xa6\x95\xe0\xa6\xbe";  // Bengali text
      default: return std::string("9") + std::string(below(40), '9');
    }
  }

  // Replaces, adds or removes members anywhere in a JSON value.
  void mutate_json(Json& j, int depth = 0) {
    // Each call follows one random path downwards. Scalars, empty containers and whatever sits at
    // depth 6 are replaced outright in the last branch.
    if (j.is_object() && !j.empty() && depth < 6) {
      auto it = j.begin();
      std::advance(it, static_cast<long>(below(j.size())));
      // Out of 100 calls about 15 remove the member, 34 go deeper (40 % of the other 85) and 51
      // replace it. Erasing makes the iterator invalid, so it is not used after this chain.
      if (chance(15)) {
        j.erase(it.key());
      } else if (chance(40)) {
        mutate_json(it.value(), depth + 1);
      } else {
        it.value() = odd_value();
      }
      if (chance(10)) j["extra" + std::to_string(below(5))] = odd_value();
    } else if (j.is_array() && !j.empty() && depth < 6) {
      std::size_t i = below(j.size());
      if (chance(10)) j.erase(j.begin() + static_cast<long>(i));
      else if (chance(50)) mutate_json(j[i], depth + 1);
      else j[i] = odd_value();
      if (chance(5)) {
        // If the erase above took the last element, j[0] on the empty array first adds a null, as
        // the JSON library does for an index past the end, and the copies are nulls.
        Json copy = j[0];
        for (int k = 0; k < 50; ++k) j.push_back(copy);
      }
    } else {
      j = odd_value();
    }
  }

  // Byte-level damage to a text.
  std::string mutate_bytes(std::string s) {
    int edits = 1 + static_cast<int>(below(6));
    // An edit may leave the text empty, and then there is no position left to pick, so the loop
    // ends early.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      std::size_t at = below(s.size());
      switch (below(5)) {
        case 0: s[at] = static_cast<char>(below(256)); break;
        // May ask for more than is left; erase stops at the end of the string.
        case 1: s.erase(at, 1 + below(8)); break;
        // Twelve characters that matter in JSON, and as the thirteenth the literal's closing zero
        // byte, which is a wanted choice as well.
        case 2: s.insert(at, 1, "{}[]\",:\\0-e."[below(13)]); break;
        case 3: s.resize(at); break;
        default: s.insert(at, std::string(1 + below(300), s[at])); break;
      }
    }
    return s;
  }

  std::string random_bytes() {
    std::string s(below(300), '\0');
    for (char& c : s) c = static_cast<char>(below(256));
    return s;
  }

  std::string random_text(std::size_t max) {
    // Signs with a meaning in SQL, in LIKE patterns, in query strings or in numbers, besides plain
    // and Bengali text. The 16 in the loop below has to match the number of pieces.
    static const char* pieces[] = {"a", "1", "-", "%", "_", "'", "\"", "\\", " ", "ক", "০", "0x", "&", "=", "?", "\n"};
    std::string s;
    std::size_t n = below(max);
    for (std::size_t i = 0; i < n; ++i) s += pieces[below(16)];
    return s;
  }

 private:
  std::mt19937 rng_;
};

// Success needs an object under "data", failure a non-empty text under "error". A body that could
// not be parsed arrives as a discarded value, which is no object, and so fails here as well.
bool is_envelope(const Json& j) {
  if (!j.is_object() || !j.contains("ok") || !j["ok"].is_boolean()) return false;
  if (j["ok"].get<bool>()) return j.contains("data") && j["data"].is_object();
  return j.contains("error") && j["error"].is_string() && !j["error"].get<std::string>().empty();
}

}  // namespace

class FuzzTest : public ServerTest {
 protected:
  void adjust(ServerOptions& o) override {
    // Short limits, so that a request which announces more than it sends is given up quickly. The
    // 1500 that the second test waits for a reply lies well above all of them.
    o.idle_ms = 300;
    o.headers_ms = 300;
    o.request_ms = 400;
  }
};

TEST_F(FuzzTest, MutatedBodiesAlwaysGetTheEnvelope) {
  const unsigned seed = env_number("KAVELO_FUZZ_SEED", 20261215);
  const unsigned cases = env_number("KAVELO_FUZZ_CASES", 3000);
  Mutator m(seed);
  const std::string owner_token = owner();
  const std::string staff_token = staff();
  const std::int64_t pen = product_id("Ballpoint Pen");
  const std::int64_t firni = product_id("Firni");
  const std::int64_t small = variant_id("ছোট");
  const std::int64_t karim = customer_id("01811000001");
  {
    // Enough stock that sales keep going through.
    auto c = conn();
    // Without this, accepted sales would use up the stock and the later ones would all be refused
    // before reaching the booking code.
    c->exec("UPDATE products SET stock = 1e9; UPDATE variants SET stock = 1e9");
  }

  // Valid as it stands, with a plain product, a variant and a typed line, so that a small mutation
  // can still get as far as a booked sale.
  Json sale = sale_payload(Json::array({Json{{"product_id", pen}, {"qty", 2}, {"price", 10}, {"warranty_months", 0}},
                                        Json{{"product_id", firni}, {"variant_id", small}, {"qty", 1}, {"price", 60}},
                                        Json{{"manual", true}, {"name", "ব্যাগ"}, {"price", 5}, {"qty", 1}}}));
  sale["customer_id"] = karim;
  sale["points_used"] = 3;
  sale["paid"] = 50;
  sale["tendered"] = 100;
  Json ticket{{"order_type", "dine_in"},
              {"table_no", "T2"},
              {"cart",
               {{"items", Json::array({Json{{"product_id", pen}, {"name", "বলপেন"}, {"qty", 1}, {"price", 10}},
                                       Json{{"manual", true}, {"name", "চা"}, {"price", 10}, {"qty", 2}, {"key", "m1"}}})}}}};
  struct Seed {
    const char* endpoint;
    Json body;
    bool owner;
  };
  const std::vector<Seed> seeds = {
      {"sale_create.php", sale, false},
      {"ticket_save.php", ticket, false},
      {"ticket_delete.php", Json{{"id", 1}}, false},
      {"kitchen_done.php", Json{{"ticket_id", 1}, {"done", 1}}, false},
      {"alerts.php", Json{{"id", 1}}, false},
      {"alerts.php", Json{{"all", 1}}, false},
      {"qr_order_place.php", Json{{"table_no", "T3"}, {"items", Json::array({Json{{"product_id", pen}, {"qty", 2}}})}},
       true},
      {"login.php", Json{{"identifier", "01711000000"}, {"pin", "0000"}, {"device_name", "x"}}, false},
  };
  // The last name is no endpoint, so the answer to an unknown path is tested too. The numbers 9
  // and 8 in the draws below are the lengths of these two lists.
  const char* gets[] = {"products.php", "customers.php", "sales.php", "sale.php", "tickets.php",
                        "kitchen_tickets.php", "alerts.php", "bootstrap.php", "nothing.php"};
  const char* params[] = {"page", "q", "category", "from", "to", "id", "customer_id", "include_archived"};
  // 500 is left out on purpose: a server error on any input is what this test looks for.
  const std::set<int> allowed = {200, 400, 401, 403, 404, 405, 409, 413, 429, 503};

  int served = 0;
  for (unsigned i = 0; i < cases; ++i) {
    std::string what;
    // Sets what before sending, so that a request that gets no reply can still be named in the
    // failure.
    auto call = [&]() -> httplib::Result {
    if (m.chance(20)) {
      httplib::Params q;
      // Up to three parameters; Params is a multimap, so the same name may be sent twice.
      for (std::size_t k = m.below(4); k > 0; --k) q.emplace(params[m.below(8)], m.random_text(40));
      std::string ep = gets[m.below(9)];
      what = "GET " + ep;
      return client_->Get("/api/" + ep, q, httplib::Headers{{"Authorization", "Bearer " + owner_token}});
    } else {
      const Seed& s = seeds[m.below(seeds.size())];
      std::string body;
      switch (m.below(4)) {
        case 0: {
          // Works on a copy, so that each case starts from the intact seed and damage does not
          // pile up.
          Json j = s.body;
          for (std::size_t k = 1 + m.below(3); k > 0; --k) m.mutate_json(j);
          body = j.dump();
          break;
        }
        case 1: body = m.mutate_bytes(s.body.dump()); break;
        case 2: body = m.random_bytes(); break;
        default: {
          Json j = s.body;
          m.mutate_json(j);
          // Bytes are damaged only after dump(), which would throw on the invalid UTF-8 this can
          // produce.
          body = m.mutate_bytes(j.dump());
          break;
        }
      }
      what = std::string("POST ") + s.endpoint + " " + body.substr(0, 160);
      return client_->Post(std::string("/api/") + s.endpoint,
                           httplib::Headers{{"Authorization", "Bearer " + (s.owner ? owner_token : staff_token)}},
                           body, "application/json");
    }
    };
    httplib::Result r = call();
    ASSERT_TRUE(r) << "case " << i << " (seed " << seed << "): no reply to " << what;
    EXPECT_TRUE(allowed.count(r->status)) << "case " << i << " (seed " << seed << "): status " << r->status
                                          << " for " << what << "\n" << r->body;
    // Parses without exceptions, so a broken body becomes a discarded value that is_envelope turns
    // down.
    Json env = Json::parse(r->body, nullptr, false);
    ASSERT_TRUE(is_envelope(env)) << "case " << i << " (seed " << seed << "): " << what << "\n" << r->body;
    if (r->status == 200) ++served;
  }
  // With 3000 cases more than 150 must succeed. If nearly all were refused at the first check, the
  // code behind it would not be tested at all.
  EXPECT_GT(served, static_cast<int>(cases) / 20) << "the mutations should not all be refused";

  // Still whole and consistent.
  EXPECT_EQ(get("bootstrap.php", {}, owner_token).status, 200);
  auto c = conn();
  if (!testing_on_postgres()) {
    Stmt st(*c, "PRAGMA integrity_check");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "ok");
  }
  // However the amounts were mangled, no accepted request may leave negative points or a figure
  // beyond these bounds; the sales are checked likewise below.
  EXPECT_EQ(c->scalar_int("SELECT COUNT(*) FROM customers WHERE points_balance < 0 OR points_balance > 1e13 "
                          "OR abs(balance) > 1e13"),
            0);
  EXPECT_EQ(c->scalar_int("SELECT COUNT(*) FROM sales WHERE total < 0 OR total > 1e12 OR due < 0 OR paid < 0"), 0);
}

TEST_F(FuzzTest, MangledHttpGetsAnEnvelopeOrAClosedConnection) {
  // One more than the seed of the first test, so the two do not go through the same draws.
  const unsigned seed = env_number("KAVELO_FUZZ_SEED", 20261215) + 1;
  // 3000 gives 500 requests. They go out in whole batches, so a count that is no multiple of 100
  // is rounded up: 1000 / 6 = 166 sends 200.
  const unsigned cases = env_number("KAVELO_FUZZ_CASES", 3000) / 6;
  Mutator m(seed);
  const char* methods[] = {"GET", "POST", "PUT", "HEAD", "OPTIONS", "DELETE", "BREW", "", "G\x01T"};
  const char* paths[] = {"/api/login.php", "/api/products.php", "/api/sale_create.php", "/", "*", "/api/../x",
                         "/api/%00", "/api/login%2ephp?x=%zz", "http://x/api/tickets.php"};
  const char* headers[] = {"Content-Length: 5", "Content-Length: -1", "Content-Length: 99999999999999999999",
                           "Content-Length: 3", "Transfer-Encoding: chunked", "Expect: 100-continue",
                           "Range: bytes=0-1,2-3", "Content-Encoding: br", "Connection: close",
                           "Authorization: Bearer 0000", "Host:", ": empty name", "X: \x01\x7f"};
  const char* bodies[] = {"", "{}", "{\"identifier\":\"x\",\"pin\":\"1\"}", "5\r\nhello\r\n0\r\n\r\n",
                          "zz\r\n", "[[[[", "\x00\x01\x02"};

  // A whole batch is sent before the first reply is read, so the server's time limits for
  // incomplete requests run side by side and not one after another.
  constexpr std::size_t BATCH = 100;
  for (unsigned done = 0; done < cases; done += BATCH) {
    std::vector<std::unique_ptr<RawSocket>> socks;
    std::vector<std::string> sent;
    for (std::size_t b = 0; b < BATCH; ++b) {
      std::string req;
      if (m.chance(10)) {
        req = m.random_bytes();
      } else {
        req = std::string(methods[m.below(9)]) + " " + paths[m.below(9)] + (m.chance(90) ? " HTTP/1.1" : " HTTP/9") +
              "\r\n";
        // Up to three headers, drawn independently, so two contradicting Content-Length lines can
        // meet in one request.
        for (std::size_t k = m.below(4); k > 0; --k) req += std::string(headers[m.below(13)]) + "\r\n";
        req += "\r\n";
        req += bodies[m.below(7)];
        if (m.chance(25)) req = m.mutate_bytes(req);
      }
      socks.push_back(std::make_unique<RawSocket>(server_->port()));
      socks.back()->send(req);
      // Kept in step with socks: index b below has to find the bytes sent on that same socket,
      // after any damage.
      sent.push_back(req);
    }
    for (std::size_t b = 0; b < socks.size(); ++b) {
      std::string reply = socks[b]->reply(1500);
      if (reply.empty()) continue;  // closed, or nothing to answer yet
      int status = reply_status(reply);
      // An interim answer to "Expect: 100-continue", which carries no body and so no envelope.
      if (status == 100) continue;
      std::string shown = sent[b].substr(0, 200);
      ASSERT_GT(status, 0) << "seed " << seed << ": not HTTP for " << shown << "\n" << reply.substr(0, 200);
      EXPECT_NE(status, 500) << "seed " << seed << ": " << shown;
      // A reply to HEAD has no body by the rules of HTTP. The test looks at the bytes really sent,
      // since damage may have changed the method.
      bool head = sent[b].rfind("HEAD ", 0) == 0;
      if (!head) EXPECT_TRUE(is_envelope(reply_body(reply))) << "seed " << seed << ": " << shown << "\n" << reply;
    }
  }
  // A normal request must still work after all the broken connections.
  EXPECT_EQ(get("bootstrap.php", {}, owner()).status, 200);
}
