// The printed page: paper widths, the Pen's scaled geometry, cropping and
// clipping, and the sale receipt's content rules in both languages.
#include "printing/receipt_render.h"
#include "l10n/i18n.h"
#include "printing/resources.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTemporaryDir>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QPainter>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>

using namespace kavelo;

namespace {

// A compact view of one Pen call for comparing whole layouts.
struct Op {
  PenOp::Kind kind;
  std::string text;
  std::string right;
  int size;
  bool bold;
  bool operator==(const Op& o) const {
    return std::tie(kind, text, right, size, bold) == std::tie(o.kind, o.text, o.right, o.size, o.bold);
  }
};

std::ostream& operator<<(std::ostream& os, const Op& op) {
  static const char* names[] = {"center", "left", "row", "divider", "solid", "gap"};
  return os << names[op.kind] << "(" << op.text << (op.kind == PenOp::Row ? " | " + op.right : "") << ", "
            << op.size << (op.bold ? ", bold" : "") << ")";
}

Op C(std::string t, int size, bool bold = false) { return {PenOp::Center, std::move(t), "", size, bold}; }
Op L(std::string t, int size) { return {PenOp::Left, std::move(t), "", size, false}; }
Op R(std::string l, std::string r, int size, bool bold = false) {
  return {PenOp::Row, std::move(l), std::move(r), size, bold};
}
const Op DIV{PenOp::Divider, "", "", 0, false};
const Op SOLID{PenOp::Solid, "", "", 0, false};
const Op FEED{PenOp::Gap, "", "", 0, false};

std::vector<Op> ops_of(const PenTrace& trace) {
  std::vector<Op> out;
  for (const PenOp& p : trace)
    out.push_back({p.kind, p.text.toStdString(), p.right.toStdString(), p.size, p.bold});
  return out;
}

std::vector<Op> render_ops(const Json& receipt, const char* lang = "en", int paper = 58, QImage* image = nullptr) {
  PenTrace trace;
  QImage img = render_receipt(receipt, lang, paper, &trace);
  if (image) *image = img;
  return ops_of(trace);
}

// Texts of the calls of one kind, in order.
std::vector<std::string> texts(const std::vector<Op>& ops, PenOp::Kind kind) {
  std::vector<std::string> out;
  for (const Op& o : ops)
    if (o.kind == kind) out.push_back(o.text);
  return out;
}

bool has_text(const std::vector<Op>& ops, const std::string& text) {
  for (const Op& o : ops)
    if (o.text == text) return true;
  return false;
}

const Op* row_named(const std::vector<Op>& ops, const std::string& left) {
  for (const Op& o : ops)
    if (o.kind == PenOp::Row && o.text == left) return &o;
  return nullptr;
}

int dark_pixels(const QImage& img, QRect area) {
  area = area.intersected(img.rect());
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qGray(img.pixel(x, y)) < 128) ++n;
  return n;
}

}  // namespace

TEST(PaperWidth, MillimetresToDots) {
  const std::vector<std::pair<Json, int>> cases = {
      {58, 384}, {80, 576}, {Json(), 384}, {0, 384}, {76, 384}, {"80", 576}, {80.0, 576}, {"", 384}, {"abc", 384},
  };
  for (const auto& [mm, dots] : cases) EXPECT_EQ(paper_width_px(mm), dots) << mm.dump();
}

TEST(Pen, DerivedValuesPerPaperWidth) {
  struct Expect {
    int paper, width, start, spacing, div_before, div_after, solid_before, solid_after, feed, pt19, pt22, pt31;
  };
  for (const Expect& e : {Expect{58, 384, 8, 2, 3, 5, 3, 5, 46, 19, 22, 31},
                          Expect{80, 576, 12, 3, 4, 7, 4, 7, 69, 28, 33, 46}}) {
    SCOPED_TRACE(e.paper);
    PenTrace trace;
    Canvas canvas(e.paper, "en", &trace);
    Pen& pen = canvas.pen();
    EXPECT_EQ(canvas.width(), e.width);
    EXPECT_EQ(pen.w, e.width);
    EXPECT_EQ(pen.y, e.start);
    EXPECT_EQ(pen.point_size(19), e.pt19);
    EXPECT_EQ(pen.point_size(22), e.pt22);
    EXPECT_EQ(pen.point_size(31), e.pt31);
    EXPECT_EQ(pen.point_size(4), 8);  // never below 8 points

    const int h = pen.center("Title");
    EXPECT_EQ(trace.back().point_size, e.pt22);
    EXPECT_EQ(pen.y, e.start + h + e.spacing);

    int y = pen.y;
    pen.divider();
    EXPECT_EQ(pen.y, y + e.div_before + e.div_after);
    y = pen.y;
    pen.solid();
    EXPECT_EQ(pen.y, y + e.solid_before + e.solid_after);
    y = pen.y;
    QImage img = canvas.finish();
    EXPECT_EQ(pen.y, y + e.feed);
    // Cropped to the cursor after the tear-off feed, not to the canvas height.
    EXPECT_EQ(img.height(), pen.y);
    EXPECT_EQ(img.width(), e.width);
  }
}

