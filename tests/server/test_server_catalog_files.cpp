// "products_export.php", "products_template.php" and "products_import.php":
// the catalog out to a spreadsheet and back, against the demo shop.
#include <sys/resource.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <iterator>

#include "server_fixture.h"
#include "catalog/sheet.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;
namespace fs = std::filesystem;

namespace {

struct FileReply {
  int status = 0;
  std::string bytes, content_type, disposition;
  Json envelope;  // the body as JSON when it is one
};

class CatalogFilesTest : public ServerTest {
 protected:
  FileReply download(const std::string& endpoint, const httplib::Params& params, const std::string& token) {
    httplib::Headers h{{"Authorization", "Bearer " + token}};
    auto res = client_->Get(("/api/" + endpoint).c_str(), params, h);
    FileReply r;
    if (!res) return r;
    r.status = res->status;
    r.bytes = res->body;
    r.content_type = res->get_header_value("Content-Type");
    r.disposition = res->get_header_value("Content-Disposition");
    r.envelope = Json::parse(res->body, nullptr, false);
    return r;
  }
  Reply import(const std::string& name, const std::string& bytes, const std::string& token,
               const std::string& request_id = "", bool set_stock = false) {
    httplib::MultipartFormDataItems items{{"file", bytes, name, "text/csv"}};
    if (!request_id.empty()) items.push_back({"request_id", request_id, "", ""});
    if (set_stock) items.push_back({"set_stock", "1", "", ""});
    return post_multipart("products_import.php", items, token);
  }
  // Every product of the shop as the catalog shows it, by id.
  std::map<std::int64_t, Json> catalog() {
    std::map<std::int64_t, Json> out;
    for (int page = 1;; ++page) {
      Reply r = get("products.php", {{"page", std::to_string(page)}}, owner());
      EXPECT_TRUE(r.ok()) << r.raw;
      if (!r.ok()) break;
      for (const Json& p : r.data()["items"]) out[p["id"].get<std::int64_t>()] = p;
      if (!r.data()["has_more"].get<bool>()) break;
    }
    return out;
  }
  Json product_by_sku(const std::string& sku) {
    for (auto& [id, p] : catalog())
      if (p["sku"] == sku) return p;
    return nullptr;
  }
  std::int64_t save_product(const Json& body) {
    Reply r = post("product_save.php", body, owner());
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.ok() ? r.data()["id"].get<std::int64_t>() : 0;
  }
};

// LibreOffice converts `file` into `to` (a filter name such as "csv" or
// "xlsx") in `out`; the path of the result, or "" when it did not.
std::string soffice_convert(const fs::path& file, const std::string& to, const fs::path& out,
                            const std::string& infilter = {}) {
  const fs::path profile = out / "profile";
  const std::string cmd = "soffice -env:UserInstallation=file://" + profile.string() + " --headless" +
                          (infilter.empty() ? std::string() : " --infilter='" + infilter + "'") + " --convert-to '" + to + "' --outdir '" + out.string() + "' '" +
                          file.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  const std::string ext = to.substr(0, to.find(':'));
  fs::path result = out / (file.stem().string() + "." + ext);
  return fs::exists(result) ? result.string() : std::string();
}

bool have_soffice() { return std::system("command -v soffice >/dev/null 2>&1") == 0; }

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// An .xlsx archive of the given parts (name, XML), deflated as spreadsheets
// write them; the reader finds the sheet at its usual path.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& parts) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, xml] : parts) {
    void* copy = std::malloc(xml.size());
    std::memcpy(copy, xml.data(), xml.size());
    zip_source_t* src = zip_source_buffer(z, copy, xml.size(), 1);
    const zip_int64_t at = zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
    EXPECT_GE(at, 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(at), ZIP_CM_DEFLATE, 9);
  }
  EXPECT_EQ(zip_close(z), 0);
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

// A workbook whose first sheet holds `rows` (the <row> elements) and whose
// shared strings are `shared` (the <si> elements).
std::string xlsx_of(const std::string& rows, const std::string& shared = "") {
  std::vector<std::pair<std::string, std::string>> parts = {
      {"xl/worksheets/sheet1.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
       "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
           rows + "</sheetData></worksheet>"}};
  if (!shared.empty())
    parts.push_back({"xl/sharedStrings.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst "
                     "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
                         shared + "</sst>"});
  return zip_of(parts);
}

// An inline text cell.
std::string text_cell(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

const char* const CSV_HEADER = "id,sku,name,name_en,category,purchase_price,sale_price,stock,low_stock_threshold,"
                           "expiry_date,warranty_months";

}  // namespace

// ---------------------------------------------------------------- the sheet formats

