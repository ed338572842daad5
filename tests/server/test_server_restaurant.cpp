// The restaurant floor: table states, moving and merging tickets, the
// kitchen flag after more dishes, and table bookings.
#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

namespace {

// Makes a hand-typed cart line. The price is for one unit, so qty 2 at 20 adds 40 to a bill. The
// key must be unique within a ticket but may recur on another, which the merge test relies on.
Json manual(const char* name, double qty, double price, const char* key) {
  return Json{{"manual", true}, {"name", name}, {"qty", qty}, {"price", price}, {"key", key}};
}

// Has no id, so posting it to ticket_save.php opens a new ticket. A test that wants to save over
// an open ticket adds the id itself.
Json ticket_body(const Json& items, const char* table) {
  return Json{{"order_type", "dine_in"}, {"table_no", table}, {"cart", {{"items", items}}}};
}

class RestaurantTest : public ServerTest {
 protected:
  // EXPECT records a failure without stopping the test. After a refused save the caller goes on
  // with a null Json, and reading a number from that throws.
  Json open_ticket(const char* table, const Json& items) {
    Reply r = post("ticket_save.php", ticket_body(items, table), owner());
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.ok() ? r.data() : Json();
  }
  // Asks the server again on each call, so a row shows the state after the latest post. An unknown
  // table gives a null Json, whose members equal no expected value.
  Json floor_row(const std::string& table) {
    Reply r = get("floor.php", {}, owner());
    EXPECT_EQ(r.status, 200) << r.raw;
    for (const auto& row : r.data()["tables"])
      if (row["table_no"] == table) return row;
    return Json();
  }
  // Reads the row itself, because a merged ticket is no longer in the list of tickets.php. An id
  // without a row gives an empty string, which matches no status.
  std::string ticket_status(std::int64_t id) {
    auto c = conn();
    Stmt st(*c, "SELECT status FROM tickets WHERE id = ?");
    st.with(id);
    return st.step() ? st.text(0) : std::string();
  }
  // The smallest body that books a table: time, mobile and note are left out, and tests add them
  // where they matter. To change a booking, tests post its id and a status instead.
  Json reservation(const char* table, const char* name, const char* date) {
    return Json{{"table_no", table}, {"customer_name", name}, {"guests", 4}, {"reserve_date", date}};
  }
};

}  // namespace

TEST_F(RestaurantTest, FloorShowsEveryTableWithItsState) {
  Json t = open_ticket("T2", Json::array({manual("চা", 2, 20, "k1"), manual("সিঙ্গারা", 3, 10, "k2")}));
  // The temporary string behind c_str() lives until the end of the whole statement, and the Json
  // has copied it by then.
  Reply res = post("reservation_save.php", reservation("T5", "রহমান", local_date(now_ts()).c_str()), owner());
  ASSERT_EQ(res.status, 200) << res.raw;
  // The same day's booking, but with a time. 23:59 is the last minute of a day, so the booking
  // still lies ahead at nearly any hour the test runs.
  Json timed = reservation("T6", "করিম", local_date(now_ts()).c_str());
  timed["reserve_time"] = "23:59";
  ASSERT_EQ(post("reservation_save.php", timed, owner()).status, 200);

  Reply r = get("floor.php", {}, staff());
  ASSERT_EQ(r.status, 200) << r.raw;
  const Json& rows = r.data()["tables"];
  // The checks below pick rows by position (T2 is rows[1], T5 rows[4], T6 rows[5]), so a wrong
  // size must stop the test here.
  ASSERT_EQ(rows.size(), 8u) << "one row per configured table, in order";
  EXPECT_EQ(rows[0]["table_no"], "T1");
  EXPECT_EQ(rows[0]["status"], "free");
  const Json& busy = rows[1];
  EXPECT_EQ(busy["status"], "busy");
  EXPECT_EQ(busy["ticket_id"], t["id"]);
  EXPECT_EQ(busy["token_no"], t["token_no"]);
  // 2 x 20 + 3 x 10 = 70. The items_count below is 2 because it counts lines, not the five pieces.
  EXPECT_DOUBLE_EQ(busy["total"].get<double>(), 70);
  EXPECT_EQ(busy["waiter_name"], "রহিম উদ্দিন");
  EXPECT_EQ(busy["elapsed_min"], 0);
  EXPECT_EQ(busy["items_count"], 2);
  EXPECT_EQ(rows[4]["status"], "reserved");
  // A booking without a time still reserves the table; there is just no hour to show.
  EXPECT_TRUE(rows[4]["next_reservation_time"].is_null());
  EXPECT_EQ(rows[5]["status"], "reserved");
  EXPECT_EQ(rows[5]["next_reservation_time"], "23:59");

  // A cancelled booking frees the table again.
  Reply c = post("reservation_save.php", {{"id", res.data()["id"]}, {"status", "cancelled"}}, owner());
  ASSERT_EQ(c.status, 200) << c.raw;
  EXPECT_EQ(floor_row("T5")["status"], "free");
}

