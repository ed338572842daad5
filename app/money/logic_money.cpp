/*
 * Works out the figures of sales, refunds, purchases and supplier payments, and builds the JSON
 * bodies and filters for them. Input values go through num_of, int_of and round2_of, so a missing
 * or unreadable field counts as 0 instead of raising an error. Apart from fetch_all, which calls
 * the server, the functions keep no state and work from their arguments alone. A refund preview
 * runs the selections through refund_lines_value and refund_amount, while build_refund_payload
 * checks the same selections against what may still be returned.
 */
#include "money/logic_money.h"

#include "core/api_client.h"
#include "core/money.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

namespace kavelo {

// ---------------------------------------------------------------- numbers

double num_of(const Json& v) {
  // Checked first, so text such as "1,200" counts as 0 whatever decimal_or would make of it.
  if (v.is_string() && v.get_ref<const std::string&>().find(',') != std::string::npos) return 0;
  return decimal_or(v, 0);
}

long long int_of(const Json& v) {
  double d = num_of(v);
  // Written as a negated less-than so that NaN, which fails the comparison, gives 0 as well. The
  // bound sits just under the largest long long, about 9.22e18, beyond which the cast is
  // undefined.
  if (!(std::fabs(d) < 9.0e18)) return 0;
  return static_cast<long long>(std::trunc(d));
}

double round2_of(const Json& v) { return round2(num_of(v)); }

double line_total(const Json& qty, const Json& price) { return round2(num_of(qty) * num_of(price)); }

Json rows_totals(const Json& rows, const std::string& total_key, const std::string& paid_key,
                 const std::string& due_key) {
  double total = 0, paid = 0, due = 0;
  long long count = 0;
  if (rows.is_array()) {
    for (const auto& r : rows) {
      ++count;
      total += num_of(field(r, total_key));
      paid += num_of(field(r, paid_key));
      due += num_of(field(r, due_key));
    }
  }
  return Json{{"count", count}, {"total", round2(total)}, {"paid", round2(paid)}, {"due", round2(due)}};
}

// effective_due wins whenever it holds something, so a 0 there means nothing is due even if "due"
// is positive. Only null, a missing key or blank text falls back to "due".
double sale_due_of(const Json& sale) {
  const Json& eff = field(sale, "effective_due");
  if (!eff.is_null() && !(eff.is_string() && trim(eff.get_ref<const std::string&>()).empty())) return num_of(eff);
  return num_of(field(sale, "due"));
}

// ---------------------------------------------------------------- paged fetch

Json fetch_all(const ApiClient& api, const std::string& endpoint, const Json& base, int max_pages) {
  Json first;
  Json items = Json::array();
  bool more = false;
  // Page 1 is read even when max_pages is 0 or less. With five pages on the server and a limit of
  // 3, the result holds the rows of three and `truncated` is true.
  for (int page = 1; page <= std::max(1, max_pages); ++page) {
    Json params = base.is_object() ? base : Json::object();
    params["page"] = page;
    Json data = api.get(endpoint, params);
    if (!data.is_object()) data = Json::object();
    const Json& got = field(data, "items");
    if (got.is_array())
      for (const auto& it : got) items.push_back(it);
    more = truthy(field(data, "has_more"));
    if (page == 1) first = std::move(data);
    if (!more) break;
  }
  first["items"] = std::move(items);
  first["has_more"] = false;
  first["truncated"] = more;
  return first;
}

// ---------------------------------------------------------------- sales ledger

Json build_sales_params(const std::string& from, const std::string& to, long long customer_id,
                        const std::string& q, long long page) {
  Json p = Json::object();
  p["page"] = std::max<long long>(1, page);
  if (!trim(from).empty()) p["from"] = trim(from).substr(0, 10);
  if (!trim(to).empty()) p["to"] = trim(to).substr(0, 10);
  if (customer_id > 0) p["customer_id"] = customer_id;
  if (!trim(q).empty()) p["q"] = trim(q);
  return p;
}

Json filter_due_only(const Json& rows) {
  Json out = Json::array();
  if (!rows.is_array()) return out;
  for (const auto& r : rows)
    if (num_of(field(r, "due")) > 0) out.push_back(r);
  return out;
}

// No value means nothing was recorded as tendered, which is different from 0, the answer for an
// exact or short amount. With total 480, tendered 500 gives 20 and tendered 450 gives 0.
std::optional<double> sale_change(const Json& total, const Json& tendered) {
  if (tendered.is_null()) return std::nullopt;
  if (tendered.is_string() && trim(tendered.get_ref<const std::string&>()).empty()) return std::nullopt;
  return std::max(0.0, round2(num_of(tendered) - num_of(total)));
}

// ---------------------------------------------------------------- refunds

double refund_max_qty(const Json& sold, const Json& returned) {
  // Quantities are kept to the gram (three decimals), as the server keeps them.
  return std::max(0.0, std::round((num_of(sold) - num_of(returned)) * 1000.0) / 1000.0);
}

double clamp_refund_qty(const Json& requested, const Json& sold, const Json& returned) {
  return std::clamp(num_of(requested), 0.0, refund_max_qty(sold, returned));
}

namespace {

// The most a selection may return. A max_qty in the row is taken as it stands; without one the
// limit is sold less returned, with the sold quantity under either of two keys.
double selection_cap(const Json& s) {
  const Json& cap = field(s, "max_qty");
  if (!cap.is_null()) return num_of(cap);
  const Json& sold = field(s, "sold_qty").is_null() ? field(s, "qty_sold") : field(s, "sold_qty");
  return refund_max_qty(sold, field(s, "returned_qty"));
}

Json selection_item_id(const Json& s) {
  const Json& id = field(s, "sale_item_id");
  return int_of(id.is_null() ? field(s, "id") : id);
}

}  // namespace

// Returns the body with an empty string, or a null body with an error code. Rows without a
// positive quantity are skipped, and the first row over its limit ends the work with a code such
// as "exceeds:17", 17 being its item id.
std::pair<Json, std::string> build_refund_payload(long long sale_id, const Json& selections,
                                                  const std::string& reason) {
  Json items = Json::array();
  if (selections.is_array()) {
    for (const auto& s : selections) {
      double qty = num_of(field(s, "qty"));
      if (qty <= 0) continue;
      // The small allowance absorbs binary rounding: 0.1 + 0.2 comes out slightly above 0.3 and
      // must still pass a limit of 0.3.
      if (qty > selection_cap(s) + 1e-9) return {Json(), "exceeds:" + text_of(selection_item_id(s))};
      items.push_back(Json{{"sale_item_id", selection_item_id(s)}, {"qty", qty}});
    }
  }
  if (items.empty()) return {Json(), "no_items"};
  Json body = Json::object();
  body["sale_id"] = sale_id;
  body["items"] = std::move(items);
  body["reason"] = trim(reason);
  return {std::move(body), ""};
}

double refund_lines_value(const Json& selections) {
  double sum = 0;
  if (selections.is_array())
    for (const auto& s : selections)
      if (num_of(field(s, "qty")) > 0) sum += line_total(field(s, "qty"), field(s, "price"));
  return round2(sum);
}

// Scales the lines by total over subtotal, then caps the result at what has not been refunded yet.
// Lines worth 200 from a sale with subtotal 1000 and total 900 give 180; with 800 already refunded
// only 100 is left, so the result is 100. Without a sale record neither step applies.
double refund_amount(double lines_value, const Json& sale, double already_refunded) {
  double value = round2(lines_value);
  if (!sale.is_object()) return value;
  double total = round2_of(field(sale, "total"));
  double subtotal = round2_of(field(sale, "subtotal"));
  // Both figures have two decimals, so a gap under 0.005 is binary noise. The subtotal test also
  // guards the division.
  if (subtotal > 0 && std::fabs(total - subtotal) >= 0.005) value = round2(value * total / subtotal);
  double left = std::max(0.0, round2(total - already_refunded));
  return std::min(value, left);
}

Json refund_preview(const Json& selections, const Json& sale, double already_refunded) {
  return Json{{"amount", refund_amount(refund_lines_value(selections), sale, already_refunded)}};
}

// ---------------------------------------------------------------- sale payments and edits

Json build_sale_payment_payload(long long customer_id, const Json& amount, const std::string& method,
                                const std::string& note, long long sale_id) {
  Json b = Json::object();
  b["customer_id"] = customer_id;
  b["amount"] = round2_of(amount);
  b["method"] = trim(method);
  b["payment_method"] = trim(method);
  b["note"] = trim(note);
  if (sale_id > 0) b["sale_id"] = sale_id;
  return b;
}

// Turns "YYYY-MM-DD HH:MM:SS" into "YYYY-MM-DDTHH:MM": spaces become T and anything past the
// minutes is cut. A date alone stays as it is.
std::string edit_sale_date(const std::string& text) {
  std::string s = trim(text);
  for (char& c : s)
    if (c == ' ') c = 'T';
  return s.substr(0, std::min<std::size_t>(16, s.size()));
}

namespace {

// Zero-based positions into the lines. The set drops repeats and sorts them, and positions outside
// the list are ignored: [1, 1, 7] with three lines leaves just 1.
std::set<long long> removed_positions(const Json& removed, std::size_t n) {
  std::set<long long> out;
  if (!removed.is_array()) return out;
  for (const auto& r : removed) {
    long long p = int_of(r);
    if (p >= 0 && p < static_cast<long long>(n)) out.insert(p);
  }
  return out;
}

std::string line_name(const Json& l) {
  const Json& n = field(l, "name");
  return text_of(n.is_null() ? field(l, "pname") : n);
}

long long line_warranty(const Json& l) {
  const Json& w = field(l, "warranty_months");
  return int_of(w.is_null() ? field(l, "warranty") : w);
}

}  // namespace

Json build_sale_edit_payload(long long sale_id, long long customer_id, const std::string& sale_date,
                             const Json& discount, const Json& paid, const Json& lines, const Json& removed) {
  // Parallel arrays: entry i of each describes line i, so a pass of the loop must push exactly
  // once to all six. Removed lines stay in them, because "remove" holds positions in these arrays
  // and dropping a line would shift the ones after it.
  Json pid = Json::array(), vid = Json::array(), pname = Json::array(), qty = Json::array(), price = Json::array(),
       warranty = Json::array();
  std::size_t n = lines.is_array() ? lines.size() : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Json& l = lines[i];
    pid.push_back(int_of(field(l, "product_id")));
    vid.push_back(int_of(field(l, "variant_id")));
    pname.push_back(line_name(l));
    qty.push_back(num_of(field(l, "qty")));
    price.push_back(round2_of(field(l, "price")));
    warranty.push_back(line_warranty(l));
  }
  Json rm = Json::array();
  for (long long p : removed_positions(removed, n)) rm.push_back(p);
  Json b = Json::object();
  b["sale_id"] = sale_id;
  b["customer_id"] = customer_id;
  b["sale_date"] = edit_sale_date(sale_date);
  b["discount"] = round2_of(discount);
  b["paid"] = round2_of(paid);
  b["product_id"] = std::move(pid);
  b["variant_id"] = std::move(vid);
  b["pname"] = std::move(pname);
  b["qty"] = std::move(qty);
  b["price"] = std::move(price);
  b["warranty"] = std::move(warranty);
  b["remove"] = std::move(rm);
  return b;
}

