// Reports, the Z-report, notifications and order alerts: every figure equals
// a sum the test makes itself from the sales, refunds and expenses the
// server lists; notices are read one by one or all together, per user; and
// reading QR order alerts does not end the kitchen's retries.
#include <cmath>
#include <map>
#include <set>

#include "ledger/ledger.h"
#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

namespace {

std::string today() { return local_date(now_ts()); }

class ReportsTest : public ServerTest {
 protected:
  std::int64_t sale(const Json& items, double paid, const char* method, const char* type = "takeaway",
                    const char* table = "") {
    Json p = sale_payload(items);
    p["paid"] = paid;
    p["payment_method"] = method;
    p["order_type"] = type;
    p["table_no"] = table;
    Reply r = post("sale_create.php", p, owner());
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.ok() ? r.data()["sale_id"].get<std::int64_t>() : 0;
  }
  Json report(const std::string& period, const std::string& token = "") {
    Reply r = get("reports.php", {{"period", period}}, token.empty() ? owner() : token);
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.ok() ? r.data() : Json::object();
  }
  // Count and total of the sales that sales.php lists between two days,
  // page by page, with totals by payment method (and left on due) and by day.
  struct Listed {
    std::int64_t count = 0;
    double total = 0;
    std::map<std::string, double> by_method, by_day;
  };
  Listed listed(const std::string& from, const std::string& to) {
    Listed l;
    for (int page = 1;; ++page) {
      Reply r = get("sales.php", {{"from", from}, {"to", to}, {"page", std::to_string(page)}}, owner());
      EXPECT_TRUE(r.ok()) << r.raw;
      if (!r.ok()) break;
      for (const Json& s : r.data()["items"]) {
        ++l.count;
        const double t = s["total"].get<double>();
        l.total += t;
        std::string m = s["payment_method"].get<std::string>();
        // What was paid counts under its method, what was left on due
        // under a line of its own.
        const double paid = s["paid"].get<double>();
        l.by_method[m.empty() ? "নগদ" : m] += paid;
        if (t > paid) l.by_method["বাকি"] += t - paid;
        l.by_day[s["sale_date"].get<std::string>().substr(0, 10)] += t;
      }
      if (!r.data()["has_more"].get<bool>()) break;
    }
    return l;
  }
};

Json line(std::int64_t product_id, double qty) { return Json{{"product_id", product_id}, {"qty", qty}}; }
Json typed(const char* name, double price, double qty = 1) {
  return Json{{"manual", true}, {"name", name}, {"price", price}, {"qty", qty}};
}

TEST_F(ReportsTest, FiguresEqualTheSalesRefundsAndExpensesHeld) {
  const std::int64_t paratha = product_id("Paratha");
  const Json before = report("today");  // the demo shop may have sold today already
  sale(Json::array({line(paratha, 3), typed("চা", 25.5, 2)}), 9999, "নগদ", "dine_in", "T1");
  sale(Json::array({typed("বিরিয়ানি", 350)}), 9999, "বিকাশ", "takeaway");
  const std::int64_t refunded = sale(Json::array({line(paratha, 5)}), 9999, "নগদ", "dine_in", "T2");
  // A sale of last month and one of last year: in "all", not in "today".
  const std::int64_t old1 = sale(Json::array({typed("পুরোনো", 1000)}), 1000, "কার্ড");
  const std::int64_t old2 = sale(Json::array({typed("আরও পুরোনো", 77.25)}), 77.25, "নগদ");
  {
    // As if sold on those days: the rows and what the ledger booked.
    auto c = conn();
    auto move = [&](std::int64_t id, const std::string& day, const char* time) {
      c->exec("UPDATE sales SET sale_date = '" + day + " " + time + "' WHERE id = " + std::to_string(id));
      c->exec("UPDATE ledger_money SET day = '" + day + "' WHERE event = 'sale' AND ref_id = " + std::to_string(id));
    };
    move(old1, "2025-01-10", "10:00:00");
    move(old2, local_date(now_ts() - 40 * 86400), "11:00:00");
    ledger::refill_sale_days(*c);
  }
  Reply detail = get("sale.php", {{"id", std::to_string(refunded)}}, owner());
  ASSERT_TRUE(detail.ok()) << detail.raw;
  Reply rf = post("sale_refund.php",
                  {{"sale_id", refunded}, {"items", Json::array({{{"sale_item_id", detail.data()["items"][0]["id"]}, {"qty", 2}}})}},
                  owner());
  ASSERT_TRUE(rf.ok()) << rf.raw;
  const double refund_total = rf.data()["amount"].get<double>();
  ASSERT_TRUE(post("expense_save.php", {{"category", "দোকান ভাড়া"}, {"amount", 1200.5}, {"expense_date", today()}}, owner()).ok());

  const std::string month_start = today().substr(0, 8) + "01";
  struct Case {
    std::string period, from;
  };
  for (const Case& pc : {Case{"today", today()}, Case{"month", month_start}, Case{"all", "2000-01-01"}}) {
    SCOPED_TRACE(pc.period);
    const Json r = report(pc.period);
    Listed want = listed(pc.from, today());
    EXPECT_EQ(r["period"], pc.period);
    EXPECT_EQ(r["sales"]["count"], want.count);
    EXPECT_NEAR(r["sales"]["total"].get<double>(), want.total, 0.005);
    EXPECT_NEAR(r["refunds"]["total"].get<double>(), refund_total, 0.005);
    EXPECT_EQ(r["refunds"]["count"], 1);
    EXPECT_NEAR(r["expenses"]["total"].get<double>(), 1200.5, 0.005);
    // Returns are out of the gross profit already.
    EXPECT_NEAR(r["net_estimate"].get<double>(), r["gross_profit"].get<double>() - 1200.5, 0.005);
    // Payment methods and the chart's days share out the same total.
    double by_method = 0;
    for (const Json& p : r["z_report"]["payments"]) {
      by_method += p["t"].get<double>();
      EXPECT_NEAR(p["t"].get<double>(), want.by_method[p["k"].get<std::string>()], 0.005) << p.dump();
    }
    EXPECT_NEAR(by_method, want.total, 0.005);
    double charted = 0;
    for (const Json& d : r["by_day"]) {
      charted += d["total"].get<double>();
      EXPECT_NEAR(d["total"].get<double>(), want.by_day[d["date"].get<std::string>()], 0.005) << d.dump();
    }
    EXPECT_EQ(r["by_day"].back()["date"], today());
    // The chart shows the last 62 days at most: the sale of 2025 is
    // counted in the figures but not drawn.
    if (pc.period == "all") {
      EXPECT_EQ(r["by_day"].size(), 62u);
      EXPECT_TRUE(r["by_day_cut"].get<bool>());
      double in_window = 0;
      for (const auto& [d, total] : want.by_day)
        if (d >= r["by_day"][0]["date"].get<std::string>()) in_window += total;
      EXPECT_NEAR(charted, in_window, 0.005);
      EXPECT_LE(charted, want.total - 1000 + 0.005);
    } else {
      EXPECT_NEAR(charted, want.total, 0.005);
    }
  }
  // Restaurant breakdowns of today: two more dine-in bills, at tables T1
  // and T2, one more takeaway, eight more parathas.
  const Json t = report("today");
  auto counts = [](const Json& rows) {
    std::map<std::string, double> m;
    for (const Json& row : rows) m[row.contains("name") ? row["name"] : row["k"]] += row.contains("count") ? row["count"].get<double>() : row["q"].get<double>();
    return m;
  };
  auto types0 = counts(before["restaurant"]["type"]), types1 = counts(t["restaurant"]["type"]);
  EXPECT_EQ(types1["dine_in"] - types0["dine_in"], 2);
  EXPECT_EQ(types1["takeaway"] - types0["takeaway"], 1);
  auto tables0 = counts(before["restaurant"]["table"]), tables1 = counts(t["restaurant"]["table"]);
  EXPECT_EQ(tables1["T1"] - tables0["T1"], 1);
  EXPECT_EQ(tables1["T2"] - tables0["T2"], 1);
  EXPECT_EQ(counts(t["z_report"]["top_items"])["পরোটা"] - counts(before["z_report"]["top_items"])["পরোটা"], 8);

  // The Z-report of today tells the same story as the day's report.
  Reply z = get("zreport.php", {{"date", today()}}, owner());
  ASSERT_TRUE(z.ok()) << z.raw;
  const Json& zd = z.data();
  EXPECT_EQ(zd["date"], today());
  EXPECT_EQ(zd["bills"], t["sales"]["count"]);
  EXPECT_NEAR(zd["gross"].get<double>(), t["sales"]["total"].get<double>(), 0.005);
  EXPECT_NEAR(zd["refunds"].get<double>(), refund_total, 0.005);
  EXPECT_NEAR(zd["net"].get<double>(), zd["gross"].get<double>() - refund_total, 0.005);
  EXPECT_NEAR(zd["avg"].get<double>(), std::round(zd["gross"].get<double>() / zd["bills"].get<double>() * 100) / 100, 0.005);
  EXPECT_EQ(zd["payments"], t["z_report"]["payments"]);
  Reply cash = get("cashbox.php", {{"day", today()}}, owner());
  ASSERT_TRUE(cash.ok());
  EXPECT_EQ(zd["closing"], cash.data()["expected"]);

  // Another day has nothing; the old sale's day has it alone.
  Reply quiet = get("zreport.php", {{"date", "2025-01-10"}}, owner());
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(quiet.data()["bills"], 1);
  EXPECT_EQ(quiet.data()["gross"], 1000);
}

TEST_F(ReportsTest, PeriodsGatesAndErrors) {
  EXPECT_EQ(report("week")["period"], "month");
  EXPECT_EQ(report("")["period"], "month");
  // The demo waiter has no right to reports; notifications are for everyone.
  EXPECT_EQ(get("reports.php", {{"period", "today"}}, staff()).status, 403);
  EXPECT_EQ(get("zreport.php", {}, staff()).status, 403);
  EXPECT_EQ(get("notifications.php", {}, staff()).status, 200);
  EXPECT_EQ(get("zreport.php", {{"date", "15-12-2026"}}, owner()).status, 400);
  // A shop that is not a restaurant has no Z-report.
  conn()->exec("UPDATE shops SET restaurant_enabled = 0");
  EXPECT_EQ(get("zreport.php", {{"date", today()}}, owner()).status, 404);
  EXPECT_TRUE(report("today")["restaurant"].is_null());
}

TEST_F(ReportsTest, LowStockAndNoticesReadOneByOneAllAndPerUser) {
  const std::int64_t paratha = product_id("Paratha");
  const std::int64_t coffee = product_id("Coffee");
  {
    auto c = conn();
    c->exec("UPDATE products SET stock = 2, low_stock_threshold = 5 WHERE id = " + std::to_string(paratha));
    c->exec("UPDATE products SET stock = 0 WHERE id = " + std::to_string(coffee));
  }
  const Json r = report("month");
  std::map<std::int64_t, double> low;
  for (const Json& p : r["low_stock"]) low[p["id"].get<std::int64_t>()] = p["stock"].get<double>();
  EXPECT_EQ(low[paratha], 2);
  EXPECT_EQ(low[coffee], 0);
  for (const auto& [id, stock] : low) EXPECT_LE(stock, 5) << id;

  auto notices = [&](const std::string& token) {
    Reply n = get("notifications.php", {}, token);
    EXPECT_TRUE(n.ok()) << n.raw;
    return n.data();
  };
  const Json n0 = notices(owner());
  const std::int64_t unread0 = n0["unread"];
  ASSERT_GE(unread0, 2);
  std::set<std::string> keys;
  for (const Json& it : n0["items"]) {
    keys.insert(it["key"].get<std::string>());
    EXPECT_FALSE(it["read"].get<bool>());
    EXPECT_FALSE(it["text"].get<std::string>().empty());
  }
  const std::string pkey = "low_stock:" + std::to_string(paratha);
  ASSERT_TRUE(keys.count(pkey));
  ASSERT_TRUE(keys.count("out_of_stock:" + std::to_string(coffee)));

  ASSERT_TRUE(post("notifications_read.php", {{"key", pkey}}, owner()).ok());
  const Json n1 = notices(owner());
  EXPECT_EQ(n1["unread"], unread0 - 1);
  for (const Json& it : n1["items"]) EXPECT_EQ(it["read"].get<bool>(), it["key"] == pkey) << it.dump();
  EXPECT_EQ(post("notifications_read.php", {{"key", "low_stock:999999"}}, owner()).status, 404);

  ASSERT_TRUE(post("notifications_read.php", Json::object(), owner()).ok());
  EXPECT_EQ(notices(owner())["unread"], 0);
  EXPECT_EQ(notices(staff())["unread"], unread0);  // read marks are the reader's own

  // A product that falls low later is a new, unread notice.
  conn()->exec("UPDATE products SET stock = 1 WHERE id = " + std::to_string(product_id("Firni")) +
               " OR id = " + std::to_string(product_id("Lassi")));
  EXPECT_GE(notices(owner())["unread"].get<std::int64_t>(), 1);
}

TEST_F(ReportsTest, ReadingQrAlertsKeepsTheKitchenRetrying) {
  Reply q = post("qr_order_place.php", Json{{"table_no", "T3"}}, owner());
  ASSERT_EQ(q.status, 200) << q.raw;
  const std::int64_t tid = q.data()["id"];
  auto alerts = [&](const std::string& token) { return get("alerts.php", {}, token).data()["items"]; };
  ASSERT_EQ(alerts(owner()).size(), 1u);
  EXPECT_FALSE(alerts(owner())[0].contains("awaiting_kitchen"));

  // Mark all read: the poller (which prints from this list and only what the
  // kitchen has not had) still sees the order while the kitchen has not
  // confirmed it, flagged so the page shows why it is still there.
  ASSERT_TRUE(post("alerts.php", {{"all", true}}, owner()).ok());
  Json after = alerts(owner());
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["ticket_id"], tid);
  EXPECT_EQ(after[0]["awaiting_kitchen"], true);

