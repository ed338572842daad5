// The owner's figures: "reports.php" (today, this month or all time: sales,
// purchases, expenses, refunds, profit estimates, dues, stock and its low
// products, restaurant breakdowns and sales per day), "zreport.php" (the
// restaurant's end of day), and the computed notices "notifications.php"
// with "notifications_read.php".
//
// Every figure is computed here from the shop's own records (sales and their
// lines, refunds, expenses, purchases, customers' and suppliers' balances);
// tables of areas this shop file does not have yet count as empty.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <vector>

#include "api/endpoint.h"
#include "api/shop.h"
#include "operations/cashbox.h"
#include "store/db.h"

namespace kavelo::server {

namespace {

constexpr int CHART_DAYS = 62;        // at most this many bars on the chart
constexpr int TOP_ITEMS = 10;
constexpr int LOW_STOCK_LIMIT = 200;
constexpr int NOTICE_LIMIT = 100;
constexpr const char* DUE_LINE = "বাকি";  // the payment line of what bills left on due

constexpr const char* NOT_RESTAURANT = "এই দোকানে রেস্তোরাঁ চালু নেই।";
constexpr const char* NOTICE_NOT_FOUND = "এই নোটিফিকেশন এখন আর নেই।";

bool has_table(Conn& c, const char* name) { return c.has_table(name); }


// Days as yyyy-MM-dd, moved by whole days on the calendar.
std::string add_days(const std::string& day, int n) {
  std::tm t{};
  t.tm_year = std::stoi(day.substr(0, 4)) - 1900;
  t.tm_mon = std::stoi(day.substr(5, 2)) - 1;
  t.tm_mday = std::stoi(day.substr(8, 2)) + n;
  t.tm_hour = 12;
  std::time_t tt = timegm(&t);
  std::tm out{};
  gmtime_r(&tt, &out);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &out);
  return buf;
}

std::string next_month_start(const std::string& day) {
  int y = std::stoi(day.substr(0, 4)), m = std::stoi(day.substr(5, 2)) + 1;
  if (m > 12) {
    m = 1;
    ++y;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-01", y, m);
  return buf;
}

// A half-open range of days [from, to): dates and date-times compare as text.
struct Range {
  std::string from, to;
};

Range range_of(const std::string& period, const std::string& today) {
  if (period == "today") return {today, add_days(today, 1)};
  if (period == "all") return {"", "9999-12-31"};
  return {today.substr(0, 8) + "01", next_month_start(today)};
}

// {count, total} of a query answering COUNT(*) and a sum in cents.
Json count_total(Conn& c, const std::string& sql, std::int64_t shop_id, const Range& r) {
  Stmt st(c, sql);
  st.with(shop_id, r.from, r.to);
  Json j = Json::object();
  j["count"] = st.step() ? st.i64(0) : 0;
  j["total"] = from_cents(st.is_null(1) ? 0 : st.i64(1));
  return j;
}


Json refund_figures(Conn& c, std::int64_t shop_id, const Range& r) {
  return count_total(c,
                     "SELECT COUNT(*), SUM(CAST(ROUND(total * 100) AS INTEGER)) FROM refunds WHERE shop_id = ?1"
                     " AND payment_date >= ?2 AND payment_date < ?3",
                     shop_id, r);
}

// Expenses and the staff's salaries: both are money the shop spent.
Json expense_figures(Conn& c, std::int64_t shop_id, const Range& r) {
  return count_total(c,
                     "SELECT SUM(n), SUM(t) FROM ("
                     "SELECT COUNT(*) AS n, COALESCE(SUM(CAST(ROUND(amount * 100) AS INTEGER)), 0) AS t FROM expenses"
                     " WHERE shop_id = ?1 AND payment_date >= ?2 AND payment_date < ?3 UNION ALL "
                     "SELECT COUNT(*), COALESCE(SUM(CAST(ROUND(amount * 100) AS INTEGER)), 0) FROM salary_payments"
                     " WHERE shop_id = ?1 AND payment_date >= ?2 AND payment_date < ?3)",
                     shop_id, r);
}

Json purchase_figures(Conn& c, std::int64_t shop_id, const Range& r) {
  if (!has_table(c, "purchases")) return Json{{"count", 0}, {"total", 0.0}};
  return count_total(c,
                     "SELECT COUNT(*), SUM(CAST(ROUND(total * 100) AS INTEGER)) FROM purchases WHERE shop_id = ?1"
                     " AND purchase_date >= ?2 AND purchase_date < ?3",
                     shop_id, r);
}

// The lines of the period in one pass over the sales by day: what each item
// sold (for the top items) and what the goods cost at today's buying price
// of each product or variant (typed lines cost nothing). By the days the
// sales name (`booked` false: the lines as they stand), or by the days the
// ledger booked them to (a correction's difference on the day it was made).
struct ItemFigures {
  Json top = Json::array();
  double goods_cost = 0;
};

ItemFigures item_figures(Conn& c, std::int64_t shop_id, const Range& r, bool booked) {
  const std::string day = booked ? "booked" : "day";
  Stmt st(c,
          "SELECT g.name, g.variant_name, g.manual, g.q, g.t, COALESCE(v.purchase_price, p.purchase_price, 0) FROM"
          " (SELECT product_id, variant_id, manual, name, variant_name, SUM(qty) AS q, SUM(cents) AS t,"
          " SUM(lines) AS n FROM sale_item_days WHERE shop_id = ?1 AND " + day + " >= ?2 AND " + day + " < ?3"
          " GROUP BY product_id, variant_id, manual, name, variant_name) g"
          " LEFT JOIN variants v ON v.id = g.variant_id LEFT JOIN products p ON p.id = g.product_id"
          " WHERE g.n <> 0 OR g.q <> 0 OR g.t <> 0");
  st.with(shop_id, r.from, r.to);
  ItemFigures out;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> by_name;  // thousandths, cents
  while (st.step()) {
    const std::string variant = st.text(1);
    auto& row = by_name[variant.empty() ? st.text(0) : st.text(0) + " — " + variant];
    row.first += st.i64(3);
    row.second += st.i64(4);
    if (st.i64(2) == 0) out.goods_cost += static_cast<double>(st.i64(3)) / 1000.0 * st.dbl(5);
  }
  std::vector<std::pair<std::string, std::pair<std::int64_t, std::int64_t>>> rows(by_name.begin(), by_name.end());
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (a.second.first != b.second.first) return a.second.first > b.second.first;
    return a.second.second > b.second.second;  // then by name: the map's order
  });
  for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(TOP_ITEMS); ++i) {
    Json row = Json::object();
    row["k"] = rows[i].first;
    row["q"] = static_cast<double>(rows[i].second.first) / 1000.0;
    row["t"] = from_cents(rows[i].second.second);
    out.top.push_back(std::move(row));
  }
  return out;
}

