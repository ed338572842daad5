// The kitchen ticket on paper: the whole layout of full and addition
// copies in both languages, and the rules of the optional lines.
#include "kitchen/kot_logic.h"
#include "kitchen/kot_render.h"
#include "printing/printer_io.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <tuple>

using namespace kavelo;

namespace {

// Renders kitchen tickets with render_kot and checks them through the PenTrace it fills, which
// records each drawing step with its text, size and position, and through the pixels of the image.
// Most tests reduce the trace to Op values and compare them with lists built by C, L, R, DIV and
// FEED, while header_lines cuts out just the header block. The pictograph test goes one step
// further: it turns the image into printer bytes with escpos_image_job, decodes them with
// decode_raster and compares the dots with the drawing.
struct Op {
  PenOp::Kind kind;
  std::string text;
  std::string right;
  // The size before scaling to the paper: a title of 32 is 32 here on 80 mm paper too, while the
  // trace gives its point_size as 48.
  int size;
  bool bold;
  bool operator==(const Op& o) const {
    return std::tie(kind, text, right, size, bold) == std::tie(o.kind, o.text, o.right, o.size, o.bold);
  }
};

std::ostream& operator<<(std::ostream& os, const Op& op) {
  // Indexed by the value of PenOp::Kind, so the names must stay in the order of that enum, and a
  // new kind needs its name here.
  static const char* names[] = {"center", "left", "row", "divider", "solid", "gap"};
  return os << names[op.kind] << "(" << op.text << (op.kind == PenOp::Row ? " | " + op.right : "") << ", "
            << op.size << (op.bold ? ", bold" : "") << ")";
}

Op C(std::string t, int size, bool bold = false) { return {PenOp::Center, std::move(t), "", size, bold}; }
Op L(std::string t, int size, bool bold = false) { return {PenOp::Left, std::move(t), "", size, bold}; }
// Item rows are expected in normal weight, so bold is fixed to false and any bold row fails the
// comparison.
Op R(std::string l, std::string r, int size) { return {PenOp::Row, std::move(l), std::move(r), size, false}; }
const Op DIV{PenOp::Divider, "", "", 0, false};
const Op FEED{PenOp::Gap, "", "", 0, false};

// Op leaves out positions and scaled sizes. Tests that need them pass raw to get the untouched
// trace, and image to get the picture; both may stay null.
std::vector<Op> render_ops(const Json& kot, const char* lang = "en", int paper = 58, QImage* image = nullptr,
                           PenTrace* raw = nullptr) {
  PenTrace trace;
  QImage img = render_kot(kot, lang, paper, &trace);
  if (image) *image = img;
  if (raw) *raw = trace;
  std::vector<Op> out;
  for (const PenOp& p : trace) out.push_back({p.kind, p.text.toStdString(), p.right.toStdString(), p.size, p.bold});
  return out;
}

// Texts of the header block (between the title and the first divider
// after it), for the optional-line rules.
std::vector<std::string> header_lines(const Json& kot) {
  std::vector<Op> ops = render_ops(kot);
  std::vector<std::string> out;
  bool in = false;
  for (const Op& op : ops) {
    // The first divider, below the title, switches collecting on and the second ends it, so shop
    // name, title and items never get into the result.
    if (op.kind == PenOp::Divider) {
      if (in) break;
      in = true;
      continue;
    }
    if (in) out.push_back(op.text);
  }
  return out;
}

// All optional header fields are empty here, so the header is just "Token: 3" and whatever else a
// case shows comes from its own changes.
Json staff_ticket() {
  return Json{{"shop_name", "Shop"}, {"token_no", 3}, {"table_no", ""},    {"order_type", ""},
              {"waiter_name", ""},   {"source", "staff"}, {"addition", false}, {"items", Json::array()}};
}

}  // namespace

