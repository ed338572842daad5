// What a request may hold: nesting depth, the range of every number, how
// numbers are read from texts, the length of every text, the number of lines,
// and dues to customers who are archived.
#include <functional>

#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

Json ticket_body(const Json& items) {
  return Json{{"order_type", "dine_in"}, {"table_no", "T1"}, {"cart", {{"items", items}}}};
}

Json typed_line(const Json& price, const Json& qty, const std::string& name = "চা") {
  return Json{{"manual", true}, {"name", name}, {"price", price}, {"qty", qty}};
}

}  // namespace

class LimitsTest : public ServerTest {
 protected:
  // A fully paid sale of the given lines; the amount is what the server must charge.
  Reply sell(const Json& items, double paid) {
    Json p = sale_payload(items);
    p["paid"] = paid;
    p["tendered"] = paid;
    return post("sale_create.php", p, owner());
  }
};

// 100,000 levels of lists in a 200 KB body used to overflow the stack when
// the parsed value was copied, and the server died without a login.
TEST_F(LimitsTest, DeepNestingIsRefusedBeforeParsing) {
  const std::string deep = nested(100000);
  struct Case {
    const char* what;
    const char* endpoint;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"login", "login.php", R"({"a":)" + deep + R"(,"b":1})"},
      {"ticket item", "ticket_save.php",
       R"({"order_type":"dine_in","cart":{"items":[{"manual":true,"name":"x","price":1,"qty":1,"note":)" + deep +
           "}]}}"},
      {"sale", "sale_create.php", R"({"items":)" + deep + "}"},
      {"objects", "ticket_save.php", std::string(100000, '{') + std::string(100000, '}')},
  };
  for (const auto& c : cases) {
    Reply r = post_raw(c.endpoint, c.body, staff());
    EXPECT_EQ(r.status, 400) << c.what << ": " << r.raw.substr(0, 200);
    EXPECT_EQ(r.body.value("ok", true), false) << c.what;
  }
  // Brackets inside texts are no nesting, and moderate nesting is served.
  Json item = typed_line(10, 1);
  item["note"] = std::string(1000, '[');
  item["extra"] = Json::parse(nested(40));
  Reply ok = post("ticket_save.php", ticket_body(Json::array({item})), staff());
  ASSERT_EQ(ok.status, 200) << ok.raw.substr(0, 300);
  EXPECT_EQ(ok.data()["cart"]["items"][0]["extra"], item["extra"]);
  EXPECT_EQ(get("bootstrap.php", {}, owner()).status, 200) << "still serving";
}