// Takings without tax (`revenue`, cents) less what the goods cost (`goods`,
// from item_figures). A return takes its revenue (without its share of tax) and
// its goods' cost out of the period in which it is made.
double gross_profit(Conn& c, std::int64_t shop_id, const Range& r, double goods, std::int64_t revenue) {
  Stmt back(c,
            "SELECT SUM(CASE WHEN s.total > 0 THEN r.total * (s.total - s.tax_amount) / s.total ELSE 0 END)"
            " FROM refunds r JOIN sales s ON s.id = r.sale_id"
            " WHERE r.shop_id = ?1 AND r.payment_date >= ?2 AND r.payment_date < ?3");
  back.with(shop_id, r.from, r.to);
  const double returned = back.step() && !back.is_null(0) ? back.dbl(0) : 0.0;
  Stmt cost_back(c,
                 "SELECT SUM(ri.qty * COALESCE(v.purchase_price, p.purchase_price, 0))"
                 " FROM refund_items ri JOIN refunds r ON r.id = ri.refund_id JOIN sale_items si ON si.id = ri.sale_item_id"
                 " LEFT JOIN variants v ON v.id = si.variant_id LEFT JOIN products p ON p.id = si.product_id"
                 " WHERE r.shop_id = ?1 AND r.payment_date >= ?2 AND r.payment_date < ?3 AND si.manual = 0");
  cost_back.with(shop_id, r.from, r.to);
  const double goods_back = cost_back.step() && !cost_back.is_null(0) ? cost_back.dbl(0) : 0.0;
  return round2(from_cents(revenue) - returned - goods + goods_back);
}

