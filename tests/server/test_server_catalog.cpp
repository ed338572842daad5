// "products.php", "customers.php" and "bootstrap.php" against the demo shop.
#include <set>

#include "seed.h"
#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

using CatalogTest = ServerTest;

namespace {

std::vector<std::string> names_of(const Json& items) {
  std::vector<std::string> out;
  for (const auto& p : items) out.push_back(p.value("name_en", p.value("name", std::string())));
  return out;
}

}  // namespace

TEST_F(CatalogTest, DemoCatalogRecords) {
  Reply r = get("products.php", {}, owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  const Json& d = r.data();
  ASSERT_EQ(d["items"].size(), 60u);
  EXPECT_EQ(d["has_more"], false);
  EXPECT_EQ(d["categories"], Json::array({"খাবার", "পানীয়", "মিষ্টি", "মুদি", "স্টেশনারি"}));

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
    if (p["sale_price"] == 0) ++open_price;
    // A dish cooked from a recipe keeps no stock of its own and is never low.
    if (p["has_recipe"] == true) {
      ++dishes;
      EXPECT_EQ(p["name_en"], "Bhuna Khichuri");
      continue;
    }
    if (p["stock"].get<double>() <= p["low_stock_threshold"].get<double>()) ++low;
    for (const auto& v : p["variants"]) {
      EXPECT_TRUE(ean13_valid(v["barcode"].get<std::string>())) << v["barcode"];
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
  EXPECT_EQ(codes.size(), 63u) << "every code distinct";
  EXPECT_EQ(open_price, 1);
  EXPECT_EQ(low, 1);
  EXPECT_EQ(with_variants, 1);
  EXPECT_EQ(dishes, 1);
}

TEST_F(CatalogTest, PagesOf500UntilHasMoreIsFalse) {
  {
    auto c = conn();
    seed_products(*c, 1, 1000);
  }
  std::set<std::int64_t> ids;
  std::int64_t last_id = 0;
  std::vector<std::size_t> sizes;
  for (int page = 1; page <= 4; ++page) {
    Reply r = get("products.php", {{"page", std::to_string(page)}}, owner());
    ASSERT_EQ(r.status, 200) << r.raw;
    sizes.push_back(r.data()["items"].size());
    EXPECT_EQ(r.data()["has_more"], page < 3) << page;
    for (const auto& p : r.data()["items"]) {
      std::int64_t id = p["id"];
      EXPECT_GT(id, last_id);
      last_id = id;
      ids.insert(id);
      EXPECT_TRUE(ean13_valid(p["sku"].get<std::string>()));
    }
    EXPECT_TRUE(r.data()["categories"].size() >= 5u);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 60, 0}));
  EXPECT_EQ(ids.size(), 1060u);

  // A page below 1 is the first page; an unreadable one is refused.
  EXPECT_EQ(get("products.php", {{"page", "0"}}, owner()).data()["items"][0]["id"], 1);
  EXPECT_EQ(get("products.php", {{"page", "abc"}}, owner()).status, 400);
}

TEST_F(CatalogTest, SearchAndCategory) {
  std::string biryani_sku, big_firni_code;
  {
    auto c = conn();
    Stmt a(*c, "SELECT sku FROM products WHERE name_en = 'Kacchi Biryani'");
    ASSERT_TRUE(a.step());
    biryani_sku = a.text(0);
    Stmt b(*c, "SELECT barcode FROM variants WHERE name = 'বড়'");
    ASSERT_TRUE(b.step());
    big_firni_code = b.text(0);
  }
  struct Case {
    httplib::Params params;
    std::vector<std::string> expected;  // English names, in list order
  };
  const std::vector<Case> cases = {
      {{{"q", "biryani"}}, {"Kacchi Biryani"}},
      {{{"q", "  BIRYANI "}}, {"Kacchi Biryani"}},
      {{{"q", "বিরিয়ানি"}}, {"Kacchi Biryani"}},
      {{{"q", biryani_sku}}, {"Kacchi Biryani"}},
      {{{"q", big_firni_code}}, {"Firni"}},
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
    EXPECT_EQ(names_of(r.data()["items"]), c.expected) << c.params.begin()->second;
  }
  // Nothing was harmed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM products"), 60);
  EXPECT_EQ(get("products.php", {}, owner()).data()["items"].size(), 60u);
}

TEST_F(CatalogTest, CustomersByNameOrMobile) {
  struct Case {
    const char* q;
    std::vector<std::string> mobiles;
  };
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
      Stmt st(*c, "INSERT INTO customers(shop_id, name, mobile, created_ts) VALUES (1, ?, ?, 0)");
      st.with("গ্রাহক " + std::to_string(i), "0170000" + std::to_string(1000 + i)).run();
    }
  }
  Reply p1 = get("customers.php", {{"page", "1"}}, owner());
  Reply p2 = get("customers.php", {{"page", "2"}}, owner());
  EXPECT_EQ(p1.data()["items"].size(), 50u);
  EXPECT_EQ(p1.data()["has_more"], true);
  EXPECT_EQ(p2.data()["items"].size(), 15u);
  EXPECT_EQ(p2.data()["has_more"], false);
}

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
  EXPECT_EQ(d["tax_config"], (Json{{"enabled", true}, {"mode", "percent"}, {"value", 5}}));
  EXPECT_EQ(d["points_config"]["enabled"], true);
  EXPECT_EQ(d["points_config"]["redeem_rate"], 1);
  EXPECT_EQ(d["points_config"]["earn_mode"], "percent");

  const Json& s = d["stats"];
  EXPECT_EQ(s["today_sales_count"], 2) << "the demo's two sales of today";
  EXPECT_GT(s["today_sales_amount"].get<double>(), 0);
  EXPECT_EQ(s["receivable"].get<double>(), 450.0 + 1200.0 + 300.0);
  EXPECT_EQ(s["product_count"], 60);
  EXPECT_EQ(s["low_stock_count"], 1);

  // A cash sale of 100 to a walk-in customer moves the day's figures.
  Json p = sale_payload(Json::array({Json{{"product_id", product_id("Lemonade")}, {"qty", 2.5}, {"price", 40}}}));
  p["paid"] = 100;
  p["tendered"] = 100;
  ASSERT_EQ(post("sale_create.php", p, owner()).status, 200);
  // Borhani restocked: no longer low.
  {
    auto c = conn();
    c->exec("UPDATE products SET stock = 50 WHERE name_en = 'Borhani'");
  }
  const Json s2 = get("bootstrap.php", {}, staff()).data()["stats"];
  EXPECT_EQ(s2["today_sales_count"], 3);
  EXPECT_DOUBLE_EQ(s2["today_sales_amount"].get<double>(), s["today_sales_amount"].get<double>() + 100);
  EXPECT_DOUBLE_EQ(s2["cashbox_balance"].get<double>(), s["cashbox_balance"].get<double>() + 100);
  EXPECT_EQ(s2["low_stock_count"], 0);
  EXPECT_EQ(get("bootstrap.php", {}, staff()).data()["user"]["role"], "staff");
}
