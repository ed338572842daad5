// The catalog as a file: "products_export.php" (xlsx or csv),
// "products_template.php" (the columns to fill in) and "products_import.php"
// (a CSV or xlsx file that creates products or updates them by code).
#include <httplib.h>

#include <malloc.h>

#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "api/endpoint.h"
#include "base/util.h"
#include "catalog/catalog.h"
#include "catalog/sheet.h"
#include "catalog/stock_count.h"
#include "store/db.h"

namespace kavelo::server {

namespace {

using sheet::Cell;
using sheet::Row;

constexpr const char* XLSX_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr const char* CSV_TYPE = "text/csv; charset=utf-8";

constexpr const char* BAD_FORMAT = "ফরম্যাট xlsx বা csv দিন।";
constexpr const char* FILE_MISSING = "আমদানির ফাইল পাঠান (CSV বা Excel)।";
constexpr const char* FILE_EMPTY = "ফাইলটি খালি।";
constexpr const char* FILE_KIND = "শুধু .csv বা .xlsx ফাইল আমদানি করা যায়।";
constexpr const char* FILE_TOO_LARGE = "ফাইলটি খুব বড় (সর্বোচ্চ ১২ মেগাবাইট)। ফাইলটি ভাগ করে আমদানি করুন।";
constexpr const char* IMPORT_REQUEST_REUSED = "এই অনুরোধ নম্বরে অন্য একটি ফাইল আগেই আমদানি হয়েছে।";
constexpr const char* NO_HEADER =
    "ফাইলের প্রথম সারিতে কলামের নাম নেই (যেমন sku, name)। টেমপ্লেট নামিয়ে সেই কলামগুলো ব্যবহার করুন।";

constexpr const char* R_NO_NAME = "নতুন পণ্যের নাম নেই";
constexpr const char* R_NOT_NUMBER = "সংখ্যা নয়";
constexpr const char* R_OUT_OF_RANGE = "সীমার বাইরে";
constexpr const char* R_TOO_LONG = "লেখা খুব লম্বা";
constexpr const char* R_BAD_DATE = "তারিখ YYYY-MM-DD আকারে দিন";
constexpr const char* R_CODE_IN_USE = "এই বারকোড/SKU একটি ভ্যারিয়েন্টে আছে";
constexpr const char* R_CODE_OF_OTHER = "এই বারকোড/SKU অন্য একটি পণ্যের";
constexpr const char* R_DUPLICATE_CODE = "এই বারকোড/SKU ফাইলের আগের একটি সারিতে আছে (সারি ";
constexpr const char* R_DUPLICATE_PRODUCT = "এই পণ্য ফাইলের আগের একটি সারিতে আছে (সারি ";
constexpr const char* R_FORMULA = "সূত্রের ফল ফাইলে নেই; ফাইলটি স্প্রেডশিটে খুলে আবার সংরক্ষণ করুন";
// The reason of the stock counts an import books.
constexpr const char* STOCK_REASON = "ফাইল থেকে আমদানি";

constexpr std::size_t IMPORT_MAX_BYTES = 12u << 20;
constexpr double MAX_STOCK = 1'000'000'000;

// The columns of the file, in the order the export writes them. The import
// reads the same names (in any order, any letter case); others are ignored.
enum Col { ID, SKU, NAME, NAME_EN, CATEGORY, PURCHASE, SALE, STOCK, LOW, EXPIRY, WARRANTY, COL_COUNT };
const char* const COLUMNS[COL_COUNT] = {"id",    "sku",   "name",      "name_en",   "category",       "purchase_price",
                                        "sale_price", "stock", "low_stock_threshold", "expiry_date", "warranty_months"};
const double WIDTHS[COL_COUNT] = {8, 16, 32, 28, 16, 14, 12, 10, 20, 13, 16};

Row header_row() {
  Row r;
  for (const char* c : COLUMNS) r.push_back(Cell::of_text(c));
  return r;
}

std::vector<Row> product_rows(Call& call) {
  std::vector<Row> rows;
  rows.push_back(header_row());
  // The stock a product shows: its active variants' sum when it has any.
  Stmt st(call.db,
          "SELECT p.id, p.sku, p.name, p.name_en, p.category, p.purchase_price, p.sale_price,"
          " CASE WHEN EXISTS(SELECT 1 FROM variants v WHERE v.product_id = p.id AND v.active = 1)"
          "  THEN (SELECT SUM(v.stock) FROM variants v WHERE v.product_id = p.id AND v.active = 1)"
          "  ELSE p.stock END,"
          " p.low_stock_threshold, p.expiry_date, p.warranty_months"
          " FROM products p WHERE p.shop_id = ? AND p.deleted = 0 ORDER BY p.id");
  st.with(call.shop_id());
  while (st.step()) {
    Row r;
    r.reserve(COL_COUNT);
    r.push_back(Cell::of_number(static_cast<double>(st.i64(0))));
    for (int c = 1; c <= 4; ++c) r.push_back(Cell::of_text(st.text(c)));
    r.push_back(Cell::of_number(round2(st.dbl(5))));
    r.push_back(Cell::of_number(round2(st.dbl(6))));
    r.push_back(Cell::of_number(std::round(st.dbl(7) * 1000) / 1000));
    r.push_back(Cell::of_number(std::round(st.dbl(8) * 1000) / 1000));
    r.push_back(Cell::of_text(st.text(9)));
    r.push_back(Cell::of_number(static_cast<double>(st.i64(10))));
    rows.push_back(std::move(r));
  }
  return rows;
}

Json products_export(Call& call) {
  const std::string format = ascii_lower(trim(call.param("format", limits::CODE_CHARS)));
  if (format != "xlsx" && format != "csv") throw ApiError{400, BAD_FORMAT};
  std::vector<Row> rows = product_rows(call);
  Call::FileReply reply;
  if (format == "xlsx") {
    try {
      reply.bytes = sheet::write_xlsx(rows, "products", std::vector<double>(std::begin(WIDTHS), std::end(WIDTHS)));
    } catch (const sheet::SheetError& e) {
      throw ApiError{500, e.what()};
    }
    reply.content_type = XLSX_TYPE;
  } else {
    reply.bytes = sheet::write_csv(rows);
    reply.content_type = CSV_TYPE;
  }
  reply.file_name = "kavelo-products-" + local_date(now_ts()) + "." + format;
  call.file_reply = std::move(reply);
  return Json::object();
}

Json products_template(Call& call) {
  std::vector<Row> rows;
  // The header alone: the columns the import reads, in the export's order.
  rows.push_back(header_row());
  Call::FileReply reply;
  reply.bytes = sheet::write_csv(rows);
  reply.content_type = CSV_TYPE;
  reply.file_name = "kavelo-products-template.csv";
  call.file_reply = std::move(reply);
  return Json::object();
}

// ---------------------------------------------------------------- import

struct Skip {
  std::string reason;
};

// What one row asks for; absent members leave the product's value as it is
// (a new product gets the usual default).
struct RowValues {
  std::optional<std::int64_t> id;
  std::string sku;
  std::optional<std::string> name, name_en, category, expiry;
  std::optional<double> purchase, sale, stock, low;
  std::optional<std::int64_t> warranty;
};

std::string lower_trim(const std::string& s) { return ascii_lower(trim(s)); }

// A number as people type it into a sheet: Bengali or Latin digits, a
// thousands comma, a taka sign or blanks around it.
std::optional<double> cell_number(const std::string& column, std::string text, double lo, double hi) {
  std::string cleaned;
  const std::string taka = "৳";
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, taka.size(), taka) == 0) {
      i += taka.size();
    } else if (text[i] == ',') {
      ++i;
    } else {
      cleaned.push_back(text[i++]);
    }
  }
  std::optional<double> v;
  try {
    v = decimal_from_text(cleaned);
  } catch (const BadField&) {
    throw Skip{column + ": " + R_NOT_NUMBER};
  }
  if (!v) return std::nullopt;
  if (!std::isfinite(*v) || *v < lo || *v > hi) throw Skip{column + ": " + R_OUT_OF_RANGE};
  return v;
}