TEST_F(RestaurantTest, MoveChecksTheTarget) {
  Json a = open_ticket("T1", Json::array({manual("চা", 1, 20, "k1")}));
  Json b = open_ticket("T3", Json::array({manual("কফি", 1, 50, "k1")}));
  const std::int64_t id = a["id"].get<std::int64_t>();
  struct Case {
    Json body;
    int status;
  } refused[] = {
      {{{"ticket_id", id}, {"table_no", "T3"}}, 409},       // busy with another ticket
      {{{"ticket_id", id}, {"table_no", "T99"}}, 400},      // not a table of the shop
      {{{"ticket_id", id}, {"table_no", "  "}}, 400},       // no table
      {{{"ticket_id", 999999}, {"table_no", "T4"}}, 404},   // no such ticket
  };
  for (const auto& c : refused) {
    Reply r = post("ticket_move.php", c.body, staff());
    EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.raw;
    EXPECT_FALSE(r.error().empty());
  }
  // Checked after all the refusals, so a move that was refused but partly carried out would show
  // here.
  EXPECT_EQ(floor_row("T1")["ticket_id"], id) << "a refused move changes nothing";

  // Spaces around a table number are trimmed, which is also why the blank one above counts as no
  // table.
  Reply ok = post("ticket_move.php", {{"ticket_id", id}, {"table_no", " T4 "}}, staff());
  ASSERT_EQ(ok.status, 200) << ok.raw;
  EXPECT_EQ(ok.data()["table_no"], "T4");
  EXPECT_EQ(floor_row("T1")["status"], "free");
  EXPECT_EQ(floor_row("T4")["ticket_id"], id);
  EXPECT_EQ(floor_row("T3")["ticket_id"], b["id"]);

  // A billed ticket cannot be moved.
  ASSERT_EQ(post("ticket_delete.php", {{"id", id}}, owner()).status, 200);
  // The ticket was closed by ticket_delete.php. It is still known, hence 409 and not the 404 of an
  // unknown id, and T5 is free, so the refusal cannot come from the target table.
  EXPECT_EQ(post("ticket_move.php", {{"ticket_id", id}, {"table_no", "T5"}}, staff()).status, 409);
}