TEST(Pen, OnePointIsOneDot) {
  // The canvas is 72 dpi whatever the screen says, so a 22-point font is
  // 22 dots high on the print head.
  Canvas canvas(58, "en");
  Pen& pen = canvas.pen();
  QImage img = canvas.finish();
  EXPECT_EQ(img.logicalDpiY(), 72);
  QPainter p(&img);
  p.setFont(pen.font(22, false));
  EXPECT_EQ(QFontInfo(p.font()).pixelSize(), 22);
  EXPECT_EQ(QFontInfo(p.font()).family(), QString::fromLatin1(FAMILY));
}

TEST(Pen, EmptyBlocksDrawNothing) {
  Canvas canvas(58, "en");
  Pen& pen = canvas.pen();
  const int y = pen.y;
  EXPECT_EQ(pen.center(""), 0);
  EXPECT_EQ(pen.left(Json()), 0);
  EXPECT_EQ(pen.center(QString()), 0);
  EXPECT_EQ(pen.y, y);
  EXPECT_GT(pen.left(Json(42)), 0);  // non-text values draw their text form
}

TEST(Pen, RowWrapsOnlyTheLeftColumn) {
  for (int paper : {58, 80}) {
    SCOPED_TRACE(paper);
    PenTrace trace;
    Canvas canvas(paper, "en", &trace);
    Pen& pen = canvas.pen();
    pen.row("Single", "৳10", 21);
    const int one_line = trace.back().height;
    const int y0 = pen.y;
    pen.row(QStringLiteral("A rather long item name that has to wrap over three lines here"), QStringLiteral("৳1,234"),
            21);
    const PenOp op = trace.back();
    // Three lines of left text decide the advance; the right text does not.
    EXPECT_GE(op.height, 3 * one_line - 3);
    EXPECT_LT(op.height, 4 * one_line);
    EXPECT_EQ(pen.y, y0 + op.height + pen.px(2));
    QImage img = canvas.finish();

    QFontMetrics fm(pen.font(21, false), &img);
    const int pad = pen.px(6);
    const int rw = fm.horizontalAdvance(QStringLiteral("৳1,234")) + pen.px(10);
    // The right text stays on the first line, inside the pad from the edge.
    EXPECT_GT(dark_pixels(img, QRect(pen.w - rw - pad, y0, rw, one_line)), 0);
    EXPECT_EQ(dark_pixels(img, QRect(pen.w - rw - pad, y0 + one_line + 2, rw + pad, op.height - one_line - 2)), 0);
    EXPECT_EQ(dark_pixels(img, QRect(pen.w - pad + 1, y0, pad - 1, op.height)), 0);
    // The left column keeps clear of the right one.
    EXPECT_GT(dark_pixels(img, QRect(0, y0 + 2 * one_line, pen.w - rw - pad, one_line)), 0);
  }
}