TEST(KotRender, FullCopyInEnglish) {
  QImage image;
  std::vector<Op> ops = render_ops(sample_kot("en"), "en", 58, &image);
  std::vector<Op> want = {
      C("টেস্ট রেস্তোরাঁ", 28, true),
      C("🍳 Kitchen Copy", 30, true),
      DIV,
      C("Token: 7", 40, true),
      C("Dine-in  •  Table: টেবিল ৫", 22, true),
      C("📱 QR Order", 22, true),
      L("Waiter: করিম", 21, true),
      DIV,
      R("কাচ্চি বিরিয়ানি", "× 2", 23),
      R("বোরহানি", "× 4", 23),
      R("ফিরনি — বড়", "× 1", 23),
      DIV,
      FEED,
  };
  // The whole list is compared, so an extra, missing or reordered line fails as well as a wrong
  // text.
  EXPECT_EQ(ops, want);
  EXPECT_EQ(image.width(), 384);
  EXPECT_LT(image.height(), 800);
}

TEST(KotRender, AdditionCopyInBengaliAt80mm) {
  Json kot = sample_kot("bn", true);
  // The two quantities cover a fraction and a whole number: 1.5 must print as ১.৫ and 12 as ১২,
  // without decimals.
  kot["items"] = Json::array({{{"name", "চা"}, {"qty", 1.5}}, {{"name", "Naan"}, {"qty", 12}}});
  QImage image;
  PenTrace trace;
  std::vector<Op> ops = render_ops(kot, "bn", 80, &image, &trace);
  ASSERT_GE(ops.size(), 4u);
  EXPECT_EQ(ops[1], C("➕ নতুন আইটেম", 32, true));
  EXPECT_EQ(ops[3], C("টোকেন: ৭", 40, true));  // the ticket's own token, Bengali digits
  EXPECT_EQ(ops[4], C("ডাইন-ইন  •  টেবিল: টেবিল ৫", 22, true));
  for (const Op& op : ops) EXPECT_EQ(op.text.find("কিচেন কপি"), std::string::npos) << "no kitchen-copy header";
  // Counted from the end, so the number of header lines does not matter: the feed is last, the
  // divider comes before it, and the two item rows before that.
  EXPECT_EQ(ops[ops.size() - 4], R("চা", "× ১.৫", 23));
  EXPECT_EQ(ops[ops.size() - 3], R("Naan", "× ১২", 23));
  // 576 is 1.5 times the 384 dots of 58 mm paper, the same factor that scales the texts.
  EXPECT_EQ(image.width(), 576);
  EXPECT_EQ(trace[1].point_size, 48);            // 32 scaled by 1.5
  EXPECT_EQ(image.height(), trace.back().y_after);  // cropped after the tear-off feed
}

// Order type and table share one line, and the bullet appears only when both are there. An order
// type without a known label prints as it is. A token of 0, null or blanks drops its line, while
// other texts are kept, and only the exact source "qr" gives the QR line.
TEST(KotRender, OptionalHeaderLines) {
  struct Case {
    const char* what;
    Json changes;
    std::vector<std::string> want;
  } cases[] = {
      {"staff ticket, nothing optional", Json::object(), {"Token: 3"}},
      {"takeaway without table: label only", {{"order_type", "takeaway"}}, {"Token: 3", "Takeaway"}},
      {"table without order type: no bullet", {{"table_no", "T4"}}, {"Token: 3", "Table: T4"}},
      {"unknown order type prints as itself", {{"order_type", "catering"}, {"table_no", "T4"}},
       {"Token: 3", "catering  •  Table: T4"}},
      {"other spelling of an order type", {{"order_type", "parcel"}}, {"Token: 3", "Takeaway"}},
      {"QR only in lower case", {{"source", "QR"}}, {"Token: 3"}},
      {"qr", {{"source", "qr"}}, {"Token: 3", "📱 QR Order"}},
      {"blank waiter", {{"waiter_name", "   "}}, {"Token: 3"}},
      {"waiter trimmed", {{"waiter_name", " Karim "}}, {"Token: 3", "Waiter: Karim"}},
      {"token 0", {{"token_no", 0}}, {}},
      {"token absent", {{"token_no", nullptr}}, {}},
      {"token as a text prints as it is", {{"token_no", "A12"}}, {"Token: A12"}},
      {"token as a numeric text", {{"token_no", "12"}}, {"Token: 12"}},
      {"blank token text", {{"token_no", "  "}}, {}},
  };
  for (const auto& c : cases) {
    Json kot = staff_ticket();
    // update replaces just the named fields and stores a null as a value, so "token absent" tests
    // a token that is present but null.
    kot.update(c.changes);
    EXPECT_EQ(header_lines(kot), c.want) << c.what;
  }
}

