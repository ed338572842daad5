// Saves that make a new row (a ticket, a customer, a menu offer, a print
// bridge) carry the client's request id: the same save sent again after a
// lost reply, even several times at once, makes one row and every repeat is
// answered with it; the same id with another payload is refused.
#include <thread>
#include <vector>

#include "server_fixture.h"
#include "base/util.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

using SavesOnceTest = ServerTest;

namespace {

struct Sent {
  int status = 0;
  Json data;
};

// `n` copies of one request at once, each on its own connection.
std::vector<Sent> race(int port, const std::string& endpoint, const Json& body, const std::string& token, int n) {
  std::vector<Sent> out(static_cast<size_t>(n));
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", port);
      auto r = c.Post(("/api/" + endpoint).c_str(), httplib::Headers{{"Authorization", "Bearer " + token}},
                      body.dump(), "application/json");
      if (!r) return;
      out[static_cast<size_t>(i)].status = r->status;
      Json env = Json::parse(r->body, nullptr, false);
      if (env.is_object() && env.contains("data")) out[static_cast<size_t>(i)].data = env["data"];
    });
  for (auto& t : threads) t.join();
  return out;
}

}  // namespace

TEST_F(SavesOnceTest, EachNewRowIsMadeOnceUnderConcurrentRepeats) {
  const std::int64_t tea = product_id("Kacchi Biryani");
  struct Case {
    const char* endpoint;
    const char* table;
    bool owner;
    Json body;
    Json changed;  // the same id with another payload
  } cases[] = {
      {"ticket_save.php", "tickets", false,
       Json{{"order_type", "dine_in"}, {"table_no", "T9"},
            {"cart", {{"items", Json::array({Json{{"product_id", tea}, {"name", "কাচ্চি"}, {"qty", 1}, {"price", 320}}})}}}},
       Json{{"table_no", "T8"}}},
      {"customer_save.php", "customers", true, Json{{"name", "নতুন ক্রেতা"}, {"mobile", "01999000111"}},
       Json{{"mobile", "01999000222"}}},
      {"menu_offer_save.php", "menu_offers", true, Json{{"title", "ইফতার প্ল্যাটার"}, {"price_text", "৳৩৫০"}},
       Json{{"title", "চা"}}},
      {"bridge.php", "bridges", true, Json{{"name", "রান্নাঘর প্রিন্টার"}}, Json{{"name", "বার"}}},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.endpoint);
    const std::string token = k.owner ? owner() : staff();
    const std::string table = k.table;
    const std::int64_t before = count("SELECT COUNT(*) FROM " + table);
    Json body = k.body;
    body["request_id"] = "save-once-" + std::to_string(++n);

    const std::vector<Sent> sent = race(server_->port(), k.endpoint, body, token, 4);
    for (const Sent& s : sent) ASSERT_EQ(s.status, 200) << s.data;
    const Json first_id = sent[0].data["id"];
    ASSERT_TRUE(first_id.is_number_integer()) << sent[0].data;
    for (const Sent& s : sent) EXPECT_EQ(s.data["id"], first_id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + table), before + 1);

    Reply again = post(k.endpoint, body, token);
    ASSERT_EQ(again.status, 200) << again.raw;
    EXPECT_EQ(again.data()["id"], first_id);

    Json other = body;
    other.update(k.changed);
    EXPECT_EQ(post(k.endpoint, other, token).status, 409);
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + table), before + 1);
  }
}

// A repeated bridge create keeps the one bridge; the token in the last
// reply is the one that works (the first reply was lost, its token unseen).
TEST_F(SavesOnceTest, RepeatedBridgeCreateAnswersWithAWorkingToken) {
  const Json body{{"name", "রান্নাঘর"}, {"request_id", "bridge-1"}};
  Reply a = post("bridge.php", body, owner());
  Reply b = post("bridge.php", body, owner());
  ASSERT_TRUE(a.ok() && b.ok()) << a.raw << b.raw;
  EXPECT_EQ(a.data()["id"], b.data()["id"]);
  const std::string last = b.data()["token"];
  EXPECT_EQ(count("SELECT COUNT(*) FROM bridges WHERE token_hash = '" + sha256_hex(last) + "'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bridges WHERE token_hash = '" +
                  sha256_hex(a.data()["token"].get<std::string>()) + "'"),
            0);
  // Without an id every create is a new bridge, as before.
  ASSERT_TRUE(post("bridge.php", Json{{"name", "বার"}}, owner()).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM bridges WHERE revoked = 0"), 2);
}