TEST(SheetCsv, ReadsWhatSpreadsheetsWrite) {
  struct Case {
    const char* what;
    std::string bytes;
    sheet::Table want;
  };
  const Case cases[] = {
      {"BOM, CRLF, quoted comma", "\xEF\xBB\xBF" "a,\"b,c\"\r\n1,2\r\n", {{"a", "b,c"}, {"1", "2"}}},
      {"doubled quotes and a line break in a cell", "\"say \"\"hi\"\"\",\"two\nlines\"\nx,y",
       {{"say \"hi\"", "two\nlines"}, {"x", "y"}}},
      {"CR alone ends a line, empty cells kept", "a,,c\rd,e,\r", {{"a", "", "c"}, {"d", "e", ""}}},
      {"Bengali text and digits", "নাম,দাম\nচাল,৭৫\n", {{"নাম", "দাম"}, {"চাল", "৭৫"}}},
      {"a guarded cell reads back plain; a lone apostrophe stays", "'=1+1,'-5,'abc,''x\n",
       {{"=1+1", "-5", "'abc", "'x"}}},
      {"trailing empty lines dropped", "a\n\n\n", {{"a"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(sheet::read_csv(c.bytes), c.want) << c.what;
  EXPECT_THROW(sheet::read_csv("a,b\n\xff\xfe,c\n"), sheet::SheetError);
}

TEST(SheetCsv, WritesFormulaSafeCellsThatReadBack) {
  const std::vector<std::string> texts = {"=HYPERLINK(\"http://x\")", "+8801", "-5", "@SUM(A1)", "\tx", "'=y",
                                          "'", "a,b", "line\nbreak", "চাল \"মিনিকেট\"", ""};
  std::vector<sheet::Row> rows(1);
  for (const auto& t : texts) rows[0].push_back(sheet::Cell::of_text(t));
  const std::string csv = sheet::write_csv(rows);
  EXPECT_EQ(csv.rfind("\xEF\xBB\xBF\"'=HYPERLINK", 0), 0u) << csv;
  // No line starts a cell with a formula character outside the guard.
  EXPECT_EQ(csv.find(",-5"), std::string::npos);
  EXPECT_EQ(csv.find(",@"), std::string::npos);
  EXPECT_EQ(sheet::read_csv(csv), sheet::Table{texts});
}

TEST(SheetXlsx, WritesAndReadsBack) {
  std::vector<sheet::Row> rows = {
      {sheet::Cell::of_text("sku"), sheet::Cell::of_text("name"), sheet::Cell::of_text("price")},
      {sheet::Cell::of_text("0012345678905"), sheet::Cell::of_text("=চাল & <ডাল>"), sheet::Cell::of_number(75.5)},
      {sheet::Cell::of_text(""), sheet::Cell::of_text("two\nlines"), sheet::Cell::of_number(1200)},
  };
  const std::string bytes = sheet::write_xlsx(rows, "products");
  ASSERT_TRUE(sheet::looks_like_zip(bytes));
  sheet::Table t = sheet::read_xlsx(bytes);
  EXPECT_EQ(t, (sheet::Table{{"sku", "name", "price"}, {"0012345678905", "=চাল & <ডাল>", "75.5"},
                             {"", "two\nlines", "1200"}}));
  EXPECT_THROW(sheet::read_xlsx("PK\x03\x04 not really"), sheet::SheetError);
  EXPECT_EQ(sheet::date_from_serial(46022), "2025-12-31");
  EXPECT_EQ(sheet::date_from_serial(1), "");
}

// ---------------------------------------------------------------- the endpoints

TEST_F(CatalogFilesTest, ExportThenImportLeavesTheCatalogAsItWas) {
  const auto before = catalog();
  ASSERT_EQ(before.size(), 60u);
  for (const std::string format : {"csv", "xlsx"}) {
    FileReply f = download("products_export.php", {{"format", format}}, owner());
    ASSERT_EQ(f.status, 200) << f.bytes.substr(0, 200);
    EXPECT_NE(f.disposition.find("attachment; filename=\"kavelo-products-"), std::string::npos) << f.disposition;
    EXPECT_NE(f.disposition.find("." + format + "\""), std::string::npos) << f.disposition;
    if (format == "csv") {
      EXPECT_EQ(f.content_type.rfind("text/csv", 0), 0u);
      EXPECT_EQ(f.bytes.rfind(std::string("\xEF\xBB\xBF") + CSV_HEADER + "\r\n", 0), 0u);
    } else {
      EXPECT_EQ(f.content_type, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
      EXPECT_TRUE(sheet::looks_like_zip(f.bytes));
    }
    Reply r = import("kavelo-products." + format, f.bytes, owner());
    ASSERT_TRUE(r.ok()) << r.raw;
    EXPECT_EQ(r.data()["created"], 0) << format;
    EXPECT_EQ(r.data()["updated"], 60) << format;
    EXPECT_EQ(r.data()["skipped"], Json::array()) << format;
    EXPECT_EQ(catalog(), before) << format;
  }
}

TEST_F(CatalogFilesTest, CsvExportGuardsFormulasAndReadsThemBack) {
  const std::vector<std::string> names = {"=HYPERLINK(\"http://evil\",\"ক্লিক\")", "+৮৮০১ চা", "-ছাড় পণ্য", "@কেক",
                                          "'উদ্ধৃত", "x'); DROP TABLE products;--"};
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < names.size(); ++i)
    ids.push_back(save_product(Json{{"name", names[i]}, {"sku", "FX" + std::to_string(i)}, {"sale_price", 10}}));
  FileReply f = download("products_export.php", {{"format", "csv"}}, owner());
  ASSERT_EQ(f.status, 200);
  EXPECT_NE(f.bytes.find(",\"'=HYPERLINK("), std::string::npos);
  EXPECT_NE(f.bytes.find(",'+৮৮০১ চা,"), std::string::npos);
  EXPECT_NE(f.bytes.find(",'-ছাড় পণ্য,"), std::string::npos);
  EXPECT_NE(f.bytes.find(",'@কেক,"), std::string::npos);

  // Renamed meanwhile: the import puts the exported names back, exactly.
  for (std::int64_t id : ids) save_product(Json{{"id", id}, {"name", "বদলানো"}});
  Reply r = import("p.csv", f.bytes, owner());
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.data()["skipped"], Json::array());
  for (std::size_t i = 0; i < names.size(); ++i) {
    Reply p = get("product.php", {{"id", std::to_string(ids[i])}}, owner());
    EXPECT_EQ(p.data()["product"]["name"], names[i]);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE deleted = 0"), 66);
}

TEST_F(CatalogFilesTest, ImportCreatesUpdatesAndSkipsRowByRow) {
  save_product(Json{{"name", "পুরনো চা"}, {"sku", "T-100"}, {"sale_price", 50}, {"stock", 7}});
  // A code that belongs to a variant.
  std::string variant_code;
  for (auto& [id, p] : catalog())
    for (const Json& v : p["variants"]) variant_code = v["barcode"].get<std::string>();
  ASSERT_FALSE(variant_code.empty());

  const std::string csv = std::string("\xEF\xBB\xBF") +
                          // columns in another order, another letter case, and one the import does not know
                          "Name,SKU,sale_price,stock,category,expiry_date,warranty_months,note\r\n"
                          "\"চাল, মিনিকেট\",N-1,\"৳১,২৫০.৫০\",৪০,মুদি,2027-01-31,১২,x\r\n"  // row 2: created
                          "\"দুই\nলাইন\",N-2,75,,,,,\r\n"                              // row 3: created
                          ",T-100,55,,,,,\r\n"                                          // row 4: updates price only
                          ",,,,,,,\r\n"                                                 // row 5: blank, ignored
                          ",N-3,10,,,,,\r\n"                                            // row 6: no name
                          "ভুল দাম,N-4,দশ,,,,,\r\n"                                    // row 7: not a number
                          "ভুল তারিখ,N-5,1,,,31/12/2027,,\r\n"                          // row 8: bad date
                          "ঋণাত্মক,N-6,-1,,,,,\r\n"                                    // row 9: negative
                          "ভ্যারিয়েন্ট কোড," + variant_code + ",1,,,,,\r\n"            // row 10: a variant's code
                          + std::string(201, 'x') + ",N-7,1,,,,,\r\n"                   // row 11: too long
                          "Excel তারিখ,N-8,1,,,46022,,\r\n";                             // row 12: created
  Reply r = import("import.csv", csv, owner(), "", /*set_stock=*/true);
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.data()["created"], 3);
  EXPECT_EQ(r.data()["updated"], 1);
  const Json& skipped = r.data()["skipped"];
  ASSERT_EQ(skipped.size(), 6u) << skipped.dump();
  const std::vector<std::pair<int, std::string>> want = {
      {6, "নতুন পণ্যের নাম নেই"},          {7, "sale_price: সংখ্যা নয়"},
      {8, "expiry_date: তারিখ YYYY-MM-DD আকারে দিন"}, {9, "sale_price: সীমার বাইরে"},
      {10, "এই বারকোড/SKU একটি ভ্যারিয়েন্টে আছে: " + variant_code}, {11, "name: লেখা খুব লম্বা"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(skipped[i]["row"], want[i].first) << skipped[i].dump();
    EXPECT_EQ(skipped[i]["reason"], want[i].second) << skipped[i].dump();
  }

  Json rice = product_by_sku("N-1");
  EXPECT_EQ(rice["name"], "চাল, মিনিকেট");
  EXPECT_EQ(rice["sale_price"], 1250.5);
  EXPECT_EQ(rice["stock"], 40);
  EXPECT_EQ(rice["category"], "মুদি");
  EXPECT_EQ(rice["expiry_date"], "2027-01-31");
  EXPECT_EQ(rice["warranty_months"], 12);
  Json two = product_by_sku("N-2");
  EXPECT_EQ(two["name"], "দুই\nলাইন");
  EXPECT_EQ(two["category"], "No Category");
  EXPECT_EQ(product_by_sku("N-8")["expiry_date"], "2025-12-31");
  // Empty cells leave what the product had.
  Json tea = product_by_sku("T-100");
  EXPECT_EQ(tea["name"], "পুরনো চা");
  EXPECT_EQ(tea["sale_price"], 55);
  EXPECT_EQ(tea["stock"], 7);
  EXPECT_TRUE(product_by_sku("N-3").is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE deleted = 0"), 64);
}

// A file sent again under the same request id (its reply was lost) is
// imported once: rows without a code are not created twice. Another file
// under that id is refused.
TEST_F(CatalogFilesTest, TheSameImportSentAgainIsImportedOnce) {
  const std::string csv = "name,sale_price,stock\nনতুন বিস্কুট,25,10\nনতুন চানাচুর,40,5\n";
  const std::int64_t before = count("SELECT COUNT(*) FROM products");
  Reply first = import("new.csv", csv, owner(), "imp-1");
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.data()["created"], 2);
  Reply again = import("new.csv", csv, owner(), "imp-1");
  ASSERT_EQ(again.status, 200) << again.raw;
  EXPECT_EQ(again.data(), first.data());
  EXPECT_EQ(count("SELECT COUNT(*) FROM products"), before + 2);
  EXPECT_EQ(import("other.csv", "name\nআরেকটি\n", owner(), "imp-1").status, 409);
  // Without an id every sending imports.
  ASSERT_EQ(import("new.csv", csv, owner()).status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM products"), before + 4);
}

TEST_F(CatalogFilesTest, RowWithoutCodeUpdatesByIdAndVariantStockStays) {
  const std::int64_t loose = save_product(Json{{"name", "খোলা চিনি"}, {"sale_price", 120}, {"stock", 3}});
  const std::int64_t firni = product_id("Firni");
  const std::string csv = std::string(CSV_HEADER) + "\n" + std::to_string(loose) + ",,খোলা চিনি (কেজি),,,,130,9,,,\n" +
                          std::to_string(firni) + ",,,,,,,999,,,\n" +
                          "999999,,নতুন খোলা পণ্য,,,,10,,,,\n";  // an id of no product here: created
  const double firni_stock = catalog()[firni]["stock"].get<double>();
  Reply r = import("x.csv", csv, owner(), "", /*set_stock=*/true);
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.data()["updated"], 2);
  EXPECT_EQ(r.data()["created"], 1);  // an id that names no product of the shop
  EXPECT_EQ(r.data()["skipped"], Json::array());
  auto now = catalog();
  EXPECT_EQ(now[loose]["name"], "খোলা চিনি (কেজি)");
  EXPECT_EQ(now[loose]["sale_price"], 130);
  EXPECT_EQ(now[loose]["stock"], 9);
  // Firni's stock is its variants': the row's stock does not replace it.
  EXPECT_EQ(now[firni]["stock"].get<double>(), firni_stock);
  EXPECT_EQ(now[firni]["name_en"], "Firni");
}

// The same mistakes in a CSV and in an .xlsx file: a code twice in the
// file, a product named twice, a corrected code, a code of another product.
TEST_F(CatalogFilesTest, DuplicatesAndChangedCodesRowByRow) {
  for (const std::string format : {"csv", "xlsx"}) {
    const std::string x = format == "csv" ? "C" : "X";  // codes of this round
    const std::int64_t apple = save_product(Json{{"name", "আপেল"}, {"sku", x + "-A1"}, {"sale_price", 10}});
    const std::int64_t banana = save_product(Json{{"name", "কলা"}, {"sku", x + "-B1"}, {"sale_price", 5}});
    save_product(Json{{"name", "চেরি"}, {"sku", x + "-C1"}, {"sale_price", 7}});
    const std::vector<std::vector<std::string>> rows = {
        {"id", "sku", "name", "sale_price"},
        {"", x + "-DUP", "Apple", "10"},                                 // 2: created
        {"", x + "-DUP", "Banana", "12"},                                // 3: the same code again
        {std::to_string(apple), x + "-A2", "আপেল", "11"},               // 4: code corrected in the sheet
        {std::to_string(banana), x + "-C1", "কলা", "6"},                 // 5: the code of another product
        {std::to_string(apple), "", "আপেল লাল", "12"},                  // 6: the same product again
        {"", x + "-A1", "পুরনো কোডে নতুন", "3"},                         // 7: the old code is free now
    };
    std::string bytes;
    if (format == "csv") {
      for (const auto& r : rows) {
        for (std::size_t k = 0; k < r.size(); ++k) bytes += (k ? "," : "") + r[k];
        bytes += "\n";
      }
    } else {
      std::vector<sheet::Row> sheet_rows;
      for (const auto& r : rows) {
        sheet::Row row;
        for (const auto& c : r) row.push_back(sheet::Cell::of_text(c));
        sheet_rows.push_back(std::move(row));
      }
      bytes = sheet::write_xlsx(sheet_rows, "products");
    }
    const std::int64_t live = count("SELECT COUNT(*) FROM products WHERE deleted = 0");
    Reply r = import("file." + format, bytes, owner());
    ASSERT_TRUE(r.ok()) << format << ": " << r.raw;
    EXPECT_EQ(r.data()["created"], 2) << format;
    EXPECT_EQ(r.data()["updated"], 1) << format;
    const std::vector<std::pair<int, std::string>> want = {
        {3, "এই বারকোড/SKU ফাইলের আগের একটি সারিতে আছে (সারি 2): " + x + "-DUP"},
        {5, "এই বারকোড/SKU অন্য একটি পণ্যের: " + x + "-C1"},
        {6, "এই পণ্য ফাইলের আগের একটি সারিতে আছে (সারি 4)"}};
    const Json& skipped = r.data()["skipped"];
    ASSERT_EQ(skipped.size(), want.size()) << format << ": " << skipped.dump();
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(skipped[i]["row"], want[i].first) << format;
      EXPECT_EQ(skipped[i]["reason"], want[i].second) << format;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE deleted = 0"), live + 2) << format;
    EXPECT_EQ(product_by_sku(x + "-DUP")["name"], "Apple") << format;
    const Json a = product_by_sku(x + "-A2");
    EXPECT_EQ(a["id"], apple) << format;
    EXPECT_EQ(a["sale_price"], 11) << format;
    EXPECT_EQ(product_by_sku(x + "-B1")["id"], banana) << format;  // kept its code
    EXPECT_EQ(product_by_sku(x + "-A1")["name"], "পুরনো কোডে নতুন") << format;
  }
}

// Formula cells a script wrote without their result, and text that is not
// UTF-8, in .xlsx files.
TEST_F(CatalogFilesTest, XlsxFormulaWithoutResultAndBrokenText) {
  const std::string header = "<row r=\"1\">" + text_cell("A1", "sku") + text_cell("B1", "name") +
                             text_cell("C1", "sale_price") + text_cell("D1", "note") + "</row>";
  const std::string rows =
      header +
      // 2: the price is a formula with no result: skipped, not an open price
      "<row r=\"2\">" + text_cell("A2", "F-1") + text_cell("B2", "সূত্র") + "<c r=\"C2\"><f>B9*2</f></c></row>" +
      // 3: a formula with its result
      "<row r=\"3\">" + text_cell("A3", "F-2") + text_cell("B3", "ফল আছে") + "<c r=\"C3\"><f>2+3</f><v>5</v></c></row>" +
      // 4: a shared formula without result in a column the import does not read
      "<row r=\"4\">" + text_cell("A4", "F-3") + text_cell("B4", "নোট") + "<c r=\"C4\"><v>8</v></c>" +
      "<c r=\"D4\"><f t=\"shared\" si=\"0\"/></c></row>";
  Reply r = import("f.xlsx", xlsx_of(rows), owner());
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.data()["created"], 2);
  ASSERT_EQ(r.data()["skipped"].size(), 1u) << r.raw;
  EXPECT_EQ(r.data()["skipped"][0]["row"], 2);
  EXPECT_EQ(r.data()["skipped"][0]["reason"],
            "sale_price: সূত্রের ফল ফাইলে নেই; ফাইলটি স্প্রেডশিটে খুলে আবার সংরক্ষণ করুন");
  EXPECT_TRUE(product_by_sku("F-1").is_null());
  EXPECT_EQ(product_by_sku("F-2")["sale_price"], 5);
  EXPECT_EQ(product_by_sku("F-3")["sale_price"], 8);

  // Bytes that are not UTF-8, in a shared string used by row 3 and in an
  // inline cell of row 2: the file is refused, naming the row, as a CSV file
  // that is not UTF-8 is; nothing is imported.
  const std::string shared = "<si><t>sku</t></si><si><t>name</t></si><si><t>ভাঙা \xff\xfe লেখা</t></si>";
  const std::string in_shared = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
                                "<row r=\"2\">" + text_cell("A2", "U-1") + text_cell("B2", "ঠিক") + "</row>"
                                "<row r=\"3\">" + text_cell("A3", "U-2") + "<c r=\"B3\" t=\"s\"><v>2</v></c></row>";
  const std::string inline_bad = header + "<row r=\"2\">" + text_cell("A2", "U-3") + text_cell("B2", "\xe0\xa6") + "</row>";
  const std::int64_t live = count("SELECT COUNT(*) FROM products WHERE deleted = 0");
  for (const auto& [bytes, row] : {std::pair{xlsx_of(in_shared, shared), std::string("৩")},
                                   std::pair{xlsx_of(inline_bad), std::string("২")}}) {
    Reply bad = import("u.xlsx", bytes, owner());
    EXPECT_EQ(bad.status, 400) << bad.raw;
    EXPECT_EQ(bad.error(), "Excel ফাইলের সারি " + row + "-এর লেখা UTF-8 নয়। ফাইলটি ঠিক করে আবার দিন।");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE deleted = 0"), live);
}

// Re-importing an earlier export does not undo the sales since; stock is
// taken from the file only when asked, and then booked as stock counts.
TEST_F(CatalogFilesTest, StockIsSetOnlyWhenAskedAndBookedAsACount) {
  const std::int64_t rice = save_product(Json{{"name", "চাল"}, {"sku", "S-RICE"}, {"sale_price", 80}, {"stock", 150}});
  FileReply f = download("products_export.php", {{"format", "csv"}}, owner());
  ASSERT_EQ(f.status, 200);
  // 20 sold since the export (and the price fixed in the sheet meanwhile).
  conn()->exec("UPDATE products SET stock = 130 WHERE id = " + std::to_string(rice));
  const std::string fixed = f.bytes + ",S-NEW,নতুন ডাল,,,,90,12,,,\r\n";

  Reply plain = import("p.csv", fixed, owner());
  ASSERT_TRUE(plain.ok()) << plain.raw;
  EXPECT_EQ(plain.data()["stock_changed"], 0);
  EXPECT_EQ(plain.data()["stock_set"], false);
  EXPECT_EQ(product_stock(rice), 130);
  EXPECT_EQ(product_by_sku("S-NEW")["stock"], 0);  // a new product too
  EXPECT_EQ(count("SELECT COUNT(*) FROM stock_counts"), 0);

  Reply counted = import("p.csv", fixed, owner(), "", /*set_stock=*/true);
  ASSERT_TRUE(counted.ok()) << counted.raw;
  EXPECT_EQ(counted.data()["stock_changed"], 2);  // the rice back to 150, the new product's 12
  EXPECT_EQ(product_stock(rice), 150);
  EXPECT_EQ(product_by_sku("S-NEW")["stock"], 12);
  auto c = conn();
  Stmt st(*c,
          "SELECT product_id, old_qty, new_qty, diff, reason, by_name FROM stock_counts WHERE product_id = ?");
  st.with(rice);
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.dbl(1), 130);
  EXPECT_EQ(st.dbl(2), 150);
  EXPECT_EQ(st.dbl(3), 20);
  EXPECT_EQ(st.text(4), "ফাইল থেকে আমদানি");
  EXPECT_FALSE(st.text(5).empty());
  EXPECT_FALSE(st.step());
  // The same file again: nothing left to count.
  EXPECT_EQ(import("p.csv", fixed, owner(), "", true).data()["stock_changed"], 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM stock_counts"), 2);
}

// Hostile workbooks: each is refused within bounded time and memory, and
// the server goes on serving.
TEST_F(CatalogFilesTest, HostileWorkbooksAreRefusedWithinBounds) {
  const std::string header = "<row r=\"1\">" + text_cell("A1", "sku") + text_cell("B1", "name") + "</row>";
  std::string deep;
  for (int i = 0; i < 1'000'000; ++i) deep += "<r>";
  for (int i = 0; i < 1'000'000; ++i) deep += "</r>";
  auto cells_using = [&](int n) {
    std::string rows = header;
    for (int i = 0; i < n; ++i) {
      const std::string r = std::to_string(i + 2);
      rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>0</v></c><c r=\"B" + r + "\" t=\"s\"><v>0</v></c></row>";
    }
    return rows;
  };
  std::string empties;
  empties.reserve(50'000'000);
  for (int i = 0; i < 10'000'000; ++i) empties += "<si/>";
  struct Case {
    const char* what;
    std::string bytes;
    std::string error_starts;
  };
  const Case cases[] = {
      {"a shared string nesting a million runs", xlsx_of(header, "<si>" + deep + "</si>"),
       "Excel ফাইলটি পড়া গেল না (লেখার গঠন"},
      {"one 1 MB shared string used by 2,000 cells", xlsx_of(cells_using(2000), "<si><t>" + std::string(1 << 20, 'x') + "</t></si>"),
       "Excel ফাইলটি খুললে খুব বড়"},
      {"a 100 KB shared string used by 2,000 cells",
       xlsx_of(cells_using(2000), "<si><t>" + std::string(100 << 10, 'y') + "</t></si>"), "Excel ফাইলটি খুললে খুব বড়"},
      {"ten million empty shared strings", xlsx_of(header, empties), "Excel ফাইলটি খুললে খুব বড়"},
      {"an entity in a DOCTYPE",
       zip_of({{"xl/worksheets/sheet1.xml",
                "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\">]><worksheet><sheetData>"
                "<row r=\"1\"><c t=\"inlineStr\"><is><t>&a;</t></is></c></row></sheetData></worksheet>"}}),
       "Excel ফাইলটি পড়া গেল না"},
  };
  empties.clear();
  empties.shrink_to_fit();
  deep.clear();
  deep.shrink_to_fit();
  const double peak_before = peak_rss_mb();
  for (const Case& c : cases) {
    EXPECT_LT(c.bytes.size(), 12u << 20) << c.what;
    const auto t0 = std::chrono::steady_clock::now();
    Reply r = import("h.xlsx", c.bytes, owner());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.status, 400) << c.what << ": " << r.raw.substr(0, 200);
    EXPECT_EQ(r.error().rfind(c.error_starts, 0), 0u) << c.what << ": " << r.error();
    EXPECT_LT(s, 20) << c.what;
  }
  EXPECT_LT(peak_rss_mb() - peak_before, 200) << "MB of peak memory taken by the hostile imports";
  EXPECT_TRUE(get("products.php", {}, owner()).ok());
}

// The memory of an import goes back: three imports of a 251 KB workbook
// leave the server about where the first one did.
TEST_F(CatalogFilesTest, ImportMemoryIsGivenBack) {
  std::vector<sheet::Row> rows = {{sheet::Cell::of_text("sku"), sheet::Cell::of_text("name"),
                                   sheet::Cell::of_text("name_en"), sheet::Cell::of_text("sale_price")}};
  for (int i = 0; rows.size() < 8050; ++i)
    rows.push_back({sheet::Cell::of_text("M-" + std::to_string(i)), sheet::Cell::of_text("পণ্য নম্বর " + std::to_string(i * 7919)),
                    sheet::Cell::of_text("Item " + std::to_string(i * 104729)), sheet::Cell::of_number(10 + i % 500)});
  const std::string bytes = sheet::write_xlsx(rows, "products");
  std::printf("workbook: %zu KB\n", bytes.size() / 1024);
  std::vector<double> after;
  for (int k = 0; k < 3; ++k) {
    Reply r = import("m.xlsx", bytes, owner());
    ASSERT_TRUE(r.ok()) << r.raw.substr(0, 300);
    EXPECT_EQ(r.data()["read"]["rows"], 8050);
    EXPECT_EQ(r.data()["read"]["cells"], 4 * 8050);
    EXPECT_GT(r.data()["read"]["unpacked_bytes"].get<std::int64_t>(), 0);
    after.push_back(rss_mb());
  }
  std::printf("resident after each import: %.0f, %.0f, %.0f MB\n", after[0], after[1], after[2]);
  EXPECT_LT(after[2] - after[0], 25) << "MB kept by the second and third import";
}

TEST_F(CatalogFilesTest, TemplateHoldsTheColumnsTheImportReads) {
  FileReply t = download("products_template.php", {}, owner());
  ASSERT_EQ(t.status, 200);
  EXPECT_EQ(t.content_type.rfind("text/csv", 0), 0u);
  EXPECT_NE(t.disposition.find("kavelo-products-template.csv"), std::string::npos);
  EXPECT_EQ(t.bytes, std::string("\xEF\xBB\xBF") + CSV_HEADER + "\r\n");
  Reply r = import("t.csv", t.bytes + ",TPL-1,টেমপ্লেট থেকে,From template,নতুন,10,12.5,3,1,,6\r\n", owner());
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.data()["created"], 1);
  Json p = product_by_sku("TPL-1");
  EXPECT_EQ(p["name_en"], "From template");
  EXPECT_EQ(p["purchase_price"], 10);
  EXPECT_EQ(p["sale_price"], 12.5);
  EXPECT_EQ(p["warranty_months"], 6);
}

TEST_F(CatalogFilesTest, RefusalsNameTheFault) {
  // Staff without the catalog right (the demo cashier has sales and kitchen).
  EXPECT_EQ(download("products_export.php", {{"format", "csv"}}, staff()).status, 403);
  EXPECT_EQ(download("products_template.php", {}, staff()).status, 403);
  Reply denied = import("x.csv", std::string(CSV_HEADER) + "\n,S-1,চোর,,,,1,,,,\n", staff());
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.error(), "এই কাজের অনুমতি আপনার নেই।");
  EXPECT_EQ(download("products_export.php", {{"format", "csv"}}, "").status, 401);

  FileReply pdf = download("products_export.php", {{"format", "pdf"}}, owner());
  EXPECT_EQ(pdf.status, 400);
  EXPECT_EQ(pdf.envelope.value("error", ""), "ফরম্যাট xlsx বা csv দিন।");

  struct Case {
    const char* what;
    std::string name, bytes;
    int status;
    std::string error_starts;
  };
  std::string many = std::string(CSV_HEADER) + "\n";
  for (int i = 0; i < 50'000; ++i) many += ",,n\n";
  const Case cases[] = {
      {"empty", "a.csv", "   ", 400, "ফাইলটি খালি"},
      {"not a sheet kind", "a.pdf", "%PDF-1.4", 400, "শুধু .csv বা .xlsx"},
      {"broken xlsx", "a.xlsx", "PK\x03\x04garbage", 400, "Excel ফাইলটি পড়া গেল না"},
      {"not UTF-8", "a.csv", "name\n\xe0\xe1\xe2\n", 400, "ফাইলের লেখা UTF-8 নয়"},
      {"no header", "a.csv", "চাল,75\nডাল,90\n", 400, "ফাইলের প্রথম সারিতে কলামের নাম নেই"},
      {"too many rows", "a.csv", many, 400, "ফাইলে সারি খুব বেশি"},
      {"too large", "a.csv", std::string(CSV_HEADER) + "\n" + std::string((12u << 20) + 1, 'x'), 413,
       "ফাইলটি খুব বড়"},
  };
  for (const Case& c : cases) {
    Reply r = import(c.name, c.bytes, owner());
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.raw.substr(0, 200);
    EXPECT_EQ(r.error().rfind(c.error_starts, 0), 0u) << c.what << ": " << r.error();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE deleted = 0"), 60);

  httplib::Headers h{{"Authorization", "Bearer " + owner()}};
  auto no_file = client_->Post("/api/products_import.php", h, httplib::MultipartFormDataItems{{"other", "x", "", ""}});
  ASSERT_TRUE(no_file);
  EXPECT_EQ(no_file->status, 400);
}

// The exported workbook as a user's spreadsheet program reads it, and a
// workbook that program wrote, read by the import.
TEST_F(CatalogFilesTest, LibreOfficeOpensTheExportAndWritesAnImport) {
  if (!have_soffice()) GTEST_SKIP() << "soffice (Debian package libreoffice-calc-nogui) is not installed";
  save_product(Json{{"name", "=SUM(1,2) \"উদ্ধৃত\""}, {"sku", "FORMULA-1"}, {"sale_price", 12.75}});
  const fs::path dir = fs::path(dir_) / "office";
  fs::create_directories(dir);

  FileReply x = download("products_export.php", {{"format", "xlsx"}}, owner());
  FileReply c = download("products_export.php", {{"format", "csv"}}, owner());
  ASSERT_EQ(x.status, 200);
  ASSERT_EQ(c.status, 200);
  write_all(dir / "export.xlsx", x.bytes);
  // Comma, double quote, UTF-8 (76), first sheet.
  const std::string back = soffice_convert(dir / "export.xlsx", "csv:Text - txt - csv (StarCalc):44,34,76,1", dir);
  ASSERT_FALSE(back.empty()) << "LibreOffice did not convert the exported workbook";
  sheet::Table office = sheet::read_csv(read_all(back));
  sheet::Table ours = sheet::read_csv(c.bytes);
  ASSERT_EQ(office.size(), 62u);
  ASSERT_EQ(office.size(), ours.size());
  for (std::size_t r = 0; r < ours.size(); ++r)
    for (std::size_t k = 0; k < ours[r].size(); ++k) {
      // Number cells come back as the spreadsheet formats them (12.75, 1200).
      const std::string& a = k < office[r].size() ? office[r][k] : std::string();
      EXPECT_EQ(a, ours[r][k]) << "row " << r + 1 << " column " << k + 1;
    }

  // A workbook LibreOffice wrote from our CSV (read as UTF-8, as its import
  // dialog proposes for a file with a byte order mark): the import reads it.
  write_all(dir / "mine.csv", c.bytes);
  const std::string xlsx = soffice_convert(dir / "mine.csv", "xlsx", dir, "CSV:44,34,76,1");
  ASSERT_FALSE(xlsx.empty());
  const auto before = catalog();
  Reply r = import("mine.xlsx", read_all(xlsx), owner());
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.data()["updated"], 61);
  EXPECT_EQ(r.data()["skipped"], Json::array());
  EXPECT_EQ(r.data()["created"], 0);
  const auto after = catalog();
  ASSERT_EQ(after.size(), before.size());
  for (auto& [id, p] : before) EXPECT_EQ(after.at(id), p);
}
