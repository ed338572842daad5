// Products and variants as stored, and the product record the client reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/util.h"

namespace kavelo::server {

class Conn;

struct Variant {
  std::int64_t id = 0;
  std::int64_t product_id = 0;
  std::string name, barcode;
  double purchase_price = 0, sell_price = 0, stock = 0;
  bool active = true;
};

struct Product {
  std::int64_t id = 0;
  std::string name, name_en, sku, category;
  double purchase_price = 0, sale_price = 0, stock = 0, low_stock_threshold = 5;
  std::string expiry_date, image_url;
  std::int64_t warranty_months = 0;
  std::vector<Variant> variants;
  // A dish made from a recipe: selling it lowers its ingredients' stock, not
  // its own.
  bool has_recipe = false;

  bool has_active_variants() const;
  // The stock the client sees: the sum of the active variants' stock when
  // there are any, else the product's own.
  double effective_stock() const;
  const Variant* variant(std::int64_t id) const;
};

// Products of the shop by id (deleted ones are not found), variants included.
std::optional<Product> load_product(Conn& c, std::int64_t shop_id, std::int64_t product_id);

Json product_record(const Product& p);
Json variant_record(const Variant& v);

// The name printed on receipts and kitchen tickets: "name — variant".
std::string folded_name(const std::string& name, const std::string& variant_name);

inline constexpr int PRODUCTS_PAGE_SIZE = 500;

// The largest product picture kept ("product_image.php").
inline constexpr std::size_t PRODUCT_IMAGE_MAX_BYTES = 5 * 1024 * 1024;

class Router;
// "product_image.php" (registered with the catalog's endpoints).
void register_product_image_api(Router& r);

}  // namespace kavelo::server