double customers_due(Conn& c, std::int64_t shop_id, std::int64_t* count = nullptr) {
  Stmt st(c,
          "SELECT COUNT(*), SUM(CAST(ROUND(balance * 100) AS INTEGER)) FROM customers WHERE shop_id = ? AND balance > 0");
  st.with(shop_id);
  if (!st.step()) return 0;
  if (count) *count = st.i64(0);
  return from_cents(st.is_null(1) ? 0 : st.i64(1));
}

double suppliers_owed(Conn& c, std::int64_t shop_id) {
  if (!has_table(c, "suppliers")) return 0;
  Stmt st(c, "SELECT SUM(CAST(ROUND(balance * 100) AS INTEGER)) FROM suppliers WHERE shop_id = ? AND balance > 0");
  st.with(shop_id);
  return st.step() && !st.is_null(0) ? from_cents(st.i64(0)) : 0.0;
}

// The active variants' stock and value by product, read once (a product
// with active variants counts theirs, not its own).
constexpr const char* VARIANT_STOCK =
    "(SELECT product_id, SUM(stock) AS st, SUM(MAX(stock, 0) * purchase_price) AS val FROM variants"
    " WHERE active = 1 GROUP BY product_id)";

Json stock_figures(Conn& c, std::int64_t shop_id) {
  // Products without active variants by their own figure, the active
  // variants by theirs: two plain sums instead of a join on a grouping.
  Stmt st(c,
          "SELECT (SELECT COUNT(*) FROM products WHERE shop_id = ?1 AND deleted = 0),"
          " (SELECT SUM(MAX(p.stock, 0) * p.purchase_price) FROM products p WHERE p.shop_id = ?1 AND p.deleted = 0"
          " AND NOT EXISTS (SELECT 1 FROM variants v WHERE v.product_id = p.id AND v.active = 1)),"
          " (SELECT SUM(MAX(v.stock, 0) * v.purchase_price) FROM variants v JOIN products p ON p.id = v.product_id"
          " WHERE p.shop_id = ?1 AND p.deleted = 0 AND v.active = 1)");
  st.with(shop_id);
  Json j = Json::object();
  const bool row = st.step();
  j["product_count"] = row ? st.i64(0) : 0;
  j["stock_value"] = row && !(st.is_null(1) && st.is_null(2))
                         ? round2((st.is_null(1) ? 0.0 : st.dbl(1)) + (st.is_null(2) ? 0.0 : st.dbl(2)))
                         : 0.0;
  return j;
}

// Products at or below their low-stock level; dishes made from a recipe
// keep no stock of their own and are left out. Products without active
// variants are read by their own figure first (the common case, no
// grouping), then those whose variants hold their stock.
Json low_stock(Conn& c, std::int64_t shop_id) {
  Stmt st(c, std::string("SELECT id, name, st, low_stock_threshold FROM (") +
                 "SELECT p.id, p.name, p.stock AS st, p.low_stock_threshold FROM products p"
                 " WHERE p.shop_id = ?1 AND p.deleted = 0 AND p.stock <= p.low_stock_threshold"
                 " AND NOT EXISTS (SELECT 1 FROM variants v WHERE v.product_id = p.id AND v.active = 1)"
                 " UNION ALL SELECT p.id, p.name, vs.st, p.low_stock_threshold FROM " + VARIANT_STOCK +
                 " vs JOIN products p ON p.id = vs.product_id"
                 " WHERE p.shop_id = ?1 AND p.deleted = 0 AND vs.st <= p.low_stock_threshold) l"
                 " WHERE NOT EXISTS (SELECT 1 FROM recipes r WHERE r.product_id = l.id)"
                 " ORDER BY st, name LIMIT " + std::to_string(LOW_STOCK_LIMIT));
  st.with(shop_id);
  Json rows = Json::array();
  while (st.step()) {
    Json row = Json::object();
    row["id"] = st.i64(0);
    row["name"] = st.text(1);
    row["stock"] = st.dbl(2);
    row["low_stock_threshold"] = st.dbl(3);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The period's bills read once (and the chart's days with them): the sales
// figures, the takings without tax, the payment lines and the restaurant's
// breakdowns, each as its own query would give it.
struct Counted {
  std::int64_t count = 0, cents = 0;
};
using CountedBy = std::map<std::string, Counted>;

Json rows_of(const CountedBy& by, bool short_names) {
  std::vector<std::pair<std::string, Counted>> rows(by.begin(), by.end());
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.second.cents > b.second.cents; });
  Json out = Json::array();
  for (const auto& [k, v] : rows) {
    Json row = Json::object();
    row[short_names ? "k" : "name"] = k;
    row[short_names ? "c" : "count"] = v.count;
    row[short_names ? "t" : "total"] = from_cents(v.cents);
    out.push_back(std::move(row));
  }
  return out;
}