RowValues read_row(const std::vector<std::string>& cells, const std::array<int, COL_COUNT>& at) {
  auto cell = [&](Col c) -> std::string {
    int i = at[c];
    if (i < 0 || i >= static_cast<int>(cells.size())) return {};
    return trim(cells[static_cast<std::size_t>(i)]);
  };
  auto text = [&](Col c) -> std::optional<std::string> {
    std::string t = cell(c);
    if (t.empty()) return std::nullopt;
    if (char_count(t) > limits::NAME_CHARS) throw Skip{std::string(COLUMNS[c]) + ": " + R_TOO_LONG};
    return t;
  };
  auto num = [&](Col c, double lo, double hi) { return cell_number(COLUMNS[c], cell(c), lo, hi); };
  RowValues v;
  if (auto id = num(ID, 0, static_cast<double>(limits::MAX_ID)); id && *id == std::trunc(*id) && *id > 0)
    v.id = static_cast<std::int64_t>(*id);
  v.sku = text(SKU).value_or("");
  v.name = text(NAME);
  v.name_en = text(NAME_EN);
  v.category = text(CATEGORY);
  if (auto p = num(PURCHASE, 0, limits::MAX_PRICE)) v.purchase = round2(*p);
  if (auto p = num(SALE, 0, limits::MAX_PRICE)) v.sale = round2(*p);
  v.stock = num(STOCK, 0, MAX_STOCK);
  v.low = num(LOW, 0, MAX_STOCK);
  if (auto w = num(WARRANTY, 0, limits::MAX_WARRANTY_MONTHS)) {
    if (*w != std::trunc(*w)) throw Skip{std::string(COLUMNS[WARRANTY]) + ": " + R_NOT_NUMBER};
    v.warranty = static_cast<std::int64_t>(*w);
  }
  if (std::string e = cell(EXPIRY); !e.empty()) {
    if (!is_iso_date(e)) {
      // A date typed into a spreadsheet arrives as its day number.
      std::optional<double> serial;
      try {
        serial = decimal_from_text(e);
      } catch (const BadField&) {
      }
      e = serial ? sheet::date_from_serial(*serial) : std::string();
      if (e.empty()) throw Skip{std::string(COLUMNS[EXPIRY]) + ": " + R_BAD_DATE};
    }
    v.expiry = e;
  }
  return v;
}