// points_used 1e19 used to wrap to a negative integer, pass the held-points
// check and give the customer some 9e18 points.
TEST_F(LimitsTest, OutOfRangeNumbersAreRefusedAndChangeNothing) {
  const std::int64_t pen = product_id("Ballpoint Pen");
  const std::int64_t karim = customer_id("01811000001");  // due 450, 120 points
  const std::int64_t sales_before = count("SELECT COUNT(*) FROM sales");
  auto with = [&](const char* key, Json v) {
    Json p = sale_payload(Json::array({Json{{"product_id", pen}, {"qty", 1}, {"price", 10}}}));
    p["customer_id"] = karim;
    p["paid"] = 10;
    p["tendered"] = 10;
    p[key] = std::move(v);
    return p;
  };
  auto line = [&](const char* key, Json v) {
    Json l{{"product_id", pen}, {"qty", 1}, {"price", 10}};
    l[key] = std::move(v);
    Json p = sale_payload(Json::array({l}));
    p["paid"] = 10;
    return p;
  };
  const std::vector<std::pair<const char*, Json>> cases = {
      {"points_used 1e19", with("points_used", 1e19)},
      {"points_used beyond 64 bits as an integer", with("points_used", Json::parse("18446744073709551615"))},
      {"points_used negative", with("points_used", -1)},
      {"customer_id 1e19", with("customer_id", 1e19)},
      {"customer_id beyond 64 bits", with("customer_id", Json::parse("18446744073709551615"))},
      {"customer_id negative", with("customer_id", -5)},
      {"ticket_id 9.3e18", with("ticket_id", 9.3e18)},
      {"discount 1e100", with("discount", 1e100)},
      {"tax 1e100", with("tax_amount", 1e100)},
      {"paid 1e100", with("paid", 1e100)},
      {"tendered 1e100", with("tendered", 1e100)},
      {"tendered negative", with("tendered", -1)},
      {"price 1e100", line("price", 1e100)},
      {"price above 10,000,000", line("price", 10000000.01)},
      {"qty above 100,000", line("qty", 100000.5)},
      {"qty 1e300", line("qty", 1e300)},
      {"product_id 1e19", line("product_id", 1e19)},
      {"product_id negative", line("product_id", -1)},
      {"variant_id beyond 64 bits", line("variant_id", Json::parse("18446744073709551615"))},
      {"warranty of 100,000 months", line("warranty_months", 100000)},
  };
  for (const auto& [what, payload] : cases) {
    Reply r = post("sale_create.php", payload, owner());
    EXPECT_EQ(r.status, 400) << what << ": " << r.raw;
    EXPECT_FALSE(r.error().empty()) << what;
  }
  Reply named = post("sale_create.php", with("points_used", 1e19), owner());
  EXPECT_NE(named.error().find("points_used"), std::string::npos) << "the text names the field: " << named.raw;
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), sales_before);
  EXPECT_EQ(customer_points(karim), 120);
  EXPECT_DOUBLE_EQ(customer_balance(karim), 450);

  // The counter's own limits are accepted and stored exactly.
  Reply top = sell(Json::array({typed_line(10000000, 1)}), 10000000);
  ASSERT_EQ(top.status, 200) << top.raw;
  EXPECT_DOUBLE_EQ(top.data()["receipt"]["sale"]["total"].get<double>(), 10000000);
  Reply many = sell(Json::array({typed_line(0.01, 100000)}), 1000);
  ASSERT_EQ(many.status, 200) << many.raw;
  EXPECT_DOUBLE_EQ(many.data()["receipt"]["sale"]["total"].get<double>(), 1000);

  // The same bounds hold on open tickets.
  EXPECT_EQ(post("ticket_save.php", ticket_body(Json::array({typed_line(10000000.5, 1)})), staff()).status, 400);
  EXPECT_EQ(post("ticket_save.php", ticket_body(Json::array({typed_line(1, 1e6)})), staff()).status, 400);
  EXPECT_EQ(post("ticket_save.php", ticket_body(Json::array({typed_line(10000000, 100000), typed_line(1, 1)})), staff())
                .status,
            400)
      << "a total beyond every amount";
  EXPECT_EQ(post("ticket_save.php", Json{{"id", 1e19}, {"cart", {{"items", {typed_line(1, 1)}}}}}, staff()).status,
            400);
}

