// The catalog: "products.php" and the product records shared by sales and
// tickets; one product, its variants and recipe, saving and deleting; wastage.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "api/booking.h"
#include "api/endpoint.h"
#include "catalog/catalog.h"
#include "ledger/ledger.h"
#include "store/db.h"

namespace kavelo::server {

// Switched-off variants do not count, so a product whose variants are all inactive is treated as a
// plain one. The stock it shows, the stock edit in product_save and the choice demanded by
// wastage_save all follow this answer.
bool Product::has_active_variants() const {
  for (const auto& v : variants)
    if (v.active) return true;
  return false;
}

// With active variants the product's own figure is ignored, and inactive ones add nothing: own
// stock 7, active variants of 3 and 4.5 and an inactive one of 10 give 7.5. With none active, the
// product's own 7 is returned.
double Product::effective_stock() const {
  if (!has_active_variants()) return stock;
  double sum = 0;
  for (const auto& v : variants)
    if (v.active) sum += v.stock;
  return sum;
}

// Finds inactive variants too, and gives nullptr for an id that belongs to another product. The
// pointer goes into this product's vector, so it holds only while the Product lives and its
// variants are not added to or removed.
const Variant* Product::variant(std::int64_t id) const {
  for (const auto& v : variants)
    if (v.id == id) return &v;
  return nullptr;
}

// The one line of text that stands for an item in a wastage record: "Tea — 250 g" for a variant,
// plain "Tea" when the variant name is empty.
std::string folded_name(const std::string& name, const std::string& variant_name) {
  if (variant_name.empty()) return name;
  return name + " — " + variant_name;
}

// The order is a contract with product_from_row, which reads by position 0 to 11. products() also
// cuts this text at its commas to put "p." before each name, so entries must stay plain column
// names: an expression with a comma in it would be cut apart.
static const char* PRODUCT_COLUMNS =
    "id, name, name_en, sku, category, purchase_price, sale_price, stock, low_stock_threshold, expiry_date, "
    "warranty_months, image_url";

// Fills in what the products row itself holds. The variants and has_recipe come from other tables,
// and the caller has to add them before product_record or effective_stock gives a full answer.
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

// Reads by position in the order of VARIANT_COLUMNS. The product_id matters beyond the record:
// products() uses it to hand each variant of a page to its product.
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

// Must stay in step with the positions 0 to 7 read by variant_from_row; a column added in the
// middle would shift every field after it.
static const char* VARIANT_COLUMNS = "id, product_id, name, barcode, purchase_price, sell_price, stock, active";

// An unknown id, another shop's product and a deleted one all give nullopt. The variant and recipe
// queries need no shop condition of their own, because the first query has already tied the
// product to the shop. Variants come in id order, switched-off ones included.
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
  p->has_recipe = rs.step();
  return p;
}

// Amounts rounded to the cent; whole ones go out as integers (120, not 120.0).
static Json number(double v) { return number_json(round2(v)); }