// The shop's live products as the import finds them, read once (a round
// trip per row and lookup took minutes for a large file on PostgreSQL), and
// kept up to date with what the import's own rows change.
class Catalog {
 public:
  struct Known {
    std::string sku, name, name_en, category, expiry;
    double purchase = 0, sale = 0, low = 0, stock = 0;
    std::int64_t warranty = 0;
    bool variants_hold_stock = false;
  };

  explicit Catalog(Call& call) : call_(call) {
    Stmt st(call.db,
            "SELECT id, sku, name, name_en, category, purchase_price, sale_price, low_stock_threshold, expiry_date,"
            " warranty_months, stock FROM products WHERE shop_id = ? AND deleted = 0 ORDER BY id");
    st.with(call.shop_id());
    while (st.step()) {
      Known k;
      k.sku = st.text(1);
      k.name = st.text(2);
      k.name_en = st.text(3);
      k.category = st.text(4);
      k.purchase = st.dbl(5);
      k.sale = st.dbl(6);
      k.low = st.dbl(7);
      k.expiry = st.text(8);
      k.warranty = st.i64(9);
      k.stock = st.dbl(10);
      const std::int64_t id = st.i64(0);
      by_code_[k.sku].insert(id);
      live_.emplace(id, std::move(k));
    }
    // The codes of the live products' variants, and the products whose
    // active variants hold their stock.
    Stmt vs(call.db,
            "SELECT v.barcode, v.product_id, v.active FROM variants v JOIN products p ON p.id = v.product_id"
            " WHERE p.shop_id = ? AND p.deleted = 0");
    vs.with(call.shop_id());
    while (vs.step()) {
      variant_codes_.insert(vs.text(0));
      if (vs.i64(2) == 1)
        if (auto it = live_.find(vs.i64(1)); it != live_.end()) it->second.variants_hold_stock = true;
    }
  }

  // The live product with this code (the oldest, if a shop has it twice).
  std::optional<std::int64_t> with_code(const std::string& code) const {
    auto it = by_code_.find(code);
    if (it == by_code_.end() || it->second.empty()) return std::nullopt;
    return *it->second.begin();
  }