// Each cap builds on the one before: discount up to the subtotal, tax up to what the discount
// leaves, points up to that plus tax. Subtotal 1000, discount 100, tax 45 and points 50 give 895.
// With 500 paid and 200 settled, 195 is due; with 1000 paid and nothing settled, paid becomes 895
// and excess 105.
Json sale_edit_totals(const Json& lines, const Json& discount, const Json& paid_in, const Json& tax_amount,
                      const Json& points_value, const Json& removed, double settled) {
  std::size_t n = lines.is_array() ? lines.size() : 0;
  std::set<long long> rm = removed_positions(removed, n);
  double subtotal = 0;
  long long kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (rm.count(static_cast<long long>(i))) continue;
    if (num_of(field(lines[i], "qty")) <= 0) continue;
    ++kept;
    subtotal += line_total(field(lines[i], "qty"), field(lines[i], "price"));
  }
  subtotal = round2(subtotal);
  double disc = std::clamp(round2_of(discount), 0.0, subtotal);
  double tax = std::clamp(round2_of(tax_amount), 0.0, std::max(0.0, round2(subtotal - disc)));
  double pts = std::clamp(round2_of(points_value), 0.0, std::max(0.0, round2(subtotal - disc + tax)));
  double total = round2(subtotal - disc + tax - pts);
  // Capped at the total here, so the excess below goes back to paid_in; measured from `paid`, an
  // overpayment would disappear.
  double paid = std::clamp(round2_of(paid_in), 0.0, std::max(0.0, total));
  double settled2 = std::max(0.0, round2(settled));
  double due = std::max(0.0, round2(total - paid - settled2));
  // What the customer has put in beyond the new total: the typed amount
  // above the total, plus later payments and refund reductions above what
  // is left.
  double excess = std::max(0.0, round2(round2_of(paid_in) + settled2 - total));
  return Json{{"subtotal", subtotal}, {"discount", disc}, {"tax", tax},   {"points_value", pts},
              {"total", total},       {"paid", paid},     {"due", due},   {"kept", kept},
              {"excess", excess}};
}

