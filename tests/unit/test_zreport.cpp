// The Z-report: the model of a partial or unusual reply, its formatted lines
// (whole numbers as counts, decimals as money, every figure under its own
// label) and the printed layout.
#include "l10n/i18n.h"
#include "restaurant/logic_zreport.h"
#include "restaurant/print_zreport.h"

#include <gtest/gtest.h>

using namespace kavelo;

namespace {

// Joins style and text, so that one comparison of lists checks the wording, the style and the
// order of the lines.
std::vector<std::string> texts(const std::vector<ZLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.style + "|" + l.text);
  return out;
}

TEST(ZReportModel, KnownAndUnknownMembers) {
  // The reply mixes good members with numbers as text, nulls, a list entry that is no object, and
  // names the model does not know. One bad member must not cost the rest of the report.
  const Json data = Json::parse(R"({
    "bills": "12", "gross": 12500, "tokens": null, "avg": 1041.67,
    "tax": "50", "net": 11800.5, "sales": 12500, "discount": 200,
    "covers": 31, "service": 150.0, "open": true,
    "types": [{"k": "dine_in", "c": 2.9, "t": 900}, 7],
    "payments": "broken", "tables": null,
    "top_items": [{"k": "চা", "q": 1.5, "t": 45}],
    "shifts": [{"k": "সকাল", "c": 4, "t": 4000}],
    "cash": {"drawer": 5000, "note": "x"}, "nothing": {"a": "b"}
  })");
  const ZModel m = zreport_model(data);
  ASSERT_EQ(m.headline.size(), 3u);  // tokens is null
  EXPECT_EQ(m.headline[0].key, "bills");
  EXPECT_DOUBLE_EQ(m.headline[0].value, 12);  // numeric text in a headline is read
  // Each extra is written as key, label key and kind. The known ones come first in a fixed order,
  // then the unknown ones with an empty label key. A whole number such as 31 is an "int" and a
  // decimal such as 150.0 is "money"; `open` is no number and is dropped.
  std::vector<std::string> extras;
  for (const auto& e : m.extras) extras.push_back(e.key + ":" + e.label_key + ":" + e.kind);
  // `tax` as text is dropped; net and sales keep labels of their own.
  EXPECT_EQ(extras, (std::vector<std::string>{"discount:discount:money", "net:rst_z_net:money",
                                              "sales:rst_z_sales:money", "covers::int", "service::money"}));
  // "payments" is present but unreadable, so it stays as a section of 0 rows, while the null
  // "tables" gives none. In "cash" the text note is skipped and one row is left; "nothing" has no
  // number at all and disappears.
  std::vector<std::string> sections;
  for (const auto& s : m.sections) sections.push_back(s.key + ":" + s.kind + ":" + std::to_string(s.rows.size()));
  EXPECT_EQ(sections, (std::vector<std::string>{"types:count:1", "payments:count:0", "top_items:qty:1",
                                                "shifts:count:1", "cash:total_only:1"}));
  // The 2.9 bills are cut to 2, not rounded to 3, while the quantity of an item sold keeps its
  // fraction.
  EXPECT_DOUBLE_EQ(m.sections[0].rows[0].qty, 2);  // counts are whole
  EXPECT_DOUBLE_EQ(m.sections[2].rows[0].qty, 1.5);

  // A reply that is null, text, a list or an object without members sets the `empty` flag instead
  // of throwing.
  for (const Json& empty : {Json(nullptr), Json("x"), Json::array(), Json::object()})
    EXPECT_TRUE(zreport_model(empty).empty) << empty.dump();
}

TEST(ZReportLines, FormatsCountsMoneyAndSections) {
  const I18n en("en");
  const Json data = Json::parse(R"({
    "tokens": 14, "bills": 12, "gross": 12500, "avg": 1041.67, "net": 11800.5, "sales": 12500.0, "covers": 31,
    "types": [{"k": "dine_in", "c": 9, "t": 9000}, {"k": "parcel", "c": 3, "t": 3500}, {"k": "catering", "c": 1, "t": 0},
              {"k": "retail", "c": 2, "t": 700}],
    "waiters": [],
    "top_items": [{"k": "Tea", "q": 20, "t": 400.5}],
    "cash": {"drawer": 5000}
  })");
  // "waiters" is present but empty, so it gets its heading and "No data"; payments is not in the
  // reply and gets no heading. "catering" has no translation and appears under its own key, with
  // "1 bill" in the singular. Sales of 12500.0 is money without decimals, and covers of 31 is a
  // plain count.
  const auto lines = texts(zreport_lines(data, en, "Nobanno", "2026-12-15"));
  const std::vector<std::string> want = {
      "shop|Nobanno",
      "title|📊 Z-report",
      "meta|End-of-day summary — 2026-12-15",
      "headline|Tokens: 14",
      "headline|Bills: 12",
      "headline|Gross sales: ৳12,500",
      "headline|Average bill: ৳1,041.67",
      "headline|Net sales: ৳11,800.50",
      "headline|Sales: ৳12,500",
      "headline|covers: 31",
      "section|Order types",
      "row|Dine-in — 9 bills · ৳9,000",
      "row|Parcel — 3 bills · ৳3,500",
      "row|catering — 1 bill · ৳0",
      "row|Shop sales — 2 bills · ৳700",
      "section|Waiters",
      "empty|No data",
      "section|Top items",
      "row|Tea — 20 × ৳400.50",
      "section|cash",
      "row|drawer — ৳5,000",
  };
  EXPECT_EQ(lines, want);

  // Bengali: the date's digits too; an empty reply still has its header.
  const I18n bn("bn");
  // An empty shop name leaves the shop line out altogether, so the title comes first.
  EXPECT_EQ(texts(zreport_lines(nullptr, bn, "", "2026-12-15")),
            (std::vector<std::string>{"title|📊 জেড-রিপোর্ট", "meta|দিনশেষের হিসাব — ২০২৬-১২-১৫", "empty|কোনো তথ্য নেই"}));
  // Without a date the dash before it goes too. Index 1 is the meta line because there is no shop
  // line.
  EXPECT_EQ(texts(zreport_lines(Json::object(), bn, "", ""))[1], "meta|দিনশেষের হিসাব");
}

TEST(ZReportRender, DividersAlignmentAndSizes) {
  PenTrace trace;
  const Json data = {{"bills", 2}, {"payments", Json::array({Json{{"k", "নগদ"}, {"c", 2}, {"t", 500}}})}};
  const QImage img = render_zreport(data, "Shop", "2026-12-15", "en", 80, &trace);
  // Paper of width 80 is drawn 576 pixels wide.
  EXPECT_EQ(img.width(), 576);
  std::vector<std::string> ops;
  for (const PenOp& op : trace) {
    // Indexed by op.kind, so the letters must stay in the order of that enum. Kinds up to Left
    // draw text and also get their size, with "b" for bold: "C:30b" is centred, size 30, bold.
    static const char* kinds[] = {"C", "L", "R", "D", "S", "G"};
    ops.push_back(std::string(kinds[op.kind]) + (op.kind <= PenOp::Left ? ":" + std::to_string(op.size) + (op.bold ? "b" : "") : ""));
  }
  // shop, title, divider, meta, headline, divider, section, row, feed
  ASSERT_GE(ops.size(), 8u);
  // Only the first eight steps are compared, up to the one payment row; what is drawn after it is
  // left open.
  EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + 8),
            (std::vector<std::string>{"C:30b", "C:30b", "D", "C:19", "L:22", "D", "L:24b", "L:21"}));
}

}  // namespace
