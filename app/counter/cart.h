// The counter's cart: lines, their merging rule and totals, the stock cap
// and hand-typed ("Other Sale") lines. Plain logic: no widgets, no network.
// Rounding and typed numbers are the shop's money rules (core/money.h).
#pragma once

#include "core/money.h"
#include "core/records.h"

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavelo {

// Identity of a line: hand-typed lines by their key, product lines by
// product, variant and rounded price.
struct LineKey {
  bool manual = false;
  std::string mkey;
  long long product_id = 0;
  long long variant_id = 0;
  double price = 0.0;
  bool operator==(const LineKey&) const = default;
};

struct CartLine {
  long long product_id = 0;    // 0 for a hand-typed line
  long long variant_id = 0;    // 0 without a variant
  std::string name;
  std::string variant_name;
  double qty = 1.0;
  double price = 0.0;
  long long warranty_months = 0;
  std::optional<double> stock;  // absent: quantity not capped
  bool is_open = false;         // price typed at the counter (open price)
  bool manual = false;          // hand-typed, no catalog product
  std::string mkey;             // "m1", "m2", ... for hand-typed lines

  // A line from a record with the field names above, normalised: ids and
  // warranty months whole numbers (empty is 0), qty and price decimals,
  // texts empty when absent, flags truthy. nullopt when a number present in
  // the record cannot be read.
  static std::optional<CartLine> from_record(const Json& rec);

  LineKey key() const;
  // "name — variant" when the line has a variant with a name, else name.
  std::string display_name() const;
  double line_total() const { return round2(qty * price); }
};

class Cart {
 public:
  using Lines = std::list<CartLine>;  // stable addresses: lines are handled by identity

  // Merges into the line with the same key (its qty grows) or appends.
  // Returns the line that now holds the quantity.
  CartLine& add(CartLine line);
  // Appends without merging (lines loaded from a saved ticket).
  CartLine& append(CartLine line);
  // Removes that very line; false when it is not in this cart.
  bool remove(const CartLine* line);
  void clear() { lines_.clear(); }

  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  const Lines& lines() const { return lines_; }
  Lines& lines() { return lines_; }
  // The line at `index` in cart order, or nullptr.
  CartLine* at(std::size_t index);
  bool contains(const CartLine* line) const;

  // Sum of qty over the lines of this product and variant, all prices.
  double qty_for(long long product_id, long long variant_id = 0) const;
  double subtotal() const;
  // Keys of the hand-typed lines in the cart.
  std::vector<std::string> manual_keys() const;

 private:
  Lines lines_;
};

// Largest quantity `line` may take given the other lines of its product and
// variant: nullopt (no cap) for hand-typed lines and lines without stock.
std::optional<double> qty_cap(const CartLine& line, const Cart& cart);

// "m" and the next number of a process-wide counter starting at 1. With a
// cart, numbers whose key a hand-typed line of that cart already holds are
// skipped (lines loaded from a ticket keep the keys they were saved with).
std::string new_manual_key(const Cart* cart = nullptr, const std::vector<std::string>& reserved = {});

// A hand-typed line: trimmed name, price and qty raised to at least 0, no
// stock; `mkey` as given, or a new key that `cart` does not hold yet.
CartLine make_manual_line(std::string_view name, double price, double qty, std::string_view mkey = {},
                          const Cart* cart = nullptr, const std::vector<std::string>& reserved = {});

}  // namespace kavelo
