/*
 * Draws printed documents as sequences of cursor moves on a white bitmap, and lays out the sale
 * receipt with them. A layout is a callback of Pen calls: render_fitted first runs it on a
 * one-dot-tall probe to learn the height, then on a canvas of that height, and finish crops the
 * result. What ties the calls together is the cursor Pen::y, which each drawing call advances even
 * when its ink falls below the canvas. A callback must therefore make the same calls on both runs,
 * or the measured height will not fit the drawing. render_receipt builds such a callback from a
 * Json payload.
 */
#include "printing/receipt_render.h"
#include "l10n/quantity.h"

#include <stdexcept>

#include "core/money.h"
#include "core/order_types.h"
#include "l10n/i18n.h"
#include "printing/resources.h"

#include <QFontMetrics>
#include <QRegularExpression>
#include <QTextLayout>
#include <QTextOption>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace kavelo {

namespace {
// How far down the Pen draws: the canvas's own height (a document drawn to
// its own height goes past MAX_H; nothing is drawn below the canvas).
int bottom(const QPainter& painter) { return painter.device() ? painter.device()->height() : MAX_H; }
}  // namespace

namespace {

// 72 dots per inch: one point of font size is one dot on the print head,
// whatever the screen's resolution is.
constexpr int DOTS_PER_METER_72DPI = 2835;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The ascent of the first line of `text` as drawText lays it out in a box
// `width` wide with `flags`: the tallest face used on that line decides.
qreal first_line_ascent(const QString& text, const QFont& font, int width, int flags, const QPaintDevice* device) {
  // An empty text has no first line, so it never raises the baseline of the other column in a row.
  if (text.isEmpty()) return 0;
  QTextLayout layout(text, font, device);
  QTextOption option;
  // Only the wrap mode is taken from the flags: it decides which characters land on the first
  // line, and so which faces count, while alignment does not change an ascent.
  option.setWrapMode((flags & Qt::TextWrapAnywhere) ? QTextOption::WrapAnywhere : QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  qreal ascent = 0;
  if (line.isValid()) {
    // Setting the width is what lays characters into the line; the ascent means something only
    // after this call.
    line.setLineWidth(width);
    ascent = line.ascent();
  }
  layout.endLayout();
  return ascent;
}

}  // namespace

int paper_width_px(const Json& paper_mm) {
  long long mm = whole_or(paper_mm, 58);
  // The fallback above covers values that cannot be read, but a real 0 comes through as 0 and has
  // to be replaced separately.
  if (mm == 0) mm = 58;
  for (const auto& [width_mm, dots] : PAPER_WIDTHS)
    if (width_mm == mm) return dots;
  // A width missing from the table, such as 70, takes the first entry (384 dots), so reordering
  // PAPER_WIDTHS would change this fallback.
  return PAPER_WIDTHS[0].second;
}

// ---------------------------------------------------------------- Pen

Pen::Pen(QPainter& painter, int width, std::string_view lang, PenTrace* trace)
    : w(width), scale(width / 384.0), y(0), painter_(painter), lang_(normalize_lang(lang)), trace_(trace) {
  // Top margin. It needs `scale`, which is already set by the initialiser list: 8 dots on 58 mm
  // paper, 12 on 80 mm paper (576 / 384 = 1.5).
  y = px(8);
}

// Truncation happens on each call, so sums of scaled parts can be smaller than the scaled sum: at
// scale 1.5, px(3) + px(5) is 4 + 7 = 11, while px(8) is 12.
int Pen::px(double nominal) const { return static_cast<int>(nominal * scale); }

// Size 19 gives 19 points on 58 mm paper and 28 on 80 mm paper (28.5 truncated). Nothing goes
// below 8 points, and the shrinking loop in `row` stops at the same floor.
int Pen::point_size(int nominal) const { return std::max(8, px(nominal)); }

QFont Pen::font(int size, bool bold) const { return app_font(point_size(size), bold); }

// Shared body of `center` and `left`. The text is measured and drawn with the same box and flags,
// so both wrap alike. The returned height leaves out the small spacing added to the cursor, and an
// empty text neither moves the cursor nor leaves a trace entry.
int Pen::block(const QString& text, int size, bool bold, Qt::Alignment align, PenOp::Kind kind) {
  if (text.isEmpty()) return 0;
  painter_.setFont(font(size, bold));
  // Below the canvas the box height is held at 0 instead of turning negative. The measured bounds
  // may be taller than the box, which is what lets the one-dot probe still find the full text
  // height.
  const QRect box(0, y, w, std::max(0, bottom(painter_) - y));
  const int flags = int(align) | Qt::TextWordWrap;
  const QRect bounds = painter_.boundingRect(box, flags, text);
  if (y < bottom(painter_)) painter_.drawText(box, flags, text);
  const int before = y;
  y += bounds.height() + px(2);
  if (trace_) trace_->push_back({kind, text, {}, size, point_size(size), bold, before, y, bounds.height(), {}, 0});
  return bounds.height();
}

int Pen::center(const QString& text, int size, bool bold) {
  return block(text, size, bold, Qt::AlignHCenter, PenOp::Center);
}
int Pen::center(const std::string& text, int size, bool bold) { return center(qs(text), size, bold); }
int Pen::center(const char* text, int size, bool bold) {
  // A null pointer becomes an empty text, which `block` skips.
  return center(text ? QString::fromUtf8(text) : QString(), size, bold);
}
int Pen::center(const Json& value, int size, bool bold) { return center(qs(text_of(value)), size, bold); }

int Pen::left(const QString& text, int size, bool bold) {
  return block(text, size, bold, Qt::AlignLeft, PenOp::Left);
}
int Pen::left(const std::string& text, int size, bool bold) { return left(qs(text), size, bold); }
int Pen::left(const char* text, int size, bool bold) {
  return left(text ? QString::fromUtf8(text) : QString(), size, bold);
}
int Pen::left(const Json& value, int size, bool bold) { return left(qs(text_of(value)), size, bold); }

// The right column is sized first and the left one gets what remains. On 58 mm paper with a right
// text 100 dots wide: pad is 6, the right column 100 + 10 = 110, the left column 384 - 110 - 6 =
// 268, and the right text ends 6 dots before the paper's edge.
void Pen::row(const QString& left_text, const QString& right_text, int size, bool bold) {
  const QFont f = font(size, bold);
  painter_.setFont(f);
  const QFontMetrics fm(f, painter_.device());
  const int pad = px(6);
  const int h = std::max(0, bottom(painter_) - y);
  const int flags_left = Qt::AlignLeft | Qt::TextWordWrap;
  int flags_right = Qt::AlignRight | Qt::TextWordWrap;
  // The right column is as wide as its text (plus slack that keeps it on
  // one line), but never wider than the paper allows: the whole line when
  // there is no left text, else two thirds of it, so the label keeps its
  // place. A text wider than that wraps; a word wider than that is drawn
  // smaller, and broken anywhere only when even the smallest size is too
  // wide.
  const int room = std::max(1, left_text.isEmpty() ? w - pad : (w - pad) * 2 / 3);
  QFont right_font = f;
  int rw = fm.horizontalAdvance(right_text) + px(10);
  if (rw > room) {
    rw = room;
    // Wrapping happens between words, so only the widest single word decides whether the font must
    // shrink. The metrics are taken on the painter's device so that they match what is drawn.
    auto widest_word = [&](const QFont& font) {
      const QFontMetrics m(font, painter_.device());
      int widest = 0;
      for (const QString& word : right_text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        widest = std::max(widest, m.horizontalAdvance(word));
      return widest;
    };
    // Goes down one point at a time and stops as soon as the widest word fits or 8 points is
    // reached. A long text made of short words keeps its full size and simply wraps.
    while (widest_word(right_font) > room && right_font.pointSize() > 8)
      right_font.setPointSize(right_font.pointSize() - 1);
    if (widest_word(right_font) > room) flags_right = Qt::AlignRight | Qt::TextWrapAnywhere;
  }
  const int left_w = std::max(0, w - rw - pad);
  // Both first lines stand on one baseline: a line holding a character of
  // the Bengali face (the taka sign) is taller above its baseline than a
  // Latin-only one, so the side with the lower first-line ascent moves down.
  const qreal ascent_left = first_line_ascent(left_text, f, left_w, flags_left, painter_.device());
  const qreal ascent_right = first_line_ascent(right_text, right_font, rw, flags_right, painter_.device());
  const qreal ascent = std::max(ascent_left, ascent_right);
  // With one side empty there is no second baseline to match, so the remaining text is not moved.
  const int drop_left = left_text.isEmpty() || right_text.isEmpty() ? 0 : qRound(ascent - ascent_left);
  const int drop_right = left_text.isEmpty() || right_text.isEmpty() ? 0 : qRound(ascent - ascent_right);
  const QRect right_box(w - rw - pad, y + drop_right, rw, std::max(0, h - drop_right));
  const QRect left_box(0, y + drop_left, left_w, std::max(0, h - drop_left));
  // Measured while the painter still holds the row's normal font, before the possibly smaller
  // right font is set.
  QRect bounds = painter_.boundingRect(left_box, flags_left, left_text);
  QRect right_bounds;
  if (!right_text.isEmpty()) {
    painter_.setFont(right_font);
    right_bounds = painter_.boundingRect(right_box, flags_right, right_text);
    if (y < bottom(painter_)) painter_.drawText(right_box, flags_right, right_text);
    // The left text is drawn after this and must not inherit a shrunken right font.
    painter_.setFont(f);
  }
  if (y < bottom(painter_) && !left_text.isEmpty()) painter_.drawText(left_box, flags_left, left_text);
  const int before = y;
  // The taller column moves the cursor, so the next row never prints over
  // a right text that wrapped or stood alone.
  y += std::max(bounds.height() + drop_left, right_bounds.height() + drop_right) + px(2);
  if (trace_) {
    PenOp op{PenOp::Row, left_text, right_text, size, point_size(size), bold, before, y, bounds.height(),
             right_bounds, right_font.pointSize()};
    trace_->push_back(op);
  }
}

void Pen::row(const std::string& left_text, const std::string& right_text, int size, bool bold) {
  row(qs(left_text), qs(right_text), size, bold);
}

void Pen::row(const char* left_text, const char* right_text, int size, bool bold) {
  row(QString::fromUtf8(left_text ? left_text : ""), QString::fromUtf8(right_text ? right_text : ""), size, bold);
}

int Pen::center_with(Pictograph pictograph, const QString& text, int size, bool bold) {
  // Indexed by the enum's value, so the order here must follow the declaration of Pictograph: Pan,
  // Phone, Plus.
  static const char* const EMOJI[] = {"\U0001F373", "\U0001F4F1", "\u2795"};
  const QString traced = QString::fromUtf8(EMOJI[static_cast<int>(pictograph)]) + QStringLiteral(" ") + text;
  const QFont f = font(size, bold);
  painter_.setFont(f);
  const QFontMetrics fm(f, painter_.device());
  const int side = std::max(8, qRound(fm.capHeight() * 1.2));
  const int gap = px(8);
  const int text_w = fm.horizontalAdvance(text);
  // The pictograph, the gap and the whole text must fit on one line. If they do not, the plain
  // centred block takes over, because it can wrap.
  if (text.isEmpty() || side + gap + text_w > w) {
    const int drawn = block(text, size, bold, Qt::AlignHCenter, PenOp::Center);
    // `block` adds no trace entry for an empty text, and then the last entry would belong to an
    // earlier call. The height check keeps that entry from being overwritten.
    if (trace_ && drawn > 0) trace_->back().text = traced;
    return drawn;
  }
  // Centres pictograph and text as one unit. With w = 384, side 18, gap 8 and text 200, x0 is 158
  // / 2 = 79 and the text starts at 105, leaving 79 dots on its right as well.
  const int x0 = (w - side - gap - text_w) / 2;
  const QRect text_box(x0 + side + gap, y, w - (x0 + side + gap), std::max(0, bottom(painter_) - y));
  const QRect bounds = painter_.boundingRect(text_box, Qt::AlignLeft, text);
  // The pictograph's box ends on this baseline, so it stands beside the capitals and not at the
  // bottom of the line, where descenders hang.
  const int baseline = y + qRound(first_line_ascent(text, f, text_box.width(), Qt::AlignLeft, painter_.device()));
  if (y < bottom(painter_)) {
    painter_.drawText(text_box, Qt::AlignLeft, text);
    draw_pictograph(pictograph, QRect(x0, baseline - side, side, side));
  }
  const int before = y;
  y += bounds.height() + px(2);
  if (trace_) trace_->push_back({PenOp::Center, traced, {}, size, point_size(size), bold, before, y, bounds.height(), {}, 0});
  return bounds.height();
}

int Pen::center_with(Pictograph pictograph, const std::string& text, int size, bool bold) {
  return center_with(pictograph, qs(text), size, bold);
}

void Pen::draw_pictograph(Pictograph pictograph, const QRect& box) {
  // Antialiasing, pen and brush are all changed below. The matching restore gives them back, so
  // later texts and rules are drawn with the painter's earlier state.
  painter_.save();
  painter_.setRenderHint(QPainter::Antialiasing, true);
  const qreal s = box.width();
  // Strokes grow with the box but stay at least 2 dots thick: a box of 18 gives 2, a box of 36
  // gives 4.
  const qreal line = std::max<qreal>(2.0, s / 9.0);
  QPen ink(QColor(0, 0, 0), line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter_.setPen(ink);
  painter_.setBrush(Qt::NoBrush);
  const QPointF o = box.topLeft();
  switch (pictograph) {
    case Pictograph::Pan: {
      // A round pan seen from above, its handle to the right, an egg's yolk.
      const QPointF c(o.x() + s * 0.38, o.y() + s * 0.55);
      const qreal r = s * 0.34;
      painter_.drawEllipse(c, r, r);
      painter_.drawLine(QPointF(c.x() + r * 0.75, c.y() - r * 0.65), QPointF(o.x() + s * 0.98, o.y() + s * 0.08));
      // The outline above is drawn without a brush; filling starts only here, so the yolk is solid
      // and the pan stays open.
      painter_.setBrush(QColor(0, 0, 0));
      painter_.drawEllipse(c, r * 0.32, r * 0.32);
      break;
    }
    case Pictograph::Phone: {
      // A phone standing upright: its outline, the screen, the button.
      const QRectF body(o.x() + s * 0.22, o.y() + line / 2, s * 0.56, s - line);
      painter_.drawRoundedRect(body, s * 0.1, s * 0.1);
      painter_.drawLine(QPointF(body.left() + line, body.top() + s * 0.2), QPointF(body.right() - line, body.top() + s * 0.2));
      painter_.drawLine(QPointF(body.left() + line, body.bottom() - s * 0.2), QPointF(body.right() - line, body.bottom() - s * 0.2));
      painter_.drawPoint(QPointF(body.center().x(), body.bottom() - s * 0.1));
      break;
    }
    case Pictograph::Plus: {
      QPen bar = ink;
      bar.setWidthF(line * 1.6);
      // Round caps would lengthen each bar by half its thickness at both ends; flat caps end it
      // exactly at 10% and 90% of the box.
      bar.setCapStyle(Qt::FlatCap);
      painter_.setPen(bar);
      painter_.drawLine(QPointF(o.x() + s * 0.5, o.y() + s * 0.1), QPointF(o.x() + s * 0.5, o.y() + s * 0.9));
      painter_.drawLine(QPointF(o.x() + s * 0.1, o.y() + s * 0.5), QPointF(o.x() + s * 0.9, o.y() + s * 0.5));
      break;
    }
  }
  painter_.restore();
}

// Takes 3 + 5 = 8 dots on 58 mm paper and 4 + 7 = 11 on 80 mm paper. The painter's pen is put back
// afterwards because text is drawn with it too.
void Pen::rule(Qt::PenStyle style, double width, PenOp::Kind kind) {
  const int before = y;
  y += px(3);
  const QPen previous = painter_.pen();
  QPen line(QColor(0, 0, 0));
  line.setStyle(style);
  // The dashed rule's 1.4 becomes 1 dot on 58 mm paper and 2 on 80 mm paper; the solid rule's 2.0
  // becomes 2 and 3.
  line.setWidth(std::max(1, px(width)));
  painter_.setPen(line);
  painter_.drawLine(0, y, w, y);
  painter_.setPen(previous);
  y += px(5);
  if (trace_) trace_->push_back({kind, {}, {}, 0, 0, false, before, y, 0, {}, 0});
}

void Pen::divider() { rule(Qt::DashLine, 1.4, PenOp::Divider); }
void Pen::solid() { rule(Qt::SolidLine, 2.0, PenOp::Solid); }

void Pen::gap(double nominal) {
  const int before = y;
  y += px(nominal);
  if (trace_) trace_->push_back({PenOp::Gap, {}, {}, 0, 0, false, before, y, 0, {}, 0});
}

// ---------------------------------------------------------------- Canvas

Canvas::Canvas(const Json& paper_mm, std::string_view lang, PenTrace* trace, int height) {
  // The fonts must be registered before the Pen asks for one, or Qt would silently substitute
  // another family and the measured sizes would change.
  ensure_fonts();
  const int width = paper_width_px(paper_mm);
  // A QImage of height 0 is a null image that no painter can open, hence at least one row.
  image_ = QImage(width, std::max(1, height), QImage::Format_RGB32);
  image_.setDotsPerMeterX(DOTS_PER_METER_72DPI);
  image_.setDotsPerMeterY(DOTS_PER_METER_72DPI);
  // A new QImage holds uninitialised pixels, so the white background has to be painted.
  image_.fill(QColor(255, 255, 255));
  painter_ = std::make_unique<QPainter>(&image_);
  painter_->setPen(QColor(0, 0, 0));
  pen_ = std::make_unique<Pen>(*painter_, width, lang, trace);
}

Canvas::~Canvas() {
  // Reached with an active painter when `finish` was not called, as with the probe in
  // measure_height. The painter has to end while image_ still exists.
  if (painter_ && painter_->isActive()) painter_->end();
}

// Meant to be called once, after the last drawing call: it moves the cursor by the feed and closes
// the painter. On a 6000-dot canvas with the cursor at 900 the result is 946 dots tall.
QImage Canvas::finish() {
  pen_->gap(46);
  if (painter_->isActive()) painter_->end();
  // A cursor beyond the canvas yields the full canvas height, so the copy stays within the image.
  const int height = std::clamp(pen_->y, 1, image_.height());
  return image_.copy(0, 0, image_.width(), height);
}

int measure_height(const Json& paper_mm, std::string_view lang, const std::function<void(Pen&)>& draw) {
  // Drawing below the one-dot image is clipped; the cursor still moves.
  Canvas probe(paper_mm, lang, nullptr, 1);
  draw(probe.pen());
  // Must equal the feed that `finish` adds. With a smaller value here the fitted canvas would be
  // too short and the feed would be cut.
  probe.pen().gap(46);
  return probe.pen().y;
}

QImage render_fitted(const Json& paper_mm, std::string_view lang, const std::function<void(Pen&)>& draw,
                     PenTrace* trace) {
  // The probe gets no trace, so a caller's trace holds each drawing call once although `draw` runs
  // twice.
  const int height = measure_height(paper_mm, lang, draw);
  // Checked before the real canvas is allocated: at 576 dots wide and 4 bytes per pixel, a
  // 60000-dot image already takes about 138 MB.
  if (height > FITTED_MAX_H) throw std::length_error("document taller than FITTED_MAX_H");
  Canvas canvas(paper_mm, lang, trace, height);
  draw(canvas.pen());
  return canvas.finish();
}

// ---------------------------------------------------------------- receipt

std::string token_text(const Json& token, std::string_view lang) {
  if (token.is_null() || token.is_boolean()) return {};
  // Whatever reads as a number is settled here, including zero, which prints nothing; only other
  // texts reach the trimming below.
  if (auto n = decimal_of(token)) return *n == 0 ? std::string() : num(token, lang);
  return token.is_string() ? trim(token.get<std::string>()) : std::string();
}

Json field(const Json& receipt, const Json& shop, std::string_view name) {
  const Json& own = kavelo::field(shop, name);
  // Only null falls through to the receipt. An empty text or false set on the shop still wins and
  // hides the receipt's value.
  if (!own.is_null()) return own;
  return kavelo::field(receipt, name);
}

HeaderVisibility header_visibility(const Json& shop) {
  auto flag = [&](std::string_view key) {
    const Json& v = kavelo::field(shop, key);
    return v.is_null() || truthy(v);
  };
  return {flag("show_logo"), flag("show_address"), flag("show_mobile")};
}

namespace {

// Amounts: absent, null, empty or unreadable count as 0.
double amount(const Json& v) { return decimal_or(v, 0.0); }
long long whole(const Json& v) { return whole_or(v, 0); }

// Lines of a multi-line text (\n, \r\n or \r) that hold more than blanks.
std::vector<QString> printable_lines(const std::string& text) {
  std::vector<QString> out;
  const QString all = QString::fromStdString(text);
  QString normalised = all;
  normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  normalised.replace(QChar('\r'), QChar('\n'));
  // Trimming serves only the test, so a kept line retains its indentation. "Thanks\r\n\r\nCome
  // again" gives two lines.
  for (const QString& line : normalised.split(QChar('\n')))
    if (!line.trimmed().isEmpty()) out.push_back(line);
  return out;
}

const char* const MINUS = "\u2212";

}  // namespace

QImage render_receipt(const Json& receipt, std::string_view lang, const Json& paper_mm, PenTrace* trace) {
  const I18n tr(lang);
  const Json shop = record_of(receipt, "shop");
  const Json sale = record_of(receipt, "sale");
  const Json& items = kavelo::field(receipt, "items");

  // Drawn to its own height: a supermarket bill of hundreds of lines keeps
  // its totals, payment and footer (the printer takes the image in bands).
  const auto draw = [&](Pen& pen) {
    auto t = [&](std::string_view key) { return tr.t(key); };
    // The explicit return type keeps this a reference; a deduced one would copy the Json value on
    // every lookup.
    auto s = [&](std::string_view key) -> const Json& { return kavelo::field(sale, key); };

    // Header.
    std::string name = text_of(kavelo::field(shop, "name"));
    pen.center(name.empty() ? std::string("Kavelo") : name, 31, true);
    if (Json note = field(receipt, shop, "header_note"); truthy(note)) pen.center(note, 19);
    const HeaderVisibility vis = header_visibility(shop);
    if (vis.address && truthy(kavelo::field(shop, "address"))) pen.center(kavelo::field(shop, "address"), 19);
    if (vis.mobile && truthy(kavelo::field(shop, "mobile")))
      pen.center(tr.digits(text_of(kavelo::field(shop, "mobile"))), 19);
    pen.divider();

    // Token, order type and table.
    if (const std::string token = token_text(s("token_no"), tr.lang()); !token.empty())
      pen.center(t("token") + ": " + token, 36, true);
    const bool has_table = truthy(s("table_no"));
    const std::string table_line = t("table_no") + ": " + text_of(s("table_no"));
    // Only a restaurant order type has a line; a shop's plain sale ("retail")
    // or a value this program does not know prints none.
    const std::string order_key = order_type_label_key(trim(text_of(s("order_type"))));
    // Order label and table share one line when both exist; the table gets a line of its own only
    // when the order type has no label.
    if (!order_key.empty()) {
      std::string line = t(order_key);
      if (has_table) line += "  \u2022  " + table_line;
      pen.center(line, 21, true);
    } else if (has_table) {
      pen.center(table_line, 21, true);
    }

    // Memo, date and people.
    // A sale billed while the server was away carries its provisional
    // number as text ("Offline AB-17") instead of the server's memo number.
    const std::string memo = s("id").is_string() ? text_of(s("id")) : t("memo_no") + ": #" + tr.num(s("id"));
    pen.row(memo, tr.date_words(text_of(s("date"))), 19);
    if (truthy(s("customer_name"))) pen.left(t("customer") + ": " + text_of(s("customer_name")), 20);
    if (truthy(s("seller_name"))) pen.left(t("seller") + ": " + text_of(s("seller_name")), 19);
    pen.divider();

    // Lines.
    if (items.is_array()) {
      for (const Json& item : items) {
        // The line total is printed as the payload gives it, not recomputed from quantity and
        // price.
        pen.row(text_of(kavelo::field(item, "name")), tr.money(amount(kavelo::field(item, "line_total"))), 21);
        pen.left("  " + qty_text(amount(kavelo::field(item, "qty")), tr.lang()) + " \u00d7 " +
                     tr.money(amount(kavelo::field(item, "price"))),
                 19);
        const long long months = whole(kavelo::field(item, "warranty_months"));
        if (months > 0) pen.left("  " + t("warranty") + ": " + tr.num(months) + " " + t("months"), 18);
      }
    }
    pen.divider();

    // Totals.
    pen.row(t("subtotal"), tr.money(amount(s("subtotal"))), 21);
    // Deductions arrive as positive amounts and get their sign here; a zero or negative discount
    // prints no row.
    if (amount(s("discount")) > 0) pen.row(t("discount"), MINUS + tr.money(amount(s("discount"))), 21);
    if (amount(s("tax_amount")) > 0) pen.row(t("tax"), "+" + tr.money(amount(s("tax_amount"))), 21);
    const long long points_used = whole(s("points_used"));
    const long long points_earned = whole(s("points_earned"));
    if (points_used > 0 && amount(s("points_value")) > 0)
      pen.row(t("points_value") + " (" + tr.num(points_used) + " " + t("points") + ")",
              MINUS + tr.money(amount(s("points_value"))), 21);
    pen.solid();
    const double total = amount(s("total"));
    pen.row(t("total"), tr.money(total), 27, true);
    // Presence decides, not size: a tendered amount of 0 still selects this branch and leaves out
    // the paid row. With 2000 tendered on a total of 1350 the change row shows 650; when the
    // tendered amount does not exceed the total there is no change row.
    if (!s("tendered").is_null()) {
      const double tendered = amount(s("tendered"));
      pen.row(t("tendered"), tr.money(tendered), 21);
      const double change = round2(tendered - total);
      if (change > 0) pen.row(t("change"), tr.money(change), 21);
    } else {
      pen.row(t("paid"), tr.money(amount(s("paid"))), 21);
    }
    if (amount(s("due")) > 0) pen.row(t("due"), tr.money(amount(s("due"))), 22, true);
    if (truthy(s("payment_method"))) pen.row(t("payment_method"), text_of(s("payment_method")), 20);
    if (points_earned > 0) pen.row(t("points_earned"), tr.num(points_earned), 20);
    // The balance appears only when this sale used or earned points.
    if (!s("points_balance").is_null() && (points_used > 0 || points_earned > 0))
      pen.row(t("points_balance"), tr.num(s("points_balance")), 20);
    pen.divider();

    // Notes and footer.
    if (Json note = field(receipt, shop, "receipt_note"); truthy(note))
      for (const QString& line : printable_lines(text_of(note))) pen.center(line, 20);
    // The default flag comes first and prints the wording of the receipt's language, then a
    // non-null print_footer, then `footer`. Because only null is tested, an empty print_footer is
    // taken as it is and does not fall back to `footer`.
    std::string footer;
    if (truthy(kavelo::field(receipt, "footer_is_default"))) {
      footer = t("footer_default");
    } else if (const Json& pf = kavelo::field(receipt, "print_footer"); !pf.is_null()) {
      footer = text_of(pf);
    } else {
      footer = text_of(kavelo::field(receipt, "footer"));
    }
    for (const QString& line : printable_lines(footer)) pen.center(line, 20);
  };
  return render_fitted(paper_mm, tr.lang(), draw, trace);
}

// The figures agree with each other, so a test print can be checked by hand: 900 + 400 + 200 =
// 1500, less 100 discount and 50 for points gives 1350, and 2000 tendered leaves 650 change. Keep
// them consistent when editing.
Json sample_receipt(std::string_view lang) {
  const I18n tr(lang);
  const bool bn = tr.is_bn();
  Json r = Json::object();
  r["shop"] = {
      {"name", tr.t("test_receipt_shop")},
      {"mobile", "01712345678"},
      {"address", bn ? "১২ কলেজ রোড, ঢাকা" : "12 College Road, Dhaka"},
      {"show_address", true},
      {"show_mobile", true},
      {"show_logo", false},
  };
  r["footer"] = tr.t("footer_default");
  r["footer_is_default"] = true;
  // The payment method, the table and the third item's name are Bengali in both languages, so an
  // English test print exercises the Bengali font as well.
  r["sale"] = {
      {"id", 101},
      {"date", "08 Nov 2026, 05:30 PM"},
      {"customer_name", bn ? "রহিম উদ্দিন" : "Rahim Uddin"},
      {"seller_name", bn ? "করিম" : "Karim"},
      {"subtotal", 1500},
      {"discount", 100},
      {"tax_amount", 0},
      {"total", 1350},
      {"paid", 1350},
      {"tendered", 2000},
      {"due", 0},
      {"payment_method", "নগদ"},
      {"points_used", 50},
      {"points_value", 50},
      {"points_earned", 13},
      {"points_balance", 63},
      {"order_type", "dine-in"},
      {"table_no", "টেবিল ৫"},
      {"token_no", 12},
  };
  r["items"] = Json::array({
      {{"name", bn ? "কাচ্চি বিরিয়ানি" : "Kacchi Biryani"}, {"qty", 2}, {"price", 450}, {"line_total", 900}},
      {{"name", bn ? "বোরহানি" : "Borhani"}, {"qty", 4}, {"price", 100}, {"line_total", 400}},
      {{"name", "ফিরনি — বড়"}, {"qty", 1}, {"price", 200}, {"line_total", 200}, {"warranty_months", 6}},
  });
  return r;
}

}  // namespace kavelo