// Each row of a page, drawn alone at the same place, gives the same pixels
// in its own band: nothing of another row lies in it.
TEST(Pen, RowsNeverPrintOverEachOtherNorOffThePaper) {
  const QString wide = QStringLiteral("paid by card 4111 1111 1111 1111 on 08 Nov 2026 at the front counter till two");
  const QString unbreakable = QStringLiteral("৳1,23,45,67,89,01,23,45,67,890.00");
  struct Row {
    QString left, right;
  };
  const std::vector<Row> rows = {
      {"", QStringLiteral("× 2")},           // a kitchen line without a name
      {"", QStringLiteral("× 3")},
      {QStringLiteral("Paid"), wide},         // wider than the paper
      {"", wide},
      {QStringLiteral("Total"), unbreakable},  // one word too wide for the right column
      {"", unbreakable + unbreakable},
      {QStringLiteral("Rice"), QStringLiteral("× 1")},
  };
  for (int paper : {58, 80}) {
    SCOPED_TRACE(paper);
    PenTrace trace;
    Canvas canvas(paper, "en", &trace);
    for (const Row& r : rows) canvas.pen().row(r.left, r.right, 23);
    const QImage page = canvas.finish();
    const int w = page.width();
    for (size_t k = 0; k < rows.size(); ++k) {
      SCOPED_TRACE(rows[k].left.toStdString() + " | " + rows[k].right.toStdString());
      const PenOp& op = trace[k];
      // The right text as drawn lies on the paper and inside its own band.
      EXPECT_GE(op.right_box.left(), 0);
      EXPECT_LE(op.right_box.right(), w - 1);
      EXPECT_LE(op.right_box.bottom(), op.y_after);
      EXPECT_GE(op.right_box.top(), op.y_before);
      // A label keeps a column of its own.
      if (!rows[k].left.isEmpty()) {
        EXPECT_GE(op.right_box.left(), w / 4);
      }

      PenTrace solo_trace;
      Canvas solo(paper, "en", &solo_trace);
      solo.pen().y = op.y_before;
      solo.pen().row(rows[k].left, rows[k].right, 23);
      const QImage alone = solo.finish();
      ASSERT_EQ(solo_trace[0].y_after, op.y_after);
      const QRect band(0, op.y_before, w, op.y_after - op.y_before);
      EXPECT_GT(dark_pixels(page, band), 0);
      EXPECT_EQ(page.copy(band), alone.copy(band)) << "another row's ink in this band";
    }
    // The over-wide texts are whole: wrapped (same size) or drawn smaller.
    EXPECT_GT(trace[2].right_box.height(), trace[6].right_box.height());
    EXPECT_EQ(trace[2].right_point_size, canvas.pen().point_size(23));
    EXPECT_LT(trace[5].right_point_size, canvas.pen().point_size(23));
    // The label of an over-wide row is printed in full in its column.
    EXPECT_GT(dark_pixels(page, QRect(0, trace[2].y_before, trace[2].right_box.left() - 1, trace[2].height)), 0);
  }
}

// The lowest inked row in `area` (-1 when blank).
int ink_bottom(const QImage& img, QRect area) {
  area = area.intersected(img.rect());
  for (int y = area.bottom(); y >= area.top(); --y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qGray(img.pixel(x, y)) < 128) return y;
  return -1;
}

// English rows mix the Latin face (the label) and the Bengali face (the
// taka sign): both sides stand on one baseline, measured on the page.
TEST(Pen, EnglishRowsStandOnOneBaseline) {
  // Latin letters come from the Latin face, not from whatever the system
  // would put in for the Bengali face.
  Canvas page(58, "en");
  QTextLayout layout(QStringLiteral("Total ৳"), page.pen().font(22, false));
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList faces;
  for (const QGlyphRun& run : layout.glyphRuns()) faces << run.rawFont().familyName();
  EXPECT_TRUE(faces.contains(QString::fromLatin1(LATIN_FAMILY))) << faces.join(", ").toStdString();
  EXPECT_TRUE(faces.contains(QString::fromLatin1(FAMILY))) << faces.join(", ").toStdString();

  for (int paper : {58, 80}) {
    for (bool bold : {false, true}) {
      SCOPED_TRACE(std::to_string(paper) + (bold ? " bold" : ""));
      PenTrace trace;
      Canvas canvas(paper, "en", &trace);
      canvas.pen().row(QStringLiteral("Total"), QStringLiteral("৳1,350.50"), 23, bold);
      canvas.pen().row(QStringLiteral("Grand"), QStringLiteral("৳100"), 26, bold);
      const QImage img = canvas.finish();
      for (const PenOp& op : trace) {
        if (op.kind != PenOp::Row) continue;
        const QRect band(0, op.y_before, img.width(), op.y_after - op.y_before);
        // "Total" and "Grand" stand on the baseline (no descenders); so does
        // the last "0" of the amount, at the right end of its ink.
        const int label = ink_bottom(img, QRect(0, band.top(), op.right_box.left() - 1, band.height()));
        int right_edge = op.right_box.right();
        while (right_edge > op.right_box.left() && dark_pixels(img, QRect(right_edge, band.top(), 1, band.height())) == 0)
          --right_edge;
        const int zero = ink_bottom(img, QRect(right_edge - canvas.pen().px(8), band.top(), canvas.pen().px(8), band.height()));
        ASSERT_GT(label, 0);
        ASSERT_GT(zero, 0);
        EXPECT_LE(std::abs(label - zero), 1) << op.text.toStdString() << " | " << op.right.toStdString();
      }
    }
  }
}