struct SalesScan {
  Counted sales;
  std::int64_t revenue = 0;  // cents without tax
  std::int64_t tax = 0, discount = 0, paid = 0;  // cents
  CountedBy payments, types, tables, waiters, days;
};

// Bills of [r.from, r.to) into the period's figures, and those of the days
// [chart_from, chart_to] into `days`, read from the sales by day: by the
// days the sales name, or with `booked` by the days the ledger booked them
// to (a correction's difference, counts included, on the day it was made).
SalesScan scan_sales(Conn& c, std::int64_t shop_id, const Range& r, const std::string& chart_from,
                     const std::string& chart_to, bool booked = false) {
  SalesScan out;
  const std::string from = std::min(r.from, chart_from);
  const std::string chart_end = add_days(chart_to, 1);
  const std::string to = std::max(r.to, chart_end);
  const std::string day = booked ? "booked" : "day";
  Stmt st(c,
          "SELECT " + day + ", method, order_type, table_no, waiter, SUM(bills), SUM(total), SUM(revenue), SUM(tax),"
          " SUM(discount), SUM(paid), SUM(paid_bills), SUM(due), SUM(due_bills) FROM sale_days"
          " WHERE shop_id = ?1 AND " + day + " >= ?2 AND " + day + " < ?3"
          " GROUP BY " + day + ", method, order_type, table_no, waiter");
  st.with(shop_id, from, to);
  Counted due;
  auto add = [](CountedBy& by, const std::string& key, std::int64_t n, std::int64_t cents) {
    if (n == 0 && cents == 0) return;
    auto& row = by[key];
    row.count += n;
    row.cents += cents;
  };
  while (st.step()) {
    const std::string date = st.text(0);
    const std::int64_t bills = st.i64(5), total = st.i64(6);
    if (date >= chart_from && date < chart_end) add(out.days, date, bills, total);
    if (!(date >= r.from && date < r.to)) continue;
    out.sales.count += bills;
    out.sales.cents += total;
    out.revenue += st.i64(7);
    out.tax += st.i64(8);
    out.discount += st.i64(9);
    out.paid += st.i64(10);
    add(out.payments, st.text(1).empty() ? std::string(CASH_METHOD) : st.text(1), st.i64(11), st.i64(10));
    due.count += st.i64(13);
    due.cents += st.i64(12);
    add(out.types, st.text(2), bills, total);
    if (!st.text(3).empty()) add(out.tables, st.text(3), bills, total);
    add(out.waiters, st.text(4), bills, total);
  }
  if (due.count != 0 || due.cents != 0) out.payments[DUE_LINE] = due;
  return out;
}

std::string period_of(Call& call) {
  const std::string p = trim(call.param("period"));
  return p == "today" || p == "all" ? p : "month";
}