// ---------------------------------------------------------------- purchases and suppliers

namespace {

const Json& line_cost(const Json& l) {
  const Json& c = field(l, "cost");
  return c.is_null() ? field(l, "price") : c;
}

}  // namespace

// Paid is capped at the total, so an overpayment shows as 0 due: 3 at 12.50 and 2 at 10 make
// 57.50, and 100 paid counts as 57.50.
Json purchase_totals(const Json& lines, const Json& paid_in) {
  double total = 0;
  if (lines.is_array())
    for (const auto& l : lines) total += line_total(field(l, "qty"), line_cost(l));
  total = round2(total);
  double paid = std::clamp(round2_of(paid_in), 0.0, total);
  return Json{{"total", total}, {"paid", paid}, {"due", round2(total - paid)}};
}

Json build_purchase_payload(long long supplier_id, const std::string& new_name, const std::string& new_mobile,
                            const Json& lines, const Json& paid, const std::string& method, const std::string& note) {
  Json b = Json::object();
  b["supplier_id"] = std::max(0LL, supplier_id);
  b["new_supplier_name"] = supplier_id > 0 ? std::string() : trim(new_name);
  b["new_supplier_mobile"] = supplier_id > 0 ? std::string() : trim(new_mobile);
  Json items = Json::array();
  if (lines.is_array()) {
    for (const auto& l : lines) {
      double qty = num_of(field(l, "qty"));
      if (qty <= 0) continue;
      Json it = Json::object();
      it["product_id"] = int_of(field(l, "product_id"));
      it["qty"] = qty;
      it["cost"] = round2_of(line_cost(l));
      long long v = int_of(field(l, "variant_id"));
      if (v > 0) it["variant_id"] = v;
      items.push_back(std::move(it));
    }
  }
  b["items"] = std::move(items);
  b["paid"] = round2_of(paid);
  if (!trim(method).empty()) b["payment_method"] = trim(method);
  if (!trim(note).empty()) b["note"] = trim(note);
  return b;
}