// The variant's price goes out as "sell_price", while the product's own is "sale_price" in
// product_record; clients meet both spellings. The active flag goes out as 1 or 0, not as true or
// false.
Json variant_record(const Variant& v) {
  Json j = Json::object();
  // Room for every member at once: growing an object copies its members.
  j.get_ref<Json::object_t&>().reserve(9);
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

// "stock" is the effective stock, so it can differ from the column of that name. "has_variants"
// looks at active variants but "variant_count" counts them all: two switched-off variants give 0
// and 2. "image_url" is left out altogether when there is none.
Json product_record(const Product& p) {
  Json j = Json::object();
  // Room for every member at once: growing an object copies its members.
  j.get_ref<Json::object_t&>().reserve(17);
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

// Counts the bytes that do not continue a character (continuation bytes have the bit form
// 10xxxxxx). A Bengali letter of three bytes thus counts as one, which matters because the search
// index needs three characters, not three bytes.
std::size_t utf8_chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// "id, name, ..." -> {"id", "name", ...}
std::vector<std::string_view> split_columns(std::string_view list) {
  // The views point into the text passed in, which must outlive them; the column list is a static
  // literal, so it does. For "id, name" the first cut gives "id", then " name" loses its leading
  // blank, and the missing second comma ends the loop.
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view c = list.substr(0, comma);
    while (!c.empty() && c.front() == ' ') c.remove_prefix(1);
    while (!c.empty() && c.back() == ' ') c.remove_suffix(1);
    if (!c.empty()) out.push_back(c);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

// The query as one FTS5 phrase: its characters as they are, quotes doubled.
// The trigram tokenizer makes it the products holding the text (any case).
std::string fts_phrase(std::string_view q) {
  // Inside the quotes, words and signs that FTS5 would read as operators, such as OR or *, are
  // plain text. A quote in the query is doubled so that it does not end the phrase: a"b becomes
  // "a""b".
  std::string out = "\"";
  for (char c : q) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The index holds the texts as typed: a query with digits looks for them
// written either way (the LIKE then folds both to Latin).
std::string fts_query(std::string_view q) {
  // The Bengali digits ০ to ৯ are the UTF-8 bytes E0 A7 A6 to E0 A7 AF, so the digit's value is
  // added to A6: '3' gives A9, which is ৩. The query "a12" becomes "a12" OR "a১২"; one without
  // digits stays a single phrase.
  std::string bengali;
  bool digits = false;
  for (char c : q) {
    if (c >= '0' && c <= '9') {
      digits = true;
      bengali += "\xe0\xa7";
      bengali += static_cast<char>(0xa6 + (c - '0'));
    } else {
      bengali += c;
    }
  }
  return digits ? fts_phrase(q) + " OR " + fts_phrase(bengali) : fts_phrase(q);
}

// The products (in id order, without repeats) with a code (theirs or a
// variant's) holding `q` as the LIKE reads it: digits as Latin ones, ASCII
// letters in any case. Nothing when more than CODE_WALK_MAX suffixes start
// with it: such a query matches densely and the plain walk finds a page
// sooner than the range would be read.
constexpr std::int64_t CODE_WALK_MAX = 20000;
// A code holds the query exactly when one of its suffixes starts with it: "ab123" holds "b12"
// because its suffix "b123" does. A search inside codes thus becomes a range read on the suffix
// column.
std::optional<std::vector<std::int64_t>> products_with_code_containing(Conn& db, const std::string& q) {
  const std::string low = ascii_lower(q);
  // The first text after every one that starts with `low` (UTF-8 has no 0xFF
  // byte, so the last byte can always go up by one).
  std::string after = low;
  while (!after.empty() && static_cast<unsigned char>(after.back()) == 0xFF) after.pop_back();
  // An empty query has no upper end for its range; nullopt sends the caller to the plain walk.
  if (after.empty()) return std::nullopt;
  // Turns the prefix into a half-open range: for "12a" the end is "12b", so "12a", "12a7" and
  // "12azz" fall inside and "12b" does not.
  after.back() = static_cast<char>(static_cast<unsigned char>(after.back()) + 1);
  Stmt st(db, "SELECT product_id FROM product_search_codes WHERE suffix >= ? AND suffix < ? LIMIT ?");
  // One row more than the maximum is asked for, so that a full range of exactly 20000 can be told
  // from a larger one without reading the rest.
  st.with(low, after, CODE_WALK_MAX + 1);
  std::vector<std::int64_t> ids;
  while (st.step()) ids.push_back(st.i64(0));
  if (static_cast<std::int64_t>(ids.size()) > CODE_WALK_MAX) return std::nullopt;
  // The caller merges these ids with the name matches by comparing the heads of both lists, which
  // works only in ascending order. Repeats arise when several suffixes or several variants of one
  // product match.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Gathers one page of matches, through the search index when it can and by a plain walk otherwise,
// then adds variants and recipe flags for the whole page, and last the shop's categories. Both
// ways apply the same LIKE text and id order, so they differ in speed and not in which rows they
// accept.
Json products(Call& call) {
  std::int64_t page = call.int_param("page").value_or(1);
  if (page < 1) page = 1;
  // Bounds the number of rows to skip that is worked out from the page further down.
  if (page > 1000000) page = 1000000;
  // Folded once, here: the SQL folds the columns with its function of the same name, so both sides
  // of each LIKE compare Latin digits. The pattern below is built from this folded text.
  std::string q = fold_digits(trim(call.param("q")));
  std::string category = trim(call.param("category"));
  std::string pattern = search_pattern(q);

  std::vector<Product> items;
  bool has_more = false;
  {
    // The LIKE over the four columns, with Bengali digits read as Latin ones,
    // decides what matches; the page is the matches in id order.
    const char* like =
        " AND (?2 = '' OR p.category = ?2)"
        " AND (?3 = '' OR fold_digits(p.name) LIKE ?4 ESCAPE '\\' OR fold_digits(p.name_en) LIKE ?4 ESCAPE '\\'"
        "      OR fold_digits(p.sku) LIKE ?4 ESCAPE '\\' OR EXISTS (SELECT 1 FROM variants v"
        "      WHERE v.product_id = p.id AND fold_digits(v.barcode) LIKE ?4 ESCAPE '\\'))";
    std::string columns;
    // Gives "p.id, p.name, ..." in the same order as PRODUCT_COLUMNS, so that product_from_row can
    // read the rows of either query below.
    for (std::string_view c : split_columns(PRODUCT_COLUMNS)) columns += (columns.empty() ? "p." : ", p.") + std::string(c);
    const std::int64_t skip = (page - 1) * PRODUCTS_PAGE_SIZE;
    std::optional<std::vector<std::int64_t>> code_ids;
    // Fewer than three characters make no trigram, so such a query takes the plain walk. The same
    // happens without an index, with a NUL character in the query, and when
    // products_with_code_containing finds too many suffixes and returns nullopt.
    if (call.db.has_search_index() && utf8_chars(q) >= 3 && q.find('\0') == std::string::npos)
      code_ids = products_with_code_containing(call.db, q);
    if (code_ids) {
      // A query of three characters or more: the candidates are the products
      // whose name holds its trigrams (the index's walk in id order, a
      // superset: it folds case beyond ASCII) merged with those whose code
      // holds it; the LIKE is checked on those alone, until the page is full.
      Stmt names(call.db, "SELECT rowid FROM product_search WHERE product_search MATCH ? ORDER BY rowid");
      names.with(fts_query(q));
      std::int64_t name_id = 0;
      bool has_name = true;
      auto next_name = [&] {
        // The short circuit keeps a finished statement from being stepped again: once has_name is
        // false it stays false, and name_id keeps a stale id that must not be read.
        has_name = has_name && names.step();
        if (has_name) name_id = names.i64(0);
      };
      // The merge looks at the current name before it advances, so the first one has to be loaded
      // up front.
      next_name();
      // The candidates are checked in batches, one statement each (binding
      // the pattern again per candidate would have SQLite plan the
      // statement again each time); a batch doubles while the page fills.
      const std::string check = "SELECT " + columns +
                                " FROM products p WHERE p.id IN (SELECT value FROM json_each(?5)) AND +p.shop_id = ?1"
                                " AND +p.deleted = 0" + like + " ORDER BY p.id";
      std::size_t next_code = 0;
      // Counts matches dropped for earlier pages across all batches. An OFFSET in the statement
      // could not do this, since each batch is a query of its own and would skip afresh.
      std::int64_t skipped = 0;
      std::size_t batch_size = 64;
      bool full = false;
      while (!full) {
        Json batch = Json::array();
        while (batch.size() < batch_size) {
          // Takes the smaller head of the two sorted lists, and moves both on when they are equal,
          // so an id is queued once. Names 3, 8, 12 and codes 5, 8 give 3, 5, 8, 12. Ascending
          // batches, each sorted by id, keep the whole result in id order.
          if (has_name && (next_code == code_ids->size() || name_id <= (*code_ids)[next_code])) {
            if (next_code < code_ids->size() && (*code_ids)[next_code] == name_id) ++next_code;
            batch.push_back(name_id);
            next_name();
          } else if (next_code < code_ids->size()) {
            batch.push_back((*code_ids)[next_code++]);
          } else {
            break;
          }
        }
        // Both lists are used up. A last batch that is only partly filled is not empty, so it is
        // still checked before the loop ends here.
        if (batch.empty()) break;
        // Grows 64, 128, 256 and so on up to 1024: a page that fills early reads few candidates,
        // and a sparse match does not need a statement for every 64 of them.
        batch_size = std::min<std::size_t>(batch_size * 2, 1024);
        Stmt st(call.db, check);
        // The ids travel as one JSON text such as "[3,5,8]", which json_each opens into rows. The
        // order of the arguments is that of the placeholders ?1 to ?5.
        st.with(call.shop_id(), category, q, pattern, batch.dump());
        while (st.step()) {
          if (skipped < skip) {
            ++skipped;
            continue;
          }
          // A match found when the page is already full proves that there is a next page, and is
          // itself not returned. The break leaves only the inner loop; full ends the outer one.
          if (static_cast<int>(items.size()) == PRODUCTS_PAGE_SIZE) {
            has_more = full = true;
            break;
          }
          items.push_back(product_from_row(st));
        }
      }
    } else {
      // A shorter query has no trigram, and a code part held by very many
      // codes matches densely: the shop's products in id order, until the
      // page is full. On PostgreSQL the products holding the text come from
      // the trigram indexes of each column (one bitmap per column), then the
      // same LIKE decides.
      std::string where = "p.shop_id = ?1 AND p.deleted = 0";
      // The subquery looks at all shops and at deleted products too. It merely narrows the
      // candidates; the shop, deleted and LIKE conditions around it still decide.
      if (call.db.pg() && !q.empty())
        where +=
            " AND p.id IN (SELECT id FROM products WHERE fold_digits(name) LIKE ?4 ESCAPE '\\'"
            " OR fold_digits(name_en) LIKE ?4 ESCAPE '\\' OR fold_digits(sku) LIKE ?4 ESCAPE '\\'"
            " UNION SELECT product_id FROM variants WHERE fold_digits(barcode) LIKE ?4 ESCAPE '\\')";
      Stmt st(call.db, "SELECT " + columns + " FROM products p WHERE " + where + like +
                           " ORDER BY p.id LIMIT ?5 OFFSET ?6");
      // Asks for one row beyond the page. If it arrives, the loop below sets has_more and drops
      // it, which saves a separate count.
      st.with(call.shop_id(), category, q, pattern, static_cast<std::int64_t>(PRODUCTS_PAGE_SIZE + 1), skip);
      while (st.step()) {
        if (static_cast<int>(items.size()) == PRODUCTS_PAGE_SIZE) {
          has_more = true;
          break;
        }
        items.push_back(product_from_row(st));
      }
    }
  }

  // Variants and recipe flags are fetched for the whole page with one statement each, and the
  // index maps a product id back to its place in items. An empty page needs neither query.
  if (!items.empty()) {
    std::map<std::int64_t, std::size_t> index;
    Json ids = Json::array();
    for (std::size_t i = 0; i < items.size(); ++i) {
      index[items[i].id] = i;
      ids.push_back(items[i].id);
    }
    Stmt vs(call.db, std::string("SELECT ") + VARIANT_COLUMNS +
                         " FROM variants WHERE product_id IN (SELECT value FROM json_each(?)) ORDER BY id");
    // The rows come in id order over all products, and appending them in turn leaves each
    // product's variants in id order, as load_product returns them.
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

  // The list covers the whole shop and ignores the query, the chosen category and the page, so a
  // filter menu built from it does not shrink with the search.
  Json categories = Json::array();
  {
    // The shop's categories in the order of their first product: one index
    // seek per category (the next name after the last, then its first id)
    // instead of a walk over every product.
    Stmt st(call.db,
            "WITH RECURSIVE c(name) AS ("
            "  SELECT MIN(category) FROM products WHERE shop_id = ?1 AND deleted = 0 AND category <> ''"
            "  UNION ALL SELECT (SELECT MIN(category) FROM products"
            "                    WHERE shop_id = ?1 AND deleted = 0 AND category > c.name)"
            "  FROM c WHERE c.name IS NOT NULL)"
            " SELECT name FROM c WHERE name IS NOT NULL"
            " ORDER BY (SELECT MIN(id) FROM products WHERE shop_id = ?1 AND deleted = 0 AND category = c.name)");
    // With "Drinks", "Snacks" and "Tea" the recursion yields these three and then NULL, since
    // nothing is greater than "Tea". The NULL stops the recursion and is left out of the result; a
    // shop without categories starts with NULL and gives an empty list.
    st.with(call.shop_id());
    while (st.step()) categories.push_back(st.text(0));
  }

  Json list = Json::array();
  for (const auto& p : items) list.push_back(product_record(p));
  Json data = Json::object();
  data["items"] = std::move(list);
  data["categories"] = std::move(categories);
  // The page actually used: a request for page 0 is answered as page 1.
  data["page"] = page;
  data["has_more"] = has_more;
  return data;
}

// ---------------------------------------------------------------- editing

constexpr const char* PRODUCT_NOT_FOUND = "পণ্যটি পাওয়া যায়নি।";
constexpr const char* VARIANT_NOT_FOUND = "ভ্যারিয়েন্টটি পাওয়া যায়নি।";
constexpr const char* PRODUCT_NAME_REQUIRED = "পণ্যের নাম দিন।";
constexpr const char* VARIANT_NAME_REQUIRED = "ভ্যারিয়েন্টের নাম দিন।";
// Ends with a colon and a blank because the code in question is appended where it is thrown.
constexpr const char* CODE_IN_USE = "এই বারকোড/SKU আগে থেকেই অন্য একটি পণ্য বা ভ্যারিয়েন্টে আছে: ";
constexpr const char* VARIANT_OWN_CODE = "ভ্যারিয়েন্টের বারকোড পণ্যের নিজের বারকোডের সমান হতে পারে না।";
constexpr const char* RECIPE_BAD_INGREDIENT = "রেসিপির প্রতিটি সারিতে দোকানের একটি পণ্য বেছে নিন।";
constexpr const char* RECIPE_SELF = "একটি পণ্য নিজের উপকরণ হতে পারে না।";
constexpr const char* RECIPE_QTY = "প্রতিটি উপকরণের সঠিক পরিমাণ দিন।";
constexpr const char* RECIPE_DUP = "একই উপকরণ দুবার থাকতে পারে না।";
constexpr const char* USED_IN_RECIPE = "এই পণ্যটি অন্য পণ্যের রেসিপির উপকরণ। আগে রেসিপি থেকে সরান।";
constexpr const char* REQUEST_REUSED =
    "এই অনুরোধ নম্বর দিয়ে আগেই অন্য একটি তথ্য সংরক্ষণ করা হয়েছে। আবার নতুন করে দিন।";
constexpr const char* WASTE_QTY = "সঠিক পরিমাণ দিন (শূন্যের বেশি)।";
constexpr const char* WASTE_REASON = "কারণটি তালিকায় নেই।";
constexpr const char* WASTE_DATE = "সঠিক তারিখ YYYY-MM-DD আকারে দিন।";
constexpr const char* EXPIRY_DATE = "মেয়াদ শেষের তারিখ সঠিক নয়: ক্যালেন্ডারের একটি তারিখ YYYY-MM-DD আকারে দিন।";
constexpr const char* WASTE_MONTH = "মাস YYYY-MM আকারে দিন।";
constexpr const char* WASTE_PICK_VARIANT = "এই পণ্যের ভ্যারিয়েন্ট আছে: একটি ভ্যারিয়েন্ট বেছে নিন।";

// The highest stock accepted for a product or a variant, and also the highest low-stock threshold.
// It applies to the value typed, before the difference for the ledger is formed.
constexpr double MAX_STOCK = 1'000'000'000;
// This number is also written out in the "at most 500 rows" reason in product_save; the two have
// to change together. The same holds for MAX_RECIPE_ROWS and its 200 in read_recipes.
constexpr std::size_t MAX_CREATION_VARIANTS = 500;
constexpr std::size_t MAX_RECIPE_ROWS = 200;

// The client must send one of these texts exactly, byte for byte after trimming. The text itself
// is the value, with no code behind it, so rewording one here makes clients that still send the
// old wording fail.
const char* const WASTAGE_REASONS[] = {"নষ্ট হয়ে গেছে", "ভেঙে গেছে", "মেয়াদ শেষ", "চুরি", "হারিয়ে গেছে", "অন্যান্য"};

// Three decimals at most, without trailing zeros: 0.1 + 0.2 reads "0.3" and 2.0 reads "2".
std::string stock_text(double v) {
  Json j = number_json(std::round(v * 1000) / 1000);
  return j.dump();
}

// Ids of 0 or below, which is also what callers pass for a missing id, fail without a query.
// Another shop's product gives the same 404 as one that does not exist.
Product require_product(Call& call, std::int64_t id) {
  auto p = id > 0 ? load_product(call.db, call.shop_id(), id) : std::nullopt;
  if (!p) throw ApiError{404, PRODUCT_NOT_FOUND};
  return *p;
}

// A variant of one of the shop's live products.
std::pair<Product, Variant> require_variant(Call& call, std::int64_t variant_id) {
  std::int64_t product_id = 0;
  if (variant_id > 0) {
    // The variant's row does not name a shop. The check comes from loading its product for the
    // caller's shop just below, so another shop's variant and a variant of a deleted product end
    // in the same 404 as an unknown id.
    Stmt st(call.db, "SELECT product_id FROM variants WHERE id = ?");
    st.with(variant_id);
    if (st.step()) product_id = st.i64(0);
  }
  auto p = product_id > 0 ? load_product(call.db, call.shop_id(), product_id) : std::nullopt;
  if (!p || !p->variant(variant_id)) throw ApiError{404, VARIANT_NOT_FOUND};
  Variant v = *p->variant(variant_id);
  return {*p, v};
}

// A code (SKU or variant barcode) is the counter's key to an item: two live
// items with the same code would make a scan ambiguous.
void check_code_free(Call& call, const std::string& code, std::int64_t own_product, std::int64_t own_variant) {
  // Items without a code do not clash with one another. The two own ids leave out the item being
  // saved, so that it may keep its code; 0 leaves out nothing. Switched-off variants still hold
  // their codes, since the query does not look at the active flag.
  if (code.empty()) return;
  Stmt st(call.db,
          // "+deleted": looked up by the code's index, not by walking every
          // live product of the shop.
          "SELECT 1 FROM products WHERE shop_id = ?1 AND +deleted = 0 AND sku = ?2 AND id <> ?3"
          " UNION ALL SELECT 1 FROM variants v JOIN products p ON p.id = v.product_id"
          " WHERE p.shop_id = ?1 AND p.deleted = 0 AND v.barcode = ?2 AND v.id <> ?4 LIMIT 1");
  st.with(call.shop_id(), code, own_product, own_variant);
  if (st.step()) throw ApiError{409, CODE_IN_USE + code};
}

double body_number(Call& call, const char* key, double lo, double hi, double dflt) {
  auto v = call.num(key, lo, hi);
  return v ? *v : dflt;
}

// A row that has passed read_recipes: the ingredient is a live product of the shop, appears once
// in the list, and its quantity is above 0 and at most MAX_QTY.
struct RecipeRow {
  std::int64_t ingredient_id;
  double qty;
};

// Checks the whole list before anything is written, so a bad row cannot leave half a recipe
// behind. An empty list is valid and clears the recipe. A product_id of 0 means a product still to
// be created, which has no id that a row could name.
std::vector<RecipeRow> read_recipes(Call& call, std::int64_t product_id) {
  const Json& list = call.body["recipes"];
  if (!list.is_array()) bad_field("recipes");
  if (list.size() > MAX_RECIPE_ROWS) bad_field("recipes", "at most 200 rows");
  std::vector<RecipeRow> rows;
  std::set<std::int64_t> seen;
  for (const Json& r : list) {
    if (!r.is_object()) bad_field("recipes");
    std::optional<std::int64_t> ing;
    std::optional<double> qty;
    try {
      // The ranges start at 0 although 0 is refused: that way a 0 reaches the message about the
      // ingredient or the quantity below instead of a bare range error.
      ing = opt_int_in(r, "ingredient_id", 0, limits::MAX_ID);
      qty = opt_number_in(r, "qty", 0, limits::MAX_QTY);
    } catch (const BadField& e) {
      // Prefixes the member with its list, so that the client is told "recipes.qty" and not just
      // "qty".
      bad_field("recipes." + e.field, e.reason);
    }
    if (!ing || *ing <= 0 || !load_product(call.db, call.shop_id(), *ing)) throw ApiError{400, RECIPE_BAD_INGREDIENT};
    if (product_id != 0 && *ing == product_id) throw ApiError{400, RECIPE_SELF};
    if (!qty || *qty <= 0) throw ApiError{400, RECIPE_QTY};
    if (!seen.insert(*ing).second) throw ApiError{400, RECIPE_DUP};
    rows.push_back({*ing, *qty});
  }
  return rows;
}

// Replaces the whole recipe: the old rows go first, then the new ones come in. The caller has to
// hold both steps together, because a stop in between would leave the product with part of a
// recipe.
void write_recipes(Call& call, std::int64_t product_id, const std::vector<RecipeRow>& rows) {
  {
    Stmt st(call.db, "DELETE FROM recipes WHERE product_id = ?");
    st.with(product_id).run();
  }
  for (const auto& r : rows) {
    Stmt st(call.db, "INSERT INTO recipes(product_id, ingredient_id, qty) VALUES (?, ?, ?)");
    st.with(product_id, r.ingredient_id, r.qty).run();
  }
}

Json product_get(Call& call) {
  Product p = require_product(call, call.int_param("id").value_or(0));
  Json data = Json::object();
  data["product"] = product_record(p);
  return data;
}

// Creates a product when the id is missing or 0, and edits one otherwise. In an edit, a member
// that is absent or null keeps its stored value; in a creation it takes its default. The id, the
// data and the product all live inside the lambda, so another run of it starts again from the
// request.
Json product_save(Call& call) {
  const std::optional<std::string> request_id = request_id_of(call.body);
  const std::string fingerprint = request_id ? request_fingerprint(call.body) : std::string();
  return with_booking_retry(call.db, request_id.has_value(), [&]() -> Json {
    std::int64_t id = call.id("id").value_or(0);
    Json data = Json::object();
    if (id == 0) {
      // Has to come before the checks below: the first request's product now holds the SKU, so a
      // repeat that went on to check_code_free would be refused because of its own earlier
      // success.
      if (auto again = earlier_booking(call.db, "products", "shop_id", call.shop_id(), request_id, fingerprint,
                                       REQUEST_REUSED)) {
        data["id"] = *again;
        data["repeated"] = true;
        return data;
      }
    }
    auto present = [&](const char* k) { return call.body.contains(k) && !call.body[k].is_null(); };

    std::optional<Product> old;
    if (id > 0) old = require_product(call, id);
    const std::string name = trim(call.text("name", limits::NAME_CHARS));
    // A blank name is refused for a new product, and in an edit when the member was sent. An edit
    // that leaves the name out passes and keeps the stored one.
    if (name.empty() && (id == 0 || present("name"))) throw ApiError{400, PRODUCT_NAME_REQUIRED};

    // Starts from the stored product or from an empty one; the lines that follow overwrite just
    // the members that apply.
    Product p = old.value_or(Product{});
    if (present("name")) p.name = name;
    if (present("sku") || !old) p.sku = trim(call.text("sku", limits::NAME_CHARS));
    if (present("category") || !old) {
      p.category = trim(call.text("category", limits::NAME_CHARS));
      if (p.category.empty()) p.category = "No Category";
    }
    if (present("purchase_price") || !old)
      p.purchase_price = round2(body_number(call, "purchase_price", 0, limits::MAX_PRICE, 0));
    if (present("sale_price") || !old) p.sale_price = round2(body_number(call, "sale_price", 0, limits::MAX_PRICE, 0));
    const bool stock_given = present("stock");
    if (stock_given || !old) p.stock = ledger::quantity(body_number(call, "stock", 0, MAX_STOCK, 0));
    // The fallback differs by case: a new product without a threshold gets 0, while an existing
    // one whose threshold was sent but yields no number gets 5.
    if (present("low_stock_threshold") || !old)
      p.low_stock_threshold = body_number(call, "low_stock_threshold", 0, MAX_STOCK, old ? 5 : 0);
    if (present("expiry_date") || !old) {
      // A real day or none; a value stored before dates were checked may
      // come back unchanged with the rest of the product.
      const std::string e = trim(call.text("expiry_date", limits::CODE_CHARS));
      if (!e.empty() && !is_iso_date(e) && !(old && e == old->expiry_date)) throw ApiError{400, EXPIRY_DATE};
      p.expiry_date = e;
    }
    if (present("warranty_months") || !old) {
      auto w = call.num("warranty_months", 0, limits::MAX_WARRANTY_MONTHS);
      // Parts of a month are cut off: 12.9 becomes 12. The range check in the line above keeps the
      // value small enough for the conversion.
      p.warranty_months = w ? static_cast<std::int64_t>(std::trunc(*w)) : 0;
    }
    // Clearing the address here is what later triggers the deletion of the stored picture, near
    // the end of this function.
    if (truthy(call.body.value("remove_image", Json(false)))) p.image_url.clear();
    check_code_free(call, p.sku, id, 0);

    std::optional<std::vector<RecipeRow>> recipes;
    // No value and an empty list mean different things: without the member the stored recipe is
    // left alone, while [] removes it. It is read before the first write so that a bad row changes
    // nothing.
    if (call.body.contains("recipes") && !call.body["recipes"].is_null()) recipes = read_recipes(call, id);

    if (old) {
      // A product whose stock its active variants make keeps their sum; a
      // body without a stock leaves the stock as sales have left it.
      const bool keep_stock = !stock_given || old->has_active_variants();
      // The statement leaves the stock out on purpose. A new figure goes through ledger::stock as
      // a difference: 10 stored and 8 typed is a movement of -2.
      Stmt st(call.db,
              "UPDATE products SET name = ?, sku = ?, category = ?, purchase_price = ?, sale_price = ?,"
              " low_stock_threshold = ?, expiry_date = ?, warranty_months = ?, image_url = ? WHERE id = ? AND shop_id = ?");
      st.with(p.name, p.sku, p.category, p.purchase_price, p.sale_price, p.low_stock_threshold, p.expiry_date,
              p.warranty_months, p.image_url, id, call.shop_id())
          .run();
      // A stock typed in the editor is a movement of the difference.
      if (!keep_stock)
        ledger::stock(call.db, ledger::Stamp{call.shop_id(), now_ts(), request_id}, "edit", id, id, 0,
                      p.stock - old->stock);
    } else {
      // Variants typed with a new product: its stock is theirs.
      std::vector<Variant> rows;
      // Variants are read here for a new product only; an edit ignores the member, and they are
      // then changed one at a time through variant_save.
      if (call.body.contains("variants") && !call.body["variants"].is_null()) {
        const Json& list = call.body["variants"];
        if (!list.is_array()) bad_field("variants");
        if (list.size() > MAX_CREATION_VARIANTS) bad_field("variants", "at most 500 rows");
        // Catches a barcode used twice within the same request, which check_code_free cannot see
        // because none of these rows has been inserted yet.
        std::set<std::string> codes;
        for (const Json& r : list) {
          if (!r.is_object()) bad_field("variants");
          Variant v;
          try {
            v.name = trim(opt_text_max(r, "name", limits::NAME_CHARS).value_or(""));
            v.barcode = trim(opt_text_max(r, "barcode", limits::NAME_CHARS).value_or(""));
            v.purchase_price = round2(opt_number_in(r, "purchase_price", 0, limits::MAX_PRICE).value_or(0));
            // The key here is "sale_price", whereas variant_save reads the same figure from
            // "sell_price".
            v.sell_price = round2(opt_number_in(r, "sale_price", 0, limits::MAX_PRICE).value_or(0));
            v.stock = ledger::quantity(opt_number_in(r, "stock", 0, MAX_STOCK).value_or(0));
          } catch (const BadField& e) {
            bad_field("variants." + e.field, e.reason);
          }
          if (v.name.empty()) throw ApiError{400, VARIANT_NAME_REQUIRED};
          if (!v.barcode.empty()) {
            // The new product is not in the database yet either, so its own SKU has to be compared
            // by hand.
            if (v.barcode == p.sku) throw ApiError{400, VARIANT_OWN_CODE};
            if (!codes.insert(v.barcode).second) throw ApiError{409, CODE_IN_USE + v.barcode};
            check_code_free(call, v.barcode, 0, 0);
          }
          rows.push_back(std::move(v));
        }
      }
      Stmt st(call.db,
              "INSERT INTO products(shop_id, name, sku, category, purchase_price, sale_price, stock,"
              " low_stock_threshold, expiry_date, warranty_months, image_url, created_ts, request_id, request_hash)"
              " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
      const std::int64_t ts = now_ts();
      // The stock starts at 0.0 and the figure typed is booked by ledger::stock afterwards;
      // writing it here as well would count it twice. The hash is stored only along with a request
      // id, so that earlier_booking can compare a repeat with it.
      st.with(call.shop_id(), p.name, p.sku, p.category, p.purchase_price, p.sale_price, 0.0,
              p.low_stock_threshold, p.expiry_date, p.warranty_months, std::string(), ts, request_id,
              request_id ? std::optional<std::string>(fingerprint) : std::nullopt)
          .run();
      // Read straight after the insert, before the ledger or a variant adds rows of its own. The
      // same order is kept for each variant below.
      id = call.db.last_insert_id();
      const ledger::Stamp stamp{call.shop_id(), ts, request_id};
      // The stock a product is made with; with variants, theirs is all it has.
      if (rows.empty()) ledger::stock(call.db, stamp, "created", id, id, 0, p.stock);
      for (const auto& v : rows) {
        Stmt vs(call.db,
                "INSERT INTO variants(product_id, name, barcode, purchase_price, sell_price, stock, active)"
                " VALUES (?,?,?,?,?,0,1)");
        vs.with(id, v.name, v.barcode, v.purchase_price, v.sell_price).run();
        const std::int64_t vid = call.db.last_insert_id();
        ledger::stock(call.db, stamp, "created", vid, id, vid, v.stock);
      }
    }
    // Comes last because a new product gets its id only from the insert above.
    if (recipes) write_recipes(call, id, *recipes);
    // Applies only when this very request removed the picture: the stored product had an address
    // and the saved one has none.
    if (old && !old->image_url.empty() && p.image_url.empty()) {
      Stmt st(call.db, "DELETE FROM product_images WHERE product_id = ?");
      st.with(id).run();
    }
    data["id"] = id;
    return data;
  });
}

// Returns switched-off variants too, each with its active flag, so the client has to tell them
// apart.
Json variants_get(Call& call) {
  Product p = require_product(call, call.int_param("product_id").value_or(0));
  Json items = Json::array();
  for (const auto& v : p.variants) items.push_back(variant_record(v));
  Json data = Json::object();
  data["items"] = std::move(items);
  return data;
}

// Creates a variant when the id is 0 and edits one otherwise. The product_id is needed in both
// cases: an edit looks for the variant among that product's own, so a variant cannot be moved to
// another product this way.
Json variant_save(Call& call) {
  const std::optional<std::string> request_id = request_id_of(call.body);
  const std::string fingerprint = request_id ? request_fingerprint(call.body) : std::string();
  return with_booking_retry(call.db, request_id.has_value(), [&]() -> Json {
    const std::int64_t id = call.id("id").value_or(0);
    const std::int64_t product_id = call.id("product_id").value_or(0);
    auto present = [&](const char* k) { return call.body.contains(k) && !call.body[k].is_null(); };
    Json data = Json::object();
    Product p = require_product(call, product_id);
    if (id == 0) {
      // Looked up within the product, not the shop, since variants carry no shop of their own. As
      // in product_save, it comes before the barcode check, which a repeat would fail against its
      // own first result.
      if (auto again = earlier_booking(call.db, "variants", "product_id", p.id, request_id, fingerprint,
                                       REQUEST_REUSED)) {
        data["id"] = *again;
        data["repeated"] = true;
        return data;
      }
    }
    Variant v;
    if (id > 0) {
      const Variant* old = p.variant(id);
      if (!old) throw ApiError{404, VARIANT_NOT_FOUND};
      // A copy, so that the changes below leave the product's list as it was loaded; the ledger
      // difference further down still needs the old stock from there.
      v = *old;
    }
    const std::string name = trim(call.text("name", limits::NAME_CHARS));
    if (name.empty() && (id == 0 || present("name"))) throw ApiError{400, VARIANT_NAME_REQUIRED};
    if (present("name")) v.name = name;
    if (present("barcode") || id == 0) v.barcode = trim(call.text("barcode", limits::NAME_CHARS));
    if (present("purchase_price") || id == 0)
      v.purchase_price = round2(body_number(call, "purchase_price", 0, limits::MAX_PRICE, 0));
    if (present("sell_price") || id == 0)
      v.sell_price = round2(body_number(call, "sell_price", 0, limits::MAX_PRICE, 0));
    // A body without a stock leaves it as sales have left it.
    if (present("stock") || id == 0) v.stock = ledger::quantity(body_number(call, "stock", 0, MAX_STOCK, 0));
    // A new variant is active unless the body says otherwise; an edit without the member keeps the
    // flag as it is.
    if (present("active") || id == 0) v.active = !present("active") || truthy(call.body["active"]);
    // Tested before the general check, which would also find the product's SKU but answer with the
    // wider "in use" message.
    if (!v.barcode.empty() && v.barcode == p.sku) throw ApiError{400, VARIANT_OWN_CODE};
    check_code_free(call, v.barcode, 0, id);
    const ledger::Stamp stamp{call.shop_id(), now_ts(), request_id};
    if (id > 0) {
      Stmt st(call.db,
              "UPDATE variants SET name = ?, barcode = ?, purchase_price = ?, sell_price = ?, active = ?"
              " WHERE id = ? AND product_id = ?");
      // The stock is left out here and follows as a movement: 12 stored and 15 typed books +3, and
      // a body without a stock books a difference of 0.
      st.with(v.name, v.barcode, v.purchase_price, v.sell_price, v.active ? 1 : 0, id, p.id).run();
      // A stock typed in the editor is a movement of the difference.
      ledger::stock(call.db, stamp, "edit", id, p.id, id, v.stock - p.variant(id)->stock);
      data["id"] = id;
    } else {
      Stmt st(call.db,
              "INSERT INTO variants(product_id, name, barcode, purchase_price, sell_price, stock, active, request_id,"
              " request_hash) VALUES (?,?,?,?,?,0,?,?,?)");
      // The row starts with a stock of 0, and the "created" movement below brings in the figure
      // typed.
      st.with(p.id, v.name, v.barcode, v.purchase_price, v.sell_price, v.active ? 1 : 0, request_id,
              request_id ? std::optional<std::string>(fingerprint) : std::nullopt)
          .run();
      const std::int64_t vid = call.db.last_insert_id();
      ledger::stock(call.db, stamp, "created", vid, p.id, vid, v.stock);
      data["id"] = vid;
    }
    // Once a product has active variants its stock is theirs: its own
    // figure from before is booked out, so it never comes back to be sold
    // when the variants are switched off.
    if (v.active) ledger::variants_take_over(call.db, stamp, p.id);
    return data;
  });
}

// Either switches the variant off or removes its row, and tells the client which of the two
// happened through "mode". Looking for history and acting on it share one transaction, committed
// at the end.
Json variant_delete(Call& call) {
  Tx tx(call.db);
  auto [p, v] = require_variant(call, call.id("id").value_or(0));
  // A variant that was sold or written off stays for those records, only
  // switched off; one without history goes.
  bool history = false;
  {
    // These are the tables whose rows decide that a variant must stay. Another table that comes to
    // point at variants has to be added here, or its rows would be left naming a variant that is
    // gone.
    Stmt st(call.db,
            "SELECT EXISTS(SELECT 1 FROM sale_items WHERE variant_id = ?1)"
            " OR EXISTS(SELECT 1 FROM wastage WHERE variant_id = ?1)");
    st.with(v.id);
    history = st.step() && st.i64(0) != 0;
  }
  std::string mode;
  if (history) {
    Stmt st(call.db, "UPDATE variants SET active = 0 WHERE id = ?");
    st.with(v.id).run();
    mode = "deactivated";
  } else {
    Stmt st(call.db, "DELETE FROM variants WHERE id = ?");
    st.with(v.id).run();
    mode = "deleted";
  }
  tx.commit();
  Json data = Json::object();
  data["mode"] = mode;
  return data;
}

// The name is the ingredient's present one, read through the join and not stored in the recipe.
// Deleted ingredients need no filter, as product_delete refuses a product that a live product's
// recipe still uses.
Json recipe_get(Call& call) {
  Product p = require_product(call, call.int_param("product_id").value_or(0));
  Stmt st(call.db,
          "SELECT r.ingredient_id, i.name, r.qty FROM recipes r JOIN products i ON i.id = r.ingredient_id"
          " WHERE r.product_id = ? ORDER BY i.id");
  st.with(p.id);
  Json items = Json::array();
  // The quantity skips the rounding to cents that prices get, so 0.125 of an ingredient stays
  // 0.125.
  while (st.step())
    items.push_back({{"ingredient_id", st.i64(0)}, {"name", st.text(1)}, {"qty", number_json(st.dbl(2))}});
  Json data = Json::object();
  data["items"] = std::move(items);
  return data;
}

Json product_delete(Call& call) {
  Tx tx(call.db);
  Product p = require_product(call, call.id("id").value_or(0));
  {
    // Only recipes of live products stand in the way; one that belongs to a deleted product does
    // not block its ingredients.
    Stmt st(call.db,
            "SELECT 1 FROM recipes r JOIN products d ON d.id = r.product_id"
            " WHERE r.ingredient_id = ? AND d.deleted = 0 LIMIT 1");
    st.with(p.id);
    if (st.step()) throw ApiError{409, USED_IN_RECIPE};
  }
  // Kept in the file, marked deleted: past sales, tickets and wastage still
  // name it; it leaves every list and its code is free again.
  Stmt st(call.db, "UPDATE products SET deleted = 1 WHERE id = ? AND shop_id = ?");
  // The variants and recipe rows stay as they are. Their barcodes become free along with the SKU
  // because check_code_free joins to the product and skips deleted ones.
  st.with(p.id, call.shop_id()).run();
  tx.commit();
  Json data = Json::object();
  data["id"] = p.id;
  return data;
}

// ---------------------------------------------------------------- wastage

bool is_month(const std::string& m) {
  // The length is tested first, so the fixed positions read afterwards all exist. "2024-03"
  // passes; "2024-3" fails on its length and "2024-13" on the month.
  if (m.size() != 7 || m[4] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6})
    if (m[i] < '0' || m[i] > '9') return false;
  const int month = (m[5] - '0') * 10 + (m[6] - '0');
  return month >= 1 && month <= 12;
}

Json wastage_list(Call& call) {
  std::string month = trim(call.param("month", limits::CODE_CHARS));
  // The current month on the local clock: the first seven characters of "2024-03-05" are
  // "2024-03".
  if (month.empty()) month = local_date(now_ts()).substr(0, 7);
  if (!is_month(month)) throw ApiError{400, WASTE_MONTH};
  Stmt st(call.db,
          "SELECT id, waste_date, product_name, qty, cost_price, loss, reason, by_name, note, product_id, variant_id"
          " FROM wastage WHERE shop_id = ? AND waste_date >= ? AND waste_date <= ? ORDER BY waste_date DESC, id DESC");
  // The dates are compared as text, which for YYYY-MM-DD is the order of the calendar. "-31"
  // therefore serves as the end of every month: "2024-02-29" sorts before "2024-02-31", and March
  // begins after it.
  st.with(call.shop_id(), month + "-01", month + "-31");
  Json items = Json::array();
  double total_loss = 0, total_qty = 0;
  while (st.step()) {
    Json e = Json::object();
    e["id"] = st.i64(0);
    e["date"] = st.text(1);
    // The same date goes out under both names, "date" and "waste_date".
    e["waste_date"] = st.text(1);
    e["product_name"] = st.text(2);
    e["qty"] = number_json(st.dbl(3));
    e["cost_price"] = number(st.dbl(4));
    e["loss"] = number(st.dbl(5));
    e["reason"] = st.text(6);
    e["by_name"] = st.text(7);
    e["note"] = st.text(8);
    e["product_id"] = st.i64(9);
    // Left out for a loss of the product itself, where the column is NULL.
    if (!st.is_null(10)) e["variant_id"] = st.i64(10);
    // The totals add up the stored figures and are rounded once at the end, to cents for money and
    // to thousandths for quantities.
    total_loss += st.dbl(5);
    total_qty += st.dbl(3);
    items.push_back(std::move(e));
  }
  Json data = Json::object();
  data["month"] = month;
  data["items"] = std::move(items);
  data["total_loss"] = number(total_loss);
  data["total_qty"] = number_json(std::round(total_qty * 1000) / 1000);
  return data;
}

// Checks the item, quantity, reason and date, compares the quantity with the stock, and leaves the
// booking itself to ledger::wastage.
Json wastage_save(Call& call) {
  const std::optional<std::string> request_id = request_id_of(call.body);
  const std::string fingerprint = request_id ? request_fingerprint(call.body) : std::string();
  return with_booking_retry(call.db, request_id.has_value(), [&]() -> Json {
    Json data = Json::object();
    // Comes before the stock check for a reason: with 5 in stock and 4 written off, a repeat would
    // find 1 left and be refused, although the first request had succeeded.
    if (auto again = earlier_booking(call.db, "wastage", "shop_id", call.shop_id(), request_id, fingerprint,
                                     REQUEST_REUSED)) {
      data["id"] = *again;
      data["repeated"] = true;
      return data;
    }
    Product p = require_product(call, call.id("product_id").value_or(0));
    const std::int64_t variant_id = call.id("variant_id").value_or(0);
    const double qty = ledger::quantity(body_number(call, "qty", 0, limits::MAX_QTY, 0));
    // Tested after ledger::quantity, on the value that will be booked. A missing quantity arrives
    // as 0 and gets this message too.
    if (qty <= 0) throw ApiError{400, WASTE_QTY};
    const std::string reason = trim(call.text("reason", limits::NAME_CHARS));
    bool known = false;
    for (const char* r : WASTAGE_REASONS) known = known || reason == r;
    if (!known) throw ApiError{400, WASTE_REASON};
    const std::string note = trim(call.text("note", limits::NOTE_CHARS));
    std::string date = trim(call.text("waste_date", limits::CODE_CHARS));
    if (date.empty()) date = local_date(now_ts());
    if (!is_iso_date(date)) throw ApiError{400, WASTE_DATE};

    // Stays null when the product itself is written off, which is allowed only without active
    // variants. A variant named by its id is accepted even when it is switched off, so that what
    // is left of it can still be written off.
    const Variant* v = nullptr;
    if (variant_id > 0) {
      v = p.variant(variant_id);
      if (!v) throw ApiError{404, VARIANT_NOT_FOUND};
    } else if (p.has_active_variants()) {
      throw ApiError{400, WASTE_PICK_VARIANT};
    }
    const double available = v ? v->stock : p.stock;
    // Compared in whole thousandths, so that binary fractions do not refuse the last piece: 0.7 -
    // 0.4 leaves 0.29999999999999993, less than 0.3 as a double, yet both sides come to 300 here.
    if (std::llround(qty * 1000) > std::llround(available * 1000))
      throw ApiError{409, "পর্যাপ্ত স্টক নেই (স্টক " + stock_text(available) + ")।"};

    // The loss is valued at what the item cost to buy, not at its selling price, and a variant has
    // its own.
    const double cost = v ? v->purchase_price : p.purchase_price;
    const std::int64_t ts = now_ts();
    // The fingerprint travels in the stamp here, unlike in the product and variant saves, whose
    // own INSERT statements carry it. The id that comes back is what a repeated request is
    // answered with.
    const std::int64_t waste_id =
        ledger::wastage(call.db, ledger::Stamp{call.shop_id(), ts, request_id, fingerprint},
                        {call.me().id, call.me().name},
                        {p.id, v ? v->id : 0, folded_name(p.name, v ? v->name : std::string()), qty, cost, reason, note,
                         date});
    data["id"] = waste_id;
    // Worked out from the stock read before the booking, not read again: 5 less 1.25 is reported
    // as 3.75. For a variant it is the variant's stock, not the product's sum.
    data["stock"] = number_json(std::round((available - qty) * 1000) / 1000);
    return data;
  });
}

}  // namespace

// Ties each name to its handler. Handlers that read are entered under get and those that change
// data under post, with the other one left empty.
void register_catalog_api(Router& r) {
  // Read by the counter, the catalog, the purchase picker and the global
  // search (which has no gate), so any signed-in user may list products.
  r.add({.name = "products.php", .needs_login = true, .gate = {}, .get = products, .post = {}});
  // The purchase dialog reads a product's variants too.
  r.add({.name = "variants.php", .needs_login = true, .gate = {"products", "purchases"}, .get = variants_get, .post = {}});
  // The catalog and wastage pages: the "products" permission.
  const std::vector<std::string> gate = {"products"};
  r.add({.name = "product.php", .needs_login = true, .gate = gate, .get = product_get, .post = {}});
  r.add({.name = "product_save.php", .needs_login = true, .gate = gate, .get = {}, .post = product_save});
  r.add({.name = "variant_save.php", .needs_login = true, .gate = gate, .get = {}, .post = variant_save});
  r.add({.name = "variant_delete.php", .needs_login = true, .gate = gate, .get = {}, .post = variant_delete});
  r.add({.name = "recipe.php", .needs_login = true, .gate = gate, .get = recipe_get, .post = {}});
  r.add({.name = "product_delete.php", .needs_login = true, .gate = gate, .get = {}, .post = product_delete});
  r.add({.name = "wastage.php", .needs_login = true, .gate = gate, .get = wastage_list, .post = {}});
  r.add({.name = "wastage_save.php", .needs_login = true, .gate = gate, .get = {}, .post = wastage_save});
  register_product_image_api(r);
}

}  // namespace kavelo::server