TEST(Pen, RulesAreDashedAndSolid) {
  for (int paper : {58, 80}) {
    SCOPED_TRACE(paper);
    Canvas canvas(paper, "en");
    Pen& pen = canvas.pen();
    const int y_div = pen.y + pen.px(3);
    pen.divider();
    const int y_solid = pen.y + pen.px(3);
    pen.solid();
    QImage img = canvas.finish();
    const int dashed = dark_pixels(img, QRect(0, y_div, pen.w, 1));
    EXPECT_GT(dashed, pen.w / 4);
    EXPECT_LT(dashed, pen.w);  // gaps between the dashes
    // A solid rule is black across the width and at least 2 dots thick.
    EXPECT_EQ(dark_pixels(img, QRect(0, y_solid, pen.w, 1)), pen.w);
    EXPECT_GE(dark_pixels(img, QRect(0, y_solid - 2, pen.w, 5)), 2 * pen.w);
  }
}

TEST(Canvas, ContentBelowTheLimitIsCut) {
  Canvas canvas(58, "en");
  Pen& pen = canvas.pen();
  for (int i = 0; i < 400; ++i) pen.left("line " + std::to_string(i), 22);
  EXPECT_GT(pen.y, MAX_H);
  QImage img = canvas.finish();
  EXPECT_EQ(img.height(), MAX_H);
  EXPECT_EQ(img.width(), 384);
  // A single text taller than the canvas is cut at the limit as well.
  QString tall;
  for (int i = 0; i < 300; ++i) tall += QStringLiteral("row %1\n").arg(i);
  Canvas canvas2(80, "en");
  canvas2.pen().center(tall);
  EXPECT_EQ(canvas2.finish().height(), MAX_H);
}

TEST(Receipt, EmptyPayloadStillPrints) {
  QImage img;
  PenTrace trace;
  img = render_receipt(Json::object(), "en", Json(), &trace);
  const std::vector<Op> expected = {
      C("Kavelo", 31, true), DIV,  R("Memo no: #0", "", 19), DIV, DIV, R("Subtotal", "৳0", 21), SOLID,
      R("Total", "৳0", 27, true), R("Paid", "৳0", 21), DIV, FEED,
  };
  EXPECT_EQ(ops_of(trace), expected);
  EXPECT_EQ(img.width(), 384);
  EXPECT_EQ(img.height(), trace.back().y_after);
  // Not a list of items, not a record of a sale: still the same receipt.
  Json odd = {{"shop", "x"}, {"sale", 5}, {"items", "none"}};
  EXPECT_EQ(render_ops(odd), expected);
}

TEST(Receipt, EveryOptionalFieldInOrder) {
  const Json receipt = {
      {"shop",
       {{"name", "Corner Shop"},
        {"address", "12 Road"},
        {"mobile", "01712345678"},
        {"header_note", "Open 9-9"},
        {"receipt_note", "Keep this slip\r\n  \nNo returns"},
        {"show_logo", true}}},
      {"footer", "Shop footer"},
      {"footer_is_default", false},
      {"sale",
       {{"id", 1234},
        {"date", "08 Nov 2026, 05:30 PM"},
        {"customer_name", "Rahim"},
        {"seller_name", "Karim"},
        {"subtotal", 1500},
        {"discount", 100},
        {"tax_amount", 15.5},
        {"total", 1365.5},
        {"paid", 1000},
        {"due", "365.5"},
        {"payment_method", "bKash"},
        {"points_used", 50},
        {"points_value", 50},
        {"points_earned", 13.7},
        {"points_balance", 63},
        {"order_type", "takeaway"},
        {"table_no", "5"},
        {"token_no", 12}}},
      {"items",
       {{{"name", "Tea"}, {"qty", 2}, {"price", 15}, {"line_total", 30}},
        {{"name", "Phone"}, {"qty", 1}, {"price", 1470}, {"line_total", 1470}, {"warranty_months", 12.9}},
        {{"qty", 0.5}, {"price", "40"}, {"line_total", 20}, {"warranty_months", 0}}}},
  };
  const std::vector<Op> expected = {
      C("Corner Shop", 31, true),
      C("Open 9-9", 19),
      C("12 Road", 19),
      C("01712345678", 19),
      DIV,
      C("Token: 12", 36, true),
      C("Takeaway  •  Table: 5", 21, true),
      R("Memo no: #1,234", "08 Nov 2026, 05:30 PM", 19),
      L("Customer: Rahim", 20),
      L("Seller: Karim", 19),
      DIV,
      R("Tea", "৳30", 21),
      L("  2 × ৳15", 19),
      R("Phone", "৳1,470", 21),
      L("  1 × ৳1,470", 19),
      L("  Warranty: 12 months", 18),
      R("", "৳20", 21),
      L("  0.5 × ৳40", 19),
      DIV,
      R("Subtotal", "৳1,500", 21),
      R("Discount", "−৳100", 21),
      R("Tax/VAT", "+৳15.50", 21),
      R("Points discount (50 Points)", "−৳50", 21),
      SOLID,
      R("Total", "৳1,365.50", 27, true),
      R("Paid", "৳1,000", 21),
      R("Due", "৳365.50", 22, true),
      R("Payment", "bKash", 20),
      R("Points earned", "13", 20),
      R("Points balance", "63", 20),
      DIV,
      C("Keep this slip", 20),
      C("No returns", 20),
      C("Shop footer", 20),
      FEED,
  };
  for (int paper : {58, 80}) {
    SCOPED_TRACE(paper);
    PenTrace trace;
    QImage img = render_receipt(receipt, "en", paper, &trace);
    EXPECT_EQ(ops_of(trace), expected);
    // The cursor only moves down; the image is cropped to its last place.
    for (size_t i = 1; i < trace.size(); ++i) EXPECT_EQ(trace[i].y_before, trace[i - 1].y_after);
    EXPECT_EQ(trace.front().y_before, paper == 58 ? 8 : 12);
    EXPECT_EQ(img.height(), trace.back().y_after);
    EXPECT_EQ(img.width(), paper == 58 ? 384 : 576);
    EXPECT_EQ(trace.front().point_size, paper == 58 ? 31 : 46);
  }
}

