// Rules of the floor map and the table bookings.
#include "restaurant/logic_rest.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kavelo;

TEST(FloorRules, CardsFromTolerantRows) {
  // The tables may come under "tables" or, as below, as a bare array; any other reply gives no
  // cards.
  EXPECT_TRUE(floor_cards(Json{{"tables", Json::array()}}).empty());
  EXPECT_TRUE(floor_cards(Json("nonsense")).empty());
  const auto cards = floor_cards(Json::array({
      Json{{"table_no", "T1"}, {"status", "busy"}, {"ticket_id", "12"}, {"token_no", 4}, {"total", "250.5"},
           {"waiter_name", "Rahim"}, {"elapsed", 7.9}},
      7,  // not a row
      Json{{"table_no", "T2"}, {"status", "cleaning"}, {"ticket_id", "x"}, {"elapsed_min", nullptr}},
      Json{{"table_no", "T3"}, {"status", "reserved"}, {"next_reservation_time", "19:30"}, {"items_count", "?"}},
  }));
  // Four elements give three cards, because the bare 7 is skipped and does not fail the whole
  // reply.
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_TRUE(cards[0].is_busy);
  EXPECT_EQ(cards[0].ticket_id, 12);
  EXPECT_DOUBLE_EQ(cards[0].total, 250.5);
  EXPECT_EQ(cards[0].elapsed_min, 7) << "the older alias, truncated";
  EXPECT_FALSE(cards[0].items_count) << "absent: no item-count line";
  EXPECT_EQ(cards[1].status, "free") << "an unknown state is a free table";
  // An unreadable ticket id leaves the card without one, whereas the null elapsed time below
  // becomes 0.
  EXPECT_FALSE(cards[1].ticket_id);
  EXPECT_EQ(cards[1].elapsed_min, 0);
  EXPECT_EQ(cards[2].next_reservation_time, "19:30");
  EXPECT_EQ(cards[2].items_count, 0.0) << "present but unreadable counts 0";
  // T2 arrived as "cleaning" and is counted under free, so the three states add up to the total: 1
  // + 1 + 1 = 3.
  const FloorSummary s = floor_summary(cards);
  EXPECT_EQ(s.busy, 1);
  EXPECT_EQ(s.reserved, 1);
  EXPECT_EQ(s.free, 1);
  EXPECT_EQ(s.total, 3);
}

TEST(FloorRules, MoveAndMergeChoicesAndChecks) {
  const auto cards = floor_cards(Json::array({
      Json{{"table_no", "T1"}, {"status", "busy"}, {"ticket_id", 5}},
      Json{{"table_no", ""}, {"status", "free"}},
      Json{{"table_no", "T2"}, {"status", "busy"}, {"ticket_id", 6}},
      Json{{"table_no", "T3"}, {"status", "reserved"}},
      Json{{"table_no", "T4"}, {"status", "busy"}, {"ticket_id", 0}},
  }));
  // Only the table moved from and the row with a blank name drop out; busy and reserved tables
  // remain valid targets.
  EXPECT_EQ(move_targets(cards, "T1"), (std::vector<std::string>{"T2", "T3", "T4"}));
  EXPECT_TRUE(move_targets(floor_cards(Json::array({Json{{"table_no", "T1"}}})), "T1").empty());
  // A merge needs another open ticket: T1 holds ticket 5 itself, T3 has none and T4 has id 0,
  // which leaves T2.
  const auto into = merge_candidates(cards, Json(5));
  ASSERT_EQ(into.size(), 1u);
  EXPECT_EQ(into[0].table_no, "T2");

  // The ticket is checked before the table, so "x" with an empty table reports the ticket. An id
  // given as text and a table name with spaces around it both pass.
  struct MoveCase {
    Json id;
    const char* table;
    const char* key;
  } moves[] = {{5, "T2", ""}, {"5", " T2 ", ""}, {0, "T2", "rst_ticket_not_found"}, {"x", "", "rst_ticket_not_found"},
               {5, "  ", "rst_select_table"}};
  for (const auto& c : moves) EXPECT_EQ(validate_move(c.id, c.table), c.key) << c.id.dump() << c.table;
  // The body repeats the reading done by the check: "5" is sent as a number and the table name is
  // trimmed.
  EXPECT_EQ(build_move_payload(Json("5"), " T2 "), (Json{{"ticket_id", 5}, {"table_no", "T2"}}));

  EXPECT_EQ(validate_merge(5, 6), "");
  // The same ticket twice, a zero, a null and an unreadable id, on either side, all give the same
  // message key.
  for (const auto& [a, b] : std::vector<std::pair<Json, Json>>{{5, 5}, {0, 6}, {5, nullptr}, {"a", 6}})
    EXPECT_EQ(validate_merge(a, b), "rst_no_other_tickets") << a.dump() << b.dump();
  // The ticket that disappears is always ticket_id.
  EXPECT_EQ(build_merge_payload(5, 6), (Json{{"ticket_id", 5}, {"into_id", 6}}));
}

TEST(FloorRules, MergedPrintedLinesFollowRenamedKeys) {
  // When neither ticket was printed the result is empty, not a record with no lines.
  EXPECT_FALSE(merged_printed_lines(std::nullopt, std::nullopt, Json::object()));
  const PrintedLines into{{"p1v0", 2}, {"m:m1", 1}};
  const PrintedLines source{{"p1v0", 1.5}, {"m:m1", 2}, {"m:m2", 1}, {"n:Tea", 1}};
  // The rename applies to the source only. Its m:m1 moves to m:m3 with 2, while the target's own
  // m:m1 keeps 1; without the rename they would add up to 3 as if they were one line. Equal keys
  // are summed: 2 + 1.5 = 3.5 for p1v0.
  auto merged = merged_printed_lines(into, source, Json{{"m1", "m3"}});
  ASSERT_TRUE(merged);
  EXPECT_EQ(*merged, (PrintedLines{{"p1v0", 3.5}, {"m:m1", 1}, {"m:m3", 2}, {"m:m2", 1}, {"n:Tea", 1}}));
  // Only one side printed: that side's record stands for the whole.
  EXPECT_EQ(*merged_printed_lines(std::nullopt, source, Json()), source);
  EXPECT_EQ(*merged_printed_lines(into, std::nullopt, Json()), into);
}

