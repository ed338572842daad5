/*
 * Draws a kitchen model from top to bottom on a receipt canvas: heading, token and order details,
 * then one row per item, with dividers between. Optional parts are left out when their field is
 * empty, so a sparse model still gives a ticket. The sample model uses the same field names as
 * build_model and goes through the same drawing code.
 */
#include "kitchen/kot_render.h"
#include "l10n/quantity.h"

#include "core/order_types.h"
#include "l10n/i18n.h"

namespace kavelo {

QImage render_kot(const Json& kot, std::string_view lang, const Json& paper_mm, PenTrace* trace) {
  const I18n tr(lang);
  auto t = [&](std::string_view key) { return tr.t(key); };
  // Reads a field as text; the checks below treat an empty result as absent.
  auto text = [&](std::string_view key) { return text_of(field(kot, key)); };

  Canvas canvas(paper_mm, tr.lang(), trace);
  Pen& pen = canvas.pen();

  const std::string shop = text("shop_name");
  // The fallback is repeated here for models that were not made by build_model.
  pen.center(shop.empty() ? std::string("Kavelo") : shop, 28, true);
  if (truthy(field(kot, "addition")))
    pen.center_with(Pen::Pictograph::Plus, t("kot_new_items"), 32, true);
  else
    pen.center_with(Pen::Pictograph::Pan, t("kot_title"), 30, true);
  pen.divider();

  // Token, then order type and table.
  if (const std::string token = token_text(field(kot, "token_no"), tr.lang()); !token.empty())
    pen.center(t("token") + ": " + token, 40, true);
  const std::string order_type = text("order_type");
  const std::string table = text("table_no");
  if (!order_type.empty() || !table.empty()) {
    // Type and table share one line, and the bullet is added only when both are present.
    std::string line;
    if (!order_type.empty()) {
      const std::string key = order_type_label_key(order_type);
      // An order type without a label key is printed as it stands, so the kitchen still sees it.
      line = key.empty() ? order_type : t(key);
    }
    if (!table.empty()) {
      if (!line.empty()) line += "  \u2022  ";
      line += t("table_no") + ": " + table;
    }
    pen.center(line, 22, true);
  }
  if (text("source") == "qr") pen.center_with(Pen::Pictograph::Phone, t("qr_order"), 22, true);
  if (const std::string waiter = trim(text("waiter_name")); !waiter.empty())
    pen.left(t("waiter") + ": " + waiter, 21, true);
  pen.divider();

  // When `items` is not a list, the ticket is drawn without rows.
  if (const Json& items = field(kot, "items"); items.is_array()) {
    for (const Json& item : items)
      pen.row(text_of(field(item, "name")), "\u00d7 " + qty_text(field(item, "qty"), tr.lang()), 23);
  }
  pen.divider();

  return canvas.finish();  // tear-off feed and crop
}

// Filled in directly rather than through build_model, so a field renamed there or in render_kot
// must be renamed here too. Every optional line has a value, and source "qr" brings out the QR
// line.
Json sample_kot(std::string_view /*lang*/, bool addition) {
  Json m = Json::object();
  m["shop_name"] = "টেস্ট রেস্তোরাঁ";
  m["token_no"] = 7;
  m["table_no"] = "টেবিল ৫";
  m["order_type"] = "dine-in";
  m["waiter_name"] = "করিম";
  m["source"] = "qr";
  m["addition"] = addition;
  m["items"] = Json::array({
      {{"name", "কাচ্চি বিরিয়ানি"}, {"qty", 2}},
      {{"name", "বোরহানি"}, {"qty", 4}},
      {{"name", "ফিরনি — বড়"}, {"qty", 1}},
  });
  return m;
}

}  // namespace kavelo
