// Rules of the cashbox and expenses pages: counting the drawer, the close
// and move bodies, query maps, breakdown rows, months and the filter.
#include "operations/logic_ops.h"

#include <gtest/gtest.h>

using namespace kavelo;

// Each row pairs a drawer count with the expected sum and a flag that tells whether a note was
// counted. In the first row only 500 × 3 and 10 × 2 count, which gives 1520. The flag is what
// tells an uncounted drawer from a sum, since the total is 0 in each row where it is false.
TEST(Denominations, TotalsCountsOfEveryForm) {
  struct Case {
    Json counts;
    double total;
    bool any;
  } cases[] = {
      // Counts given as numbers and as texts; 0, negative and unknown notes ignored.
      {{{"500", 3}, {"10", "2"}, {"1000", 0}, {"7", 4}, {"100", -1}}, 1520, true},
      {{{"100", "2"}}, 200, true},
      {{{"100", 2.9}}, 200, true},          // cut toward zero
      {{{"100", "2.5"}}, 0, false},         // a text that is no whole number
      {{{"100", "২"}}, 200, true},          // Bengali digits
      {{{"100", nullptr}, {"50", ""}}, 0, false},
      {Json::object(), 0, false},
      {Json::array(), 0, false},
  };
  for (const auto& c : cases) {
    auto [total, any] = denomination_total(c.counts);
    EXPECT_DOUBLE_EQ(total, c.total) << c.counts.dump();
    EXPECT_EQ(any, c.any) << c.counts.dump();
  }
}

TEST(Denominations, CountedAmountAndDifference) {
  const Json notes = {{"500", 3}, {"10", 2}};
  Counted c = counted_amount(notes, std::string("9999"));
  EXPECT_EQ(c.value, 1520);  // notes win over the typed total
  EXPECT_TRUE(c.used_denominations);
  // With no notes counted the typed text is read: the thousands comma is dropped and the amount is
  // rounded to two decimals, so 12100.456 becomes 12100.46.
  EXPECT_EQ(counted_amount(Json::object(), std::string("12,100.456")).value, 12100.46);
  EXPECT_EQ(counted_amount(Json::object(), std::string("০")).value, 0.0);
  // A missing, blank or unreadable text gives no value at all, unlike the Bengali zero above,
  // which is a real count of 0.
  for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>("  "),
                                                  std::optional<std::string>("abc")})
    EXPECT_FALSE(counted_amount(Json::object(), blank).value.has_value());

  // The sign is counted minus expected, so a short drawer is negative: 12100 − 12150 = −50.
  EXPECT_DOUBLE_EQ(difference(12100.0, 12150), -50);
  EXPECT_DOUBLE_EQ(difference(12100.0, "১২০০০"), 100);  // the server's figure read leniently
  // Without a count there is nothing to compare, so the result is 0 and not −500.
  EXPECT_DOUBLE_EQ(difference(std::nullopt, 500), 0);
  // In binary 0.1 + 0.2 lies slightly above 0.3. Near 0 this comparison tolerates almost nothing,
  // so the difference must come back rounded.
  EXPECT_DOUBLE_EQ(difference(0.1 + 0.2, 0.3), 0);
}

TEST(CashboxBodies, CloseMoveAndParams) {
  // The same mixed count as in the first table: only the two accepted notes reach the body, the
  // text "2" becomes the number 2, and no counted_amount is sent beside them.
  const Json close = build_cashbox_close("2026-12-16", {{"500", 3}, {"10", "2"}, {"1000", 0}, {"7", 4}, {"100", -1}},
                                         std::nullopt);
  EXPECT_EQ(close, (Json{{"day", "2026-12-16"}, {"denominations", {{"500", 3}, {"10", 2}}}}));
  EXPECT_EQ(build_cashbox_close("2026-12-16", Json::object(), std::string("12100")),
            (Json{{"day", "2026-12-16"}, {"counted_amount", 12100.0}}));
  // An empty drawer is a count of 0; nothing typed or a negative sum is none.
  EXPECT_EQ(build_cashbox_close("d", Json::object(), std::string("0"))["counted_amount"], 0.0);
  EXPECT_THROW(build_cashbox_close("d", Json::object(), std::string("-5")), std::invalid_argument);
  EXPECT_THROW(build_cashbox_close("d", Json::object(), std::nullopt), std::invalid_argument);

  // An unknown type falls back to "in". An empty note is still sent, while an empty date leaves
  // entry_date out.
  EXPECT_EQ(build_cashbox_move("x", 10, "মূলধন", "", ""),
            (Json{{"type", "in"}, {"amount", 10.0}, {"category", "মূলধন"}, {"note", ""}}));
  // The category depends on the direction: the one kept for "in" above is replaced for "out". The
  // amount is rounded to two decimals, so 10.004 becomes 10.0.
  EXPECT_EQ(build_cashbox_move("out", 10.004, "মূলধন", "n", "2026-12-01"),
            (Json{{"type", "out"}, {"amount", 10.0}, {"category", "অন্যান্য"}, {"note", "n"}, {"entry_date", "2026-12-01"}}));

  // Page 1 is left out of the query; only later pages are named.
  EXPECT_EQ(cashbox_params("2026-12-16", 1), (Json{{"day", "2026-12-16"}}));
  EXPECT_EQ(cashbox_params("2026-12-16", 2), (Json{{"day", "2026-12-16"}, {"page", 2}}));
  // The statement query calls the day "date", not "day" as the page query does, and an empty
  // language is left out.
  EXPECT_EQ(cashbox_statement_params("2026-12-16", ""), (Json{{"date", "2026-12-16"}}));
  EXPECT_EQ(cashbox_statement_params("2026-12-16", "en"), (Json{{"date", "2026-12-16"}, {"lang", "en"}}));
  EXPECT_EQ(build_cashbox_reopen("2026-12-16"), (Json{{"day", "2026-12-16"}}));
}