  // The kitchen marks the order done: the read alert goes.
  ASSERT_TRUE(post("kitchen_done.php", {{"ticket_id", tid}, {"done", 1}}, staff()).ok());
  EXPECT_TRUE(alerts(owner()).empty());

  // One alert read by id: the same, until its ticket leaves the open list.
  Reply q2 = post("qr_order_place.php", Json{{"table_no", "T4"}}, owner());
  ASSERT_EQ(q2.status, 200) << q2.raw;
  const std::int64_t aid = alerts(owner())[0]["id"];
  ASSERT_TRUE(post("alerts.php", {{"id", aid}}, owner()).ok());
  ASSERT_EQ(alerts(owner()).size(), 1u);
  ASSERT_TRUE(post("ticket_delete.php", {{"id", q2.data()["id"]}}, owner()).ok());
  EXPECT_TRUE(alerts(owner()).empty());
}

}  // namespace

// The stock value: each product at its own figure, or at its active
// variants' when it has any; below zero counts as nothing, deleted products
// not at all. Worked out here from the rows of the demo shop (variants,
// some switched off) with a product below zero and a deleted one.
TEST_F(ReportsTest, StockValueCountsEachProductOrItsActiveVariants) {
  {
    auto c = conn();
    c->exec("UPDATE products SET stock = -4 WHERE id = (SELECT MIN(id) FROM products WHERE shop_id = 1"
            " AND id NOT IN (SELECT product_id FROM variants))");
    c->exec("UPDATE products SET deleted = 1 WHERE id = (SELECT MAX(id) FROM products WHERE shop_id = 1"
            " AND id NOT IN (SELECT product_id FROM variants))");
  }
  std::map<std::int64_t, std::pair<double, double>> own;  // product -> (stock, buying price)
  std::map<std::int64_t, double> by_variants;             // product -> its active variants' value
  std::int64_t products = 0, with_off_variant = 0;
  {
    auto c = conn();
    Stmt p(*c, "SELECT id, stock, purchase_price FROM products WHERE shop_id = 1 AND deleted = 0");
    while (p.step()) own[p.i64(0)] = {p.dbl(1), p.dbl(2)};
    products = static_cast<std::int64_t>(own.size());
    Stmt v(*c, "SELECT product_id, stock, purchase_price, active FROM variants");
    while (v.step()) {
      if (v.i64(3) == 0) {
        ++with_off_variant;
        continue;
      }
      by_variants[v.i64(0)] += std::max(v.dbl(1), 0.0) * v.dbl(2);
    }
  }
  ASSERT_GT(with_off_variant, 0) << "the demo shop has a variant switched off";
  double want = 0;
  for (const auto& [id, sp] : own) {
    auto it = by_variants.find(id);
    want += it != by_variants.end() ? it->second : std::max(sp.first, 0.0) * sp.second;
  }
  const Json stock = report("month")["stock"];
  EXPECT_EQ(stock["product_count"], products);
  EXPECT_NEAR(stock["stock_value"].get<double>(), want, 0.005);
}