TEST(KotRender, EmptyTicketStillPrintsHeaderDividersAndFeed) {
  Json kot = staff_ticket();
  kot["shop_name"] = "";
  kot["token_no"] = nullptr;
  std::vector<Op> ops = render_ops(kot);
  // With neither token nor items, three dividers follow each other: below the title, below the
  // empty header block and below the empty item list.
  std::vector<Op> want = {C("Kavelo", 28, true), C("🍳 Kitchen Copy", 30, true), DIV, DIV, DIV, FEED};
  EXPECT_EQ(ops, want);
}

TEST(KotRender, ModelFromATicketPrintsNoPrices) {
  Json ticket = {{"id", 4},
                 {"token_no", 21},
                 {"order_type", "dine_in"},
                 {"table_no", "T1"},
                 {"cart",
                  {{"items",
                    {{{"product_id", 1}, {"name", "Rice"}, {"variant_name", "Large"}, {"variant_id", 2}, {"qty", 1},
                      {"price", 250}},
                     {{"product_id", 1}, {"name", "Rice"}, {"variant_name", "Large"}, {"variant_id", 2}, {"qty", 2},
                      {"price", 240}}}}}}};
  std::vector<Op> ops = render_ops(build_model(ticket, "Shop"));
  std::vector<Op> rows;
  for (const Op& op : ops)
    if (op.kind == PenOp::Row) rows.push_back(op);
  ASSERT_EQ(rows.size(), 1u);
  // Both entries have product 1 and variant 2, so they merge into 1 + 2 = 3 despite prices of 250
  // and 240. The right side is compared too, so a price next to the quantity would fail here.
  EXPECT_EQ(rows[0], R("Rice — Large", "× 3", 23));
  for (const Op& op : ops) EXPECT_EQ(op.text.find("250"), std::string::npos);
}

TEST(KotRender, ItemsWithoutANameKeepTheirQuantityLine) {
  Json kot = staff_ticket();
  kot["items"] = Json::array({{{"name", ""}, {"qty", 2}}, {{"qty", 3}}, {{"name", "Rice"}, {"qty", 1}}});
  QImage img;
  PenTrace trace;
  render_ops(kot, "en", 58, &img, &trace);
  std::vector<PenOp> rows;
  for (const PenOp& op : trace)
    if (op.kind == PenOp::Row) rows.push_back(op);
  ASSERT_EQ(rows.size(), 3u);
  // Three separate bands of ink between the item rows' first and last line:
  // the quantities of the nameless items are not printed over each other.
  int bands = 0;
  bool inked = false;
  // Walks down the picture line by line and counts each change from blank to inked. If a nameless
  // item took no height, its quantity would run into the next one and fewer than three bands would
  // be found.
  for (int y = rows.front().y_before; y < rows.back().y_after; ++y) {
    bool any = false;
    for (int x = 0; x < img.width() && !any; ++x) any = qGray(img.pixel(x, y)) < 128;
    if (any && !inked) ++bands;
    inked = any;
  }
  EXPECT_EQ(bands, 3);
  for (size_t k = 1; k < rows.size(); ++k) EXPECT_GE(rows[k].y_before, rows[k - 1].right_box.bottom());
}

namespace {

// The page a printer makes of an ESC/POS job: every GS v 0 image, one under
// the other (a dot is black when its bit is set).
QImage decode_raster(const std::string& job) {
  std::vector<QImage> bands;
  size_t at = 0;
  // The length is given because the command ends in a zero byte, which a plain C string would
  // lose.
  const std::string gs_v_0("\x1d\x76\x30\x00", 4);
  while ((at = job.find(gs_v_0, at)) != std::string::npos) {
    // The cast matters where char is signed: a byte of 0x80 or more would turn negative and spoil
    // the sizes below.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(job[at + 4 + k]); };
    // Both sizes come low byte first, and the width counts bytes, not dots: 384 dots are 48 bytes,
    // sent as 48 and 0.
    const int row_bytes = byte(0) | byte(1) << 8, rows = byte(2) | byte(3) << 8;
    QImage band(row_bytes * 8, rows, QImage::Format_RGB32);
    band.fill(Qt::white);
    const size_t data = at + 8;
    // The highest bit is the leftmost dot: x = 10 lies in byte 1 of the row under mask 0x20.
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < row_bytes * 8; ++x)
        if (static_cast<unsigned char>(job[data + y * row_bytes + x / 8]) & (0x80 >> (x % 8))) band.setPixel(x, y, qRgb(0, 0, 0));
    bands.push_back(band);
    // Jumps over the dots, so image data that happens to look like the command is not taken for
    // another band.
    at = data + static_cast<size_t>(row_bytes) * rows;
  }
  int height = 0;
  for (const QImage& b : bands) height += b.height();
  QImage page(bands.empty() ? 0 : bands[0].width(), height, QImage::Format_RGB32);
  QPainter p(&page);
  int y = 0;
  for (const QImage& b : bands) {
    p.drawImage(0, y, b);
    y += b.height();
  }
  return page;
}

