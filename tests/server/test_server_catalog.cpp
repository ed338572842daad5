// "products.php", "customers.php" and "bootstrap.php" against the demo shop.
#include <set>

#include "api/endpoint.h"
#include "admin/backup.h"
#include "seed.h"
#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

using CatalogTest = ServerTest;

namespace {

// The result keeps the list's order, so comparing it with an expected vector checks the order as
// well as the members. The fallback runs from the inside out: `name` stands in only when an item
// has no `name_en` key, and an empty string when it has neither.
std::vector<std::string> names_of(const Json& items) {
  std::vector<std::string> out;
  for (const auto& p : items) out.push_back(p.value("name_en", p.value("name", std::string())));
  return out;
}

}  // namespace

// Checks the shape of the demo catalog in one pass over the list: the loop gathers codes and
// counters, and the totals are compared after it. The totals depend on the demo seed, so a product
// added there changes several numbers here.
TEST_F(CatalogTest, DemoCatalogRecords) {
  Reply r = get("products.php", {}, owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  const Json& d = r.data();
  ASSERT_EQ(d["items"].size(), 60u);
  EXPECT_EQ(d["has_more"], false);
  EXPECT_EQ(d["categories"], Json::array({"খাবার", "পানীয়", "মিষ্টি", "মুদি", "স্টেশনারি"}));

  // Product SKUs and variant barcodes go into one set, because the two kinds of code must not
  // collide with each other either.
  std::set<std::string> codes;
  int open_price = 0, low = 0, with_variants = 0, dishes = 0;
  for (const auto& p : d["items"]) {
    for (const char* k : {"id", "name", "sku", "category", "purchase_price", "sale_price", "stock",
                          "low_stock_threshold", "warranty_months", "has_variants", "variant_count", "variants",
                          "has_recipe"})
      EXPECT_TRUE(p.contains(k)) << k << " missing in " << p.dump();
    EXPECT_TRUE(ean13_valid(p["sku"].get<std::string>())) << p["sku"];
    EXPECT_FALSE(p["name_en"].get<std::string>().empty());
    codes.insert(p["sku"].get<std::string>());
    // Counted ahead of the recipe branch, so a dish without a price would be included as well.
    if (p["sale_price"] == 0) ++open_price;
    // A dish cooked from a recipe keeps no stock of its own and is never low.
    if (p["has_recipe"] == true) {
      ++dishes;
      EXPECT_EQ(p["name_en"], "Bhuna Khichuri");
      // Leaves out both the low-stock comparison and the variant checks for the dish, so neither
      // its stock nor any barcode under it enters the totals.
      continue;
    }
    // Stock equal to the threshold already counts as low, so the comparison has to be `<=`.
    if (p["stock"].get<double>() <= p["low_stock_threshold"].get<double>()) ++low;
    for (const auto& v : p["variants"]) {
      EXPECT_TRUE(ean13_valid(v["barcode"].get<std::string>())) << v["barcode"];
      // The flag is expected as the number 0 or 1. A JSON true or false does not compare equal to
      // a number, so sending booleans would fail here.
      EXPECT_TRUE(v["active"] == 0 || v["active"] == 1);
      codes.insert(v["barcode"].get<std::string>());
    }
    if (p["name_en"] == "Firni") {
      ++with_variants;
      EXPECT_EQ(p["has_variants"], 1);
      EXPECT_EQ(p["variant_count"], 3);
      // Stock of a product with active variants is theirs (40 + 25; the inactive one left out).
      EXPECT_EQ(p["stock"].get<double>(), 65.0);
      int inactive = 0;
      for (const auto& v : p["variants"]) inactive += v["active"] == 0;
      EXPECT_EQ(inactive, 1);
    }
  }
  // 60 product SKUs plus the 3 barcodes of Firni make 63. Two equal codes would collapse into one
  // set entry and lower the size.
  EXPECT_EQ(codes.size(), 63u) << "every code distinct";
  EXPECT_EQ(open_price, 1);
  EXPECT_EQ(low, 1);
  EXPECT_EQ(with_variants, 1);
  EXPECT_EQ(dishes, 1);
}

// Walks the pages as a client would, then asks for one more page than exists. The 60 demo products
// and 1000 seeded ones give pages of 500, 500 and 60, and page 4 must be an empty success, not an
// error.
TEST_F(CatalogTest, PagesOf500UntilHasMoreIsFalse) {
  {
    auto c = conn();
    seed_products(*c, 1, 1000);
  }
  std::set<std::int64_t> ids;
  // Declared outside the page loop, so the first id of a page is also compared with the last id of
  // the page before it. A row repeated across a page boundary would fail the strict comparison.
  std::int64_t last_id = 0;
  std::vector<std::size_t> sizes;
  for (int page = 1; page <= 4; ++page) {
    Reply r = get("products.php", {{"page", std::to_string(page)}}, owner());
    ASSERT_EQ(r.status, 200) << r.raw;
    sizes.push_back(r.data()["items"].size());
    // True for pages 1 and 2, false for page 3, which holds the last 60, and still false for the
    // empty page 4.
    EXPECT_EQ(r.data()["has_more"], page < 3) << page;
    for (const auto& p : r.data()["items"]) {
      std::int64_t id = p["id"];
      EXPECT_GT(id, last_id);
      last_id = id;
      ids.insert(id);
      EXPECT_TRUE(ean13_valid(p["sku"].get<std::string>()));
    }
    // The category list does not depend on the rows of the page: it has to be there even on page
    // 4, which has no items.
    EXPECT_TRUE(r.data()["categories"].size() >= 5u);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 60, 0}));
  // Together with the rising ids this shows that the pages neither skip nor repeat a product: 60 +
  // 1000 distinct ids were seen.
  EXPECT_EQ(ids.size(), 1060u);

  // A page below 1 is the first page; an unreadable one is refused.
  EXPECT_EQ(get("products.php", {{"page", "0"}}, owner()).data()["items"][0]["id"], 1);
  EXPECT_EQ(get("products.php", {{"page", "abc"}}, owner()).status, 400);
}

namespace {
// Swaps ASCII digits for Bengali ones and copies other bytes unchanged, so "K-12" becomes "K-১২".
// A Bengali digit takes several bytes in UTF-8, which is why the table holds strings and not
// chars. Bytes of text that is already multi-byte fall outside '0' to '9' and pass through whole.
std::string bengali_digits(const std::string& latin) {
  static const char* const BN[] = {"০", "১", "২", "৩", "৪", "৫", "৬", "৭", "৮", "৯"};
  std::string out;
  for (char c : latin) out += (c >= '0' && c <= '9') ? BN[c - '0'] : std::string(1, c);
  return out;
}
}  // namespace