// Collects codes rather than stopping at the first, supplier before items. One line with both a
// positive quantity and a product id is enough to pass.
std::vector<std::string> purchase_errors(long long supplier_id, const std::string& new_name, const Json& lines) {
  std::vector<std::string> errs;
  if (supplier_id <= 0 && trim(new_name).empty()) errs.push_back("no_supplier");
  bool any = false;
  if (lines.is_array())
    for (const auto& l : lines)
      if (num_of(field(l, "qty")) > 0 && int_of(field(l, "product_id")) > 0) any = true;
  if (!any) errs.push_back("no_items");
  return errs;
}

// Tries three cases in turn: a reply with a filled "purchase" record and its lines beside it, a
// reply that is itself the purchase, and anything else, where the list row stands in and
// detail_available is false.
Json parse_purchase_detail(const Json& reply, const Json& row) {
  Json r = reply.is_object() ? reply : Json::object();
  auto lines_of = [](const Json& rec) -> Json {
    if (field(rec, "items").is_array()) return field(rec, "items");
    if (field(rec, "purchase_items").is_array()) return field(rec, "purchase_items");
    return Json::array();
  };
  const Json& head = field(r, "purchase");
  if (head.is_object() && !head.empty())
    return Json{{"purchase", head}, {"items", lines_of(r)}, {"detail_available", true}};
  // Presence of the key is enough, so a purchase with an empty list counts as detail with no
  // lines, while a reply with an id and neither key falls back to the row.
  bool has_lines = r.contains("items") || r.contains("purchase_items");
  if (int_of(field(r, "id")) != 0 && has_lines)
    return Json{{"purchase", r}, {"items", lines_of(r)}, {"detail_available", true}};
  return Json{{"purchase", row.is_object() ? row : Json::object()}, {"items", Json::array()}, {"detail_available", false}};
}

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Both ends of the range are included, and a row without a purchase date passes any range. Dates
// compare as text, which needs year-month-day form with leading zeros.
Json filter_purchases(const Json& rows, const std::string& from, const std::string& to, const std::string& search) {
  Json out = Json::array();
  if (!rows.is_array()) return out;
  const std::string f = trim(from).substr(0, std::min<std::size_t>(10, trim(from).size()));
  const std::string t = trim(to).substr(0, std::min<std::size_t>(10, trim(to).size()));
  const std::string q = lower(trim(search));
  for (const auto& r : rows) {
    // Cutting off the time keeps purchases made on the last day: left in, the longer text would
    // sort after `to` and be dropped.
    std::string d = text_of(field(r, "purchase_date")).substr(0, 10);
    if (!f.empty() && !d.empty() && d < f) continue;
    if (!t.empty() && !d.empty() && d > t) continue;
    if (!q.empty() && lower(text_of(field(r, "supplier_name"))).find(q) == std::string::npos) continue;
    out.push_back(r);
  }
  return out;
}