TEST_F(LimitsTest, PointsEarnedNeverOverflow) {
  {
    auto c = conn();
    c->exec(R"(UPDATE shops SET points_config = '{"enabled":true,"earn_mode":"per_amount","earn_per_amount":0.01,)"
            R"("earn_points":1e30,"redeem_rate":1}')");
  }
  const std::int64_t karim = customer_id("01811000001");
  Json p = sale_payload(Json::array({typed_line(10000000, 100000)}));
  p["customer_id"] = karim;
  p["paid"] = 1000000000000.0;
  p["tendered"] = 1000000000000.0;
  Reply r = post("sale_create.php", p, owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  const std::int64_t points = customer_points(karim);
  EXPECT_GT(points, 120);
  EXPECT_LE(points, 120 + limits::MAX_POINTS);
  EXPECT_EQ(r.data()["receipt"]["sale"]["points_balance"], points);
}

// "0x2" used to sell 2: the server read texts with the C library's rules.
TEST_F(LimitsTest, NumbersInTextsFollowTheCountersRules) {
  const std::int64_t pen = product_id("Ballpoint Pen");
  const double stock = product_stock(pen);
  auto pen_line = [&](Json qty, Json price) { return Json{{"product_id", pen}, {"qty", qty}, {"price", price}}; };
  for (const char* text : {"0x2", "0X2", "0x1p1", "inf", "nan", "1e400", "2 3", "২x", "1,5", "--2", ""}) {
    Reply r = sell(Json::array({pen_line(text, 10)}), 20);
    EXPECT_EQ(r.status, 400) << "qty \"" << text << "\": " << r.raw;
  }
  EXPECT_EQ(sell(Json::array({pen_line(1, "0x10")}), 16).status, 400);
  EXPECT_DOUBLE_EQ(product_stock(pen), stock) << "nothing sold";

  // Decimal and Bengali digits are numbers, with blanks around.
  Reply r = sell(Json::array({pen_line("২", "১২.৫০"), pen_line(" 3 ", "1e1")}), 55);
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_DOUBLE_EQ(r.data()["receipt"]["sale"]["total"].get<double>(), 55);
  EXPECT_DOUBLE_EQ(product_stock(pen), stock - 5);

  // Query numbers too.
  EXPECT_EQ(get("products.php", {{"page", "0x2"}}, owner()).status, 400);
  Reply page = get("products.php", {{"page", "২"}}, owner());
  ASSERT_EQ(page.status, 200) << page.raw;
  EXPECT_EQ(page.data()["page"], 2);
}

TEST_F(LimitsTest, TextsAreCapped) {
  const std::string name200(200, 'n');
  std::string bengali200;
  for (int i = 0; i < 200; ++i) bengali200 += "ন";
  const std::string note2000(2000, 'x');
  auto sale_with = [&](const char* key, const std::string& v) {
    Json p = sale_payload(Json::array({typed_line(10, 1)}));
    p["paid"] = 10;
    p["tendered"] = 10;
    p[key] = v;
    return p;
  };
  struct Case {
    const char* what;
    const char* endpoint;
    Json body;
    int status;
  };
  Json noted = typed_line(10, 1);
  noted["note"] = note2000;
  Json overnoted = typed_line(10, 1);
  overnoted["note"] = note2000 + "x";
  const std::vector<Case> cases = {
      {"customer name of 201", "sale_create.php", sale_with("new_customer_name", name200 + "n"), 400},
      {"customer name of 200 Bengali letters", "sale_create.php", sale_with("new_customer_name", bengali200), 200},
      {"customer mobile of 33", "sale_create.php", sale_with("new_customer_mobile", std::string(33, '0')), 400},
      {"payment method of 201", "sale_create.php", sale_with("payment_method", name200 + "m"), 400},
      {"table of 201", "sale_create.php", sale_with("table_no", name200 + "t"), 400},
      {"typed line name of 201", "sale_create.php",
       [&] {
         Json p = sale_with("table_no", "");
         p["items"][0]["name"] = name200 + "x";
         return p;
       }(),
       400},
      {"ticket line note of 2,000", "ticket_save.php", ticket_body(Json::array({noted})), 200},
      {"ticket line note of 2,001", "ticket_save.php", ticket_body(Json::array({overnoted})), 400},
      {"ticket name of 201", "ticket_save.php",
       [&] {
         Json t = ticket_body(Json::array({typed_line(1, 1)}));
         t["name"] = name200 + "x";
         return t;
       }(),
       400},
  };
  for (const auto& c : cases) {
    Reply r = post(c.endpoint, c.body, owner());
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.raw.substr(0, 300);
  }
  EXPECT_EQ(get("products.php", {{"q", name200 + "q"}}, owner()).status, 400);
  EXPECT_EQ(get("customers.php", {{"q", bengali200}}, owner()).status, 200);

  // Lines of a sale or ticket are counted too.
  Json lines = Json::array();
  for (int i = 0; i < 1001; ++i) lines.push_back(typed_line(1, 1));
  EXPECT_EQ(sell(lines, 1001).status, 400);
  EXPECT_EQ(post("ticket_save.php", ticket_body(lines), staff()).status, 400);
}

TEST_F(LimitsTest, ArchivedCustomerTakesNoNewDue) {
  const std::int64_t karim = customer_id("01811000001");  // due 450
  {
    auto c = conn();
    c->exec("UPDATE customers SET is_archived = 1 WHERE mobile = '01811000001'");
  }
  Json p = sale_payload(Json::array({typed_line(100, 1)}));
  p["customer_id"] = karim;
  p["paid"] = 40;
  p["tendered"] = 40;
  Reply due = post("sale_create.php", p, owner());
  EXPECT_EQ(due.status, 409) << due.raw;
  EXPECT_FALSE(due.error().empty());
  EXPECT_DOUBLE_EQ(customer_balance(karim), 450);

  // Paid in full, nothing is booked on the customer and the sale goes through.
  p["paid"] = 100;
  p["tendered"] = 100;
  Reply paid = post("sale_create.php", p, owner());
  EXPECT_EQ(paid.status, 200) << paid.raw;
  EXPECT_DOUBLE_EQ(customer_balance(karim), 450);
}

// "2026-02-30" used to be stored by expenses, cashbox moves, wastage and
// reservations (the stored time stamp then said 2 March), and a product kept
// any expiry text. Every date that comes in must be a day of the calendar.
TEST_F(LimitsTest, OnlyRealCalendarDatesComeIn) {
  const std::int64_t paratha = product_id("Paratha");
  struct Entry {
    const char* endpoint;
    const char* table;
    std::function<Json(const std::string&)> body;
  };
  const std::vector<Entry> entries = {
      {"expense_save.php", "expenses",
       [](const std::string& d) { return Json{{"category", "দোকান ভাড়া"}, {"amount", 100}, {"expense_date", d}}; }},
      {"cashbox_save.php", "cashbox_entries",
       [](const std::string& d) { return Json{{"type", "in"}, {"amount", 100}, {"category", "অন্যান্য"}, {"entry_date", d}}; }},
      {"wastage_save.php", "wastage",
       [&](const std::string& d) { return Json{{"product_id", paratha}, {"qty", 1}, {"reason", "চুরি"}, {"waste_date", d}}; }},
      {"reservation_save.php", "reservations",
       [](const std::string& d) { return Json{{"table_no", "T1"}, {"customer_name", "রহমান"}, {"guests", 2}, {"reserve_date", d}}; }},
      {"product_save.php", "products",
       [](const std::string& d) { return Json{{"name", "দই " + d}, {"sale_price", 50}, {"expiry_date", d}}; }},
  };
  const std::vector<std::string> impossible = {"2026-02-30", "2026-02-31", "2027-02-29", "2100-02-29", "2026-04-31",
                                               "2026-13-01", "2026-00-10", "2026-01-00", "9999-99-99", "2026-2-3",
                                               "\"2026-02-01\"", "2026-02-01T10:00"};
  for (const auto& e : entries) {
    const std::int64_t rows = count(std::string("SELECT COUNT(*) FROM ") + e.table);
    for (const auto& d : impossible) {
      Reply r = post(e.endpoint, e.body(d), owner());
      EXPECT_EQ(r.status, 400) << e.endpoint << " " << d << ": " << r.raw;
      EXPECT_FALSE(r.error().empty()) << e.endpoint << " " << d;
    }
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + e.table), rows) << e.endpoint;
    // 29 February of a leap year is a day like any other.
    for (const char* d : {"2024-02-29", "2000-02-29"}) {
      Reply r = post(e.endpoint, e.body(d), owner());
      EXPECT_EQ(r.status, 200) << e.endpoint << " " << d << ": " << r.raw;
    }
  }

  // The filters of the lists refuse them as well.
  const std::vector<std::pair<const char*, httplib::Params>> filters = {
      {"sales.php", {{"from", "2026-02-30"}}},    {"sales.php", {{"to", "2026-02-31"}}},
      {"refunds.php", {{"date", "2026-02-30"}}},  {"cashbox.php", {{"day", "2026-02-30"}}},
      {"expenses.php", {{"month", "2026-13"}}},   {"cashbox_statement.php", {{"date", "2026-02-30"}}},
      {"zreport.php", {{"date", "2026-02-30"}}},  {"reservations.php", {{"date", "2026-02-30"}}},
      {"wastage.php", {{"month", "2026-00"}}},
  };
  for (const auto& [endpoint, params] : filters) {
    Reply r = get(endpoint, params, owner());
    EXPECT_EQ(r.status, 400) << endpoint << " " << params.begin()->second << ": " << r.raw;
  }
  EXPECT_EQ(get("sales.php", {{"from", "2024-02-29"}, {"to", "2024-02-29"}}, owner()).status, 200);

  // An expiry stored before dates were checked may come back unchanged with
  // the rest of its product (the recipe editor posts the whole record), but
  // it cannot be set again.
  {
    auto c = conn();
    Stmt st(*c, "UPDATE products SET expiry_date = '9999-99-99' WHERE id = ?");
    st.with(paratha).run();
  }
  EXPECT_EQ(post("product_save.php", Json{{"id", paratha}, {"name", "পরোটা"}, {"expiry_date", "9999-99-99"}}, owner()).status,
            200);
  EXPECT_EQ(post("product_save.php", Json{{"id", paratha}, {"expiry_date", "9999-99-98"}}, owner()).status, 400);
  EXPECT_EQ(post("product_save.php", Json{{"id", paratha}, {"expiry_date", ""}}, owner()).status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE expiry_date = '9999-99-99'"), 0);
}

// A NUL in a search text used to end the LIKE pattern inside SQLite, and the
// search matched every row. Control characters are refused in every search.
TEST_F(LimitsTest, ControlCharactersInSearchesAreRefused) {
  const std::vector<std::string> texts = {std::string(1, '\0'), std::string("চা") + '\0', "a\x01", "\t", "a\x7f",
                                          "\xc2\x85"};
  for (const char* endpoint :
       {"products.php", "customers.php", "suppliers.php", "sales.php", "warranties.php", "purchases.php"}) {
    for (const auto& q : texts) {
      Reply r = get(endpoint, {{"q", q}}, owner());
      EXPECT_EQ(r.status, 400) << endpoint << " " << Json(q).dump() << ": " << r.raw.substr(0, 200);
      EXPECT_FALSE(r.error().empty());
    }
    EXPECT_EQ(get(endpoint, {{"q", "চা"}}, owner()).status, 200) << endpoint;
  }
}
