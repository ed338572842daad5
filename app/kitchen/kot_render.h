// The kitchen copy (KOT) on paper: a price-less ticket telling the kitchen
// what to cook for which token and table. Drawn with the receipt canvas.
#pragma once

#include "core/records.h"
#include "printing/receipt_render.h"

#include <QImage>

#include <string_view>

namespace kavelo {

// Draws a kitchen ticket model (see build_model in kot_logic.h) in `lang`
// at the paper width `paper_mm` (absent or 0: 58 mm). A full copy carries
// the kitchen-copy header, an addition copy the new-items header.
QImage render_kot(const Json& kot, std::string_view lang = "bn", const Json& paper_mm = 58,
                  PenTrace* trace = nullptr);

// A fixed model for the kitchen test print of the device settings page:
// token 7, a dine-in table, a waiter, a QR order of three dishes. The
// language does not change the model; `lang` is taken for symmetry with
// sample_receipt.
Json sample_kot(std::string_view lang = "bn", bool addition = false);

}  // namespace kavelo