// Runs a table of filters against the list endpoint. Each expected vector is compared as a whole,
// so an extra hit, a missing one or a changed order fails the case.
TEST_F(CatalogTest, SearchAndCategory) {
  std::string biryani_sku, big_firni_code;
  {
    // The two codes are read from the database and not written into the test, so the cases hold
    // whatever codes the seed gives these products.
    auto c = conn();
    Stmt a(*c, "SELECT sku FROM products WHERE name_en = 'Kacchi Biryani'");
    ASSERT_TRUE(a.step());
    biryani_sku = a.text(0);
    Stmt b(*c, "SELECT barcode FROM variants WHERE name = 'বড়'");
    ASSERT_TRUE(b.step());
    big_firni_code = b.text(0);
  }
  // One request and its full answer. An empty `expected` means the request must succeed with no
  // items, which is different from being refused.
  struct Case {
    httplib::Params params;
    std::vector<std::string> expected;  // English names, in list order
  };
  // Blanks around the text and letter case make no difference, and a variant's barcode finds its
  // parent product. When `q` and `category` are both sent, both must hold: "চা" within "পানীয়"
  // gives the two teas.
  const std::vector<Case> cases = {
      {{{"q", "biryani"}}, {"Kacchi Biryani"}},
      {{{"q", "  BIRYANI "}}, {"Kacchi Biryani"}},
      {{{"q", "বিরিয়ানি"}}, {"Kacchi Biryani"}},
      {{{"q", biryani_sku}}, {"Kacchi Biryani"}},
      {{{"q", big_firni_code}}, {"Firni"}},
      // Codes typed with Bengali digits are the same codes.
      {{{"q", bengali_digits(biryani_sku)}}, {"Kacchi Biryani"}},
      {{{"q", bengali_digits(big_firni_code)}}, {"Firni"}},
      {{{"q", "চা"}, {"category", "পানীয়"}}, {"Milk Tea", "Black Tea"}},
      {{{"category", "মিষ্টি"}},
       {"Rosogolla", "Chomchom", "Kachagolla", "Sweet Yogurt", "Firni", "Jilapi", "Kalojam", "Rasmalai", "Payesh"}},
      {{{"category", "নেই এমন"}}, {}},
      // Pattern characters are plain text, and SQL-looking text is just text.
      {{{"q", "%"}}, {}},
      {{{"q", "_"}}, {}},
      {{{"q", "' OR 1=1 --"}}, {}},
      {{{"q", "\"; DROP TABLE products; --"}}, {}},
      {{{"category", "' OR '1'='1"}}, {}},
  };
  for (const auto& c : cases) {
    Reply r = get("products.php", c.params, owner());
    ASSERT_EQ(r.status, 200) << r.raw;
    // The message prints the value of the first parameter in key order. For the case with both
    // filters that is the category and not the search text, since "category" sorts before "q".
    EXPECT_EQ(names_of(r.data()["items"]), c.expected) << c.params.begin()->second;
  }
  // Nothing was harmed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM products"), 60);
  EXPECT_EQ(get("products.php", {}, owner()).data()["items"].size(), 60u);
}

namespace {

// The ids the search gave before it had an index: a LIKE over the name, the
// English name, the code and the variants' codes, in id order.
std::vector<std::int64_t> like_ids(Conn& c, const std::string& raw) {
  // Trimmed first, so a query of blanks becomes empty and takes the `?1 = ''` branch, which
  // returns all live products of shop 1.
  const std::string q = trim(raw);
  // The numbered parameters let one bound value serve several places: ?1 is the bare text for the
  // empty test, ?2 the pattern for the four comparisons. EXISTS yields a product once even when
  // several of its variants match. There is no page limit here, so comparing with one page of the
  // endpoint works only while a query matches at most 500 products.
  Stmt st(c,
          "SELECT id FROM products p WHERE shop_id = 1 AND deleted = 0"
          " AND (?1 = '' OR name LIKE ?2 ESCAPE '\\' OR name_en LIKE ?2 ESCAPE '\\' OR sku LIKE ?2 ESCAPE '\\'"
          "  OR EXISTS (SELECT 1 FROM variants v WHERE v.product_id = p.id AND v.barcode LIKE ?2 ESCAPE '\\'))"
          " ORDER BY id");
  // Escaping comes before the two outer % signs are added, so those stay wildcards while a % or _
  // typed in the query is matched literally.
  st.with(q, "%" + like_escape(q) + "%");
  std::vector<std::int64_t> out;
  while (st.step()) out.push_back(st.i64(0));
  return out;
}

}  // namespace