Json reports(Call& call) {
  const std::string period = period_of(call);
  const std::string today = local_date(now_ts());
  const Range r = range_of(period, today);
  const std::int64_t shop = call.shop_id();
  Tx tx(call.db, false);  // one consistent picture
  auto s = load_shop(call.db, shop);
  Json data = Json::object();
  data["period"] = period;
  data["from"] = r.from;
  data["to"] = period == "all" ? today : add_days(r.to, -1);
  // The chart's days: from the period's first sale (or its start), at most
  // the last CHART_DAYS up to today.
  std::string first = r.from;
  if (first.empty()) {
    Stmt st(call.db, "SELECT MIN(substr(sale_date, 1, 10)) FROM sales WHERE shop_id = ?");
    st.with(shop);
    first = st.step() && !st.is_null(0) ? st.text(0) : today;
  }
  const std::string window = add_days(today, -(CHART_DAYS - 1));
  const bool cut = first < window;
  if (cut) first = window;
  const SalesScan scan = scan_sales(call.db, shop, r, first, today);
  data["sales"] = Json{{"count", scan.sales.count}, {"total", from_cents(scan.sales.cents)}};
  data["purchases"] = purchase_figures(call.db, shop, r);
  data["expenses"] = expense_figures(call.db, shop, r);
  const ItemFigures items = item_figures(call.db, shop, r, false);
  data["gross_profit"] = gross_profit(call.db, shop, r, items.goods_cost, scan.revenue);
  data["refunds"] = refund_figures(call.db, shop, r);
  // Returns are already out of the gross profit; salaries are among the
  // expenses.
  data["net_estimate"] = round2(data["gross_profit"].get<double>() - data["expenses"]["total"].get<double>());
  data["receivable"] = customers_due(call.db, shop);
  data["payable"] = suppliers_owed(call.db, shop);
  data["stock"] = stock_figures(call.db, shop);
  data["low_stock"] = low_stock(call.db, shop);
  if (s && s->restaurant_enabled) {
    Json rest = Json::object();
    rest["waiter"] = rows_of(scan.waiters, false);
    rest["table"] = rows_of(scan.tables, false);
    rest["type"] = rows_of(scan.types, false);
    data["restaurant"] = std::move(rest);
  } else {
    data["restaurant"] = nullptr;
  }
  Json z = Json::object();
  z["payments"] = rows_of(scan.payments, true);
  z["top_items"] = items.top;
  data["z_report"] = std::move(z);
  Json days = Json::array();
  for (std::string d = first; d <= today; d = add_days(d, 1)) {
    auto it = scan.days.find(d);
    Json row = Json::object();
    row["date"] = d;
    row["count"] = it == scan.days.end() ? 0 : it->second.count;
    row["total"] = from_cents(it == scan.days.end() ? 0 : it->second.cents);
    days.push_back(std::move(row));
  }
  data["by_day"] = std::move(days);
  data["by_day_cut"] = cut;
  return data;
}

// ---------------------------------------------------------------- Z-report

// The bills, tokens and gross the ledger booked to `day`: each sale's charge
// on the day it was booked to and every later edit's difference on the day
// of the edit, so a closed day's figures never change. A bill of nothing
// books no money and counts on the day its row names. `due` is what the
// day's bills and corrections left owing (after the counter's payment and a
// customer's advance), not what later payments made of it; the returns are
// those booked to the day too (a return after the close is the next day's).
struct BookedBills {
  std::int64_t bills = 0, gross = 0, tokens = 0, due = 0;
  std::int64_t refunds = 0;  // the worth of the returns booked to the day
};

