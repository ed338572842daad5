/*
 * Paints a shelf label from top to bottom on a bitmap of the greatest height, then cuts it to the
 * height used. The render functions settle the price text and the bar height in dots, and
 * draw_label does the painting. When a label length is set, the label is painted twice: once to
 * measure what surrounds the bars, once for the result.
 */
#include "catalog/print_catalog.h"

#include "catalog/logic_ean13.h"
#include "l10n/i18n.h"
#include "printing/receipt_render.h"
#include "printing/resources.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kavelo {

namespace {

QImage draw_label(const std::string& shop_name, const std::string& item_name, const std::string& price_text,
                  const std::string& code, const std::string& lang, int paper_mm, int bar_dots) {
  ensure_fonts();
  const int W = paper_width_px(paper_mm);
  const double scale = W / 384.0;
  auto px = [scale](double nominal) { return static_cast<int>(nominal * scale); };
  const int P = px(10);
  const int C = W - 2 * P;
  QImage image(W, LABEL_MAX_H, QImage::Format_RGB32);
  // 72 dots per inch, as every printed page: a point of type is a dot.
  image.setDotsPerMeterX(2835);
  image.setDotsPerMeterY(2835);
  image.fill(QColor(255, 255, 255));
  QPainter painter(&image);
  painter.setPen(QColor(0, 0, 0));
  Pen pen(painter, W, lang);  // the shared family and its sizes
  int y = P;

  // Draws centred, wrapped text at y and moves y below it. Empty text takes no height, which is
  // how a missing price or code leaves no gap.
  auto line = [&](const std::string& text, int size, bool bold) {
    if (text.empty()) return;
    painter.setFont(pen.font(size, bold));
    const QRect box(P, y, C, std::max(0, LABEL_MAX_H - y));
    const int flags = Qt::AlignHCenter | Qt::TextWordWrap;
    const QString t = QString::fromStdString(text);
    const QRect bounds = painter.boundingRect(box, flags, t);
    painter.drawText(box, flags, t);
    y += bounds.height() + px(3);
  };

  line(shop_name, 19, true);
  line(item_name, 23, true);
  line(digits(price_text, lang), 26, true);

  const LabelCode lc = label_code(code);
  if (lc.bars) {
    const std::string modules = *ean13_modules(*lc.bars);
    // 113 modules are the 95 of the code plus quiet zones of 11 left and 7 right. With W 384, C is
    // 364 and m is 3, so x0 = (384 - 339) / 2 + 33 = 55. Whole dots per module keep the bar widths
    // in exact proportion.
    const int m = std::max(2, C / 113);
    const int x0 = (W - 113 * m) / 2 + 11 * m;
    const int H = bar_dots > 0 ? bar_dots : px(64), E = px(6);
    y += px(4);
    for (int i = 0; i < 95; ++i) {
      if (modules[static_cast<std::size_t>(i)] != '1') continue;
      // The start, centre and end guards reach E dots below the other bars.
      const bool guard = i <= 2 || (i >= 45 && i <= 49) || i >= 92;
      painter.fillRect(x0 + i * m, y, m, guard ? H + E : H, QColor(0, 0, 0));
    }
    y += H + E + px(2);
    const QFont f = pen.font(19, false);
    painter.setFont(f);
    const QFontMetrics fm(f, &image);
    const QString text = QString::fromStdString(digits(*lc.bars, lang));
    const int span = 95 * m;
    auto group = [&](const QString& g, int centre) {
      painter.drawText(centre - fm.horizontalAdvance(g) / 2, y + fm.ascent(), g);
    };
    // The first digit is centred just left of the bars, the two groups of six under their halves.
    // Splitting a QString works because a Bengali digit is one unit in it, unlike in UTF-8.
    group(text.left(1), x0 + static_cast<int>(std::trunc(span * -0.02)));
    group(text.mid(1, 6), x0 + static_cast<int>(std::trunc(span * 0.25)));
    group(text.mid(7, 6), x0 + static_cast<int>(std::trunc(span * 0.75)));
    y += fm.height() + px(2);
  } else {
    line(digits(lc.text, lang), 20, false);
  }
  y += P;
  painter.end();
  return image.copy(0, 0, W, std::clamp(y, 1, LABEL_MAX_H));
}

}  // namespace

QImage render_label(const std::string& shop_name, const std::string& item_name, const std::string& price_text,
                    const std::string& code, const std::string& lang, int paper_mm, const LabelLayout& layout) {
  // Without a chosen bar height, length_mm has no effect.
  if (layout.bar_mm <= 0) return draw_label(shop_name, item_name, price_text, code, lang, paper_mm, 0);
  const int lo = LABEL_BAR_MIN_MM * LABEL_DOTS_PER_MM;
  int bar = std::clamp(layout.bar_mm, LABEL_BAR_MIN_MM, LABEL_BAR_MAX_MM) * LABEL_DOTS_PER_MM;
  if (layout.length_mm > 0) {
    // What the rest of the label takes, measured with the shortest bars.
    const int rest = draw_label(shop_name, item_name, price_text, code, lang, paper_mm, lo).height() - lo;
    // With 15 mm bars (120 dots), a 30 mm label (240 dots) and a rest of 150, the bars get 90
    // dots. A rest of 200 would leave 40, so they stay at 64 and the label comes out longer than
    // asked.
    bar = std::clamp(layout.length_mm * LABEL_DOTS_PER_MM - rest, lo, bar);
  }
  return draw_label(shop_name, item_name, price_text, code, lang, paper_mm, bar);
}

QImage render_label_for_item(const LabelItem& item, const std::string& shop_name, const std::string& lang,
                             int paper_mm, const LabelLayout& layout) {
  const std::string price = item.price > 0 ? money(item.price, lang, true) : std::string();
  return render_label(shop_name, item.name, price, item.code, lang, paper_mm, layout);
}

}  // namespace kavelo