// The indexed search answers exactly as the LIKE did: Bengali and English,
// any letter case, short queries, pattern and quote characters, codes of
// variants; and it follows every write of the products and their variants,
// and a shop file from before the index gets one when the server opens it.
TEST_F(CatalogTest, IndexedSearchMatchesTheLike) {
  if (testing_on_postgres()) {
    // PostgreSQL's trigram indexes on the texts the search compares.
    auto c = conn();
    EXPECT_EQ(c->scalar_int("SELECT COUNT(*) FROM pg_indexes WHERE indexname IN ('products_name_trgm',"
                            " 'products_name_en_trgm', 'products_sku_trgm', 'variants_barcode_trgm')"),
              4);
  }
  // Returns the product's id, or 0 when the save failed. The check inside is non-fatal, so the
  // test goes on after a failure with that 0 as the id.
  auto save = [&](const Json& body) {
    Reply r = post("product_save.php", body, owner());
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.ok() ? r.data()["id"].get<std::int64_t>() : 0;
  };
  // This name and SKU hold the awkward characters the queries probe: a non-ASCII capital, a
  // percent sign, underscores and double quotes. Without such a row, queries like "100%" and
  // "\"Q\"" could agree by both finding nothing.
  const std::int64_t apple = save(Json{{"name", "ÄPFEL Saft 100% _pure_"}, {"sku", "AB-\"Q\"-1"}, {"sale_price", 5}});
  const std::int64_t soap = save(Json{{"name", "সাবান লাক্স"}, {"name_en", "Lux Soap"}, {"sku", "SOAP-77"}, {"sale_price", 40}});
  // "a", "ab" and "চা" are shorter than the three characters of a trigram. "NEAR(a b)" and "a* OR
  // b" would be operators in a full-text query, and here they must be plain text as they are for
  // LIKE.
  const std::vector<std::string> queries = {
      "a", "ab", "চা", "চাল", "বিরিয়ানি", "biryani", "BIRYANI", "Tea", "tEA", "äpfel", "ÄPFEL", "pfel",
      "100%", "_pure", "%", "_", "\"Q\"", "\"", "' OR 1=1 --", "00001", "2000", "Soap", "সাবান লা", "  ",
      "x\"y", "NEAR(a b)", "a* OR b", "Sa", "ফিরনি", "-77", "৪২১৯", "oap-"};
  // Compares complete id lists, order included, between the endpoint and `like_ids`, and is called
  // again after each stage that could leave the index out of step. The ASSERT inside leaves only
  // this lambda, so the rest of the test still runs after a failure.
  auto check = [&](const std::string& when) {
    auto c = conn();
    for (const std::string& q : queries) {
      Reply r = get("products.php", {{"q", q}}, owner());
      ASSERT_EQ(r.status, 200) << q << ": " << r.raw;
      std::vector<std::int64_t> got;
      for (const Json& p : r.data()["items"]) got.push_back(p["id"].get<std::int64_t>());
      EXPECT_EQ(got, like_ids(*c, q)) << when << ": \"" << q << "\"";
    }
  };
  check("demo shop");

  // Writes the index follows: renames, a new code, variants added, recoded
  // and removed, a product deleted.
  save(Json{{"id", apple}, {"name", "আপেলের রস"}, {"sku", "JUICE-9"}});
  Reply v = post("variant_save.php", Json{{"product_id", soap}, {"name", "বড়"}, {"barcode", "LUXBIG-555"}}, owner());
  ASSERT_TRUE(v.ok()) << v.raw;
  const std::int64_t big = v.data()["id"].get<std::int64_t>();
  // "xbig-5" lies in the middle of "LUXBIG-555" and differs in letter case, so a hit needs a
  // substring match that ignores case, not a match on a whole code or its beginning.
  EXPECT_EQ(get("products.php", {{"q", "xbig-5"}}, owner()).data()["items"].size(), 1u);
  ASSERT_TRUE(post("variant_save.php", Json{{"id", big}, {"product_id", soap}, {"barcode", "LUXL-1"}}, owner()).ok());
  // After the barcode becomes "LUXL-1" the old text has to stop matching. The product itself still
  // exists, so a hit here would come from a stale entry.
  EXPECT_EQ(get("products.php", {{"q", "xbig-5"}}, owner()).data()["items"].size(), 0u);
  EXPECT_EQ(get("products.php", {{"q", "LUXL-1"}}, owner()).data()["items"].size(), 1u);
  ASSERT_TRUE(post("variant_delete.php", Json{{"id", big}}, owner()).ok());
  EXPECT_EQ(get("products.php", {{"q", "LUXL-1"}}, owner()).data()["items"].size(), 0u);
  // A variant's code sharing its end with the product's own: the product is
  // still found by that end once the variant goes.
  Reply twin = post("variant_save.php", Json{{"product_id", soap}, {"name", "ছোট"}, {"barcode", "MINI-77"}}, owner());
  ASSERT_TRUE(twin.ok()) << twin.raw;
  ASSERT_TRUE(post("variant_delete.php", Json{{"id", twin.data()["id"]}}, owner()).ok());
  // "-77" ends both "SOAP-77" and the removed "MINI-77". Removing the variant must take away its
  // own entries without touching those of the product's SKU.
  EXPECT_EQ(get("products.php", {{"q", "-77"}}, owner()).data()["items"].size(), 1u);
  // "i-77" occurs in "MINI-77" but not in "SOAP-77", so this one shows that the variant's code
  // really left the index.
  EXPECT_EQ(get("products.php", {{"q", "i-77"}}, owner()).data()["items"].size(), 0u);
  // A code written in Bengali digits is found by the Latin ones, and the
  // other way round.
  save(Json{{"name", "খাতা"}, {"sku", "BK-৪৪২১৯"}, {"sale_price", 30}});
  // Read with Latin digits the stored code is "BK-44219", which contains "k-4421". The next query,
  // "৪২১৯", reads as 4219 and lies in the same code.
  EXPECT_EQ(get("products.php", {{"q", "k-4421"}}, owner()).data()["items"].size(), 1u);
  EXPECT_EQ(get("products.php", {{"q", "৪২১৯"}}, owner()).data()["items"].size(), 1u);
  // This product is what the "biryani" queries found earlier, so the following `check` also covers
  // a product that must vanish from the results.
  ASSERT_TRUE(post("product_delete.php", Json{{"id", product_id("Kacchi Biryani")}}, owner()).ok());
  check("after the writes");
  EXPECT_EQ(get("products.php", {{"q", "আপেলের"}}, owner()).data()["items"].size(), 1u);

  if (testing_on_postgres()) return;  // the rest is about SQLite files

  // A file from before the index: the server builds it on opening.
  std::int64_t newest = 0;
  {
    auto c = conn();
    // Read before the version is turned back, so the upgrade can be compared with the current
    // schema version and no number has to be kept up to date here.
    newest = c->scalar_int("PRAGMA user_version");
    // Puts the file back to how it was before the index. SQLite drops a table's own triggers with
    // it, but not triggers on other tables that write into it, so the triggers are named one by
    // one. Setting user_version to 18 makes the upgrade run again.
    c->exec("DROP TABLE product_search;"
            "DROP TRIGGER product_search_add; DROP TRIGGER product_search_edit; DROP TRIGGER product_search_drop;"
            "DROP TRIGGER product_search_variant_add; DROP TRIGGER product_search_variant_edit;"
            "DROP TRIGGER product_search_variant_drop; DROP TRIGGER product_search_code_edit;"
            "DROP TABLE product_search_codes; PRAGMA user_version=18");  // the index came with 19
  }
  {
    // Opens the shop file directly and runs the schema upgrade on it, so the rebuilt tables can be
    // counted before the endpoint is asked again.
    Conn c(db_path_);
    ensure_schema(c, shop_schema_hooks());
    EXPECT_EQ(c.scalar_int("PRAGMA user_version"), newest);
    // Neither count filters on `deleted`, so the rebuilt index is expected to hold one row for
    // each product row, deleted ones included.
    EXPECT_EQ(c.scalar_int("SELECT COUNT(*) FROM product_search"), c.scalar_int("SELECT COUNT(*) FROM products"));
    // The codes table must have strictly more rows than there are products, which leaves room for
    // the variants' barcodes next to the SKUs.
    EXPECT_GT(c.scalar_int("SELECT COUNT(*) FROM product_search_codes"), c.scalar_int("SELECT COUNT(*) FROM products"));
  }
  check("after the upgrade");
}

// Searches as staff and lists as owner, so the customer list is covered for both roles. The mobile
// numbers identify the expected rows.
TEST_F(CatalogTest, CustomersByNameOrMobile) {
  struct Case {
    const char* q;
    std::vector<std::string> mobiles;
  };
  // The text may match a name, the start of a mobile number ("01911") or its end ("000003").
  // SQL-looking text and a bare % must find nobody.
  const Case cases[] = {
      {"করিম", {"01811000001"}},
      {"01911", {"01911000002"}},
      {"000003", {"01511000003"}},
      {"' OR 1=1 --", {}},
      {"%", {}},
  };
  for (const auto& c : cases) {
    Reply r = get("customers.php", {{"q", c.q}}, staff());
    ASSERT_EQ(r.status, 200) << r.raw;
    std::vector<std::string> got;
    for (const auto& row : r.data()["items"]) got.push_back(row["mobile"]);
    EXPECT_EQ(got, c.mobiles) << c.q;
  }
  Reply all = get("customers.php", {}, owner());
  ASSERT_EQ(all.data()["items"].size(), 5u);
  for (const auto& row : all.data()["items"]) {
    for (const char* k : {"id", "name", "mobile", "address", "balance", "points_balance"})
      EXPECT_TRUE(row.contains(k)) << k;
    if (row["mobile"] == "01811000001") {
      EXPECT_EQ(row["balance"].get<double>(), 450.0);
      EXPECT_EQ(row["points_balance"], 120);
    }
  }
  // 50 rows a page.
  {
    auto c = conn();
    for (int i = 0; i < 60; ++i) {
      // Inserted by SQL, not through an endpoint, to fill the pages quickly. Adding 1000 to the
      // counter keeps the numbers distinct and at eleven digits: 01700001000 up to 01700001059.
      Stmt st(*c, "INSERT INTO customers(shop_id, name, mobile, created_ts) VALUES (1, ?, ?, 0)");
      st.with("গ্রাহক " + std::to_string(i), "0170000" + std::to_string(1000 + i)).run();
    }
  }
  Reply p1 = get("customers.php", {{"page", "1"}}, owner());
  Reply p2 = get("customers.php", {{"page", "2"}}, owner());
  EXPECT_EQ(p1.data()["items"].size(), 50u);
  EXPECT_EQ(p1.data()["has_more"], true);
  // The 5 demo customers and 60 new ones make 65, so 15 are left for the second page.
  EXPECT_EQ(p2.data()["items"].size(), 15u);
  EXPECT_EQ(p2.data()["has_more"], false);
}

