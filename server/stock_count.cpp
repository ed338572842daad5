/*
 * Replaces a product's or variant's stock with a counted quantity and records the old and new
 * figures, the reason and the user. The update and the history row are two statements with no
 * transaction opened here, so they stand or fall together only inside one the caller holds.
 */
#include "stock_count.h"

#include <cmath>

#include "catalog.h"
#include "db.h"
#include "http.h"

namespace kavelo::server {

double book_stock_count(Conn& db, std::int64_t shop_id, std::int64_t product_id, std::optional<std::int64_t> variant_id,
                        double new_qty, const std::string& reason, const User& user) {
  std::optional<Product> p = load_product(db, shop_id, product_id);
  if (!p) return 0;
  const Variant* v = variant_id ? p->variant(*variant_id) : nullptr;
  if (variant_id && !v) return 0;
  const double old_qty = v ? v->stock : p->stock;
  // Stock is kept to the gram (three decimals).
  const double diff = std::round((new_qty - old_qty) * 1000) / 1000;
  // Stock of 2.5 counted as 2.5004 differs by 0.0004, which rounds to 0, so nothing is written.
  // Callers also get 0 for an unknown product or variant.
  if (diff == 0) return 0;
  if (v) {
    Stmt st(db, "UPDATE variants SET stock = ? WHERE id = ? AND product_id = ?");
    st.with(new_qty, v->id, p->id).run();
  } else {
    Stmt st(db, "UPDATE products SET stock = ? WHERE id = ? AND shop_id = ?");
    st.with(new_qty, p->id, shop_id).run();
  }
  Stmt st(db,
          "INSERT INTO stock_counts(shop_id, product_id, variant_id, product_name, old_qty, new_qty, diff, reason,"
          " user_id, by_name, created_ts) VALUES (?,?,?,?,?,?,?,?,?,?,?)");
  st.with(shop_id, p->id, v ? std::optional<std::int64_t>(v->id) : std::nullopt,
          folded_name(p->name, v ? v->name : std::string()), old_qty, new_qty, diff, reason, user.id, user.name,
          now_ts())
      .run();
  return diff;
}

}  // namespace kavelo::server
