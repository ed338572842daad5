// The due statement sheet: what it prints, in which order, and that a long
// statement keeps every bill and its total.
#include "customers/logic_people.h"
#include "customers/print_people.h"
#include "l10n/i18n.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kavelo;

namespace {

// The shop details are fixed here, so tests vary only the statement.
Json model_of(const Json& statement) {
  return build_statement_model(statement, Json{{"name", "Nabanna"}, {"address", "Mirpur 10"}, {"mobile", "01711"}});
}

// The sums agree: 1000 - 650 = 350 and 500 - 100 = 400, together the 750 of total_due. The dates
// carry a time, which the printed rows leave out.
Json two_bills() {
  return model_of(Json{{"customer_name", "করিম"},
                       {"customer_mobile", "01811000001"},
                       {"total_due", 750},
                       {"generated_at", "2026-10-21 10:00"},
                       {"lines", Json::array({Json{{"sale_id", 11},
                                                   {"date", "2026-10-02 11:20:00"},
                                                   {"total", 1000},
                                                   {"paid", 650},
                                                   {"due", 350}},
                                              Json{{"sale_id", 14},
                                                   {"date", "2026-10-20 09:05:00"},
                                                   {"total", 500},
                                                   {"paid", 100},
                                                   {"due", 400}}})}});
}

// Each bill leaves 10 due, so total_due is 10 * n: 300 bills give 3000. There is no mobile number
// here.
Json many_bills(int n) {
  Json lines = Json::array();
  for (int k = 1; k <= n; ++k)
    lines.push_back(Json{{"sale_id", k}, {"date", "2026-10-02 11:20:00"}, {"total", 100}, {"paid", 90}, {"due", 10}});
  return model_of(Json{{"customer_name", "Karim"}, {"total_due", 10 * n}, {"lines", lines}});
}

// Keeps the drawing order. The total is drawn as a Row too, so a statement with n bills yields n +
// 1 entries.
std::vector<PenOp> rows_of(const PenTrace& trace) {
  std::vector<PenOp> out;
  for (const auto& op : trace)
    if (op.kind == PenOp::Row) out.push_back(op);
  return out;
}

}  // namespace

TEST(DueStatementRender, TwoBillsPrintInOrderWithTheirTotal) {
  for (const char* lang : {"bn", "en"}) {
    PenTrace trace;
    const auto sheets = render_due_statement(two_bills(), lang, 58, &trace);
    // ASSERT rather than EXPECT, because sheets[0] is read next; the same goes for the row count
    // below.
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].width(), 384);
    const auto rows = rows_of(trace);
    ASSERT_EQ(rows.size(), 3u) << lang;
    const I18n i(lang);
    // num() formats the bill number as a quantity, while digits() only swaps the characters of the
    // date and leaves its dashes alone.
    EXPECT_EQ(rows[0].text.toStdString(), "#" + i.num(11) + "  •  " + i.digits("2026-10-02"));
    // The right column holds what is still due, 350, and not the bill's total of 1000.
    EXPECT_EQ(rows[0].right.toStdString(), i.money(350));
    EXPECT_TRUE(rows[0].bold);
    EXPECT_EQ(rows[1].text.toStdString(), "#" + i.num(14) + "  •  " + i.digits("2026-10-20"));
    EXPECT_EQ(rows[2].text.toStdString(), i.t("ppl_total_due"));
    EXPECT_EQ(rows[2].right.toStdString(), i.money(750));
    // The customer line with the mobile in parentheses, the shop's name first.
    EXPECT_EQ(trace.front().text, QStringLiteral("Nabanna"));
    // The line may stand anywhere in the trace, so every text is compared and one match is enough.
    // Label and mobile digits follow the language, the name stays as stored.
    bool customer_line = false;
    for (const auto& op : trace)
      customer_line |= op.text.toStdString() == i.t("customer") + ": করিম (" + i.digits("01811000001") + ")";
    EXPECT_TRUE(customer_line) << lang;
  }
}

TEST(DueStatementRender, EmptyStatementAndMissingNames) {
  PenTrace trace;
  // No name, no bills and no total_due: the sheet still prints a notice and a total of 0.
  render_due_statement(model_of(Json{{"customer_mobile", "017"}}), "en", 58, &trace);
  const I18n i("en");
  std::vector<std::string> texts;
  for (const auto& op : trace) texts.push_back(op.text.toStdString());
  EXPECT_NE(std::find(texts.begin(), texts.end(), i.t("ppl_no_due")), texts.end());
  // The two spaces are what an empty name leaves: "Customer: ", then nothing, then " (017)".
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Customer:  (017)"), texts.end());
  EXPECT_EQ(rows_of(trace).back().right.toStdString(), i.money(0));

  PenTrace nameless;
  // With neither name nor mobile the customer line is dropped altogether, and a shop without a
  // name is headed "Kavelo".
  render_due_statement(build_statement_model(Json::object(), Json::object()), "en", 58, &nameless);
  EXPECT_EQ(nameless.front().text, QStringLiteral("Kavelo"));
  for (const auto& op : nameless) EXPECT_FALSE(op.text.startsWith(QStringLiteral("Customer"))) << op.text.toStdString();
}

// A customer with hundreds of unpaid bills: the sheet grows with them and
// ends with the total, and past what one canvas holds it continues on
// further sheets, the total on the last.
TEST(DueStatementRender, LongStatementsKeepEveryBillAndTheTotal) {
  PenTrace trace;
  const auto one = render_due_statement(many_bills(300), "bn", 80, &trace);
  ASSERT_EQ(one.size(), 1u);
  // A statement may grow past MAX_H and still be one sheet; the limit for each sheet is
  // FITTED_MAX_H, checked below.
  EXPECT_GT(one[0].height(), MAX_H);
  auto rows = rows_of(trace);
  // 300 bills and the total row.
  ASSERT_EQ(rows.size(), 301u);
  EXPECT_EQ(rows.back().right.toStdString(), I18n("bn").money(3000));
  EXPECT_LT(rows.back().y_after, one[0].height());  // drawn inside the picture

  PenTrace long_trace;
  const auto sheets = render_due_statement(many_bills(1500), "en", 80, &long_trace);
  ASSERT_GT(sheets.size(), 1u);
  rows = rows_of(long_trace);
  // One trace collects the rows of all sheets, so 1500 bills and a single total make 1501. A bill
  // lost or repeated at a sheet break would change the count.
  EXPECT_EQ(rows.size(), 1501u);
  EXPECT_EQ(rows.back().text.toStdString(), I18n("en").t("ppl_total_due"));
  for (const auto& s : sheets) EXPECT_LE(s.height(), FITTED_MAX_H);

  // Pictures for viewing are written only when the variable names a folder; a normal run leaves no
  // files behind.
  if (const QString dir = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR"); !dir.isEmpty()) {
    render_due_statement(two_bills(), "bn", 58)[0].save(QDir(dir).filePath("due-statement-58-bn.png"));
    render_due_statement(two_bills(), "en", 80)[0].save(QDir(dir).filePath("due-statement-80-en.png"));
    one[0].save(QDir(dir).filePath("due-statement-300-bn.png"));
  }
}