// First compares the start-up data with the demo seed, then changes the data and reads it again.
// The second half compares differences with the first reading, so the demo's own amounts need not
// be known.
TEST_F(CatalogTest, BootstrapFollowsTheData) {
  Reply r = get("bootstrap.php", {}, owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  const Json& d = r.data();
  EXPECT_EQ(d["shop"]["name"], "নবান্ন রেস্তোরাঁ");
  EXPECT_EQ(d["shop"]["address"], "১২ কাওরান বাজার, ঢাকা");
  EXPECT_EQ(d["shop"]["category"], "restaurant");
  EXPECT_EQ(d["shop"]["show_address"], true);
  EXPECT_EQ(d["user"]["role"], "owner");
  EXPECT_EQ(d["restaurant"]["enabled"], true);
  EXPECT_EQ(d["restaurant"]["tables"], Json::array({"T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8"}));
  EXPECT_EQ(d["restaurant"]["qr_order"], true);
  EXPECT_EQ(d["warranty_enabled"], 1);
  EXPECT_EQ(d["payment_methods"], Json::array({"নগদ", "বিকাশ", "কার্ড"}));
  // Compared as a whole object, so an extra key in the tax settings fails as well as a wrong
  // value.
  EXPECT_EQ(d["tax_config"], (Json{{"enabled", true}, {"mode", "percent"}, {"value", 5}}));
  EXPECT_EQ(d["points_config"]["enabled"], true);
  EXPECT_EQ(d["points_config"]["redeem_rate"], 1);
  EXPECT_EQ(d["points_config"]["earn_mode"], "percent");

  const Json& s = d["stats"];
  EXPECT_EQ(s["today_sales_count"], 2) << "the demo's two sales of today";
  EXPECT_GT(s["today_sales_amount"].get<double>(), 0);
  // Karim's 450, Sakib's 1200 on installments, and what is left of Rabeya's
  // 300 after her first installment of 150.
  EXPECT_EQ(s["receivable"].get<double>(), 450.0 + 1200.0 + 150.0);
  EXPECT_EQ(s["product_count"], 60);
  EXPECT_EQ(s["low_stock_count"], 1);

  // A cash sale of 100 to a walk-in customer moves the day's figures.
  Json p = sale_payload(Json::array({Json{{"product_id", product_id("Lemonade")}, {"qty", 2.5}, {"price", 40}}}));
  // 2.5 × 40 = 100, so the sale is paid in full with no change to give. That is why the day's
  // sales and the cash box are both expected to rise by exactly 100.
  p["paid"] = 100;
  p["tendered"] = 100;
  ASSERT_EQ(post("sale_create.php", p, owner()).status, 200);
  // Borhani restocked: no longer low.
  {
    auto c = conn();
    // Borhani is the one low product counted above. Its stock is raised by plain SQL, so the
    // figure has to follow the stored data even when no endpoint made the change.
    c->exec("UPDATE products SET stock = 50 WHERE name_en = 'Borhani'");
  }
  // Kept by value, because the reply is a temporary that ends with this statement. It is read as
  // staff, so the figures must also agree between the two roles.
  const Json s2 = get("bootstrap.php", {}, staff()).data()["stats"];
  EXPECT_EQ(s2["today_sales_count"], 3);
  EXPECT_DOUBLE_EQ(s2["today_sales_amount"].get<double>(), s["today_sales_amount"].get<double>() + 100);
  EXPECT_DOUBLE_EQ(s2["cashbox_balance"].get<double>(), s["cashbox_balance"].get<double>() + 100);
  EXPECT_EQ(s2["low_stock_count"], 0);
  EXPECT_EQ(get("bootstrap.php", {}, staff()).data()["user"]["role"], "staff");
}

// The dashboard's low-stock count over products of every kind: plain ones
// at, under and over their level, deleted ones, dishes made from a recipe,
// and products whose active variants (not their own stock) count.
TEST_F(CatalogTest, LowStockCountOverEveryKindOfProduct) {
  // The baseline for the whole test: later counts are stated relative to it, and the last check
  // expects exactly these figures again.
  const Json before = get("bootstrap.php", {}, owner()).data()["stats"];
  // A product as it will be stored, with `low` as the expected verdict. "variants under" has
  // active stock 1 + 2 = 3, at or under 5, although its own stock is 100. "variants over" has 4 +
  // 5 = 9 and is not low, although its own stock is 0. In "variants all off" nothing is active, so
  // its own stock of 1 counts.
  struct Case {
    const char* name;
    double stock, level;
    int deleted;
    bool dish;
    std::vector<std::pair<double, int>> variants;  // stock, active
    bool low;
  } cases[] = {
      {"under", 2, 5, 0, false, {}, true},
      {"at", 5, 5, 0, false, {}, true},
      {"over", 6, 5, 0, false, {}, false},
      {"deleted", 0, 5, 1, false, {}, false},
      {"dish", 0, 5, 0, true, {}, false},
      {"variants under", 100, 5, 0, false, {{1, 1}, {2, 1}, {50, 0}}, true},
      {"variants over", 0, 5, 0, false, {{4, 1}, {5, 1}}, false},
      {"variants all off", 1, 5, 0, false, {{0, 0}}, true},
      {"one variant on", 0, 5, 0, false, {{10, 1}, {0, 0}}, false},
  };
  std::vector<std::int64_t> made;
  {
    auto c = conn();
    const std::int64_t ingredient = product_id("Lemonade");
    for (const Case& k : cases) {
      Stmt(*c, "INSERT INTO products(shop_id, name, stock, low_stock_threshold, deleted, created_ts)"
               " VALUES (1, ?, ?, ?, ?, 0)")
          .with(std::string("low-stock case: ") + k.name, k.stock, k.level, k.deleted)
          .run();
      // Takes the highest id as that of the row just inserted, which holds as long as nothing else
      // adds products between the two statements.
      const std::int64_t id = c->scalar_int("SELECT MAX(id) FROM products");
      // Filled in the order of `cases`, which the later updates by position rely on: 0 is "under",
      // 1 is "at" and 6 is "variants over".
      made.push_back(id);
      if (k.dish) Stmt(*c, "INSERT INTO recipes(product_id, ingredient_id, qty) VALUES (?, ?, 1)").with(id, ingredient).run();
      for (const auto& [stock, active] : k.variants)
        Stmt(*c, "INSERT INTO variants(product_id, name, stock, active) VALUES (?, 'v', ?, ?)").with(id, stock, active).run();
    }
  }
  // The table gives 4 low products ("under", "at", "variants under", "variants all off") and 8
  // live ones. The dish is live and raises the product count, though it is never low.
  std::int64_t low = 0, live = 0;
  for (const Case& k : cases) {
    low += k.low ? 1 : 0;
    live += k.deleted ? 0 : 1;
  }
  Json s = get("bootstrap.php", {}, owner()).data()["stats"];
  EXPECT_EQ(s["low_stock_count"].get<std::int64_t>(), before["low_stock_count"].get<std::int64_t>() + low);
  EXPECT_EQ(s["product_count"].get<std::int64_t>(), before["product_count"].get<std::int64_t>() + live);

  // A restock and a lowered level move products out, a sale of the
  // variants' stock moves one in.
  {
    auto c = conn();
    // 50 is over the level of 5, so "under" leaves the count. Next, "at" keeps its stock of 5 but
    // its level drops to 1, and "variants over" falls from 9 to 0, which makes it low.
    c->exec("UPDATE products SET stock = 50 WHERE id = " + std::to_string(made[0]));
    c->exec("UPDATE products SET low_stock_threshold = 1 WHERE id = " + std::to_string(made[1]));
    c->exec("UPDATE variants SET stock = 0 WHERE product_id = " + std::to_string(made[6]));
  }
  s = get("bootstrap.php", {}, owner()).data()["stats"];
  EXPECT_EQ(s["low_stock_count"].get<std::int64_t>(), before["low_stock_count"].get<std::int64_t>() + low - 2 + 1);

  // Written past the ledger: taken away again.
  {
    auto c = conn();
    for (std::int64_t id : made) {
      // Variants and recipe lines refer to the product by id, so they go before the product row
      // they belong to.
      c->exec("DELETE FROM variants WHERE product_id = " + std::to_string(id));
      c->exec("DELETE FROM recipes WHERE product_id = " + std::to_string(id));
      c->exec("DELETE FROM products WHERE id = " + std::to_string(id));
    }
  }
  // Compares the complete stats object, not just the two counts, so any figure the made-up
  // products had disturbed and not given back would show here.
  EXPECT_EQ(get("bootstrap.php", {}, owner()).data()["stats"], before);
}

// The low-stock count right after each kind of stock movement made through
// the API, against a count of the products one by one: a sale that takes a
// product down to its level, a dish's sale that takes its ingredient down
// (the dish itself never counts), a variant switched off and on again, and a
// low product deleted.
TEST_F(CatalogTest, LowStockCountFollowsEveryStockMovement) {
  // Stock in this test changes through the endpoints and not by SQL, unlike in the test before it,
  // which writes stock past the ledger.
  check_ledger_at_end_ = true;
  // Works the count out row by row in C++, apart from the endpoint's own way of counting, so the
  // two can check each other. It opens a fresh connection on each call and so reads the state
  // after the latest request.
  auto recount = [&] {
    std::int64_t n = 0;
    auto c = conn();
    Stmt st(*c,
            "SELECT p.stock, p.low_stock_threshold, (SELECT COUNT(*) FROM variants v WHERE v.product_id = p.id AND v.active = 1),"
            " (SELECT COALESCE(SUM(v.stock), 0) FROM variants v WHERE v.product_id = p.id AND v.active = 1),"
            " (SELECT COUNT(*) FROM recipes r WHERE r.product_id = p.id) FROM products p WHERE p.shop_id = 1 AND p.deleted = 0");
    while (st.step()) {
      // Column 2 is the number of active variants and column 3 their summed stock. The sum
      // replaces the product's own stock only when there is at least one active variant. Column 4
      // counts recipe lines, and one such line keeps the product out of the count.
      const double stock = st.i64(2) > 0 ? st.dbl(3) : st.dbl(0);
      if (st.i64(4) == 0 && stock <= st.dbl(1)) ++n;
    }
    return n;
  };
  auto low_count = [&] { return get("bootstrap.php", {}, owner()).data()["stats"]["low_stock_count"].get<std::int64_t>(); };
  auto save = [&](Json body) {
    Reply r = post("product_save.php", body, owner());
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.ok() ? r.data()["id"].get<std::int64_t>() : std::int64_t{0};
  };
  // Pays 10 × qty, the full price, so the sale leaves nothing owed and needs no customer.
  auto sell = [&](std::int64_t product, double qty) {
    Json s = sale_payload(Json::array({Json{{"product_id", product}, {"qty", qty}, {"price", 10}}}));
    s["paid"] = 10 * qty;
    Reply r = post("sale_create.php", s, owner());
    EXPECT_EQ(r.status, 200) << r.raw;
  };
  const std::int64_t start = low_count();
  // Both ways of counting must agree before anything changes, or the later comparisons would say
  // nothing about the movements.
  ASSERT_EQ(start, recount());

  // The stocks sit just above their levels: 6 over 5 here, 3 over 2 for the lentils, and 1 + 10 =
  // 11 over 5 for the shirt. One small movement is then enough to tip each of them.
  const std::int64_t tiffin = save({{"name", "টিফিন বাক্স"}, {"stock", 6}, {"low_stock_threshold", 5}});
  const std::int64_t dal = save({{"name", "ডাল"}, {"stock", 3}, {"low_stock_threshold", 2}});
  const std::int64_t dish = save({{"name", "খিচুড়ি"}, {"stock", 0}, {"low_stock_threshold", 5},
                                  {"recipes", Json::array({Json{{"ingredient_id", dal}, {"qty", 1}}})}});
  const std::int64_t shirt =
      save({{"name", "শার্ট"}, {"low_stock_threshold", 5},
            {"variants", Json::array({Json{{"name", "M"}, {"barcode", "SHIRT-M"}, {"stock", 1}},
                                      Json{{"name", "L"}, {"barcode", "SHIRT-L"}, {"stock", 10}}})}});
  // `save` gives 0 on failure, so this stops the test before the steps below use an id that does
  // not exist.
  ASSERT_TRUE(tiffin && dal && dish && shirt);
  EXPECT_EQ(low_count(), start) << "none at or below its level yet";

  // 6 − 1 = 5, exactly the level, which counts as low.
  sell(tiffin, 1);
  EXPECT_EQ(low_count(), start + 1) << "a sale down to the level";
  // The recipe takes 1 of the ingredient for each dish, so 3 − 1 = 2 reaches the ingredient's
  // level of 2. The count rises by one and not two, as the dish stays out of it.
  sell(dish, 1);
  EXPECT_EQ(low_count(), start + 2) << "the dish's ingredient down to its level";
  EXPECT_EQ(low_count(), recount());

  std::int64_t large = 0;
  // Saving the product gave back only the product's id as used here, so the id of variant "L" is
  // looked up by name.
  const Json variants = get("variants.php", {{"product_id", std::to_string(shirt)}}, owner()).data()["items"];
  for (const auto& v : variants)
    if (v["name"].get<std::string>() == "L") large = v["id"].get<std::int64_t>();
  ASSERT_NE(large, 0);
  // With "L" off, the shirt's stock falls from 11 to 1 and under its level. No stock is sent, so
  // "L" keeps its 10, and switching it on again brings back 11.
  ASSERT_EQ(post("variant_save.php", {{"id", large}, {"product_id", shirt}, {"name", "L"}, {"active", 0}}, owner()).status, 200);
  EXPECT_EQ(low_count(), start + 3) << "only the active variant's 1 counts";
  ASSERT_EQ(post("variant_save.php", {{"id", large}, {"product_id", shirt}, {"name", "L"}, {"active", 1}}, owner()).status, 200);
  EXPECT_EQ(low_count(), start + 2);

  // The tiffin box was one of the two new low products, so its removal leaves just the ingredient:
  // start + 1.
  ASSERT_EQ(post("product_delete.php", {{"id", tiffin}}, owner()).status, 200);
  EXPECT_EQ(low_count(), start + 1) << "a deleted product no longer counts";
  EXPECT_EQ(low_count(), recount());
}

// ---------------------------------------------------------------- editing and wastage

namespace {

// Returns a copy of the first item with this id, or a null Json when there is none, so callers
// test for absence with `is_null()`.
Json find_item(const Json& items, std::int64_t id) {
  for (const auto& p : items)
    if (p["id"] == id) return p;
  return Json();
}

}  // namespace

// Sends requests as staff that name existing records, so a refusal has to come from the missing
// permission and not from an unknown id. Both the writes and the detail reads are covered.
TEST_F(CatalogTest, EditingEndpointsNeedTheProductsPermission) {
  const std::int64_t pid = product_id("Paratha");
  const std::vector<std::pair<std::string, Json>> posts = {
      {"product_save.php", {{"id", pid}, {"name", "X"}}},
      {"variant_save.php", {{"product_id", pid}, {"name", "X"}, {"stock", 1}}},
      {"variant_delete.php", {{"id", variant_id("ছোট")}}},
      {"product_delete.php", {{"id", pid}}},
      {"wastage_save.php", {{"product_id", pid}, {"qty", 1}, {"reason", "চুরি"}}}};
  for (const auto& [name, body] : posts) {
    Reply r = post(name, body, staff());
    EXPECT_EQ(r.status, 403) << name << " " << r.raw;
    EXPECT_EQ(r.error(), msg::NO_PERMISSION);
  }
  // The same product id is sent for each parameter, even for `month`, where it is not a month. The
  // answer must still be 403, so the permission is checked before the parameter is read.
  for (const auto& [name, param] : std::vector<std::pair<std::string, std::string>>{
           {"product.php", "id"}, {"variants.php", "product_id"}, {"recipe.php", "product_id"}, {"wastage.php", "month"}})
    EXPECT_EQ(get(name, {{param, std::to_string(pid)}}, staff()).status, 403) << name;
  // Nothing moved.
  EXPECT_EQ(get("product.php", {{"id", std::to_string(pid)}}, owner()).data()["product"]["name_en"], "Paratha");
  EXPECT_EQ(product_stock(pid), 300);
}

// Follows products from creation to deletion. Kurta covers variants and repeated requests, while
// Naan covers edits after a sale and what stays of a product once it is deleted. The steps build
// on each other, so their order matters.
TEST_F(CatalogTest, ProductCreateUpdateAndDelete) {
  // A new product with variants typed along: its stock is theirs.
  Json body = {{"id", 0},         {"name", "  Kurta "}, {"sku", "KURTA-1"}, {"category", " "},
               {"purchase_price", 300}, {"sale_price", 0}, {"stock", 3.5}, {"low_stock_threshold", 2},
               {"expiry_date", ""}, {"warranty_months", 0}, {"remove_image", false},
               {"variants", Json::array({Json{{"name", "M"}, {"barcode", "K-M"}, {"purchase_price", 300},
                                              {"sale_price", 550}, {"stock", 1.5}},
                                         Json{{"name", "L"}, {"barcode", "K-L"}, {"purchase_price", 300},
                                              {"sale_price", 600}, {"stock", 2}}})},
               {"request_id", "new-kurta-1"}};
  Reply r = post("product_save.php", body, owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  const std::int64_t id = r.data()["id"];
  // Sent again after a lost reply: the same product, not a second one.
  Reply again = post("product_save.php", body, owner());
  EXPECT_EQ(again.data()["id"], id);
  // Keeps the request_id but changes the name. A known id with a different payload is a conflict,
  // not a repeat, and gets 409 with nothing stored.
  Json other = body;
  other["name"] = "Kurta 2";
  EXPECT_EQ(post("product_save.php", other, owner()).status, 409);
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE name = 'Kurta'"), 1);

  Json p = get("product.php", {{"id", std::to_string(id)}}, owner()).data()["product"];
  EXPECT_EQ(p["name"], "Kurta");
  // A category of blanks is stored under this fallback name, and the name above has lost its
  // surrounding blanks.
  EXPECT_EQ(p["category"], "No Category");
  EXPECT_EQ(p["sale_price"], 0);
  // 1.5 + 2 = 3.5, the sum of the two variants.
  EXPECT_EQ(p["stock"], 3.5);
  EXPECT_EQ(p["has_variants"], 1);
  EXPECT_EQ(p["variant_count"], 2);
  // The price went in as `sale_price` within the product's variants and comes back as
  // `sell_price`, the key that `variant_save.php` takes.
  EXPECT_EQ(p["variants"][1]["sell_price"], 600);
  EXPECT_EQ(p["variants"][1]["active"], 1);

  // Codes are the counter's keys: a SKU or barcode already in use is refused.
  for (const Json& clash :
       {Json{{"name", "Shirt"}, {"sku", "K-M"}},
        Json{{"name", "Shirt"}, {"sku", "S-1"}, {"variants", Json::array({Json{{"name", "A"}, {"barcode", "S-1"}, {"stock", 1}}})}},
        Json{{"name", "Shirt"}, {"sku", "S-2"},
             {"variants", Json::array({Json{{"name", "A"}, {"barcode", "D"}, {"stock", 1}},
                                       Json{{"name", "B"}, {"barcode", "D"}, {"stock", 1}}})}},
        Json{{"name", " "}, {"sku", "S-3"}}}) {
    // In turn: a SKU equal to Kurta's variant barcode, a SKU equal to a barcode in its own
    // request, one barcode used twice in the request, and a blank name. Uniqueness therefore spans
    // both kinds of code, stored and incoming.
    Reply c = post("product_save.php", clash, owner());
    EXPECT_GE(c.status, 400) << clash.dump();
    EXPECT_FALSE(c.error().empty());
  }
  // No product row may remain from the refused requests, even where the clash lies in the variants
  // that came along with it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE name = 'Shirt'"), 0);

  // An edit without a stock leaves what sales left; a plain product's stock
  // is set when sent.
  const std::int64_t naan = product_id("Naan");
  Json s = sale_payload(Json::array({Json{{"product_id", naan}, {"qty", 3}, {"price", 30}}}));
  s["paid"] = 90;
  ASSERT_EQ(post("sale_create.php", s, owner()).status, 200);
  // The current SKU is sent back unchanged, which must not count as a clash with itself. The name
  // changes from the one just sold under, which matters for the sale lines checked further down.
  Json edit = {{"id", naan}, {"name", "নান"}, {"sku", get("product.php", {{"id", std::to_string(naan)}}, owner()).data()["product"]["sku"]},
               {"category", "খাবার"}, {"purchase_price", 21}, {"sale_price", 35}, {"low_stock_threshold", 5},
               {"expiry_date", ""}, {"warranty_months", 0}, {"remove_image", false}};
  ASSERT_EQ(post("product_save.php", edit, owner()).status, 200);
  // 200 − 3 = 197: the edit carried no `stock` key, so the sale's effect is kept.
  EXPECT_EQ(product_stock(naan), 197);
  edit["stock"] = 50;
  ASSERT_EQ(post("product_save.php", edit, owner()).status, 200);
  EXPECT_EQ(product_stock(naan), 50);
  // With active variants the product's stock stays their sum.
  Json kurta_edit = {{"id", id}, {"name", "Kurta"}, {"sku", "KURTA-1"}, {"stock", 99}};
  // The 99 is ignored because Kurta has active variants. The request also leaves out `variants`,
  // and the sum of 3.5 afterwards shows that they were kept.
  ASSERT_EQ(post("product_save.php", kurta_edit, owner()).status, 200);
  EXPECT_EQ(get("product.php", {{"id", std::to_string(id)}}, owner()).data()["product"]["stock"], 3.5);

  // Delete: gone from the lists, past sales intact, its code free again.
  const std::int64_t sold = count("SELECT COUNT(*) FROM sale_items WHERE product_id = " + std::to_string(naan));
  ASSERT_EQ(post("product_delete.php", {{"id", naan}}, owner()).status, 200);
  Json list = get("products.php", {}, owner()).data()["items"];
  EXPECT_TRUE(find_item(list, naan).is_null());
  EXPECT_EQ(get("product.php", {{"id", std::to_string(naan)}}, owner()).status, 404);
  EXPECT_EQ(post("product_delete.php", {{"id", naan}}, owner()).status, 404);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items WHERE product_id = " + std::to_string(naan)), sold);
  // The sale was made before the rename, so its line must still carry the old name "নান রুটি".
  // Sale lines keep the name they were sold under, whatever later happens to the product.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items WHERE name = 'নান রুটি'"), sold);
  // An ingredient of a dish's recipe is not deleted from under it.
  Reply used = post("product_delete.php", {{"id", product_id("Miniket Rice 1 kg")}}, owner());
  EXPECT_EQ(used.status, 409);
  EXPECT_FALSE(used.error().empty());
}

// Works on Firni's variants first and then on the recipe of Bhuna Khichuri. The product's stock is
// read again after variant changes, since it must equal the sum over the active ones.
TEST_F(CatalogTest, VariantsAndRecipes) {
  const std::int64_t firni = product_id("Firni");
  Json vs = get("variants.php", {{"product_id", std::to_string(firni)}}, owner()).data()["items"];
  ASSERT_EQ(vs.size(), 3u) << "inactive ones listed too";

  // New variant (sent twice with one request id), edit, and the toggle.
  Json nv = {{"id", 0}, {"product_id", firni}, {"name", "মাঝারি"}, {"barcode", "FIRNI-M"}, {"purchase_price", 50},
             {"sell_price", 80}, {"stock", 10}, {"active", 1}, {"request_id", "v-1"}};
  Reply r = post("variant_save.php", nv, owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(post("variant_save.php", nv, owner()).data()["id"], r.data()["id"]);
  const std::int64_t vid = r.data()["id"];
  // The two active variants had 65 and the new one adds 10. The repeated request adds nothing, or
  // this would be 85.
  EXPECT_EQ(get("product.php", {{"id", std::to_string(firni)}}, owner()).data()["product"]["stock"], 75);
  Json off = nv;
  // Without this the edit would reuse the id of the creating request with another payload.
  off.erase("request_id");
  off["id"] = vid;
  off["active"] = 0;
  off.erase("stock");  // the toggle does not send back a stock it did not edit
  {
    auto c = conn();
    c->exec("UPDATE variants SET stock = 7 WHERE id = " + std::to_string(vid));  // sold meanwhile
  }
  ASSERT_EQ(post("variant_save.php", off, owner()).status, 200);
  // The variant keeps the 7 written in between, not the 10 it was created with, so a request
  // without `stock` cannot undo a sale made meanwhile.
  EXPECT_EQ(variant_stock(vid), 7);
  // Back to 65: the 7 pieces of the inactive variant are left out of the sum.
  EXPECT_EQ(get("product.php", {{"id", std::to_string(firni)}}, owner()).data()["product"]["stock"], 65);
  // Refusals: a barcode equal to the product's SKU, a variant of another product.
  Json own = nv;
  // A fresh request without the id, so the refusal comes from the barcode and not from the earlier
  // save.
  own.erase("request_id");
  own["barcode"] = get("product.php", {{"id", std::to_string(firni)}}, owner()).data()["product"]["sku"];
  EXPECT_EQ(post("variant_save.php", own, owner()).status, 400);
  Json wrong = off;
  wrong["product_id"] = product_id("Naan");
  EXPECT_EQ(post("variant_save.php", wrong, owner()).status, 404);

  // Delete: a sold variant is only switched off; a fresh one goes.
  const std::int64_t small = variant_id("ছোট");
  Json s = sale_payload(Json::array({Json{{"product_id", firni}, {"variant_id", small}, {"qty", 1}, {"price", 60}}}));
  s["paid"] = 60;
  ASSERT_EQ(post("sale_create.php", s, owner()).status, 200);
  // The sale line refers to this variant, so the row stays with `active` at 0. The other variant
  // was never sold and is removed, even though it still had stock.
  EXPECT_EQ(post("variant_delete.php", {{"id", small}}, owner()).data()["mode"], "deactivated");
  EXPECT_EQ(post("variant_delete.php", {{"id", vid}}, owner()).data()["mode"], "deleted");
  EXPECT_EQ(count("SELECT COUNT(*) FROM variants WHERE id = " + std::to_string(vid)), 0);
  EXPECT_EQ(count("SELECT active FROM variants WHERE id = " + std::to_string(small)), 0);

  // Recipe: replaced whole by a list, untouched without one, removed by [].
  const std::int64_t dish = product_id("Bhuna Khichuri");
  Json rec = get("recipe.php", {{"product_id", std::to_string(dish)}}, owner()).data()["items"];
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[0]["qty"], 0.2);
  EXPECT_FALSE(rec[0]["name"].get<std::string>().empty());
  Json save = {{"id", dish}, {"name", "ভুনা খিচুড়ি"}, {"recipes", Json::array({Json{{"ingredient_id", product_id("Paratha")}, {"qty", 2}}})}};
  // The dish had two ingredients and the list names one, so what is sent replaces the old lines
  // and is not added to them.
  ASSERT_EQ(post("product_save.php", save, owner()).status, 200);
  rec = get("recipe.php", {{"product_id", std::to_string(dish)}}, owner()).data()["items"];
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0]["ingredient_id"], product_id("Paratha"));
  // Leaving the key out differs from sending an empty list: without it the one ingredient stays,
  // while the empty list sent at the end removes it.
  save.erase("recipes");
  ASSERT_EQ(post("product_save.php", save, owner()).status, 200);
  EXPECT_EQ(get("recipe.php", {{"product_id", std::to_string(dish)}}, owner()).data()["items"].size(), 1u);
  // In turn: the dish as its own ingredient, a quantity of zero, and an ingredient id that does
  // not exist.
  for (const Json& bad : {Json::array({Json{{"ingredient_id", dish}, {"qty", 1}}}),
                          Json::array({Json{{"ingredient_id", product_id("Paratha")}, {"qty", 0}}}),
                          Json::array({Json{{"ingredient_id", 999999}, {"qty", 1}}})}) {
    save["recipes"] = bad;
    EXPECT_EQ(post("product_save.php", save, owner()).status, 400) << bad.dump();
  }
  save["recipes"] = Json::array();
  ASSERT_EQ(post("product_save.php", save, owner()).status, 200);
  EXPECT_TRUE(get("recipe.php", {{"product_id", std::to_string(dish)}}, owner()).data()["items"].empty());
}

