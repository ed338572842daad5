// Shelf labels as bitmaps: the bars where a scanner reads them at 58 and
// 80 mm, the code as text when it is not a scannable EAN-13, no code line
// for no code, the price line, and copies.
#include "catalog/logic_catalog.h"
#include "catalog/logic_ean13.h"
#include "catalog/print_catalog.h"

#include <QColor>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

using namespace kavelo;

namespace {

bool dark(const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 128; }

// Rows holding any dark dot.
std::vector<int> inked_rows(const QImage& img) {
  std::vector<int> rows;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (dark(img, x, y)) {
        rows.push_back(y);
        break;
      }
  return rows;
}

// The first row from the top where the start guard's first module is dark.
int bar_top(const QImage& img, int x) {
  for (int y = 0; y < img.height(); ++y)
    if (dark(img, x, y) && dark(img, x, y + 20)) return y;
  return -1;
}

}  // namespace

TEST(CatalogLabels, BarsAtBothPaperWidths) {
  struct Case {
    int mm, width, x0, m, bar, guard;
  };
  for (const Case& c : {Case{58, 384, 55, 3, 64, 70}, Case{80, 576, 106, 4, 96, 105}}) {
    const QImage img = render_label("নবান্ন", "Miniket Rice 1 kg", "৳৯০", "4006381333931", "bn", c.mm);
    ASSERT_EQ(img.width(), c.width);
    const int top = bar_top(img, c.x0);
    ASSERT_GT(top, 0) << c.mm;
    EXPECT_FALSE(dark(img, c.x0 - 1, top + 5)) << "quiet zone left of the first bar";
    // Module by module along one scan line: the 95-module pattern.
    const std::string modules = *ean13_modules("4006381333931");
    std::string read;
    for (int i = 0; i < 95; ++i) read += dark(img, c.x0 + i * c.m + c.m / 2, top + 10) ? '1' : '0';
    EXPECT_EQ(read, modules) << c.mm;
    // Guards reach below the other bars.
    auto bottom = [&](int x) {
      int y = top;
      while (dark(img, x, y)) ++y;
      return y - top;
    };
    EXPECT_EQ(bottom(c.x0), c.guard);
    // Module 6: the first dark module of the second digit, 0 in the L set (0001101).
    EXPECT_EQ(bottom(c.x0 + 6 * c.m + c.m / 2), c.bar);
    // The first digit sits in the left quiet zone, left of the first bar.
    const int digits_y = top + c.guard + 4;
    bool left_digit = false;
    for (int y = digits_y; y < img.height(); ++y)
      for (int x = 0; x < c.x0; ++x) left_digit = left_digit || dark(img, x, y);
    EXPECT_TRUE(left_digit) << c.mm;
    if (const QString dir = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR"); !dir.isEmpty())
      img.save(QDir(dir).filePath(QStringLiteral("label-%1.png").arg(c.mm)));
  }
}

// The bars' height as chosen (8 to 25 mm at 8 dots a millimetre), cut to
// what a sticker's length leaves, never below 8 mm; the quiet zones and the
// module pattern stay.
TEST(CatalogLabels, BarHeightFollowsTheSettingAndTheLabelLength) {
  const std::string modules = *ean13_modules("4006381333931");
  auto measure = [&](int mm, const LabelLayout& layout) {
    const QImage img = render_label("নবান্ন", "Miniket Rice 1 kg", "৳৯০", "4006381333931", "bn", mm, layout);
    const int x0 = mm == 58 ? 55 : 106, m = mm == 58 ? 3 : 4;
    const int top = bar_top(img, x0);
    EXPECT_GT(top, 0);
    EXPECT_FALSE(dark(img, x0 - 1, top + 5)) << "left quiet zone";
    EXPECT_FALSE(dark(img, x0 + 95 * m, top + 5)) << "right quiet zone";
    std::string read;
    for (int i = 0; i < 95; ++i) read += dark(img, x0 + i * m + m / 2, top + 10) ? '1' : '0';
    EXPECT_EQ(read, modules);
    int y = top;
    while (dark(img, x0 + 6 * m + m / 2, y)) ++y;
    return std::pair{y - top, img.height()};
  };
  struct Case {
    int paper;
    LabelLayout layout;
    int bar_dots;
  };
  const Case cases[] = {
      {58, {8, 0}, 64},     {58, {25, 0}, 200},  {80, {25, 0}, 200}, {80, {15, 0}, 120},
      {58, {40, 0}, 200},   {58, {3, 0}, 64},    // out of range: clamped to 8..25 mm
      {58, {25, 400}, 200},                      // a long sticker holds the tallest bars
  };
  for (const Case& c : cases)
    EXPECT_EQ(measure(c.paper, c.layout).first, c.bar_dots) << c.paper << " mm, " << c.layout.bar_mm << " mm bars";
  // A sticker shorter than the label with 25 mm bars: the bars shrink so the
  // label fits its length; too short for even 8 mm: 8 mm, never less.
  const int rest = measure(58, {8, 0}).second - 64;
  const int length_mm = (rest + 15 * 8) / 8;  // room for 15 mm of bars
  const auto [bar, height] = measure(58, {25, length_mm});
  EXPECT_EQ(bar, length_mm * 8 - rest);
  EXPECT_LE(height, length_mm * 8);
  EXPECT_EQ(measure(58, {25, 10}).first, 64);
}

TEST(CatalogLabels, CodesWithoutBarsAndLines) {
  // A code the scanner would not give back as stored prints as text: no bars.
  for (const char* code : {"4006381333932", "400638133393", "ABC-1", "৪০০৬৩৮১৩৩৩৯৩১"}) {
    const QImage img = render_label("", "Soap", "", code, "en", 58);
    EXPECT_EQ(bar_top(img, 55), -1) << code;
  }
  // No code and no price: only the name's lines.
  const QImage bare = render_label("", "Soap", "", "", "en", 58);
  const QImage priced = render_label("", "Soap", "৳120", "", "en", 58);
  const QImage coded = render_label("", "Soap", "৳120", "ABC-1", "en", 58);
  EXPECT_LT(bare.height(), priced.height());
  EXPECT_LT(priced.height(), coded.height());
  EXPECT_LT(inked_rows(bare).back(), bare.height() - 10) << "the padding below the last line";

  // A long name wraps onto more lines and pushes everything down; the
  // bitmap never grows past its bound.
  const QImage longer = render_label("", std::string(10, 'W') + " " + std::string(10, 'W') + " " + std::string(10, 'W'),
                                     "", "4006381333931", "en", 58);
  const QImage shorter = render_label("", "Soap", "", "4006381333931", "en", 58);
  EXPECT_GT(bar_top(longer, 55), bar_top(shorter, 55));
  std::string huge;
  for (int i = 0; i < 400; ++i) huge += "word ";
  EXPECT_EQ(render_label("", huge, "", "", "en", 58).height(), LABEL_MAX_H);

  // The item's price as money in the label's language; 0 is an open price.
  LabelItem open{"Tea", 0, "", 0, false};
  LabelItem tea{"Tea", 120, "", 0, false};
  EXPECT_EQ(render_label_for_item(open, "", "en"), render_label("", "Tea", "", "", "en"));
  EXPECT_EQ(render_label_for_item(tea, "", "bn"), render_label("", "Tea", "৳১২০", "", "bn"));
}

TEST(CatalogLabels, Copies) {
  std::vector<LabelItem> items = {{"A", 1, "", 1, false}, {"B", 2, "", 2, false}};
  auto names = [](const std::vector<LabelItem>& jobs) {
    std::string s;
    for (const auto& j : jobs) s += j.name;
    return s;
  };
  EXPECT_EQ(names(expand_label_jobs(items, 2)), "AABB");
  EXPECT_EQ(names(expand_label_jobs(items, 0)), "AB");
  EXPECT_EQ(names(expand_label_jobs(items, Json())), "AB");
  EXPECT_EQ(expand_label_jobs(items, 250).size(), 200u);
  EXPECT_EQ(expand_label_jobs(items, "3").size(), 6u);
}
