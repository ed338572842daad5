// Plain rules of the staff page and the shop settings sections.
#include "admin/logic_staff.h"

#include <gtest/gtest.h>

using namespace kavelo;

// The ticked rights are merged with the stored ones. "owner" is dropped although both lists have
// it, the repeated "sales" goes in once, and "loyalty_admin", found only in the stored list, is
// kept and placed last.
TEST(StaffPayload, RightsPinAndSalaryRules) {
  // Fixed order, once each; keys this program does not know survive an edit.
  EXPECT_EQ(clean_permissions({"reservations", "sales", "sales", "owner"}, Json::array({"sales", "loyalty_admin", "owner"})),
            Json::array({"sales", "reservations", "loyalty_admin"}));

  struct Case {
    std::optional<long long> id;
    std::string pin;
    double salary;
    bool had_salary;
    Json pin_sent;     // null: no member
    Json salary_sent;  // null: no member
  } cases[] = {
      {std::nullopt, " 4455 ", 0, false, "4455", 0},  // adding sends 0 too
      {7, "", 0, false, nullptr, nullptr},             // edit: no salary of 0 made up, PIN kept
      {7, "  ", 0, true, nullptr, 0},                  // had a salary: sent, even 0
      {7, "9911", 500, false, "9911", 500},
  };
  for (const auto& c : cases) {
    StaffForm f;
    f.id = c.id;
    f.name = "  সুমি ";
    f.pin = c.pin;
    f.salary = c.salary;
    f.had_salary = c.had_salary;
    f.ticked = {"kitchen"};
    Json p = build_staff_save_payload(f);
    EXPECT_EQ(p["name"], "সুমি");
    EXPECT_EQ(p.contains("id"), c.id.has_value());
    // An absent member is compared as a null Json, so one column of the table can say both "not
    // sent" and which value was sent.
    EXPECT_EQ(p.contains("pin") ? p["pin"] : Json(), c.pin_sent) << c.pin;
    EXPECT_EQ(p.contains("salary") ? p["salary"] : Json(), c.salary_sent) << c.salary;
  }

  // Bengali digits are read as a number, "১২৫০.৫" giving 1250.5, and a note of blanks is left out
  // of the payload.
  EXPECT_EQ(build_salary_pay_payload(3, "১২৫০.৫", "  ", "r1"),
            Json::parse(R"({"action": "salary_pay", "user_id": 3, "amount": 1250.5, "request_id": "r1"})"));
  // An amount that cannot be read becomes 0; the builder has no error result for it.
  EXPECT_EQ(build_salary_pay_payload(3, "abc", "অগ্রিম", "")["amount"], 0);
  EXPECT_EQ(build_salary_pay_payload(3, "", "অগ্রিম", "")["note"], "অগ্রিম");
}

TEST(StaffRecords, OlderServersAndShifts) {
  // The older form has active as 0 and the salary as text under monthly_salary. The bare 5 is no
  // record and is dropped, which leaves one item.
  Json old = Json::parse(R"({"staff": [{"id": 1, "active": 0, "monthly_salary": "9000"}, 5]})");
  Json items = staff_items(old);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(member_active(items[0]));
  EXPECT_EQ(member_salary(items[0]), 9000);
  // A record that says nothing about being active counts as active.
  EXPECT_TRUE(member_active(Json::object()));
  // A null salary stays absent and is not turned into 0, so callers can tell "unknown" from
  // "nothing paid".
  EXPECT_FALSE(member_salary(Json{{"salary", nullptr}}).has_value());

  EXPECT_EQ(format_location(23.8103, 90.4125), "23.810300, 90.412500");
  // Both coordinates must be readable; one alone gives no location.
  EXPECT_EQ(format_location("23.5", nullptr), std::nullopt);
  EXPECT_EQ(format_location("উত্তর", 90), std::nullopt);
  // The text entry is skipped, so rows[1] is the shift of the 16th. Its check-in location is
  // there, while its empty check_out marks it as open.
  auto rows = shift_rows(Json::parse(R"([
      {"check_in": "2026-12-15 09:00:00", "check_out": "2026-12-15 17:00:00", "in_lat": 23.8, "in_lng": 90.4},
      "broken",
      {"check_in": "2026-12-16 09:00:00", "check_out": "", "in_lat": 23.8, "in_lng": 90.4, "out_lat": null}])"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].in_loc, "23.800000, 90.400000");
  EXPECT_FALSE(rows[0].out_loc.has_value());  // checked out without a location
  EXPECT_TRUE(rows[1].check_out.empty());     // still open
  EXPECT_TRUE(shift_rows(Json::object()).empty());
}

