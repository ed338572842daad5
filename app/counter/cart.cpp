/*
 * Holds the lines of a sale and decides when two of them are one. Records become lines through
 * from_record, and add compares LineKey values to merge or append, while remove and contains work
 * by address. The list keeps the addresses of the other lines valid when one is added or erased.
 * Totals and the stock cap are computed from the current lines on each call, so no stored sum can
 * go stale.
 */
#include "counter/cart.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kavelo {


namespace {

// Blank text counts as absent; the number 0 and false do not.
bool empty_value(const Json& v) {
  return v.is_null() || (v.is_string() && trim(v.get_ref<const std::string&>()).empty());
}

// A whole number field: absent or empty gives `fallback`; unreadable fails.
bool read_whole(const Json& rec, std::string_view key, long long fallback, long long& out) {
  const Json& v = field(rec, key);
  if (empty_value(v)) {
    out = fallback;
    return true;
  }
  auto w = whole_of(v);
  // `out` stays untouched on failure, and the false result keeps an unreadable value apart from an
  // absent one, which takes the fallback.
  if (!w) return false;
  out = *w;
  return true;
}

bool read_decimal(const Json& rec, std::string_view key, double fallback, double& out) {
  const Json& v = field(rec, key);
  if (empty_value(v)) {
    out = fallback;
    return true;
  }
  auto d = decimal_of(v);
  if (!d) return false;
  out = *d;
  return true;
}

// Shared by all carts; atomic, so two threads cannot draw the same number.
std::atomic<long long> g_manual_counter{0};

}  // namespace

std::optional<CartLine> CartLine::from_record(const Json& rec) {
  if (!rec.is_object()) return std::nullopt;
  CartLine l;
  if (!read_whole(rec, "product_id", 0, l.product_id)) return std::nullopt;
  if (!read_whole(rec, "variant_id", 0, l.variant_id)) return std::nullopt;
  if (!read_whole(rec, "warranty_months", 0, l.warranty_months)) return std::nullopt;
  if (!read_decimal(rec, "qty", 1.0, l.qty)) return std::nullopt;
  if (!read_decimal(rec, "price", 0.0, l.price)) return std::nullopt;
  l.name = text_of(field(rec, "name"));
  l.variant_name = text_of(field(rec, "variant_name"));
  l.mkey = text_of(field(rec, "mkey"));
  const Json& stock = field(rec, "stock");
  if (!empty_value(stock)) l.stock = decimal_of(stock);
  l.is_open = truthy(field(rec, "is_open"));
  l.manual = truthy(field(rec, "manual"));
  return l;
}

LineKey CartLine::key() const {
  // Product fields are zeroed so that equality of hand-typed lines rests on `mkey` alone.
  if (manual) return LineKey{true, mkey, 0, 0, 0.0};
  return LineKey{false, {}, product_id, variant_id, round2(price)};
}

std::string CartLine::display_name() const {
  if (variant_id != 0 && !variant_name.empty()) return name + " — " + variant_name;
  return name;
}

CartLine& Cart::add(CartLine line) {
  // A price enters the cart rounded, so the line totals on screen, the
  // payload and the server's figures agree (33.335 x 3 is 100.02 then).
  line.price = round2(line.price);
  const LineKey k = line.key();
  for (CartLine& l : lines_) {
    if (l.key() == k) {
      // Only the quantity grows; name, stock and warranty stay those of the first line. Adding 3
      // to a line of 2 at the same price leaves one line of 5.
      l.qty += line.qty;
      return l;
    }
  }
  return append(std::move(line));
}

CartLine& Cart::append(CartLine line) {
  line.price = round2(line.price);
  lines_.push_back(std::move(line));
  return lines_.back();
}

bool Cart::remove(const CartLine* line) {
  for (auto it = lines_.begin(); it != lines_.end(); ++it) {
    // Compares addresses, not keys, so an equal copy is not found. After a removal the caller's
    // pointer is dangling.
    if (&*it == line) {
      lines_.erase(it);
      return true;
    }
  }
  return false;
}

CartLine* Cart::at(std::size_t index) {
  if (index >= lines_.size()) return nullptr;
  auto it = lines_.begin();
  std::advance(it, static_cast<long>(index));
  return &*it;
}

bool Cart::contains(const CartLine* line) const {
  return std::any_of(lines_.begin(), lines_.end(), [line](const CartLine& l) { return &l == line; });
}

double Cart::qty_for(long long product_id, long long variant_id) const {
  double sum = 0.0;
  for (const CartLine& l : lines_) {
    // Price is ignored because lines of one product at different prices draw on the same stock.
    if (!l.manual && l.product_id == product_id && l.variant_id == variant_id) sum += l.qty;
  }
  return sum;
}

double Cart::subtotal() const {
  double sum = 0.0;
  for (const CartLine& l : lines_) sum += l.line_total();
  // Line totals are already rounded; this removes the binary residue of adding them, as in 0.1 +
  // 0.2.
  return round2(sum);
}

std::vector<std::string> Cart::manual_keys() const {
  std::vector<std::string> keys;
  for (const CartLine& l : lines_) {
    if (l.manual) keys.push_back(l.mkey);
  }
  return keys;
}

std::optional<double> qty_cap(const CartLine& line, const Cart& cart) {
  if (line.manual || !line.stock) return std::nullopt;
  // The line's own quantity is taken out only if qty_for counted it. With stock 10, this line at 2
  // and another at 3, others is 3 and the cap 7; the same line outside the cart, next to that
  // other line, also gets 7.
  double others = cart.qty_for(line.product_id, line.variant_id) - (cart.contains(&line) ? line.qty : 0.0);
  return std::max(0.0, *line.stock - others);
}

std::string new_manual_key(const Cart* cart, const std::vector<std::string>& reserved) {
  std::vector<std::string> taken = reserved;
  if (cart) {
    auto in_cart = cart->manual_keys();
    taken.insert(taken.end(), in_cart.begin(), in_cart.end());
  }
  for (;;) {
    // Each pass draws a fresh number and `taken` is finite, so the loop ends. From a counter at 0
    // with "m1" and "m2" taken, the result is "m3".
    std::string key = "m" + std::to_string(++g_manual_counter);
    if (std::find(taken.begin(), taken.end(), key) == taken.end()) return key;
  }
}

CartLine make_manual_line(std::string_view name, double price, double qty, std::string_view mkey,
                          const Cart* cart, const std::vector<std::string>& reserved) {
  CartLine l;
  l.product_id = 0;
  l.variant_id = 0;
  l.name = trim(name);
  // The finite test is needed because infinity would pass through max. Rounding is left to the
  // cart.
  l.price = std::isfinite(price) ? std::max(0.0, price) : 0.0;
  l.qty = std::isfinite(qty) ? std::max(0.0, qty) : 0.0;
  l.stock.reset();
  l.manual = true;
  // A given key is used without a check against the cart; the caller answers for its uniqueness.
  l.mkey = mkey.empty() ? new_manual_key(cart, reserved) : std::string(mkey);
  return l;
}

}  // namespace kavelo
