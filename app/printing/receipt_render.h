// The printed page: a white bitmap as wide as the print head, drawn top to
// bottom by a cursor (`Pen`), then cropped to the height used. Every printed
// document (sale receipt, kitchen ticket, statements, Z-report) is a
// sequence of Pen calls on one `Canvas`. Also the sale receipt layout.
#pragma once

#include "core/records.h"

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavelo {

// Paper width in millimetres -> printable width in dots.
inline constexpr std::array<std::pair<int, int>, 2> PAPER_WIDTHS{{{58, 384}, {80, 576}}};
// Height of every canvas before cropping; nothing below it is printed.
inline constexpr int MAX_H = 6000;

// Dots for a paper width: the whole-number value of `paper_mm` (number or
// text); absent, null or 0 counts as 58; any width but 58 or 80 gives 384.
int paper_width_px(const Json& paper_mm);

// One drawing call as seen by the cursor: what was drawn and where. A Pen
// records these only when given a trace (tests and layout checks).
struct PenOp {
  enum Kind { Center, Left, Row, Divider, Solid, Gap } kind;
  QString text;        // block text, or the left text of a row
  QString right;       // right text of a row
  int size = 0;        // nominal size as passed
  int point_size = 0;  // the font size used on the canvas
  bool bold = false;
  int y_before = 0;
  int y_after = 0;
  int height = 0;      // bounding height of the block / left column
  QRect right_box;     // a row's right text as drawn (empty when none)
  int right_point_size = 0;  // a row's right text size (smaller when shrunk to fit)
};
using PenTrace = std::vector<PenOp>;

// The drawing cursor. Sizes, gaps and offsets passed in are nominal values
// for 58 mm paper; the Pen scales them by w / 384 and truncates. Text is
// drawn as given: layouts translate and convert digits themselves.
class Pen {
 public:
  Pen(QPainter& painter, int width, std::string_view lang, PenTrace* trace = nullptr);

  // Word-wrapped blocks; an absent or empty text draws nothing and returns
  // 0. Return the bounding height drawn.
  int center(const QString& text, int size = 22, bool bold = false);
  int center(const std::string& text, int size = 22, bool bold = false);
  int center(const char* text, int size = 22, bool bold = false);
  int center(const Json& value, int size = 22, bool bold = false);
  int left(const QString& text, int size = 22, bool bold = false);
  int left(const std::string& text, int size = 22, bool bold = false);
  int left(const char* text, int size = 22, bool bold = false);
  int left(const Json& value, int size = 22, bool bold = false);

  // Left text wrapping in the left column; right text right-aligned at the
  // right edge from the first line. The right column takes at most the
  // whole line (no left text) or two thirds of it: a wider right text
  // wraps there, a word too wide for it is drawn smaller. The cursor moves
  // by the taller of the two columns.
  void row(const QString& left_text, const QString& right_text, int size = 22, bool bold = false);
  void row(const std::string& left_text, const std::string& right_text, int size = 22, bool bold = false);
  void row(const char* left_text, const char* right_text, int size = 22, bool bold = false);

  // A one-line centred text with a pictograph drawn in black lines in
  // front of it (on the text's baseline, about a capital letter tall).
  // Colour emoji print as black blots on a one-bit thermal printer; these
  // are drawn, not taken from a font. The trace records the text with the
  // pictograph's emoji in front. A text too wide for one line is drawn as
  // `center` draws it, without the pictograph.
  enum class Pictograph { Pan, Phone, Plus };
  int center_with(Pictograph pictograph, const QString& text, int size = 22, bool bold = false);
  int center_with(Pictograph pictograph, const std::string& text, int size = 22, bool bold = false);

  void divider();  // thin dashed rule
  void solid();    // thicker solid rule
  void gap(double px);

  // Nominal value scaled to this paper, truncated toward zero.
  int px(double nominal) const;
  int point_size(int nominal) const;
  QFont font(int size, bool bold) const;
  const std::string& lang() const { return lang_; }

  int w;
  double scale;
  int y;

 private:
  int block(const QString& text, int size, bool bold, Qt::Alignment align, PenOp::Kind kind);
  void draw_pictograph(Pictograph pictograph, const QRect& box);
  void rule(Qt::PenStyle style, double width, PenOp::Kind kind);

  QPainter& painter_;
  std::string lang_;
  PenTrace* trace_;
};

// The canvas life cycle: fonts registered, a white W x MAX_H image with a
// black pen, a Pen on it; `finish` adds the tear-off feed, ends the painter
// and returns the image cropped to the cursor (never below MAX_H).
class Canvas {
 public:
  // `height`: the canvas height in dots (MAX_H unless the document was
  // measured first, see render_fitted).
  Canvas(const Json& paper_mm, std::string_view lang, PenTrace* trace = nullptr, int height = MAX_H);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  Pen& pen() { return *pen_; }
  int width() const { return image_.width(); }
  QImage finish();

 private:
  QImage image_;
  std::unique_ptr<QPainter> painter_;
  std::unique_ptr<Pen> pen_;
};

// A document drawn to its own height: `draw` runs once on a canvas one dot
// tall to measure how far the cursor goes, then on a canvas exactly that
// tall, so a long document (a statement of hundreds of bills) is never cut
// at MAX_H. Heights above FITTED_MAX_H are refused (std::length_error): the
// caller splits such a document into parts.
inline constexpr int FITTED_MAX_H = 60000;
QImage render_fitted(const Json& paper_mm, std::string_view lang, const std::function<void(Pen&)>& draw,
                     PenTrace* trace = nullptr);
// How tall `draw` makes a document on this paper (with the tear-off feed).
int measure_height(const Json& paper_mm, std::string_view lang, const std::function<void(Pen&)>& draw);

// A ticket token as printed: a number in the language's digits (via num),
// a text that is not a number as it is; "" for an absent, empty, false or
// zero token (nothing to print).
std::string token_text(const Json& token, std::string_view lang);

// Print-field lookup: `shop.<name>` when present and not null, else the
// payload's top-level member, else null.
Json field(const Json& receipt, const Json& shop, std::string_view name);

struct HeaderVisibility {
  bool logo = true;
  bool address = true;
  bool mobile = true;
};
// Absent or null flags show; otherwise a flag shows when it is truthy.
HeaderVisibility header_visibility(const Json& shop);

// The sale receipt of a receipt payload, in `lang` ("bn"/"en") at the paper
// width `paper_mm` (absent or 0: 58 mm).
QImage render_receipt(const Json& receipt, std::string_view lang = "bn", const Json& paper_mm = 58,
                      PenTrace* trace = nullptr);

// A fixed receipt payload for test prints.
Json sample_receipt(std::string_view lang);

}  // namespace kavelo