// The columns of the first blot of ink (up to the first blank column) in
// the rows [top, bottom) of a page: the pictograph that opens a line.
QRect first_blot(const QImage& page, int top, int bottom) {
  auto column_inked = [&](int x) {
    for (int y = top; y < bottom; ++y)
      if (qGray(page.pixel(x, y)) < 128) return true;
    return false;
  };
  int left = 0;
  while (left < page.width() && !column_inked(left)) ++left;
  int right = left;
  while (right < page.width() && column_inked(right)) ++right;
  // QRect::bottom() is top + height - 1, so the result covers [top, bottom) and loops over it must
  // include its bottom() and right(). Without any ink the width is 0.
  return QRect(left, top, right - left, bottom - top);
}

}  // namespace

TEST(KotRender, PictographsPrintAsLinesNotBlobs) {
  // On the paper: drawn in black only (a colour picture turns into a blot
  // when each dot is either black or white), and the printer's bytes decode
  // back to the same dots.
  for (auto [lang, addition] : {std::pair{"en", false}, {"en", true}, {"bn", false}, {"bn", true}}) {
    SCOPED_TRACE(std::string(lang) + (addition ? " addition" : ""));
    PenTrace trace;
    const QImage drawn = render_kot(sample_kot(lang, addition), lang, 58, &trace);
    const QImage page = decode_raster(escpos_image_job(drawn));
    // Equal sizes are needed before the loops below, which read both pictures at the same
    // coordinates.
    ASSERT_EQ(page.size(), drawn.size());
    int checked = 0;
    for (const PenOp& op : trace) {
      // The pan and the phone each take two UTF-16 units in a QString, but the plus sign takes
      // one, so it is matched with startsWith instead.
      const QString first = op.text.left(2);
      if (op.kind != PenOp::Center || !(first == QString::fromUtf8("🍳") || first == QString::fromUtf8("📱") ||
                                        op.text.startsWith(QString::fromUtf8("➕"))))
        continue;
      ++checked;
      const QRect blot = first_blot(drawn, op.y_before, op.y_after);
      ASSERT_GT(blot.width(), 4) << op.text.toStdString();
      int coloured = 0, differ = 0, ink = 0;
      for (int y = blot.top(); y <= blot.bottom(); ++y)
        for (int x = blot.left(); x <= blot.right(); ++x) {
          ink += qGray(page.pixel(x, y)) < 128;
          const QRgb c = drawn.pixel(x, y);
          const int hi = std::max({qRed(c), qGreen(c), qBlue(c)}), lo = std::min({qRed(c), qGreen(c), qBlue(c)});
          // In black, white and grey the three channels are nearly equal; a spread above 40 counts
          // as colour.
          coloured += hi - lo > 40;
          differ += (qGray(c) < 128) != (qGray(page.pixel(x, y)) < 128);
        }
      EXPECT_EQ(coloured, 0) << op.text.toStdString();
      EXPECT_EQ(differ, 0) << op.text.toStdString();
      // Lines, not a filled square.
      EXPECT_GT(ink, blot.width());
      // For a blot 30 wide and 40 high, the ink must be more than 30 dots and fewer than 600.
      EXPECT_LT(ink, blot.width() * blot.height() / 2) << op.text.toStdString();
    }
    // Title and QR line each open with a pictograph. Without this count the test would pass even
    // if no line had matched.
    EXPECT_EQ(checked, 2);
  }
}
