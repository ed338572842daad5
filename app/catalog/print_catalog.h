// Shelf labels: one bitmap per label at the printer's dot width, with the
// shop's name, the item's name, its price and its code (bars for a scannable
// EAN-13, else the code as text).
#pragma once

#include "catalog/logic_catalog.h"

#include <QImage>

#include <optional>
#include <string>

namespace kavelo {

// The greatest height of a label bitmap in dots.
inline constexpr int LABEL_MAX_H = 2000;

// Printers of labels lay 8 dots in a millimetre (203 dpi), at either width.
inline constexpr int LABEL_DOTS_PER_MM = 8;
// The bars' height a person may choose: a counter's omnidirectional scanner
// reads taller bars best.
inline constexpr int LABEL_BAR_MIN_MM = 8;
inline constexpr int LABEL_BAR_MAX_MM = 25;
// The longest label (sticker) a person may set: the tallest bitmap.
inline constexpr int LABEL_LENGTH_MAX_MM = LABEL_MAX_H / LABEL_DOTS_PER_MM;

// How a label is laid out beyond the paper width.
struct LabelLayout {
  // Height of the bars in mm (8 to 25); 0 keeps the paper's own height
  // (64 dots scaled to the paper).
  int bar_mm = 0;
  // The length of one label in mm (a sticker roll); 0 is continuous paper.
  // The bars are made shorter when the label would not hold them, never
  // below 8 mm.
  int length_mm = 0;
};

// `price_text` empty: no price line (an open price). `code`: the stored SKU
// or barcode (empty: no code line). Registers the fonts first. The quiet
// zones beside the bars (11 modules left, 7 right) stay whatever the height.
QImage render_label(const std::string& shop_name, const std::string& item_name, const std::string& price_text,
                    const std::string& code, const std::string& lang, int paper_mm = 58,
                    const LabelLayout& layout = {});
// The price as money in the label's language when above 0.
QImage render_label_for_item(const LabelItem& item, const std::string& shop_name, const std::string& lang,
                             int paper_mm = 58, const LabelLayout& layout = {});

}  // namespace kavelo