  // The live product of the shop that a row names. A row whose id names a
  // product of this shop is that product (its code changes to the row's
  // when the row's is new); a row without such an id is matched by its
  // code. A code that belongs to another product skips the row.
  std::optional<std::int64_t> match(const RowValues& v) const {
    if (v.id) {
      if (auto it = live_.find(*v.id); it != live_.end()) {
        if (v.sku.empty() || v.sku == it->second.sku) return *v.id;
        if (auto other = with_code(v.sku); other && *other != *v.id)
          throw Skip{std::string(R_CODE_OF_OTHER) + ": " + v.sku};
        return *v.id;
      }
    }
    if (!v.sku.empty()) return with_code(v.sku);
    return std::nullopt;
  }

  bool variant_has_code(const std::string& code) const { return variant_codes_.count(code) != 0; }

  // Everything but the stock, which moves only as a stock count; a row that
  // changes nothing writes nothing.
  void update(std::int64_t id, const RowValues& v) {
    Known& k = live_.at(id);
    Known n = k;
    if (v.name) n.name = *v.name;
    if (v.name_en) n.name_en = *v.name_en;
    if (v.category) n.category = *v.category;
    if (v.purchase) n.purchase = *v.purchase;
    if (v.sale) n.sale = *v.sale;
    if (!v.sku.empty()) n.sku = v.sku;
    if (v.low) n.low = *v.low;
    if (v.expiry) n.expiry = *v.expiry;
    if (v.warranty) n.warranty = *v.warranty;
    if (n.name == k.name && n.name_en == k.name_en && n.category == k.category && n.purchase == k.purchase &&
        n.sale == k.sale && n.sku == k.sku && n.low == k.low && n.expiry == k.expiry && n.warranty == k.warranty)
      return;
    Stmt st(call_.db,
            "UPDATE products SET name = COALESCE(?1, name), name_en = COALESCE(?2, name_en),"
            " category = COALESCE(?3, category), purchase_price = COALESCE(?4, purchase_price),"
            " sale_price = COALESCE(?5, sale_price), sku = CASE WHEN ?6 = '' THEN sku ELSE ?6 END,"
            " low_stock_threshold = COALESCE(?7, low_stock_threshold), expiry_date = COALESCE(?8, expiry_date),"
            " warranty_months = COALESCE(?9, warranty_months)"
            " WHERE shop_id = ?10 AND id = ?11");
    st.with(v.name, v.name_en, v.category, v.purchase, v.sale, v.sku, v.low, v.expiry, v.warranty, call_.shop_id(),
            id)
        .run();
    if (n.sku != k.sku) {
      by_code_[k.sku].erase(id);
      by_code_[n.sku].insert(id);
    }
    k = std::move(n);
  }

  std::int64_t create(const RowValues& v) {
    Known k;
    k.name = *v.name;
    k.name_en = v.name_en.value_or("");
    k.sku = v.sku;
    k.category = v.category.value_or("No Category");
    k.purchase = v.purchase.value_or(0);
    k.sale = v.sale.value_or(0);
    k.low = v.low.value_or(0);
    k.expiry = v.expiry.value_or("");
    k.warranty = v.warranty.value_or(0);
    Stmt st(call_.db,
            "INSERT INTO products(shop_id, name, name_en, sku, category, purchase_price, sale_price, stock,"
            " low_stock_threshold, expiry_date, warranty_months, image_url, created_ts)"
            " VALUES (?,?,?,?,?,?,?,?,?,?,?,'',?)");
    st.with(call_.shop_id(), k.name, k.name_en, k.sku, k.category, k.purchase, k.sale, 0.0, k.low, k.expiry,
            k.warranty, now_ts())
        .run();
    const std::int64_t id = call_.db.last_insert_id();
    by_code_[k.sku].insert(id);
    live_.emplace(id, std::move(k));
    return id;
  }

  // A product whose active variants hold its stock keeps their sum; another
  // one takes the row's quantity as a stock count. True when it changed.
  bool count_stock(std::int64_t id, double qty) {
    Known& k = live_.at(id);
    if (k.variants_hold_stock || qty == k.stock) return false;
    const bool changed =
        book_stock_count(call_.db, call_.shop_id(), id, std::nullopt, qty, STOCK_REASON, call_.me()) != 0;
    k.stock = qty;
    return changed;
  }