TEST(PaymentMethods, ValidateAndClean) {
  // Thirty of these letters are 90 bytes in UTF-8. Thirty pass and thirty-one fail, so a limit on
  // bytes would refuse a valid name.
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "ক";
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> error;
  } cases[] = {
      {{"নগদ", "বিকাশ", "বিকাশ"}, "set_pay_dup"},
      {{"নগদ", " বিকাশ", "বিকাশ "}, "set_pay_dup"},  // compared trimmed
      {{"নগদ", thirty + "ক"}, "set_pay_long"},
      {{"নগদ", thirty}, std::nullopt},  // characters, not bytes
      {{"a", "b", "c", "d", "e", "f", "g"}, std::nullopt},  // cash counted once even when absent
      {{"নগদ", "a", "b", "c", "d", "e", "f", "g"}, std::nullopt},
      {{"a", "b", "c", "d", "e", "f", "g", "h"}, "set_pay_max"},
      {{"", "  ", "বিকাশ"}, std::nullopt},
  };
  // The limit is 8 methods with cash included: seven others pass with or without "নগদ" in the
  // list, and eight others make 9 and fail.
  for (const auto& c : cases) EXPECT_EQ(validate_payment_methods(c.names), c.error) << c.names.size();

  // Cleaning puts cash first and keeps the others in the order given, dropping blanks and repeats
  // silently. The payload builder instead reports a repeat as an error, as the last check shows.
  EXPECT_EQ(clean_payment_methods({"বিকাশ", " নগদ ", "", "কার্ড", "বিকাশ"}),
            (std::vector<std::string>{"নগদ", "বিকাশ", "কার্ড"}));
  PayloadOrError p = build_payment_methods_payload({"কার্ড", "নগদ"});
  EXPECT_EQ(p.payload, Json::parse(R"({"methods": ["নগদ", "কার্ড"]})"));
  EXPECT_EQ(build_payment_methods_payload({"x", "x"}).error, "set_pay_dup");
}

TEST(SettingsPayloads, PointsTaxProfile) {
  PointsForm f;
  f.enabled = true;
  f.earn_mode = "per_amount";
  f.earn_per_amount = "1";
  f.earn_points = "২";
  // earn_percent 0.0 and redeem_rate 1.0 come from fields the test left alone; the Bengali "২" is
  // sent as 2.
  Json p = build_points_payload(f);
  EXPECT_EQ(p, Json::parse(R"({"enabled": true, "earn_mode": "per_amount", "earn_percent": 0.0,
                               "earn_per_amount": 1, "earn_points": 2, "redeem_rate": 1.0})"));
  // An unknown mode falls back to "percent", and an amount of 0 becomes 100, so points are never
  // earned per 0 spent.
  f.earn_mode = "something";
  f.earn_per_amount = "0";
  f.redeem_rate = "০.৫";
  p = build_points_payload(f);
  EXPECT_EQ(p["earn_mode"], "percent");
  EXPECT_EQ(p["earn_per_amount"], 100);
  EXPECT_EQ(p["redeem_rate"], 0.5);
  // The tax mode goes out as "percent" whatever is passed, and a value that is no number becomes
  // 0.
  EXPECT_EQ(build_tax_payload(true, "fixed", "x"), Json::parse(R"({"enabled": true, "mode": "percent", "value": 0.0})"));
  EXPECT_EQ(build_profile_payload(" দোকান ", " 017 ", "", " মুদি ")["mobile"], "017");
}