// The hour may have one or two digits and is padded, but the minutes need exactly two. Seconds may
// follow and are dropped, yet they must still be valid, so 12:00:61 is rejected.
TEST(ReservationRules, TimeOfDay) {
  struct Case {
    const char* typed;
    std::optional<std::string> sent;
  } cases[] = {{"7:05", "07:05"},   {"19:30", "19:30"}, {"19:30:00", "19:30"}, {"১৯:৩০", "19:30"},
               {" 9:00 ", "09:00"}, {"0:00", "00:00"}, {"7:05:", std::nullopt}, {"7.05", std::nullopt},
               {"19:5", std::nullopt}, {"24:00", std::nullopt}, {"12:60", std::nullopt}, {"123:00", std::nullopt},
               {"12:00:61", std::nullopt}, {":30", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(clock_time(c.typed), c.sent) << c.typed;
}

TEST(ReservationRules, ValidationOrderAndBody) {
  // A valid form that the cases below each spoil in their own way; the empty mobile and note show
  // that both are optional.
  ReservationForm ok{.table_no = " T3 ", .customer_name = " Nasir ", .mobile = "", .note = "",
                     .guests = 4, .reserve_date = "2026-12-24", .reserve_time = "7:05"};
  EXPECT_EQ(validate_reservation(ok), "");
  // The first two cases break two fields at once, which fixes the order: table before name, name
  // before date. A blank time passes, but a typed one must be readable.
  struct Case {
    std::function<void(ReservationForm&)> change;
    const char* key;
  } cases[] = {
      {[](ReservationForm& f) { f.table_no = " "; f.customer_name = ""; }, "rst_res_table_required"},
      {[](ReservationForm& f) { f.customer_name = "  "; f.reserve_date = ""; }, "rst_res_name_required"},
      {[](ReservationForm& f) { f.reserve_date = "24-12-2026"; }, "rst_res_date_required"},
      {[](ReservationForm& f) { f.reserve_time = "7.05"; }, "rst_res_time_invalid"},
      {[](ReservationForm& f) { f.reserve_time = "19:5"; }, "rst_res_time_invalid"},
      {[](ReservationForm& f) { f.reserve_time = "  "; }, ""},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so one change cannot leak into the next.
    ReservationForm f = ok;
    c.change(f);
    EXPECT_EQ(validate_reservation(f), c.key);
  }

  EXPECT_EQ(build_reservation_payload(ok), (Json{{"table_no", "T3"}, {"customer_name", "Nasir"}, {"guests", 4},
                                                 {"reserve_date", "2026-12-24"}, {"reserve_time", "07:05"}}))
      << "empty optional fields are left out";
  // Guests are held between 1 and 500: 0 and −3 become 1, 501 becomes 500. Unreadable text gives
  // 1, not an error.
  for (const auto& [given, sent] : std::vector<std::pair<Json, int>>{{0, 1}, {-3, 1}, {501, 500}, {"abc", 1}, {"12", 12}}) {
    ReservationForm f = ok;
    f.guests = given;
    EXPECT_EQ(build_reservation_payload(f)["guests"], sent) << given.dump();
  }
  ReservationForm longer = ok;
  // Of these 45 characters 40 remain, 30 Latin and 10 Bengali. A Bengali character takes three
  // bytes in UTF-8, so the kept text is 60 bytes long and a cut at 40 bytes would lose letters.
  longer.table_no = std::string(30, 'x') + "টেবিলটেবিলটেবিল";  // 30 + 15 characters
  longer.note = " জন্মদিন ";
  Json body = build_reservation_payload(longer);
  EXPECT_EQ(body["table_no"], std::string(30, 'x') + "টেবিলটেবিল") << "cut at 40 characters, not bytes";
  EXPECT_EQ(body["note"], "জন্মদিন");
}

TEST(ReservationRules, RowsAndStatusBody) {
  const auto rows = reservation_models(Json{{"items", Json::array({
      Json{{"id", "3"}, {"table_no", "T1"}, {"customer_name", "Ruma"}, {"guests", 0}},
      "junk",
      Json{{"id", 4}, {"reserve_time", "19:30:00"}, {"guests", "6"}, {"status", "weird"}},
      Json{{"id", 5}, {"status", "cancelled"}},
  })}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, 3);
  // A stored count of 0 is shown as 1, the same lower limit the booking body uses.
  EXPECT_EQ(rows[0].guests, 1);
  EXPECT_EQ(rows[0].reserve_time, "");
  EXPECT_EQ(rows[1].reserve_time, "19:30");
  EXPECT_EQ(rows[1].guests, 6);
  // When reading, an unknown status counts as booked, so the row stays visible in the list.
  EXPECT_EQ(rows[1].status, "booked");
  EXPECT_EQ(rows[2].status, "cancelled");
  EXPECT_EQ(reservation_models(Json::array({Json{{"id", 1}}})).size(), 1u) << "a bare list is read too";

  EXPECT_EQ(build_status_payload(Json("7"), "done"), (Json{{"id", 7}, {"status", "done"}}));
  // When sending, an unknown status gives no body at all; falling back to booked here would change
  // the booking.
  EXPECT_FALSE(build_status_payload(7, "deleted"));
}