 private:
  Call& call_;
  std::map<std::int64_t, Known> live_;
  std::map<std::string, std::set<std::int64_t>> by_code_;
  std::set<std::string> variant_codes_;
};

bool ends_with_ci(const std::string& s, const std::string& tail) {
  const std::string low = ascii_lower(s);
  return low.size() >= tail.size() && low.compare(low.size() - tail.size(), tail.size(), tail) == 0;
}

// The rows of an import file, and what reading it found and used.
struct ImportFile {
  sheet::Table table;
  sheet::ReadReport report;
};

ImportFile read_import_file(const httplib::MultipartFormData& file) {
  ImportFile f;
  try {
    if (ends_with_ci(file.filename, ".xlsx") || sheet::looks_like_zip(file.content))
      f.table = sheet::read_xlsx(file.content, {}, &f.report);
    else if (ends_with_ci(file.filename, ".csv") || file.filename.find('.') == std::string::npos) {
      f.table = sheet::read_csv(file.content);
      for (const auto& row : f.table) {
        f.report.cells += row.size();
        for (const auto& c : row) f.report.cell_bytes += c.size();
      }
    }
    else
      throw ApiError{400, FILE_KIND};
  } catch (const sheet::SheetError& e) {
    throw ApiError{400, e.what()};
  }
  return f;
}

Json import_rows(Call& call, const httplib::MultipartFormData& file, ImportFile& in, bool set_stock, Json used) {
  const sheet::Table& table = in.table;
  // The header is the first row with anything in it.
  std::size_t header = 0;
  auto blank = [](const std::vector<std::string>& cells) {
    for (const auto& c : cells)
      if (!trim(c).empty()) return false;
    return true;
  };
  while (header < table.size() && blank(table[header])) ++header;
  std::array<int, COL_COUNT> at;
  at.fill(-1);
  if (header < table.size()) {
    const auto& names = table[header];
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string n = lower_trim(names[i]);
      for (int c = 0; c < COL_COUNT; ++c)
        if (n == COLUMNS[c] && at[c] < 0) at[c] = static_cast<int>(i);
    }
  }
  if (at[NAME] < 0 && at[SKU] < 0) throw ApiError{400, NO_HEADER};

  // Formula cells without their result, by row: the first one the import
  // reads names the row's reason.
  std::map<std::size_t, std::string> no_result;
  for (const auto& [row, col] : in.report.formulas_without_value) {
    if (no_result.count(row)) continue;
    for (int c = 0; c < COL_COUNT; ++c)
      if (at[c] == static_cast<int>(col)) no_result[row] = std::string(COLUMNS[c]) + ": " + R_FORMULA;
  }

  // The client's id of this import (a form field): the same file sent again
  // under it answers with the first result; another file under it is refused.
  std::optional<std::string> request_id;
  if (call.req.has_file("request_id"))
    request_id = request_id_of(Json{{"request_id", call.req.get_file_value("request_id").content}});
  const std::string fingerprint =
      sha256_hex(file.filename + '\n' + (set_stock ? "stock\n" : "\n") + file.content);

  std::int64_t created = 0, updated = 0, stock_changed = 0;
  Json skipped = Json::array();
  Tx tx(call.db);
  if (request_id) {
    Stmt st(call.db, "SELECT request_hash, result FROM catalog_imports WHERE shop_id = ? AND request_id = ?");
    st.with(call.shop_id(), *request_id);
    if (st.step()) {
      if (st.text(0) != fingerprint) throw ApiError{409, IMPORT_REQUEST_REUSED};
      return Json::parse(st.text(1));
    }
  }
  // What earlier rows of the file took: a code or a product named twice is
  // a mistake in the file, and its later row is skipped.
  std::map<std::string, std::int64_t> code_row;
  std::map<std::int64_t, std::int64_t> product_row;
  Catalog catalog(call);
  for (std::size_t r = header + 1; r < table.size(); ++r) {
    if (blank(table[r])) continue;
    const std::int64_t row_number = static_cast<std::int64_t>(r) + 1;
    try {
      if (auto f = no_result.find(r); f != no_result.end()) throw Skip{f->second};
      RowValues v = read_row(table[r], at);
      if (!v.sku.empty()) {
        if (auto seen = code_row.find(v.sku); seen != code_row.end())
          throw Skip{std::string(R_DUPLICATE_CODE) + std::to_string(seen->second) + "): " + v.sku};
      }
      std::optional<std::int64_t> id = catalog.match(v);
      if (id) {
        if (auto seen = product_row.find(*id); seen != product_row.end())
          throw Skip{std::string(R_DUPLICATE_PRODUCT) + std::to_string(seen->second) + ")"};
      } else if (!v.name) {
        throw Skip{R_NO_NAME};
      }
      // A code is the counter's key to one item.
      if (!v.sku.empty() && catalog.variant_has_code(v.sku)) throw Skip{std::string(R_CODE_IN_USE) + ": " + v.sku};
      if (id) {
        catalog.update(*id, v);
        ++updated;
      } else {
        id = catalog.create(v);
        ++created;
      }
      if (set_stock && v.stock && catalog.count_stock(*id, *v.stock)) ++stock_changed;
      product_row[*id] = row_number;
      if (!v.sku.empty()) code_row[v.sku] = row_number;
    } catch (const Skip& s) {
      skipped.push_back(Json{{"row", row_number}, {"reason", s.reason}});
    }
  }
  Json data = Json::object();
  data["created"] = created;
  data["updated"] = updated;
  data["skipped"] = std::move(skipped);
  data["stock_set"] = set_stock;
  data["stock_changed"] = stock_changed;
  data["read"] = std::move(used);
  if (request_id) {
    Stmt st(call.db,
            "INSERT INTO catalog_imports(shop_id, request_id, request_hash, result, created_ts) VALUES (?,?,?,?,?)");
    st.with(call.shop_id(), *request_id, fingerprint, data.dump(), now_ts()).run();
  }
  tx.commit();
  return data;
}