TEST_F(RestaurantTest, MergeMovesTheLinesAndClosesTheSource) {
  const std::int64_t kacchi = product_id("Kacchi Biryani");
  // Both tickets hold a line with key m1 and a line of the same product, the two cases where
  // merging could lose or join lines.
  Json into = open_ticket("T1", Json::array({manual("চা", 2, 20, "m1"),
                                             Json{{"product_id", kacchi}, {"qty", 1}, {"price", 320}}}));
  Json source = open_ticket("T2", Json::array({manual("লাচ্ছি", 1, 80, "m1"), manual("পানি", 1, 20, "m2"),
                                               Json{{"product_id", kacchi}, {"qty", 2}, {"price", 320}}}));
  const std::int64_t into_id = into["id"], source_id = source["id"];
  // The kitchen had finished the target; the source's dishes are new to it.
  ASSERT_EQ(post("kitchen_done.php", {{"ticket_id", into_id}, {"done", 1}}, staff()).status, 200);

  Reply r = post("ticket_merge.php", {{"ticket_id", source_id}, {"into_id", into_id}}, staff());
  ASSERT_EQ(r.status, 200) << r.raw;
  const Json& t = r.data()["ticket"];
  EXPECT_EQ(t["id"], into_id);
  // 2 + 3 lines: the product on both tickets stays as two lines rather than one with qty 3.
  ASSERT_EQ(t["cart"]["items"].size(), 5u);
  EXPECT_EQ(t["item_count"], 5);
  EXPECT_DOUBLE_EQ(t["total"].get<double>(), 40 + 320 + 80 + 20 + 640);
  EXPECT_EQ(t["kitchen_done"], 0) << "the source's dishes go back to the kitchen";
  // The source's hand-typed m1 would collide with the target's: it is renamed,
  // and the reply says how, so the kitchen-copy record can follow.
  EXPECT_EQ(t["cart"]["items"][2]["name"], "লাচ্ছি");
  // m1 is taken by the target and m2 by the source's own next line, so m3 is the first free
  // number.
  EXPECT_EQ(t["cart"]["items"][2]["key"], "m3");
  EXPECT_EQ(t["cart"]["items"][3]["key"], "m2");
  // Lists renamed keys only; m2 kept its key and is absent.
  EXPECT_EQ(r.data()["key_map"], (Json{{"m1", "m3"}}));
  EXPECT_EQ(ticket_status(source_id), "merged");
  EXPECT_EQ(floor_row("T2")["status"], "free");
  for (const auto& tk : get("tickets.php", {}, owner()).data()["tickets"]) EXPECT_NE(tk["id"], source_id);

  // Merging again, into itself, or from an unknown ticket is refused and
  // changes nothing.
  struct Case {
    std::int64_t from, to;
    int status;
  } refused[] = {{source_id, into_id, 409}, {into_id, into_id, 400}, {999999, into_id, 404}, {into_id, 999999, 404}};
  // A source already merged gives 409, a ticket into itself 400, and an unknown id on either side
  // 404.
  for (const auto& c : refused)
    EXPECT_EQ(post("ticket_merge.php", {{"ticket_id", c.from}, {"into_id", c.to}}, staff()).status, c.status)
        << c.from << " -> " << c.to;
  EXPECT_EQ(floor_row("T1")["items_count"], 5);
}

TEST_F(RestaurantTest, MoreDishesSendAFinishedTicketBackToTheKitchen) {
  Json t = open_ticket("T1", Json::array({manual("চা", 2, 20, "m1"), manual("কফি", 1, 50, "m2")}));
  const std::int64_t id = t["id"];
  // Marks the ticket done before saving, so a 0 afterwards can only come from that save. Each save
  // replaces the whole list and is what the next call is compared with, so the order of the calls
  // below matters.
  auto done_after_save = [&](const Json& items) {
    EXPECT_EQ(post("kitchen_done.php", {{"ticket_id", id}, {"done", 1}}, staff()).status, 200);
    Json body = ticket_body(items, "T1");
    body["id"] = id;
    Reply r = post("ticket_save.php", body, staff());
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.data()["kitchen_done"].get<int>();
  };
  EXPECT_EQ(done_after_save(Json::array({manual("চা", 2, 20, "m1"), manual("কফি", 1, 50, "m2")})), 1)
      << "saved unchanged";
  // Tea falls from 2 to 1 and the coffee goes; neither gives the kitchen work.
  EXPECT_EQ(done_after_save(Json::array({manual("চা", 1, 20, "m1")})), 1) << "less of it";
  // Compared with the 1 just saved, not with the 2 of the opening order.
  EXPECT_EQ(done_after_save(Json::array({manual("চা", 3, 20, "m1")})), 0) << "more tea";
  // Tea stays at 3, so the new line alone must clear the flag.
  EXPECT_EQ(done_after_save(Json::array({manual("চা", 3, 20, "m1"), manual("দই", 1, 40, "m4")})), 0)
      << "a new dish";
}

