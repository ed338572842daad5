// The cashbox statement: the printed day sheet of the drawer.
#pragma once

#include "core/records.h"
#include "printing/receipt_render.h"

#include <QImage>

#include <string_view>

namespace kavelo {

// The statement of a "cashbox_statement.php" payload at `paper_mm` in
// `lang`. The sheet is as tall as its content; a day with more entries than
// one printable sheet holds prints as many as fit and says how many were
// left out, so the totals, the count and who closed the day always print.
QImage render_cashbox_statement(const Json& stmt, std::string_view lang = "bn", const Json& paper_mm = 58,
                                PenTrace* trace = nullptr);

}  // namespace kavelo