TEST(Receipt, HeaderVisibilityFlags) {
  struct Case {
    Json flag;
    bool shown;
  };
  for (const Case& c : {Case{true, true}, Case{Json(), true}, Case{false, false}, Case{0, false}, Case{"", false},
                        Case{1, true}, Case{"yes", true}}) {
    SCOPED_TRACE(c.flag.dump());
    Json shop = {{"name", "S"}, {"address", "Addr"}, {"mobile", "017"}, {"show_address", c.flag}};
    auto ops = render_ops({{"shop", shop}});
    EXPECT_EQ(has_text(ops, "Addr"), c.shown);
    EXPECT_TRUE(has_text(ops, "017"));
    shop.erase("show_address");
    shop["show_mobile"] = c.flag;
    ops = render_ops({{"shop", shop}});
    EXPECT_EQ(has_text(ops, "017"), c.shown);
    EXPECT_TRUE(has_text(ops, "Addr"));
  }
  // Absent flags show; the logo flag is read but nothing draws a logo.
  const HeaderVisibility none = header_visibility(Json::object());
  EXPECT_TRUE(none.logo && none.address && none.mobile);
  EXPECT_FALSE(header_visibility({{"show_logo", false}}).logo);
}

TEST(Receipt, PrintNotesComeFromShopFirst) {
  // The shop's own value wins; an empty one there prints nothing and does
  // not fall back to the top level; null on the shop does fall back.
  EXPECT_TRUE(has_text(render_ops({{"shop", {{"header_note", "mine"}}}, {"header_note", "top"}}), "mine"));
  EXPECT_FALSE(has_text(render_ops({{"shop", {{"header_note", "mine"}}}, {"header_note", "top"}}), "top"));
  auto empty_on_shop = render_ops({{"shop", {{"header_note", ""}}}, {"header_note", "top"}});
  EXPECT_FALSE(has_text(empty_on_shop, "top"));
  EXPECT_TRUE(has_text(render_ops({{"shop", {{"header_note", nullptr}}}, {"header_note", "top"}}), "top"));
  EXPECT_TRUE(has_text(render_ops({{"receipt_note", "thanks\nagain"}}), "again"));
  EXPECT_EQ(field(Json{{"a", 1}}, Json{{"a", 2}}, "a"), 2);
  EXPECT_EQ(field(Json{{"a", 1}}, Json::object(), "a"), 1);
  EXPECT_TRUE(field(Json::object(), Json::object(), "a").is_null());
}