BookedBills booked_bills(Conn& c, std::int64_t shop, const std::string& day) {
  BookedBills out;
  {
    Stmt st(c,
            "SELECT COALESCE(SUM(CASE WHEN kind = 'charge' THEN cents ELSE 0 END), 0),"
            " COUNT(DISTINCT CASE WHEN kind = 'charge' AND event IN ('sale', 'opening') THEN account_id END),"
            " COALESCE(SUM(CASE WHEN event IN ('sale', 'sale_edit') OR (event = 'opening' AND kind IN ('charge',"
            " 'settled')) THEN cents ELSE 0 END), 0),"
            " COALESCE(SUM(CASE WHEN event = 'refund' AND kind = 'refund' THEN -cents ELSE 0 END), 0)"
            " FROM ledger_money WHERE shop_id = ? AND day = ? AND account = 'bill'");
    st.with(shop, day);
    if (st.step()) {
      out.gross = st.i64(0);
      out.bills = st.i64(1);
      out.due = st.i64(2);
      out.refunds = st.i64(3);
    }
  }
  const std::string unbooked =
      " AND NOT EXISTS (SELECT 1 FROM ledger_money m WHERE m.account = 'bill' AND m.account_id = s.id"
      " AND m.kind = 'charge' AND m.event IN ('sale', 'opening'))";
  {
    Stmt st(c, "SELECT COUNT(*) FROM sales s WHERE s.shop_id = ? AND s.sale_date >= ? AND s.sale_date < ?" + unbooked);
    st.with(shop, day, add_days(day, 1));
    if (st.step()) out.bills += st.i64(0);
  }
  {
    // Returns from before the journal count on the day their row names.
    Stmt st(c,
            "SELECT COALESCE(SUM(CAST(ROUND(r.total * 100) AS INTEGER)), 0) FROM refunds r WHERE r.shop_id = ?"
            " AND r.payment_date >= ? AND r.payment_date < ? AND NOT EXISTS (SELECT 1 FROM ledger_money m"
            " WHERE m.account = 'bill' AND m.account_id = r.sale_id AND m.event = 'refund' AND m.ref_id = r.id)");
    st.with(shop, day, add_days(day, 1));
    if (st.step()) out.refunds += st.i64(0);
  }
  Stmt st(c,
          "SELECT COUNT(DISTINCT token_no) FROM (SELECT s.token_no FROM ledger_money m JOIN sales s ON s.id = m.account_id"
          " WHERE m.shop_id = ?1 AND m.day = ?2 AND m.account = 'bill' AND m.kind = 'charge'"
          " AND m.event IN ('sale', 'opening') UNION ALL SELECT s.token_no FROM sales s"
          " WHERE s.shop_id = ?1 AND s.sale_date >= ?2 AND s.sale_date < ?3" + unbooked + ") t");
  st.with(shop, day, add_days(day, 1));
  if (st.step()) out.tokens = st.i64(0);
  return out;
}

Json zreport(Call& call) {
  std::string day = trim(call.param("date"));
  if (day.empty()) day = local_date(now_ts());
  if (!is_iso_date(day)) bad_field("date", "yyyy-MM-dd");
  const std::int64_t shop = call.shop_id();
  Tx tx(call.db, false);
  auto s = load_shop(call.db, shop);
  if (!s || !s->restaurant_enabled) throw ApiError{404, NOT_RESTAURANT};
  const Range r{day, add_days(day, 1)};

  // Every line as the ledger booked it to the day: a correction of an
  // earlier day's sale shows here, as its difference, on the day it was made.
  const BookedBills b = booked_bills(call.db, shop, day);
  const SalesScan scan = scan_sales(call.db, shop, r, day, add_days(day, -1), true);
  Json data = Json::object();
  data["date"] = day;
  data["bills"] = b.bills;
  data["tokens"] = b.tokens;
  data["gross"] = from_cents(b.gross);
  data["avg"] = b.bills > 0 ? round2(from_cents(b.gross) / static_cast<double>(b.bills)) : 0.0;
  data["discount"] = from_cents(scan.discount);
  data["tax"] = from_cents(scan.tax);
  data["paid"] = from_cents(scan.paid);
  data["due"] = from_cents(b.due);
  data["refunds"] = from_cents(b.refunds);
  data["net"] = round2(from_cents(b.gross - b.refunds));
  const CashDay cd = cash_day(call.db, shop, day, false);
  data["opening"] = from_cents(cd.opening);
  data["cash_in"] = from_cents(cd.total_in);
  data["cash_out"] = from_cents(cd.total_out);
  data["closing"] = from_cents(cd.expected());
  data["types"] = rows_of(scan.types, true);
  data["payments"] = rows_of(scan.payments, true);
  data["tables"] = rows_of(scan.tables, true);
  data["waiters"] = rows_of(scan.waiters, true);
  data["top_items"] = item_figures(call.db, shop, r, true).top;
  return data;
}

