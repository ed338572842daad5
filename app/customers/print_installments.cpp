/*
 * Draws the installment receipt from its model, from the shop's header down to the footer. The
 * drawing is handed to render_fitted as a function, and texts and numbers are put into the
 * receipt's language on the way. A customer, entry, sale or footer without data leaves no line
 * behind.
 */
#include "customers/print_installments.h"

#include "customers/print_people.h"
#include "l10n/i18n.h"

#include <sstream>

namespace kavelo {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The footer: the default text in the receipt's language when the shop has
// none of its own, else the shop's text, each line that is not blank.
void footer(Pen& pen, const Json& model, const I18n& i) {
  std::string text;
  if (truthy(field(model, "footer_is_default")))
    text = i.t("footer_default");
  else if (field(model, "footer").is_string())
    text = field(model, "footer").get<std::string>();
  // Split here so that the lines are centered one by one; a footer that is neither the default nor
  // a text gives no lines.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (line.find_first_not_of(" \t\r") != std::string::npos) pen.center(line, 20);
}

}  // namespace

QImage render_installment_receipt(const Json& model, std::string_view lang, const Json& paper_mm, PenTrace* trace) {
  const I18n i(lang);
  // The language comes from I18n, not from the argument, so the canvas and the texts on it agree.
  return render_fitted(
      paper_mm, i.lang(),
      [&](Pen& pen) {
        shop_header(pen, record_of(model, "shop"), i);
        pen.center("💳 " + i.t("ppl_receipt_title"), 26, true);
        pen.gap(4);
        std::string who = text_of(field(model, "customer_name"));
        const std::string mobile = text_of(field(model, "customer_mobile"));
        if (!mobile.empty()) who += " (" + i.digits(mobile) + ")";
        // Without a name the mobile in its brackets still prints; with neither, the line is
        // skipped.
        if (who.find_first_not_of(" ()") != std::string::npos) pen.left(i.t("customer") + ": " + who, 21);
        // With a seq of 0 the due date is left out as well, as both share this row.
        if (whole_or(field(model, "seq"), 0) != 0)
          pen.row(q(i.t("ppl_entry") + ": " + i.num(field(model, "seq")) + " / " + i.num(field(model, "count"))),
                  q(i.digits(text_of(field(model, "due_date")))), 20);
        if (whole_or(field(model, "sale_id"), 0) != 0)
          pen.left(i.t("ppl_sale_ref") + ": #" + i.num(field(model, "sale_id")), 20);
        pen.divider();
        pen.row(q(i.t("ppl_plan_total")), q(i.money(field(model, "plan_total"))), 21);
        pen.row(q(i.t("ppl_this_pay")), q(i.money(field(model, "this_pay"))), 24, true);
        pen.row(q(i.t("ppl_paid_total")), q(i.money(field(model, "paid_total"))), 21);
        pen.solid();
        pen.row(q(i.t("ppl_remaining")), q(i.money(field(model, "remaining"))), 24, true);
        pen.divider();
        footer(pen, model, i);
      },
      trace);
}

}  // namespace kavelo