TEST(Receipt, OrderTypeAndTableLine) {
  struct Case {
    Json order_type, table;
    std::string line;  // "" = no such line
  };
  for (const Case& c : {Case{"dine-in", "5", "Dine-in  •  Table: 5"}, Case{"dine_in", Json(), "Dine-in"},
                        Case{Json(), "5", "Table: 5"}, Case{"", "T2", "Table: T2"},
                        Case{"parcel", Json(), "Takeaway"}, Case{"retail", Json(), ""},
                        Case{Json(), Json(), ""}}) {
    SCOPED_TRACE(c.order_type.dump() + " " + c.table.dump());
    auto ops = render_ops({{"sale", {{"order_type", c.order_type}, {"table_no", c.table}}}});
    // The line, when there is one, sits between the first divider and the memo row.
    ASSERT_EQ(ops[1], DIV);
    if (c.line.empty()) {
      EXPECT_EQ(ops[2].kind, PenOp::Row);
    } else {
      EXPECT_EQ(ops[2], C(c.line, 21, true));
    }
  }
}

TEST(Receipt, TenderedChangeAndPaid) {
  struct Case {
    Json tendered;
    std::vector<std::string> rows;  // after Total, before the divider
  };
  for (const Case& c : {Case{2000, {"Cash tendered", "Change"}}, Case{1350, {"Cash tendered"}},
                        Case{1000, {"Cash tendered"}}, Case{0, {"Cash tendered"}}, Case{Json(), {"Paid"}}}) {
    SCOPED_TRACE(c.tendered.dump());
    Json sale = {{"total", 1350}, {"paid", 1350}};
    if (!c.tendered.is_null()) sale["tendered"] = c.tendered;
    auto ops = render_ops({{"sale", sale}});
    std::vector<std::string> after_total;
    bool seen = false;
    for (const Op& o : ops) {
      if (o.kind == PenOp::Divider && seen) break;
      if (seen) after_total.push_back(o.text);
      if (o.text == "Total") seen = true;
    }
    EXPECT_EQ(after_total, c.rows);
  }
  auto ops = render_ops({{"sale", {{"total", 1350}, {"tendered", 2000}}}});
  ASSERT_NE(row_named(ops, "Change"), nullptr);
  EXPECT_EQ(row_named(ops, "Change")->right, "৳650");
  // Change is rounded to cents before the test against zero.
  ops = render_ops({{"sale", {{"total", 0.3}, {"tendered", 0.30000000000000004}}}});
  EXPECT_EQ(row_named(ops, "Change"), nullptr);
  ops = render_ops({{"sale", {{"total", 99.99}, {"tendered", 100}}}});
  ASSERT_NE(row_named(ops, "Change"), nullptr);
  EXPECT_EQ(row_named(ops, "Change")->right, "৳0.01");
}

TEST(Receipt, PointsRows) {
  struct Case {
    Json used, value, earned, balance;
    bool discount_row, earned_row, balance_row;
  };
  for (const Case& c : {Case{50, 50, 13, 63, true, true, true}, Case{0, 0, 0, 63, false, false, false},
                        Case{0, 0, 5, 63, false, true, true}, Case{10, 0, 0, 63, false, false, true},
                        Case{10, 10, 0, Json(), true, false, false}, Case{0.5, 5, 0, 63, false, false, false}}) {
    SCOPED_TRACE(Json({c.used, c.value, c.earned, c.balance}).dump());
    auto ops = render_ops({{"sale",
                            {{"points_used", c.used},
                             {"points_value", c.value},
                             {"points_earned", c.earned},
                             {"points_balance", c.balance}}}});
    EXPECT_EQ(has_text(ops, "Points discount (" + text_of(c.used) + " Points)"), c.discount_row);
    EXPECT_EQ(row_named(ops, "Points earned") != nullptr, c.earned_row);
    EXPECT_EQ(row_named(ops, "Points balance") != nullptr, c.balance_row);
  }
}

TEST(Receipt, FooterRules) {
  struct Case {
    Json receipt;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{{"footer_is_default", true}, {"print_footer", "Custom"}, {"footer", "F"}}, {"Thank you! Please come again."}},
      {{{"print_footer", "Line one\n\n  \nLine two"}, {"footer", "F"}}, {"Line one", "Line two"}},
      {{{"print_footer", nullptr}, {"footer", "F"}}, {"F"}},
      {{{"print_footer", ""}, {"footer", "F"}}, {}},
      {{{"footer", "F"}, {"footer_is_default", false}}, {"F"}},
      {Json::object(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.receipt.dump());
    auto ops = render_ops(c.receipt);
    // Footer lines are the centred blocks after the last divider.
    std::vector<std::string> tail;
    for (auto it = ops.rbegin(); it != ops.rend() && it->kind != PenOp::Divider; ++it)
      if (it->kind == PenOp::Center) tail.insert(tail.begin(), it->text);
    EXPECT_EQ(tail, c.lines);
  }
  // Bengali receipts get the Bengali default footer.
  EXPECT_TRUE(has_text(render_ops({{"footer_is_default", true}}, "bn"), "ধন্যবাদ! আবার আসবেন।"));
}

