/*
 * Draws the due statement as one image, or as several when its bills do not fit one canvas, and
 * the shop header used on it and on the installment receipt. render_due_statement first tries a
 * single sheet; a std::length_error from that attempt makes it cut the bills into groups and draw
 * them through the same draw_statement.
 */
#include "customers/print_people.h"

#include "l10n/i18n.h"
#include "printing/receipt_render.h"

#include <stdexcept>

namespace kavelo {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

const char* const SEP = "  •  ";

// Bills per sheet when a statement is too tall for one canvas.
constexpr size_t LINES_PER_SHEET = 200;

// Draws one sheet: `lines` holds that sheet's bills, while the header, the customer and the total
// come from the whole model.
void draw_statement(Pen& pen, const Json& model, const I18n& i, const Json& lines, bool with_total, int sheet,
                    int sheets) {
  shop_header(pen, record_of(model, "shop"), i);
  pen.center("📩 " + i.t("ppl_statement_title"), 27, true);
  if (sheets > 1) pen.center(i.digits(std::to_string(sheet) + "/" + std::to_string(sheets)), 19);
  pen.gap(4);

  std::string who = text_of(field(model, "customer_name"));
  const std::string mobile = text_of(field(model, "customer_mobile"));
  if (!mobile.empty()) who += " (" + i.digits(mobile) + ")";
  if (who.find_first_not_of(" ()") != std::string::npos) pen.left(i.t("customer") + ": " + who, 21, true);
  pen.divider();

  // A statement without bills still gets its sheet, with a line saying so in their place.
  if (!lines.is_array() || lines.empty()) {
    pen.center(i.t("ppl_no_due"), 21);
  } else {
    for (const auto& l : lines) {
      std::string head = "#" + i.num(field(l, "sale_id"));
      const std::string date = text_of(field(l, "date"));
      // Of a date with a time behind it, "yyyy-MM-dd hh:mm", the first ten characters keep the day
      // alone.
      if (!date.empty()) head += SEP + i.digits(date.substr(0, 10));
      pen.row(q(head), q(i.money(field(l, "due"))), 21, true);
      pen.left("  " + i.t("total") + ": " + i.money(field(l, "total")) + SEP + i.t("paid") + ": " +
                   i.money(field(l, "paid")),
               19);
    }
  }
  pen.divider();
  if (with_total) {
    pen.row(q(i.t("ppl_total_due")), q(i.money(field(model, "total_due"))), 27, true);
    pen.divider();
    const std::string generated = text_of(field(model, "generated_at"));
    if (!generated.empty()) pen.center(i.t("ppl_generated_at") + ": " + i.digits(generated), 18);
  }
}

}  // namespace

void shop_header(Pen& pen, const Json& shop, const I18n& i18n) {
  std::string name = text_of(field(shop, "name"));
  if (name.empty()) name = "Kavelo";
  pen.center(name, 31, true);
  const std::string address = text_of(field(shop, "address"));
  if (!address.empty()) pen.center(address, 19);
  const std::string mobile = text_of(field(shop, "mobile"));
  if (!mobile.empty()) pen.center(i18n.digits(mobile), 19);
  pen.divider();
}

std::vector<QImage> render_due_statement(const Json& model, std::string_view lang, const Json& paper_mm,
                                         PenTrace* trace) {
  const I18n i(lang);
  const Json& lines = field(model, "lines");
  try {
    // Only std::length_error leads on to the sheets below; another exception leaves the function.
    return {render_fitted(
        paper_mm, i.lang(), [&](Pen& pen) { draw_statement(pen, model, i, lines, true, 1, 1); }, trace)};
  } catch (const std::length_error&) {
    // Too tall for one canvas: sheets of LINES_PER_SHEET bills.
  }
  std::vector<Json> parts;
  // 450 bills give the ranges 0 to 199, 200 to 399 and 400 to 449; the min keeps the last one
  // inside the list.
  for (size_t at = 0; at < lines.size(); at += LINES_PER_SHEET)
    parts.emplace_back(Json(lines.begin() + static_cast<long>(at),
                            lines.begin() + static_cast<long>(std::min(lines.size(), at + LINES_PER_SHEET))));
  std::vector<QImage> out;
  const int n = static_cast<int>(parts.size());
  // The total goes on the sheet where k is n - 1; the printed place counts from 1, hence k + 1.
  for (int k = 0; k < n; ++k)
    out.push_back(render_fitted(
        paper_mm, i.lang(),
        [&](Pen& pen) { draw_statement(pen, model, i, parts[static_cast<size_t>(k)], k == n - 1, k + 1, n); },
        trace));
  return out;
}

}  // namespace kavelo