// Books losses on a plain product and on a variant, then reads them back by month. The stock
// figures carry over from step to step, so the limits in the refused entries depend on the entries
// before them.
TEST_F(CatalogTest, WastageLowersStockWithinIt) {
  const std::int64_t paratha = product_id("Paratha");
  // The first seven characters of a date are its year and month, as in "2020-01" from
  // "2020-01-31", which is the form the `month` parameter takes.
  const std::string month = local_date(now_ts()).substr(0, 7);
  Json w = {{"product_id", paratha}, {"qty", 12}, {"reason", "নষ্ট হয়ে গেছে"}, {"note", " পুড়ে গেছে "},
            {"request_id", "w-1"}};
  Reply r = post("wastage_save.php", w, owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  // 300 − 12 = 288. This is also the limit for the refused entry of 289 below.
  EXPECT_EQ(product_stock(paratha), 288);
  // The same entry sent again books nothing; the id with another payload is refused.
  EXPECT_EQ(post("wastage_save.php", w, owner()).data()["id"], r.data()["id"]);
  EXPECT_EQ(product_stock(paratha), 288);
  Json changed = w;
  changed["qty"] = 13;
  EXPECT_EQ(post("wastage_save.php", changed, owner()).status, 409);

  // Beyond the stock, without a variant where one is needed, odd reasons and dates: refused, stock unchanged.
  const std::int64_t firni = product_id("Firni");
  const std::int64_t big = variant_id("বড়");
  // The quantities sit one past what is there: 289 against 288, and 26 against the variant's 25.
  // The date "2024-3-5" lacks its leading zeros, and the last entry pairs a variant of Firni with
  // another product.
  for (const Json& bad : {Json{{"product_id", paratha}, {"qty", 289}, {"reason", "চুরি"}},
                          Json{{"product_id", paratha}, {"qty", 0}, {"reason", "চুরি"}},
                          Json{{"product_id", paratha}, {"qty", 1}, {"reason", "lost"}},
                          Json{{"product_id", paratha}, {"qty", 1}, {"reason", "চুরি"}, {"waste_date", "2024-3-5"}},
                          Json{{"product_id", firni}, {"qty", 1}, {"reason", "চুরি"}},
                          Json{{"product_id", firni}, {"variant_id", big}, {"qty", 26}, {"reason", "চুরি"}},
                          Json{{"product_id", paratha}, {"variant_id", big}, {"qty", 1}, {"reason", "চুরি"}}}) {
    Reply b = post("wastage_save.php", bad, owner());
    EXPECT_GE(b.status, 400) << bad.dump() << " " << b.raw;
    EXPECT_FALSE(b.error().empty());
  }
  EXPECT_EQ(product_stock(paratha), 288);
  EXPECT_EQ(variant_stock(big), 25);

  // A variant's wastage lowers the variant, and the product's sum with it.
  ASSERT_EQ(post("wastage_save.php", {{"product_id", firni}, {"variant_id", big}, {"qty", 25}, {"reason", "ভেঙে গেছে"}},
                 owner()).status, 200);
  // Wasting exactly what is left is allowed and ends at 0, while 26 was refused above.
  EXPECT_EQ(variant_stock(big), 0);
  // 65 − 25 = 40, which is the stock of the other active variant.
  EXPECT_EQ(get("product.php", {{"id", std::to_string(firni)}}, owner()).data()["product"]["stock"], 40);
  // An entry dated in another month is listed under that month only.
  ASSERT_EQ(post("wastage_save.php", {{"product_id", paratha}, {"qty", 1}, {"reason", "চুরি"}, {"waste_date", "2020-01-31"}},
                 owner()).status, 200);

  Json d = get("wastage.php", {{"month", month}}, owner()).data();
  // This month holds the two entries without a date of their own. The later one comes first, so
  // the paratha entry is at index 1.
  ASSERT_EQ(d["items"].size(), 2u);
  const Json& e = d["items"][1];
  EXPECT_EQ(e["product_name"], "পরোটা");
  EXPECT_EQ(e["qty"], 12);
  EXPECT_EQ(e["cost_price"], 14);
  // 12 × 14 = 168: the loss is reckoned at the purchase price, not at the sale price.
  EXPECT_EQ(e["loss"], 168);
  EXPECT_EQ(e["reason"], "নষ্ট হয়ে গেছে");
  EXPECT_EQ(e["note"], "পুড়ে গেছে");
  EXPECT_EQ(e["by_name"], "রহিম উদ্দিন");
  EXPECT_EQ(e["date"], local_date(now_ts()));
  // A variant's entry is listed under the product's name and the variant's name joined by a dash.
  EXPECT_EQ(d["items"][0]["product_name"], "ফিরনি — বড়");
  EXPECT_EQ(d["total_qty"], 37);
  // 168 for the parathas plus 25 × 70 = 1750 for the variant gives 1918. The entry dated 2020 is
  // in neither total.
  EXPECT_EQ(d["total_loss"], 168 + 25 * 70);
  Json old = get("wastage.php", {{"month", "2020-01"}}, owner()).data();
  ASSERT_EQ(old["items"].size(), 1u);
  EXPECT_EQ(old["total_qty"], 1);
  // The text has the right form but there is no month 13, so the range is checked too and the
  // request is refused instead of giving an empty list.
  EXPECT_EQ(get("wastage.php", {{"month", "2020-13"}}, owner()).status, 400);
}
