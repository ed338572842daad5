/*
 * Works out the money of a sale and converts carts to and from the JSON that is sent and stored.
 * checkout_math runs in a fixed order, each step capped by the one before: subtotal, discount,
 * tax, gross, points, payable, then tendered, change and due. The payload builders copy the
 * amounts they are given and do not recompute them. Ticket items travel the other way through
 * lines_from_ticket_items, which hands each one to line_from_ticket_item and tracks the keys
 * already used.
 */
#include "counter/checkout.h"

#include <algorithm>
#include <cmath>

namespace kavelo {


// A percentage is not limited to 100 here; the caps are in checkout_math. 7.5 percent of 200 gives
// 15, and -5 counts as 0.
double compute_amount(std::optional<double> value, bool is_percent, double base) {
  double v = value && std::isfinite(*value) ? std::max(0.0, *value) : 0.0;
  return is_percent ? round2(base * v / 100.0) : round2(v);
}

// `tendered_invalid` is not written out, so whoever must refuse the bill has to read it from the
// struct.
Json CheckoutResult::to_json() const {
  Json j = Json::object();
  j["subtotal"] = subtotal;
  j["discount"] = discount;
  j["tax"] = tax;
  j["gross"] = gross;
  j["points_used"] = points_used;
  j["points_value"] = points_value;
  j["payable"] = payable;
  j["paid"] = paid;
  j["tendered"] = tendered;
  j["change"] = change;
  j["due"] = due;
  return j;
}

CheckoutResult checkout_math(double subtotal, double discount_amt, double tax_amt, double points_used,
                             double points_balance, double redeem_rate, const Json& tendered) {
  // NaN or infinity would spread through every later sum, so such an input counts as 0.
  auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
  CheckoutResult r;
  r.subtotal = round2(finite(subtotal));
  // Amounts from the fields are never negative; a negative one would raise
  // the bill, so it counts as 0.
  r.discount = std::max(0.0, std::min(round2(finite(discount_amt)), r.subtotal));
  // Tax is capped by what remains after the discount: with subtotal 100, discount 30 and tax 80,
  // the tax becomes 70 and gross 140.
  r.tax = std::max(0.0, std::min(round2(finite(tax_amt)), round2(r.subtotal - r.discount)));
  r.gross = round2(r.subtotal - r.discount + r.tax);

  double pts = std::trunc(finite(points_used));
  // A balance of 0 means no limit was given, not that no points are left. Fractions are cut: 120
  // points against a balance of 80.9 gives 80. A negative balance ends at 0 points.
  if (finite(points_balance) != 0.0) pts = std::min(pts, std::trunc(points_balance));
  r.points_used = static_cast<long long>(std::max(0.0, pts));

  const double rate = finite(redeem_rate);
  r.points_value = round2(static_cast<double>(r.points_used) * rate);
  // The upper bound is raised to at least 0 because clamp is undefined when its low bound exceeds
  // its high one.
  r.points_value = std::clamp(r.points_value, 0.0, std::max(0.0, r.gross));
  // Only the points the bill uses are spent: the fewest whole points whose
  // value covers the (capped) value, never more than entered. Points worth
  // nothing are not spent at all.
  if (rate <= 0.0) {
    r.points_used = 0;
    r.points_value = 0.0;
  } else if (r.points_used > 0) {
    // With gross 100, rate 3 and 50 points entered, the value is capped from 150 to 100, and 33.33
    // rounds up to 34 points. The small subtraction keeps a quotient that lands a hair above a
    // whole number from costing one point more.
    const double needed = std::ceil(r.points_value / rate - 1e-9);
    r.points_used = std::min(r.points_used, static_cast<long long>(std::max(0.0, needed)));
    // Clamped again because rounding up can overshoot: 34 points at 3 are worth 102, but only 100
    // is taken off.
    r.points_value = std::clamp(round2(static_cast<double>(r.points_used) * rate), 0.0, std::max(0.0, r.gross));
  }
  r.payable = round2(r.gross - r.points_value);

  // Tendered texts follow the money rules of every other field (the taka
  // sign, Bengali digits, thousands commas); anything else is unreadable
  // and must not pass for exact payment.
  std::optional<double> given;
  if (tendered.is_string()) {
    // Blank text leaves `given` empty without setting the invalid flag, which is what makes it
    // exact payment.
    if (!trim(tendered.get_ref<const std::string&>()).empty()) {
      given = parse_price_text(tendered.get_ref<const std::string&>());
      r.tendered_invalid = !given.has_value();
    }
  } else if (!tendered.is_null()) {
    given = decimal_of(tendered);
    // A negative number is dropped before the flag is set, so it is reported as unreadable instead
    // of being raised to 0 below.
    if (given && *given < 0) given.reset();
    r.tendered_invalid = !given.has_value();
  }
  // Absent and unreadable amounts both land here, with no change and nothing due; only
  // `tendered_invalid` tells them apart.
  if (!given) {
    r.paid = r.payable;
    r.tendered = r.payable;
  } else {
    r.tendered = std::max(0.0, round2(*given));
    // For a payable of 100, tendering 120 gives paid 100, change 20 and due 0; tendering 60 gives
    // paid 60, change 0 and due 40.
    r.paid = std::min(r.tendered, r.payable);
  }
  r.change = r.tendered > r.payable ? round2(r.tendered - r.payable) : 0.0;
  r.due = round2(r.payable - r.paid);
  return r;
}

// Totals come from the caller, so they must belong to this same cart. Json keeps insertion order,
// which makes the order of the assignments the order of the fields sent.
Json build_sale_payload(const Cart& cart, double discount_amt, double tax_amt, const std::string& payment_method,
                        double paid, double tendered, long long points_used, long long customer_id,
                        const std::string& new_customer_name, const std::string& new_customer_mobile,
                        const std::string& order_type, const std::string& table_no, long long ticket_id) {
  Json items = Json::array();
  for (const CartLine& l : cart.lines()) {
    Json it = Json::object();
    // Hand-typed lines have no product to refer to, so they carry their name; their `mkey` is not
    // sent with a sale.
    if (l.manual) {
      it["manual"] = true;
      it["name"] = l.name;
      it["price"] = round2(l.price);
      it["qty"] = l.qty;
    } else {
      it["product_id"] = l.product_id;
      it["qty"] = l.qty;
      it["price"] = round2(l.price);
      it["warranty_months"] = l.warranty_months;
      if (l.variant_id != 0) it["variant_id"] = l.variant_id;
    }
    items.push_back(std::move(it));
  }
  Json p = Json::object();
  p["items"] = std::move(items);
  p["discount"] = round2(discount_amt);
  p["tax_amount"] = round2(tax_amt);
  p["points_used"] = std::max(0LL, points_used);
  p["payment_method"] = payment_method;
  p["paid"] = round2(paid);
  p["tendered"] = round2(tendered);
  p["customer_id"] = customer_id;
  p["new_customer_name"] = new_customer_name;
  p["new_customer_mobile"] = new_customer_mobile;
  p["order_type"] = order_type;
  p["table_no"] = table_no;
  p["installment"] = nullptr;
  if (ticket_id != 0) p["ticket_id"] = ticket_id;
  return p;
}

// Unlike the sale body, this one keeps names and the key of hand-typed lines, because the lines
// are rebuilt from it later. Stock and the open price flag are not saved: loading clears the first
// and derives the second from the price.
Json build_ticket_payload(const Cart& cart, const std::string& name, const std::string& order_type,
                          const std::string& table_no, long long ticket_id) {
  Json items = Json::array();
  for (const CartLine& l : cart.lines()) {
    Json it = Json::object();
    if (l.manual) {
      it["manual"] = true;
      it["name"] = l.name;
      it["price"] = round2(l.price);
      it["qty"] = l.qty;
      it["key"] = l.mkey;
    } else {
      it["product_id"] = l.product_id;
      it["name"] = l.name;
      it["qty"] = l.qty;
      it["price"] = round2(l.price);
      it["warranty_months"] = l.warranty_months;
      if (l.variant_id != 0) {
        it["variant_id"] = l.variant_id;
        it["variant_name"] = l.variant_name;
      }
    }
    items.push_back(std::move(it));
  }
  Json p = Json::object();
  p["order_type"] = order_type.empty() ? std::string("takeaway") : order_type;
  p["table_no"] = table_no;
  p["cart"] = Json{{"items", std::move(items)}};
  if (!name.empty()) p["name"] = name;
  if (ticket_id != 0) p["id"] = ticket_id;
  return p;
}

std::optional<CartLine> line_from_ticket_item(const Json& item, bool warranty_on, const Cart* cart,
                                              const std::vector<std::string>& reserved) {
  if (!item.is_object()) return std::nullopt;
  // Gives the fallback for an absent or blank value and nullopt for an unreadable one, so the
  // check below rejects only the latter.
  auto number = [&](std::string_view key, double fallback) -> std::optional<double> {
    const Json& v = field(item, key);
    if (v.is_null() || (v.is_string() && trim(v.get_ref<const std::string&>()).empty())) return fallback;
    return decimal_of(v);
  };
  auto price = number("price", 0.0);
  auto qty = number("qty", 1.0);
  // A negative quantity is as unreadable as a word: it would sell backwards.
  if (!price || !qty || *qty < 0.0) return std::nullopt;
  double q = *qty == 0.0 ? 1.0 : *qty;

  if (truthy(field(item, "manual"))) {
    // An empty key text makes make_manual_line draw a new one that avoids both `cart` and
    // `reserved`.
    return make_manual_line(text_of(field(item, "name")), *price, q, text_of(field(item, "key")), cart, reserved);
  }
  // Only the ids and warranty months go through from_record, since price and quantity are already
  // read. A missing member arrives as null and becomes 0.
  Json rec = Json::object();
  rec["product_id"] = field(item, "product_id");
  rec["variant_id"] = field(item, "variant_id");
  // With warranty off the stored value is not even read, so an unreadable one cannot reject the
  // item.
  rec["warranty_months"] = warranty_on ? field(item, "warranty_months") : Json(0);
  auto line = CartLine::from_record(rec);
  if (!line) return std::nullopt;
  line->name = text_of(field(item, "name"));
  line->variant_name = text_of(field(item, "variant_name"));
  line->qty = q;
  line->price = *price;
  line->stock.reset();
  line->is_open = *price <= 0.0;
  return line;
}

TicketLines lines_from_ticket_items(const Json& items, bool warranty_on) {
  TicketLines out;
  if (!items.is_array()) return out;
  std::vector<std::string> reserved;
  // All stored keys are collected before any line is made. Otherwise, with the counter at 0, a
  // keyless first item could get "m1" while the second item already carries "m1"; with the key
  // reserved it gets "m2".
  for (const Json& item : items)
    if (truthy(field(item, "manual")) && truthy(field(item, "key"))) reserved.push_back(text_of(field(item, "key")));
  Cart taken;  // the lines made so far, for the keys they hold
  for (const Json& item : items) {
    std::optional<CartLine> line;
    if (truthy(field(item, "manual")) && truthy(field(item, "key"))) {
      // A key an earlier line already took is given up for a new one.
      const std::string key = text_of(field(item, "key"));
      const auto held = taken.manual_keys();
      if (std::find(held.begin(), held.end(), key) != held.end()) {
        // The key is erased on a copy so that the caller's item stays unchanged. The old key is
        // still in `reserved`, so the new one differs from it.
        Json copy = item;
        copy.erase("key");
        line = line_from_ticket_item(copy, warranty_on, &taken, reserved);
      } else {
        line = line_from_ticket_item(item, warranty_on, &taken, reserved);
      }
    } else {
      line = line_from_ticket_item(item, warranty_on, &taken, reserved);
    }
    if (!line) {
      // The raw item is stored, not a half-read line, so nothing in it is lost.
      out.unreadable.push_back(item);
      continue;
    }
    // The copy into `taken` must come before the move below, which empties the line's texts. Later
    // items are checked against the keys it now holds.
    taken.append(*line);
    out.lines.push_back(std::move(*line));
  }
  return out;
}

}  // namespace kavelo
