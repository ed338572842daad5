// Printed sheets of the customers pages: the due statement, and the shop
// header the installment receipt shares. Drawn with the shared Pen on a
// canvas as tall as the sheet needs.
#pragma once

#include "core/records.h"
#include "printing/receipt_render.h"

#include <QImage>

#include <string_view>
#include <vector>

namespace kavelo {

class I18n;

// Shop name (or "Kavelo"), address and mobile when present, a divider.
void shop_header(Pen& pen, const Json& shop, const I18n& i18n);

// The due statement of a print model (build_statement_model), `lang`
// "bn"/"en", `paper_mm` 58 or 80: one sheet as tall as its content, or,
// when one would be taller than a canvas may be (some 800 bills), several
// sheets, each with the header, its bills and its place ("1/3"), the total
// on the last. Never cut: every bill and the total are printed.
// `trace` (tests) collects the drawing calls of every sheet.
std::vector<QImage> render_due_statement(const Json& model, std::string_view lang = "bn",
                                         const Json& paper_mm = 58, PenTrace* trace = nullptr);

}  // namespace kavelo
