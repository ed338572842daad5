/*
 * Turns the Z-report model into styled text lines, draws those lines on a receipt image and sends
 * the image to the printer. print_zreport renders first, on the calling thread, and only the
 * printing goes to the background. The style names are the contract between zreport_lines and
 * render_zreport: a style the drawing code does not know is drawn as small plain text.
 */
#include "restaurant/print_zreport.h"

#include "core/async.h"
#include "core/log.h"
#include "printing/printer_io.h"
#include "restaurant/logic_zreport.h"
#include "widgets/ctx.h"

#include <exception>

namespace kavelo {

std::vector<ZLine> zreport_lines(const Json& data, const I18n& i, const std::string& shop_name,
                                 const std::string& date_str) {
  std::vector<ZLine> out;
  if (!shop_name.empty()) out.push_back({"shop", shop_name});
  out.push_back({"title", "📊 " + i.t("rst_z_title")});
  std::string meta = i.t("rst_z_subtitle");
  if (!date_str.empty()) meta += " — " + i.digits(date_str);
  out.push_back({"meta", meta});
  const ZModel m = zreport_model(data);
  // The heading lines are already in the list, so an empty report still has its title and date.
  if (m.empty) {
    out.push_back({"empty", i.t("rst_z_none")});
    return out;
  }
  auto value = [&i](const ZEntry& e) { return e.kind == "money" ? i.money(e.value) : i.num(e.value); };
  // Headline figures come first, then the extras, both in the same style. A figure without a label
  // key shows its member name.
  for (const auto* list : {&m.headline, &m.extras})
    for (const ZEntry& e : *list)
      out.push_back({"headline", (e.label_key.empty() ? e.key : i.t(e.label_key)) + ": " + value(e)});
  for (const ZSection& s : m.sections) {
    out.push_back({"section", s.title_key.empty() ? s.key : i.t(s.title_key)});
    if (s.rows.empty()) {
      out.push_back({"empty", i.t("rst_z_none")});
      continue;
    }
    for (const ZRow& r : s.rows) {
      std::string label = r.label;
      // Only the order types are translated; an unknown type, and labels in other sections, print
      // as the server sent them.
      if (s.key == "types")
        if (std::string k = z_type_label_key(label); !k.empty()) label = i.t(k);
      std::string text;
      // A count row reads label, count, noun and total, with the singular noun for exactly 1. A
      // qty row reads like "Tea — 3 × 60", where the second figure is the row's total and not a
      // unit price.
      if (s.kind == "count")
        text = label + " — " + i.num(r.qty) + " " + i.t(r.qty == 1 ? "rst_z_count_one" : "rst_z_count") + " · " +
               i.money(r.total);
      else if (s.kind == "qty")
        text = label + " — " + i.num(r.qty) + " × " + i.money(r.total);
      else
        text = label + " — " + i.money(r.total);
      out.push_back({"row", std::move(text)});
    }
  }
  return out;
}

QImage render_zreport(const Json& data, const std::string& shop_name, const std::string& date_str,
                      std::string_view lang, const Json& paper_mm, PenTrace* trace) {
  const I18n i(lang);
  const std::vector<ZLine> lines = zreport_lines(data, i, shop_name, date_str);
  auto draw = [&lines](Pen& pen) {
    for (const ZLine& l : lines) {
      const std::string& s = l.style;
      // Dividers go above each section and below the title, so a section added to the model gets
      // its own rule without changes here.
      if (s == "section") pen.divider();
      if (s == "shop" || s == "title")
        pen.center(l.text, 30, true);
      else if (s == "meta")
        pen.center(l.text, 19, false);
      else if (s == "section")
        pen.left(l.text, 24, true);
      else if (s == "headline")
        pen.left(l.text, 22, false);
      else if (s == "row")
        pen.left(l.text, 21, false);
      else
        pen.left(l.text, 20, false);
      if (s == "title") pen.divider();
    }
  };
  // As tall as the report: a day of many tables, waiters and dishes is
  // never cut off at the bottom.
  return render_fitted(paper_mm, i.lang(), draw, trace);
}

void print_zreport(Ctx& ctx, const Json& data, const std::string& date_str, QObject* context,
                   std::function<void(bool, const std::string&)> on_done) {
  const std::string shop = text_of(field(ctx.shop(), "name"));
  Json paper = ctx.settings().get("paper_mm");
  if (paper.is_null()) paper = 58;
  QImage image;
  // A failed render is reported through on_done before this function returns, and no job is
  // started.
  try {
    image = render_zreport(data, shop, date_str, ctx.i18n().lang(), paper);
  } catch (const std::exception& e) {
    qCWarning(LOG_PRINT_REST, "Z-report render failed: %s", e.what());
    if (on_done) on_done(false, e.what());
    return;
  }
  // The background job works on its own copy of the settings and the image, so it does not touch
  // ctx from another thread.
  Json settings = ctx.settings().snapshot();
  run_bg(
      context, [settings = std::move(settings), image] { return print_receipt_image(settings, image, "Kavelo Z-Report"); },
      [on_done = std::move(on_done)](std::optional<PrintResult> r) {
        if (!on_done) return;
        // No value means the job ended without a result to pass on; the caller still hears of it
        // as a failure.
        if (!r) {
          on_done(false, "unknown");
          return;
        }
        on_done(r->ok, r->error);
      });
}

}  // namespace kavelo
