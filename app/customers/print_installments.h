// The installment receipt: the shop's header, the entry paid, the plan's
// figures after the payment and the footer, on one canvas as tall as it.
#pragma once

#include "core/records.h"
#include "printing/receipt_render.h"

#include <QImage>

#include <string_view>

namespace kavelo {

// `model` from installment_receipt_model; `lang` "bn"/"en"; `paper_mm` 58
// or 80. `trace` (tests) collects the drawing calls.
QImage render_installment_receipt(const Json& model, std::string_view lang = "bn", const Json& paper_mm = 58,
                                  PenTrace* trace = nullptr);

}  // namespace kavelo
