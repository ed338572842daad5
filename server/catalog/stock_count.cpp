/*
 * Resolves the product, and the variant if one is named, within the shop, then leaves the booking
 * to the ledger.
 */
#include "catalog/stock_count.h"

#include "api/endpoint.h"
#include "catalog/catalog.h"
#include "ledger/ledger.h"
#include "store/db.h"

namespace kavelo::server {

double book_stock_count(Conn& db, std::int64_t shop_id, std::int64_t product_id, std::optional<std::int64_t> variant_id,
                        double new_qty, const std::string& reason, const User& user) {
  std::optional<Product> p = load_product(db, shop_id, product_id);
  // Zero is also the answer for an unchanged count.
  if (!p) return 0;
  const Variant* v = variant_id ? p->variant(*variant_id) : nullptr;
  // Without this stop, an unknown variant would be booked as variant 0.
  if (variant_id && !v) return 0;
  // The ledger books the difference (to the gram) with the count's record.
  return ledger::stock_count(db, ledger::Stamp{shop_id, now_ts(), std::nullopt}, p->id, v ? v->id : 0, new_qty,
                             folded_name(p->name, v ? v->name : std::string()), reason, user.id, user.name);
}

}  // namespace kavelo::server
