// "products_export.php", "products_template.php" and "products_import.php":
// the catalog out to a spreadsheet and back, against the demo shop.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "server_fixture.h"
#include "sheet.h"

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
               const std::string& request_id = "") {
    httplib::MultipartFormDataItems items{{"file", bytes, name, "text/csv"}};
    if (!request_id.empty()) items.push_back({"request_id", request_id, "", ""});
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
  Reply r = import("import.csv", csv, owner());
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
  Reply r = import("x.csv", csv, owner());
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
