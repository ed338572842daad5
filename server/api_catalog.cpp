// "products.php" and the product records shared by sales and tickets.
#include <map>

#include "catalog.h"
#include "db.h"
#include "http.h"

namespace kavelo::server {

// Inactive variants don't count, so a product whose variants are all inactive behaves like one
// without variants.
bool Product::has_active_variants() const {
  for (const auto& v : variants)
    if (v.active) return true;
  return false;
}

// The product's own stock counts until a variant is active; from then on the active variants
// replace it. With own stock 10 and variants of 3 (active) and 5 (inactive) the result is 3; with
// both inactive it is 10. The SQL in stats() applies the same rule, so change both together.
double Product::effective_stock() const {
  if (!has_active_variants()) return stock;
  double sum = 0;
  for (const auto& v : variants)
    if (v.active) sum += v.stock;
  return sum;
}

// Inactive variants are found too. The pointer leads into the variants vector, so it dangles once
// that vector grows or the product is gone.
const Variant* Product::variant(std::int64_t id) const {
  for (const auto& v : variants)
    if (v.id == id) return &v;
  return nullptr;
}

std::string folded_name(const std::string& name, const std::string& variant_name) {
  if (variant_name.empty()) return name;
  return name + " — " + variant_name;
}

// product_from_row reads these by position: a column added or moved here must move there as well.
static const char* PRODUCT_COLUMNS =
    "id, name, name_en, sku, category, purchase_price, sale_price, stock, low_stock_threshold, expiry_date, "
    "warranty_months, image_url";

// Fills the product's own columns; variants and has_recipe come from other tables and are left to
// the caller.
static Product product_from_row(Stmt& st) {
  Product p;
  p.id = st.i64(0);
  p.name = st.text(1);
  p.name_en = st.text(2);
  p.sku = st.text(3);
  p.category = st.text(4);
  p.purchase_price = st.dbl(5);
  p.sale_price = st.dbl(6);
  p.stock = st.dbl(7);
  p.low_stock_threshold = st.dbl(8);
  p.expiry_date = st.text(9);
  p.warranty_months = st.i64(10);
  p.image_url = st.text(11);
  return p;
}

static Variant variant_from_row(Stmt& st) {
  Variant v;
  v.id = st.i64(0);
  v.product_id = st.i64(1);
  v.name = st.text(2);
  v.barcode = st.text(3);
  v.purchase_price = st.dbl(4);
  v.sell_price = st.dbl(5);
  v.stock = st.dbl(6);
  v.active = st.i64(7) != 0;
  return v;
}

// The order is the one variant_from_row reads by index.
static const char* VARIANT_COLUMNS = "id, product_id, name, barcode, purchase_price, sell_price, stock, active";

// A product that is deleted or belongs to another shop gives nullopt. The variant and recipe
// queries carry no shop filter, because the first query has already tied the product to the shop.
std::optional<Product> load_product(Conn& c, std::int64_t shop_id, std::int64_t product_id) {
  std::optional<Product> p;
  {
    Stmt st(c, std::string("SELECT ") + PRODUCT_COLUMNS + " FROM products WHERE id = ? AND shop_id = ? AND deleted = 0");
    st.with(product_id, shop_id);
    if (!st.step()) return std::nullopt;
    p = product_from_row(st);
  }
  Stmt vs(c, std::string("SELECT ") + VARIANT_COLUMNS + " FROM variants WHERE product_id = ? ORDER BY id");
  vs.with(product_id);
  while (vs.step()) p->variants.push_back(variant_from_row(vs));
  Stmt rs(c, "SELECT 1 FROM recipes WHERE product_id = ? LIMIT 1");
  rs.with(product_id);
  // The row's content is irrelevant; whether a first row exists is the answer.
  p->has_recipe = rs.step();
  return p;
}

// Amounts rounded to the cent; whole ones go out as integers (120, not 120.0).
static Json number(double v) { return number_json(round2(v)); }

Json variant_record(const Variant& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["product_id"] = v.product_id;
  j["name"] = v.name;
  j["barcode"] = v.barcode;
  j["purchase_price"] = number(v.purchase_price);
  j["sell_price"] = number(v.sell_price);
  j["stock"] = number(v.stock);
  j["active"] = v.active ? 1 : 0;
  return j;
}

// has_variants looks at active variants, while variant_count and the variants list include
// inactive ones: two inactive variants give has_variants 0 and variant_count 2. The stock sent is
// the effective one, not the stored column.
Json product_record(const Product& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["name_en"] = p.name_en;
  j["sku"] = p.sku;
  j["category"] = p.category;
  j["purchase_price"] = number(p.purchase_price);
  j["sale_price"] = number(p.sale_price);
  j["stock"] = number(p.effective_stock());
  j["low_stock_threshold"] = number(p.low_stock_threshold);
  j["expiry_date"] = p.expiry_date;
  j["warranty_months"] = p.warranty_months;
  if (!p.image_url.empty()) j["image_url"] = p.image_url;
  j["has_variants"] = p.has_active_variants() ? 1 : 0;
  j["variant_count"] = static_cast<std::int64_t>(p.variants.size());
  Json vs = Json::array();
  for (const auto& v : p.variants) vs.push_back(variant_record(v));
  j["variants"] = std::move(vs);
  j["has_recipe"] = p.has_recipe;
  return j;
}

namespace {

// Fetches one page of products, then attaches variants and recipe flags with one query each for
// the whole page instead of one per product.
Json products(Call& call) {
  std::int64_t page = call.int_param("page").value_or(1);
  // A page below 1 would give a negative offset; the upper bound limits how large the offset can
  // become.
  if (page < 1) page = 1;
  if (page > 1000000) page = 1000000;
  std::string q = trim(call.param("q"));
  std::string category = trim(call.param("category"));
  // Escaping makes a typed % or _ match itself, which works because each LIKE below names the
  // backslash as its escape: "5%" becomes "%5\%%".
  std::string pattern = "%" + like_escape(q) + "%";

  std::vector<Product> items;
  bool has_more = false;
  {
    // An empty category or search text switches its own condition off, so one statement serves all
    // combinations. Ordering by id keeps the pages from overlapping while the rows stay the same.
    Stmt st(call.db, std::string("SELECT ") + PRODUCT_COLUMNS +
                         " FROM products p WHERE shop_id = ?1 AND deleted = 0"
                         " AND (?2 = '' OR category = ?2)"
                         " AND (?3 = '' OR name LIKE ?4 ESCAPE '\\' OR name_en LIKE ?4 ESCAPE '\\'"
                         "      OR sku LIKE ?4 ESCAPE '\\' OR EXISTS (SELECT 1 FROM variants v"
                         "      WHERE v.product_id = p.id AND v.barcode LIKE ?4 ESCAPE '\\'))"
                         " ORDER BY id LIMIT ?5 OFFSET ?6");
    // One row more than a page is requested, to learn whether another page follows without a
    // separate count.
    st.with(call.shop_id(), category, q, pattern, static_cast<std::int64_t>(PRODUCTS_PAGE_SIZE + 1),
            (page - 1) * PRODUCTS_PAGE_SIZE);
    while (st.step()) {
      // The page is full, so this row is the extra one: it sets has_more and is not sent.
      if (static_cast<int>(items.size()) == PRODUCTS_PAGE_SIZE) {
        has_more = true;
        break;
      }
      items.push_back(product_from_row(st));
    }
  }

  if (!items.empty()) {
    // Maps a product id to its position in items, so rows of the bulk queries find their product
    // directly.
    std::map<std::int64_t, std::size_t> index;
    Json ids = Json::array();
    for (std::size_t i = 0; i < items.size(); ++i) {
      index[items[i].id] = i;
      ids.push_back(items[i].id);
    }
    // The ids travel as one JSON array, such as [4,9], in a single parameter, so the SQL stays the
    // same for any number of products. Ordering by id gives each product its variants in the order
    // load_product uses.
    Stmt vs(call.db, std::string("SELECT ") + VARIANT_COLUMNS +
                         " FROM variants WHERE product_id IN (SELECT value FROM json_each(?)) ORDER BY id");
    vs.with(ids.dump());
    while (vs.step()) {
      Variant v = variant_from_row(vs);
      auto it = index.find(v.product_id);
      if (it != index.end()) items[it->second].variants.push_back(std::move(v));
    }
    Stmt rs(call.db, "SELECT DISTINCT product_id FROM recipes WHERE product_id IN (SELECT value FROM json_each(?))");
    rs.with(ids.dump());
    while (rs.step()) {
      auto it = index.find(rs.i64(0));
      if (it != index.end()) items[it->second].has_recipe = true;
    }
  }

  Json categories = Json::array();
  {
    // The categories are those of the whole shop, whatever the filter or page, ordered by the
    // lowest product id in each.
    Stmt st(call.db,
            "SELECT category FROM products WHERE shop_id = ? AND deleted = 0 AND category <> '' "
            "GROUP BY category ORDER BY MIN(id)");
    st.with(call.shop_id());
    while (st.step()) categories.push_back(st.text(0));
  }

  Json list = Json::array();
  for (const auto& p : items) list.push_back(product_record(p));
  Json data = Json::object();
  data["items"] = std::move(list);
  data["categories"] = std::move(categories);
  data["page"] = page;
  data["has_more"] = has_more;
  return data;
}

}  // namespace

void register_catalog_api(Router& r) {
  // Read by the counter, the catalog, the purchase picker and the global
  // search (which has no gate), so any signed-in user may list products.
  r.add({.name = "products.php", .needs_login = true, .gate = {}, .get = products, .post = {}});
}

}  // namespace kavelo::server