Json build_supplier_payload(const std::string& name, const std::string& mobile, const std::string& address,
                            long long supplier_id) {
  Json b = Json::object();
  if (supplier_id > 0) b["id"] = supplier_id;
  b["name"] = trim(name);
  b["mobile"] = trim(mobile);
  b["address"] = trim(address);
  return b;
}

Json build_supplier_payment_payload(long long supplier_id, const Json& amount, const std::string& method,
                                    const std::string& note) {
  Json b = Json::object();
  b["supplier_id"] = supplier_id;
  b["amount"] = round2_of(amount);
  b["method"] = trim(method);
  b["payment_method"] = trim(method);
  b["note"] = trim(note);
  return b;
}

// ---------------------------------------------------------------- global search

namespace {

// Takes a bare array or a record with "items"; for anything else the group comes out empty and the
// other two are unaffected.
Json items_of_reply(const Json& reply) {
  if (reply.is_array()) return reply;
  if (reply.is_object() && field(reply, "items").is_array()) return field(reply, "items");
  return Json::array();
}

}  // namespace

Json group_search_results(const Json& products, const Json& customers, const Json& suppliers) {
  Json out = {{"products", Json::array()}, {"customers", Json::array()}, {"suppliers", Json::array()}};
  for (const auto& p : items_of_reply(products)) {
    if (!p.is_object()) continue;
    Json e = Json::object();
    e["id"] = int_of(field(p, "id"));
    e["name"] = text_of(field(p, "name"));
    e["sku"] = text_of(field(p, "sku"));
    e["stock"] = num_of(field(p, "stock"));
    // The key's presence decides, not its value, so a sale_price of 0 is kept. The check also
    // protects the lookup, as indexing a const object needs an existing key.
    e["price"] = p.contains("sale_price") ? num_of(p["sale_price"]) : num_of(field(p, "price"));
    out["products"].push_back(std::move(e));
  }
  auto people = [](const Json& reply, Json& into) {
    for (const auto& c : items_of_reply(reply)) {
      if (!c.is_object()) continue;
      into.push_back(Json{{"id", int_of(field(c, "id"))},
                          {"name", text_of(field(c, "name"))},
                          {"mobile", text_of(field(c, "mobile"))},
                          {"balance", num_of(field(c, "balance"))}});
    }
  };
  people(customers, out["customers"]);
  people(suppliers, out["suppliers"]);
  return out;
}

}  // namespace kavelo