TEST(Receipt, BengaliDigitsOnlyWhereTheProgramFormats) {
  const Json receipt = {
      {"shop", {{"name", "দোকান 24"}, {"mobile", "01712345678"}, {"address", "Road 5"}}},
      {"sale",
       {{"id", 1234},
        {"date", "08 Nov 2026, 05:30 PM"},
        {"table_no", "টেবিল 5"},
        {"token_no", 7},
        {"total", 1350.5},
        {"customer_name", "Shop 9"}}},
      {"items", {{{"name", "Item 7"}, {"qty", 2}, {"price", 675.25}, {"line_total", 1350.5}}}},
  };
  auto ops = render_ops(receipt, "bn");
  EXPECT_TRUE(has_text(ops, "দোকান 24"));        // typed by users: unchanged
  EXPECT_TRUE(has_text(ops, "০১৭১২৩৪৫৬৭৮"));      // mobile: converted
  EXPECT_TRUE(has_text(ops, "Road 5"));
  EXPECT_TRUE(has_text(ops, "টোকেন: ৭"));
  // A token that is not a number prints as it is; a numeric text as a number.
  for (auto [token, want] : std::vector<std::pair<Json, std::string>>{
           {"A-12", "টোকেন: A-12"}, {"12", "টোকেন: ১২"}, {"0", ""}, {" ", ""}, {true, ""}}) {
    Json r = receipt;
    r["sale"]["token_no"] = token;
    auto token_ops = render_ops(r, "bn");
    auto lines = texts(token_ops, PenOp::Center);
    auto hit = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("টোকেন", 0) == 0; });
    EXPECT_EQ(hit == lines.end() ? std::string() : *hit, want) << token.dump();
  }
  EXPECT_TRUE(has_text(ops, "টেবিল: টেবিল 5"));
  EXPECT_TRUE(has_text(ops, "গ্রাহক: Shop 9"));
  const Op* memo = row_named(ops, "মেমো নং: #১,২৩৪");
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->right, "০৮ নভে ২০২৬, ০৫:৩০ অপরাহ্ণ");
  const Op* item = row_named(ops, "Item 7");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->right, "৳১,৩৫০.৫০");
  EXPECT_TRUE(has_text(ops, "  ২ × ৳৬৭৫.২৫"));
  EXPECT_EQ(row_named(ops, "মোট")->right, "৳১,৩৫০.৫০");
}

TEST(Receipt, SampleReceiptBothLanguages) {
  for (const char* lang : {"bn", "en"}) {
    SCOPED_TRACE(lang);
    const Json sample = sample_receipt(lang);
    EXPECT_EQ(sample["sale"]["id"], 101);
    EXPECT_EQ(sample["footer_is_default"], true);
    EXPECT_EQ(text_of(sample["shop"]["mobile"]).size(), 11u);
    EXPECT_EQ(sample["items"].size(), 3u);
    EXPECT_EQ(sample["items"][2]["name"], "ফিরনি — বড়");
    for (int paper : {58, 80}) {
      QImage img;
      auto ops = render_ops(sample, lang, paper, &img);
      const std::string en = lang == std::string("en") ? "Change" : "ফেরত";
      ASSERT_NE(row_named(ops, en), nullptr);
      EXPECT_EQ(row_named(ops, en)->right, lang == std::string("en") ? "৳650" : "৳৬৫০");
      EXPECT_TRUE(has_text(ops, "ফিরনি — বড়"));
      EXPECT_GT(img.height(), 600);
      EXPECT_LT(img.height(), MAX_H);
      // Something is drawn in every band of the page that holds a call.
      EXPECT_GT(dark_pixels(img, QRect(0, 0, img.width(), 60)), 100);
      if (const char* dir = std::getenv("KAVELO_RECEIPT_PNG_DIR")) {
        img.save(QStringLiteral("%1/receipt-%2-%3.png").arg(dir).arg(paper).arg(lang));
      }
    }
  }
}

