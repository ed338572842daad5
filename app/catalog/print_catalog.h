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

// `price_text` empty: no price line (an open price). `code`: the stored SKU
// or barcode (empty: no code line). Registers the fonts first.
QImage render_label(const std::string& shop_name, const std::string& item_name, const std::string& price_text,
                    const std::string& code, const std::string& lang, int paper_mm = 58);
// The price as money in the label's language when above 0.
QImage render_label_for_item(const LabelItem& item, const std::string& shop_name, const std::string& lang,
                             int paper_mm = 58);

}  // namespace kavelo