TEST(CashboxBodies, BreakdownRowsReadTheServersFigures) {
  const auto rows = breakdown_rows({{"breakdown", {{"sales_in", 4500}, {"exp_out", "১২০০"}, {"man_in", "x"}}}});
  // The rows follow CASHBOX_BREAKDOWN, not the reply, so figures the server did not send still get
  // a row.
  ASSERT_EQ(rows.size(), CASHBOX_BREAKDOWN.size());
  EXPECT_EQ(rows[0].key, "sales_in");
  EXPECT_DOUBLE_EQ(rows[0].amount, 4500);
  EXPECT_EQ(rows[4].key, "exp_out");
  EXPECT_EQ(rows[4].direction, "out");
  EXPECT_DOUBLE_EQ(rows[4].amount, 1200);
  // Absolute values are summed so that a positive and a negative figure cannot cancel out. The
  // unreadable man_in has to read as 0 for this to hold.
  double others = 0;
  for (const auto& r : rows)
    if (r.key != "sales_in" && r.key != "exp_out") others += std::abs(r.amount);
  EXPECT_EQ(others, 0);
  for (const auto& r : breakdown_rows(Json::object())) EXPECT_EQ(r.amount, 0);
}

// Months carry over into years in both directions: 17 months back from 2026-05 is 2024-12, and
// month 13 rolls into the next January. An unreadable month starts from the date passed as the
// third argument, so "" plus 2 gives 2031-06.
TEST(Expenses, ShiftMonthAcrossYearEnds) {
  struct Case {
    const char* month;
    int delta;
    const char* want;
  } cases[] = {{"2026-01", -1, "2025-12"}, {"2026-12", 1, "2027-01"}, {"2026-13", 0, "2027-01"},
               {"2026-05", -17, "2024-12"}, {"0001-01", -1, "0000-12"}, {"2026-06-15", 1, "2026-07"},
               {"x", 0, "2031-04"},        {"", 2, "2031-06"}};
  for (const auto& c : cases) EXPECT_EQ(shift_month(c.month, c.delta, "2031-04-02"), c.want) << c.month;
  EXPECT_EQ(shift_month("junk", 0).size(), 7u);  // the clock's month
}

TEST(Expenses, FilterTotalsAndBodies) {
  // The rows differ where reading could go wrong: the second category ends in a space, so the
  // filter must not match it, and the third amount is a text that the total must still include.
  const Json rows = Json::array({{{"id", 1}, {"category", "যাতায়াত"}, {"amount", 40}},
                                 {{"id", 2}, {"category", "যাতায়াত "}, {"amount", 5}},
                                 {{"id", 3}, {"category", "দোকান ভাড়া"}, {"amount", "1500.10"}},
                                 {{"id", 4}, {"category", "যাতায়াত"}, {"amount", 0.2}}});
  const Json travel = filter_expenses(rows, "যাতায়াত");
  ASSERT_EQ(travel.size(), 2u);  // exactly that text
  EXPECT_DOUBLE_EQ(expenses_total(travel), 40.2);
  EXPECT_EQ(filter_expenses(rows, "").size(), 4u);
  EXPECT_DOUBLE_EQ(expenses_total(rows), 1545.3);

  EXPECT_EQ(expenses_params("2026-12", 1), (Json{{"month", "2026-12"}}));
  EXPECT_EQ(expenses_params("2026-12", 3), (Json{{"month", "2026-12"}, {"page", 3}}));
  // Id 0 means a new expense, so the body has no id; the next check shows that 7 is sent. 99.999
  // rounds to 100.0.
  EXPECT_EQ(build_expense_save(0, "মেরামত", 99.999, "2026-12-01", ""),
            (Json{{"category", "মেরামত"}, {"amount", 100.0}, {"expense_date", "2026-12-01"}, {"note", ""}}));
  EXPECT_EQ(build_expense_save(7, "মেরামত", 1, "2026-12-01", "n")["id"], 7);

  // Editing keeps the expense's own category even when the list lacks it.
  auto cats = expense_dialog_categories({}, "পুরনো খাত");
  EXPECT_EQ(cats.front(), "পুরনো খাত");
  EXPECT_EQ(cats.size(), EXPENSE_CATEGORIES_FALLBACK.size() + 1);
  // A category already in the list is neither repeated nor moved to the front.
  EXPECT_EQ(expense_dialog_categories({"ক", "খ"}, "খ"), (std::vector<std::string>{"ক", "খ"}));
  EXPECT_EQ(expense_dialog_categories({}, ""), EXPENSE_CATEGORIES_FALLBACK);
}
