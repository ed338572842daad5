// Open tickets, the kitchen display and QR-order alerts.
#include <regex>

#include "server_fixture.h"
#include "api/shop.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

using TicketsTest = ServerTest;

namespace {

// Builds the body for ticket_save.php with the lines nested in a cart object. It sets no id, so
// posting it creates a ticket; a caller that wants to update one adds the id itself.
Json ticket_body(const Json& items, const char* table = "T1", const char* type = "dine_in") {
  return Json{{"order_type", type}, {"table_no", table}, {"cart", {{"items", items}}}};
}

}  // namespace

// Creates two tickets, then saves the first again under its id, and checks that the list agrees
// with the replies to the saves.
TEST_F(TicketsTest, SaveCreatesThenUpdates) {
  const std::int64_t kacchi = product_id("Kacchi Biryani");
  const std::int64_t firni = product_id("Firni");
  const std::int64_t small = variant_id("ছোট");
  const Json items = Json::array({
      Json{{"product_id", kacchi}, {"name", "কাচ্চি বিরিয়ানি"}, {"qty", 2}, {"price", 320}, {"warranty_months", 0}},
      Json{{"product_id", firni}, {"name", "ফিরনি"}, {"qty", 1}, {"price", 60}, {"warranty_months", 0},
           {"variant_id", small}, {"variant_name", "ছোট"}},
      Json{{"manual", true}, {"name", "বাড়তি সালাদ"}, {"price", 30}, {"qty", 1}, {"key", "m1"}},
  });
  Reply a = post("ticket_save.php", ticket_body(items), staff());
  ASSERT_EQ(a.status, 200) << a.raw;
  const Json& t = a.data();
  EXPECT_GT(t["id"].get<std::int64_t>(), 0);
  EXPECT_GT(t["token_no"].get<std::int64_t>(), 0);
  EXPECT_EQ(t["source"], "pos");
  EXPECT_EQ(t["waiter_name"], "করিম মিয়া");
  EXPECT_EQ(t["table_no"], "T1");
  EXPECT_EQ(t["order_type"], "dine_in");
  // Counts lines, not units: the quantities 2, 1 and 1 would add up to 4.
  EXPECT_EQ(t["item_count"], 3);
  EXPECT_DOUBLE_EQ(t["total"].get<double>(), 640 + 60 + 30);
  EXPECT_TRUE(std::regex_match(t["updated_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  // Items come back with the members sent.
  const Json& back = t["cart"]["items"];
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[1]["variant_id"], small);
  EXPECT_EQ(back[1]["variant_name"], "ছোট");
  // The key sent with a typed line is kept; one without a key is given its own, see
  // DeleteRemovesTheOpenTicket.
  EXPECT_EQ(back[2]["key"], "m1");
  EXPECT_EQ(back[2]["manual"], true);

  // A second ticket takes the next token of the day.
  Reply b = post("ticket_save.php", ticket_body(Json::array({items[0]}), "T4", "takeaway"), owner());
  ASSERT_EQ(b.status, 200) << b.raw;
  // Tokens run on across users and order types: this ticket is the owner's and a takeaway, the one
  // before was a waiter's at a table.
  EXPECT_EQ(b.data()["token_no"], t["token_no"].get<std::int64_t>() + 1);
  EXPECT_EQ(b.data()["waiter_name"], "রহিম উদ্দিন");

  // Saving with the id replaces cart, table and type; the token stays.
  Json update = ticket_body(Json::array({items[2]}), "T5", "takeaway");
  // The id is what turns a save into an update; without it a third ticket would be made.
  update["id"] = t["id"];
  Reply u = post("ticket_save.php", update, staff());
  ASSERT_EQ(u.status, 200) << u.raw;
  EXPECT_EQ(u.data()["id"], t["id"]);
  EXPECT_EQ(u.data()["token_no"], t["token_no"]);
  EXPECT_EQ(u.data()["table_no"], "T5");
  // The new cart takes the place of the old one. Merging them would leave more than one line and a
  // total above 30.
  EXPECT_EQ(u.data()["item_count"], 1);
  EXPECT_DOUBLE_EQ(u.data()["total"].get<double>(), 30);
  // The time is only kept to the second, so both saves may carry the same one, hence GE. Comparing
  // as text works because the format has a fixed width and starts with the year.
  EXPECT_GE(u.data()["updated_at"].get<std::string>(), t["updated_at"].get<std::string>());

  Reply list = get("tickets.php", {}, staff());
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.data()["tickets"].size(), 2u);
  // Compares the whole ticket, so tickets.php must list the same members with the same values as
  // the reply to the save.
  EXPECT_EQ(list.data()["tickets"][0], u.data());
  EXPECT_EQ(list.data()["tickets"][1]["id"], b.data()["id"]);
}

TEST_F(TicketsTest, SaveRefusals) {
  const Json line = Json{{"product_id", product_id("Coffee")}, {"name", "কফি"}, {"qty", 1}, {"price", 60}};
  struct Case {
    const char* what;
    Json body;
    int status;
  };
  // A valid cart with an id that doesn't exist: the server must answer 404 and not create a ticket
  // under that id.
  Json unknown_id = ticket_body(Json::array({line}));
  unknown_id["id"] = 999999;
  Json zero = line;
  zero["qty"] = 0;
  std::vector<Case> cases = {
      {"empty cart", ticket_body(Json::array()), 400},
      {"no cart", Json{{"order_type", "takeaway"}}, 400},
      {"zero quantity", ticket_body(Json::array({zero})), 400},
      {"unknown product", ticket_body(Json::array({Json{{"product_id", 999999}, {"qty", 1}, {"price", 1}}})), 404},
      {"typed line without name", ticket_body(Json::array({Json{{"manual", true}, {"qty", 1}, {"price", 1}}})), 400},
      {"unknown ticket id", unknown_id, 404},
  };
  for (auto& c : cases) EXPECT_EQ(post("ticket_save.php", c.body, staff()).status, c.status) << c.what;
  // An absolute count, so the test relies on the fixture starting without tickets. It has to stand
  // before any save that succeeds.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tickets"), 0);
  {
    // Switched off only after the other cases, which need restaurant mode to get as far as their
    // own refusal.
    auto c = conn();
    c->exec("UPDATE shops SET restaurant_enabled = 0");
  }
  // The line used here is valid, so the mode alone leads to the 409.
  EXPECT_EQ(post("ticket_save.php", ticket_body(Json::array({line})), staff()).status, 409);
}

TEST_F(TicketsTest, DeleteRemovesTheOpenTicket) {
  Reply a = post("ticket_save.php",
                 ticket_body(Json::array({Json{{"manual", true}, {"name", "চা"}, {"price", 10}, {"qty", 2}}})), staff());
  ASSERT_EQ(a.status, 200);
  const std::int64_t id = a.data()["id"];
  EXPECT_EQ(a.data()["cart"]["items"][0]["key"], "m1") << "a typed line without key gets one";
  EXPECT_EQ(post("ticket_delete.php", Json{{"id", id}}, staff()).status, 200);
  EXPECT_TRUE(get("tickets.php", {}, staff()).data()["tickets"].empty());
  // A deleted ticket answers 409 and one that never existed 404, so the server must still be able
  // to tell the two apart after the delete.
  EXPECT_EQ(post("ticket_delete.php", Json{{"id", id}}, staff()).status, 409);
  EXPECT_EQ(post("ticket_delete.php", Json{{"id", 424242}}, staff()).status, 404);
}

TEST_F(TicketsTest, KitchenDisplayAndDone) {
  const std::int64_t firni = product_id("Firni");
  const std::int64_t big = variant_id("বড়");
  Reply a = post("ticket_save.php",
                 ticket_body(Json::array({Json{{"product_id", firni}, {"name", "ফিরনি"}, {"qty", 3}, {"price", 100},
                                               {"variant_id", big}, {"variant_name", "বড়"}}}),
                             "T6"),
                 staff());
  ASSERT_EQ(a.status, 200);
  const std::int64_t id = a.data()["id"];
  // An open ticket of yesterday is not today's kitchen work.
  Reply old = post("ticket_save.php", ticket_body(Json::array({Json{{"manual", true}, {"name", "পুরনো"}, {"price", 1}, {"qty", 1}}})), staff());
  {
    auto c = conn();
    // Moves the ticket back by 86400 seconds, one day, so that it lands on yesterday at whatever
    // hour the test runs.
    Stmt st(*c, "UPDATE tickets SET created_ts = created_ts - 86400 WHERE id = ?");
    st.with(old.data()["id"].get<std::int64_t>()).run();
  }

  Reply k = get("kitchen_tickets.php", {}, staff());
  ASSERT_EQ(k.status, 200) << k.raw;
  ASSERT_EQ(k.data()["items"].size(), 1u);
  const Json& card = k.data()["items"][0];
  EXPECT_EQ(card["id"], id);
  EXPECT_EQ(card["token_no"], a.data()["token_no"]);
  EXPECT_EQ(card["table_no"], "T6");
  EXPECT_EQ(card["order_type"], "dine_in");
  EXPECT_EQ(card["waiter_name"], "করিম মিয়া");
  EXPECT_EQ(card["kitchen_done"], 0);
  EXPECT_GE(card["elapsed_min"].get<std::int64_t>(), 0);
  // The kitchen gets a name, with the variant joined to it, and a quantity. The comparison is
  // exact, so a price or an id in the line would fail it.
  EXPECT_EQ(card["items"], Json::array({Json{{"name", "ফিরনি — বড়"}, {"qty", 3}}}));
  // Only the kitchen display leaves out yesterday's ticket; the list of open tickets still has
  // both, since it remains to be billed.
  EXPECT_EQ(get("tickets.php", {}, staff()).data()["tickets"].size(), 2u);

  EXPECT_EQ(post("kitchen_done.php", Json{{"ticket_id", id}, {"done", 1}}, staff()).status, 200);
  EXPECT_EQ(get("kitchen_tickets.php", {}, staff()).data()["items"][0]["kitchen_done"], 1);
  // Done can be taken back: the ticket stays on the display in both states and only its mark
  // changes.
  EXPECT_EQ(post("kitchen_done.php", Json{{"ticket_id", id}, {"done", 0}}, staff()).status, 200);
  EXPECT_EQ(get("kitchen_tickets.php", {}, staff()).data()["items"][0]["kitchen_done"], 0);
  EXPECT_EQ(post("kitchen_done.php", Json{{"ticket_id", 777777}, {"done", 1}}, staff()).status, 404);
}

TEST_F(TicketsTest, QrOrderRaisesAnAlertUntilRead) {
  Reply q = post("qr_order_place.php", Json{{"table_no", "T3"}}, owner());
  ASSERT_EQ(q.status, 200) << q.raw;
  const std::int64_t tid = q.data()["id"];
  EXPECT_EQ(q.data()["source"], "qr");
  // The request is sent with the owner's login, yet the ticket names no waiter, because it counts
  // as a guest's order.
  EXPECT_EQ(q.data()["waiter_name"], "");
  EXPECT_EQ(q.data()["table_no"], "T3");
  // No items were sent, and still the ticket must come back with a cart that has some.
  EXPECT_FALSE(q.data()["cart"]["items"].empty());

  // The poller sees the same alert on every poll until someone reads it.
  for (int poll = 0; poll < 2; ++poll) {
    // Fetching the alerts doesn't mark them as read; that takes a POST, as below. Otherwise the
    // second round would find a different list.
    Reply al = get("alerts.php", {}, staff());
    ASSERT_EQ(al.status, 200);
    ASSERT_EQ(al.data()["items"].size(), 1u);
    const Json& alert = al.data()["items"][0];
    EXPECT_EQ(alert["ticket_id"], tid);
    EXPECT_EQ(alert["table_no"], "T3");
    EXPECT_FALSE(alert["message"].get<std::string>().empty());
    EXPECT_FALSE(alert["created_at"].get<std::string>().empty());
  }
  bool listed = false;
  const Reply open = get("tickets.php", {}, staff());
  for (const auto& t : open.data()["tickets"]) listed |= t["id"] == tid;
  EXPECT_TRUE(listed);

  // Read state is per user. A read alert of an order the kitchen has not
  // marked done stays listed (flagged), so its kitchen copy is still retried.
  const std::int64_t alert_id = get("alerts.php", {}, staff()).data()["items"][0]["id"];
  EXPECT_EQ(post("alerts.php", Json{{"id", alert_id}}, staff()).status, 200);
  EXPECT_EQ(get("alerts.php", {}, staff()).data()["items"][0]["awaiting_kitchen"], true);
  // The waiter's reading leaves the owner's list untouched, so here the same alert is still unread
  // and carries no flag.
  EXPECT_FALSE(get("alerts.php", {}, owner()).data()["items"][0].contains("awaiting_kitchen"));
  EXPECT_EQ(post("alerts.php", Json{{"all", true}}, owner()).status, 200);
  EXPECT_EQ(get("alerts.php", {}, owner()).data()["items"][0]["awaiting_kitchen"], true);
  EXPECT_EQ(post("kitchen_done.php", Json{{"ticket_id", tid}, {"done", 1}}, staff()).status, 200);
  // One mark from the kitchen clears the alert for both users, as both have read it by now.
  EXPECT_TRUE(get("alerts.php", {}, staff()).data()["items"].empty());
  EXPECT_TRUE(get("alerts.php", {}, owner()).data()["items"].empty());

  // An empty body names neither an id nor "all" and is refused; it must not be taken to mean all
  // alerts.
  EXPECT_EQ(post("alerts.php", Json::object(), owner()).status, 400);
  EXPECT_EQ(post("alerts.php", Json{{"id", 55555}}, owner()).status, 404);

  // Guests order by table name and from the menu's prices.
  EXPECT_EQ(post("qr_order_place.php", Json{{"table_no", "T99"}}, owner()).status, 400);
  const std::int64_t coffee = product_id("Coffee");
  // The guest's request claims a price of 1. The server must put the menu's 60 in its place, which
  // makes 2 × 60 = 120.
  Reply chosen = post("qr_order_place.php",
                      Json{{"table_no", "T8"}, {"items", Json::array({Json{{"product_id", coffee}, {"qty", 2}, {"price", 1}}})}},
                      owner());
  ASSERT_EQ(chosen.status, 200) << chosen.raw;
  EXPECT_DOUBLE_EQ(chosen.data()["cart"]["items"][0]["price"].get<double>(), 60);
  EXPECT_DOUBLE_EQ(chosen.data()["total"].get<double>(), 120);
}

TEST_F(TicketsTest, TokensCountPerDay) {
  auto c = conn();
  const std::int64_t today = now_ts();
  // Start of today plus 36 hours is about noon tomorrow, far enough from midnight that a day an
  // hour longer or shorter wouldn't change the date.
  const std::int64_t tomorrow = local_day_start(today) + 36 * 3600;
  // The first token is taken as it comes, so the test doesn't depend on whether today's count has
  // already begun.
  const std::int64_t a = next_token(*c, 1, today);
  EXPECT_EQ(next_token(*c, 1, today), a + 1);
  EXPECT_EQ(next_token(*c, 1, tomorrow), 1);
  EXPECT_EQ(next_token(*c, 1, tomorrow), 2);
  // Going back to today goes on where today's count stopped. Each day keeps its own counter; a
  // single one, reset when the date changes, would start again here and hand out a token twice.
  EXPECT_EQ(next_token(*c, 1, today), a + 2);
}