TEST_F(RestaurantTest, ReservationCreateValidatesAndDeduplicates) {
  struct Case {
    const char* member;
    Json value;
  } bad[] = {
      {"table_no", ""},          {"table_no", "T99"},       {"customer_name", "  "},  {"reserve_date", "2026-13-01"},
      {"reserve_date", "kal"},   {"reserve_time", "24:00"}, {"reserve_time", "7.05"}, {"reserve_time", "19:5"},
      {"reserve_time", "7:05:"}, {"guests", 0},             {"guests", 501},
  };
  // Spoils one member of an otherwise valid body at a time, so the 400 is due to that member.
  for (const auto& c : bad) {
    Json body = reservation("T3", "নাসির", "2026-12-24");
    body[c.member] = c.value;
    Reply r = post("reservation_save.php", body, owner());
    EXPECT_EQ(r.status, 400) << c.member << "=" << c.value.dump() << " " << r.raw;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM reservations"), 0);

  Json body = reservation("T3", " নাসির ", "2026-12-24");
  // A one-digit hour is accepted and padded to 07:05 in the reply, while one-digit minutes, as in
  // 19:5 above, are refused.
  body["reserve_time"] = "7:05";
  body["mobile"] = "01700000000";
  body["request_id"] = "res-1";
  Reply a = post("reservation_save.php", body, owner());
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.data()["status"], "booked");
  EXPECT_EQ(a.data()["reserve_time"], "07:05");
  EXPECT_EQ(a.data()["customer_name"], "নাসির");
  EXPECT_TRUE(a.data()["note"].is_null()) << "an absent note stores no value";
  // The same request again books nothing new; another payload under its id is refused.
  Reply again = post("reservation_save.php", body, owner());
  ASSERT_EQ(again.status, 200) << again.raw;
  EXPECT_EQ(again.data()["id"], a.data()["id"]);
  // Guests go from 4 to 6 under the same request_id, so this is no repeat of the first request.
  body["guests"] = 6;
  EXPECT_EQ(post("reservation_save.php", body, owner()).status, 409);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reservations"), 1);

  Reply day = get("reservations.php", {{"date", "2026-12-24"}}, owner());
  ASSERT_EQ(day.status, 200) << day.raw;
  ASSERT_EQ(day.data()["items"].size(), 1u);
  EXPECT_EQ(day.data()["items"][0]["mobile"], "01700000000");
  EXPECT_EQ(get("reservations.php", {{"date", "2026-12-25"}}, owner()).data()["items"].size(), 0u);
  EXPECT_EQ(get("reservations.php", {{"date", "24/12/2026"}}, owner()).status, 400);
}

TEST_F(RestaurantTest, ReservationStatusMovesAnyWayAndIsGated) {
  Reply a = post("reservation_save.php", reservation("T1", "রুমা", "2026-12-24"), owner());
  ASSERT_EQ(a.status, 200) << a.raw;
  const Json id = a.data()["id"];
  // Goes back to booked from cancelled, so neither done nor cancelled is final.
  for (const char* s : {"done", "cancelled", "booked", "cancelled"}) {
    Reply r = post("reservation_save.php", {{"id", id}, {"status", s}}, owner());
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.data()["status"], s);
  }
  EXPECT_EQ(post("reservation_save.php", {{"id", id}, {"status", "gone"}}, owner()).status, 400);
  EXPECT_EQ(post("reservation_save.php", {{"id", 999999}, {"status", "done"}}, owner()).status, 404);

  // The demo staff member has "sales" and "kitchen": the floor yes, bookings no.
  EXPECT_EQ(get("reservations.php", {{"date", "2026-12-24"}}, staff()).status, 403);
  // The id and status are valid, so only the missing right can refuse this.
  EXPECT_EQ(post("reservation_save.php", {{"id", id}, {"status", "done"}}, staff()).status, 403);
  EXPECT_EQ(get("floor.php", {}, staff()).status, 200);

  // Without restaurant mode there is nothing to book: 409, as the page expects.
  {
    auto c = conn();
    // Comes last because it switches the mode off for the requests that follow. They are sent as
    // the owner, who has the right to bookings, so the answer is 409 and not 403.
    c->exec("UPDATE shops SET restaurant_enabled = 0");
  }
  EXPECT_EQ(get("reservations.php", {{"date", "2026-12-24"}}, owner()).status, 409);
  EXPECT_EQ(get("floor.php", {}, owner()).status, 409);
}