// ---------------------------------------------------------------- notifications

struct Notice {
  std::string key, icon, text, link, level;
};

std::string amount_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// The notices the shop's state gives now: products out of stock or low, and
// what customers owe (once a day).
std::vector<Notice> current_notices(Conn& c, std::int64_t shop_id) {
  std::vector<Notice> out;
  const Json low = low_stock(c, shop_id);
  for (const Json& p : low) {
    if (static_cast<int>(out.size()) >= NOTICE_LIMIT) break;
    const double stock = p["stock"].get<double>();
    const std::string id = std::to_string(p["id"].get<std::int64_t>());
    const std::string name = p["name"].get<std::string>();
    if (stock < 0)
      // Only a sale the counter made while the server was out of reach
      // takes stock below zero: the goods left, the count must be mended.
      out.push_back({"negative_stock:" + id, "⚠️",
                     name + " — স্টক শূন্যের নিচে: " + amount_text(stock) +
                         " (অফলাইনে বিক্রি হয়েছে; মাল গুনে স্টক ঠিক করুন)",
                     "products", "danger"});
    else if (stock <= 0)
      out.push_back({"out_of_stock:" + id, "⛔", name + " — স্টক শেষ", "products", "danger"});
    else
      out.push_back({"low_stock:" + id, "📦",
                     name + " — স্টক কম: " + amount_text(stock) + " (সীমা " +
                         amount_text(p["low_stock_threshold"].get<double>()) + ")",
                     "products", "warning"});
  }
  std::int64_t owing = 0;
  const double due = customers_due(c, shop_id, &owing);
  if (owing > 0)
    out.push_back({"customer_dues:" + local_date(now_ts()), "💰",
                   std::to_string(owing) + " জন গ্রাহকের কাছে মোট বাকি " + taka(due), "customers", "info"});
  return out;
}

Json notifications(Call& call) {
  Tx tx(call.db, false);
  const std::vector<Notice> notices = current_notices(call.db, call.shop_id());
  Json items = Json::array();
  std::int64_t unread = 0;
  for (const Notice& n : notices) {
    Stmt st(call.db, "SELECT 1 FROM notification_reads WHERE user_id = ? AND notice_key = ?");
    st.with(call.me().id, n.key);
    const bool read = st.step();
    if (!read) ++unread;
    Json j = Json::object();
    j["key"] = n.key;
    j["icon"] = n.icon;
    j["text"] = n.text;
    j["link"] = n.link;
    j["level"] = n.level;
    j["read"] = read;
    items.push_back(std::move(j));
  }
  Json data = Json::object();
  data["items"] = std::move(items);
  data["unread"] = unread;
  return data;
}

Json notifications_read(Call& call) {
  const std::string key = trim(call.text("key", 200));
  Tx tx(call.db);
  const std::vector<Notice> notices = current_notices(call.db, call.shop_id());
  std::int64_t marked = 0;
  bool found = key.empty();
  for (const Notice& n : notices) {
    if (!key.empty() && n.key != key) continue;
    found = true;
    Stmt one(call.db,
             "INSERT OR IGNORE INTO notification_reads(shop_id, user_id, notice_key, read_ts) VALUES (?, ?, ?, ?)");
    one.with(call.shop_id(), call.me().id, n.key, now_ts()).run();
    ++marked;
  }
  if (!found) throw ApiError{404, NOTICE_NOT_FOUND};
  tx.commit();
  Json data = Json::object();
  data["marked"] = marked;
  return data;
}

}  // namespace

void register_reports_api(Router& r) {
  r.add({.name = "reports.php", .needs_login = true, .gate = {"reports"}, .get = reports, .post = {}});
  r.add({.name = "zreport.php", .needs_login = true, .gate = {"reports"}, .get = zreport, .post = {}});
  r.add({.name = "notifications.php", .needs_login = true, .gate = {}, .get = notifications, .post = {}});
  r.add({.name = "notifications_read.php", .needs_login = true, .gate = {}, .get = {}, .post = notifications_read});
}

}  // namespace kavelo::server