// A supermarket bill of 300 lines is drawn whole: its totals, payment and
// footer are on the image, which is as tall as what was drawn.
TEST(Receipt, LongReceiptIsDrawnWhole) {
  Json items = Json::array();
  for (int i = 0; i < 300; ++i)
    items.push_back({{"name", "Item " + std::to_string(i)}, {"qty", 1}, {"price", 10}, {"line_total", 10}});
  Json receipt = {{"items", items},
                  {"sale", {{"subtotal", 3000}, {"total", 3000}, {"paid", 3000}}},
                  {"footer", "Thank you, come again"}};
  PenTrace trace;
  QImage img = render_receipt(receipt, "en", 80, &trace);
  EXPECT_GT(img.height(), MAX_H);
  EXPECT_EQ(img.height(), trace.back().y_after);
  EXPECT_EQ(img.width(), 576);
  const auto total = std::find_if(trace.begin(), trace.end(),
                                  [](const PenOp& op) { return op.text == QStringLiteral("Total"); });
  ASSERT_NE(total, trace.end());
  EXPECT_GT(total->y_before, MAX_H);
  EXPECT_GT(dark_pixels(img, QRect(0, total->y_before, img.width(), total->y_after - total->y_before)), 100);
  const auto footer = std::find_if(trace.begin(), trace.end(),
                                   [](const PenOp& op) { return op.text == QStringLiteral("Thank you, come again"); });
  ASSERT_NE(footer, trace.end());
  EXPECT_GT(dark_pixels(img, QRect(0, footer->y_before, img.width(), footer->y_after - footer->y_before)), 50);
}

// The order-type line belongs to restaurant orders; a shop's plain sale
// prints none (and an unknown value is not printed as it came).
TEST(Receipt, OrderTypeLineOnlyForRestaurantOrders) {
  struct Case {
    const char* order_type;
    bool line;
  } cases[] = {{"retail", false}, {"", false}, {"something", false}, {"dine_in", true}, {"delivery", true}};
  for (const Case& c : cases) {
    PenTrace trace;
    render_receipt({{"sale", {{"order_type", c.order_type}, {"total", 10}}}}, "en", 58, &trace);
    const bool raw_text = std::any_of(trace.begin(), trace.end(), [](const PenOp& op) {
      return op.text.contains(QStringLiteral("retail")) || op.text.contains(QStringLiteral("something"));
    });
    EXPECT_FALSE(raw_text) << c.order_type;
    const I18n en("en");
    const bool label = std::any_of(trace.begin(), trace.end(), [&](const PenOp& op) {
      return op.text == en.tq("ot_dine_in") || op.text == en.tq("ot_delivery");
    });
    EXPECT_EQ(label, c.line) << c.order_type;
  }
}

// An install folder named in Bengali still gives the fonts: the paths are
// built from the folder's own letters.
TEST(Resources, AFolderNamedInBengaliHoldsTheFonts) {
  QTemporaryDir dir;
  const QString root = dir.path() + QStringLiteral("/কাভেলো দোকান");
  ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/assets/fonts")));
  const QString font = QString::fromStdU16String(font_path("NotoSans-Regular.ttf").u16string());
  ASSERT_TRUE(QFile::copy(font, root + QStringLiteral("/assets/fonts/NotoSans-Regular.ttf"))) << font.toStdString();
  const QByteArray saved = qgetenv("KAVELO_RESOURCE_ROOT");
  qputenv("KAVELO_RESOURCE_ROOT", root.toUtf8());
  EXPECT_EQ(QString::fromStdU16String(resource_root().u16string()), root);
  const QString copied = QString::fromStdU16String(font_path("NotoSans-Regular.ttf").u16string());
  EXPECT_TRUE(QFile::exists(copied)) << copied.toStdString();
  EXPECT_NE(QFontDatabase::addApplicationFont(copied), -1);
  if (saved.isNull())
    qunsetenv("KAVELO_RESOURCE_ROOT");
  else
    qputenv("KAVELO_RESOURCE_ROOT", saved);
}

// A sale billed while the server was away prints its provisional number
// (a text) where the memo number goes, beside the date, on one line.
TEST(ReceiptRender, ProvisionalNumberOfAnOfflineSale) {
  Json r = sample_receipt("bn");
  r["sale"]["id"] = "অফলাইন AB-১৭";
  const std::vector<Op> ops = render_ops(r, "bn");
  const Op* memo = row_named(ops, "অফলাইন AB-১৭");
  ASSERT_NE(memo, nullptr);
  EXPECT_FALSE(memo->right.empty()) << "the date beside it";
  for (const Op& o : ops) EXPECT_EQ(o.text.find('#'), std::string::npos) << o;
  // A memo number from the server stays as it was.
  EXPECT_NE(row_named(render_ops(sample_receipt("en"), "en"), "Memo no: #101"), nullptr);
}