Json products_import(Call& call) {
  if (!call.multipart || !call.req.has_file("file")) throw ApiError{400, FILE_MISSING};
  const auto& file = call.req.get_file_value("file");
  if (file.content.size() > IMPORT_MAX_BYTES) throw ApiError{413, FILE_TOO_LARGE};
  if (trim(file.content).empty()) throw ApiError{400, FILE_EMPTY};
  // Stock is taken from the file only when the person asked for it.
  bool set_stock = false;
  if (call.req.has_file("set_stock")) {
    const std::string flag = lower_trim(call.req.get_file_value("set_stock").content);
    set_stock = flag == "1" || flag == "true" || flag == "yes" || flag == "on";
  }

  Json data;
  {
    ImportFile in = read_import_file(file);
    // What reading the file took: rows, the cells kept and their text, and
    // for a workbook its shared strings and the XML streamed.
    Json used = Json::object();
    used["rows"] = static_cast<std::int64_t>(in.table.size());
    used["cells"] = static_cast<std::int64_t>(in.report.cells);
    used["cell_bytes"] = static_cast<std::int64_t>(in.report.cell_bytes);
    used["shared_strings"] = static_cast<std::int64_t>(in.report.shared_strings);
    used["shared_bytes"] = static_cast<std::int64_t>(in.report.shared_bytes);
    used["unpacked_bytes"] = static_cast<std::int64_t>(in.report.unpacked_bytes);
    data = import_rows(call, file, in, set_stock, std::move(used));
  }
  // The rows read are gone: give their memory back to the system instead of
  // keeping it in this worker thread's heap until its next large request.
  ::malloc_trim(0);
  return data;
}

}  // namespace

void register_catalog_files_api(Router& r) {
  // The catalog page's file buttons: the "products" permission, like the page.
  const std::vector<std::string> gate = {"products"};
  r.add({.name = "products_export.php", .needs_login = true, .gate = gate, .get = products_export, .post = {}});
  r.add({.name = "products_template.php", .needs_login = true, .gate = gate, .get = products_template, .post = {}});
  r.add({.name = "products_import.php", .needs_login = true, .gate = gate, .get = {}, .post = products_import});
}

}  // namespace kavelo::server
