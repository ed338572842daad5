// Random business days against the real shop server: sales with and without
// customers (typed lines and weighed goods off the shelf), dues and points,
// payments on bills and at customer level, installment plans and their
// payments, refunds, the owner's corrections, purchases and payments to
// suppliers, expenses, salaries, deposits and withdrawals, wastage, stock
// counts from a file, the day closed and opened again, requests sent twice
// under one request id and two clients at once. The
// ledger checker runs after every step. On a failure the sequence is shrunk
// to the shortest one that still fails, and printed.
//
// KAVELO_LEDGER_EVENTS sets the number of events (a bench run takes
// 100000), KAVELO_LEDGER_SEED the generator's seed.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/db.h"
#include "ledger/ledger.h"
#include "seed.h"
#include "server_fixture.h"
#include "http/shop_server.h"
#include "base/util.h"

using namespace kavelo::server;

namespace {

// xorshift64*: small, seeded, the same sequence everywhere.
struct Rng {
  // Must never be zero: shifts and xors of zero give zero again, so every later number would be
  // zero too. That is why the constructor swaps a zero seed for a fixed constant.
  std::uint64_t s;
  explicit Rng(std::uint64_t seed) : s(seed ? seed : 0x9E3779B97F4A7C15ULL) {}
  std::uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 2685821657736338717ULL;
  }
  // Gives 0 to n - 1; n must be positive. The modulo is taken on unsigned values, so the result
  // cannot be negative.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  // Gives 0 to 1 with both ends included, in steps of a millionth.
  double unit() { return static_cast<double>(next() % 1000001) / 1000000.0; }
};

// The order matters in two places: describe() indexes its names by these values, and a Pair casts
// a pick modulo 7 to a kind, so the first seven, Sale to PlanPay, must stay the ones that
// request() can build.
enum class Kind {
  Sale,
  CustomerPay,
  BillPay,
  Refund,
  Edit,
  Plan,
  PlanPay,
  Repeat,
  Pair,
  Purchase,
  SupplierPay,
  Expense,
  Salary,
  Deposit,
  Wastage,
  StockCount,
  Close,
  Reopen
};

// One event. Its targets are picks (any number), taken modulo what exists
// when it runs, so that any sub-sequence still runs.
struct Op {
  Kind kind;
  // Not negative, since request() and run() cast them to an unsigned index before taking the
  // modulo.
  int a = 0, b = 0, c = 0;  // picks
  double x = 0, y = 0;      // fractions or amounts
  std::string rid;          // request id
};

std::string describe(const Op& o) {
  // Same order and count as Kind; a kind added there needs its name at the same place here.
  static const char* names[] = {"sale",   "customer_pay", "bill_pay", "refund",  "edit",        "plan",
                                "plan_pay", "repeat",     "pair",     "purchase", "supplier_pay", "expense",
                                "salary", "deposit",      "wastage",  "stock_count", "close",      "reopen"};
  std::ostringstream s;
  s << names[static_cast<int>(o.kind)] << "(a=" << o.a << " b=" << o.b << " c=" << o.c << " x=" << o.x
    << " y=" << o.y << " rid=" << o.rid << ")";
  return s.str();
}

// Every op draws the same six numbers whatever its kind, so a longer run with the same seed begins
// with exactly the ops of a shorter one.
std::vector<Op> generate(std::uint64_t seed, int n) {
  Rng r(seed);
  std::vector<Op> ops;
  for (int i = 0; i < n; ++i) {
    Op o;
    // The limits are cumulative out of 100: 24 in 100 are sales, the next 8 customer payments, and
    // so on down to one Close and one Reopen. For example, k = 45 is past 40 and below 50, so it
    // is a Refund.
    const int k = r.below(100);
    o.kind = k < 24 ? Kind::Sale
             : k < 32 ? Kind::CustomerPay
             : k < 40 ? Kind::BillPay
             : k < 50 ? Kind::Refund
             : k < 58 ? Kind::Edit
             : k < 62 ? Kind::Plan
             : k < 68 ? Kind::PlanPay
             : k < 75 ? Kind::Repeat
             : k < 80 ? Kind::Pair
             : k < 84 ? Kind::Purchase
             : k < 87 ? Kind::SupplierPay
             : k < 90 ? Kind::Expense
             : k < 92 ? Kind::Salary
             : k < 95 ? Kind::Deposit
             : k < 97 ? Kind::Wastage
             : k < 98 ? Kind::StockCount
             : k < 99 ? Kind::Close
                      : Kind::Reopen;
    o.a = r.below(1 << 20);
    o.b = r.below(1 << 20);
    o.c = r.below(1 << 20);
    // Two decimals, 0.00 to 1.00, so that describe() prints the fraction in full and a failing op
    // can be rebuilt by hand.
    o.x = std::round(r.unit() * 100) / 100;
    o.y = std::round(r.unit() * 100) / 100;
    // Unique within the run and stored in the op, so an op keeps its id when shrink() removes
    // others around it.
    o.rid = "r" + std::to_string(seed) + "-" + std::to_string(i);
    ops.push_back(o);
  }
  return ops;
}

// A shop server of its own with the demo shop, and two clients.
class Shop {
 public:
  // The order counts: the database is made and seeded before the server starts, the login comes
  // before the calls that need its token, and the ids gathered last are what request() picks from.
  Shop() {
    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char tmpl[] = "/tmp/kavelo-ledger-random-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ServerOptions o;
    db_path_ = kavelo::server::testing::test_database(dir_);
    o.db_path = db_path_;
    o.host = "127.0.0.1";
    // Port 0 lets the system choose a free one, so several runs can go side by side; start()
    // returns the port the clients then use.
    o.port = 0;
    o.quiet = true;
    server_ = std::make_unique<ShopServer>(o);
    {
      auto c = server_->db().acquire();
      seed_demo(*c);
    }
    port_ = server_->start();
    // Two clients, so that the two threads of a Pair each have their own connection.
    for (auto& cl : clients_) {
      cl = std::make_unique<httplib::Client>("127.0.0.1", port_);
      cl->set_keep_alive(true);
      cl->set_read_timeout(30);
    }
    // token_ is still empty here, so call() sends this request without an Authorization header.
    Json r = call(0, "login.php", {{"identifier", "01711000000"}, {"pin", "1234"}, {"device_name", "random"}});
    token_ = r.value("data", Json::object()).value("token", std::string());
    // The demo shop's customers and a few of our own, all with points on.
    auto c = server_->db().acquire();
    Stmt st(*c, "SELECT id FROM customers ORDER BY id");
    while (st.step()) customers_.push_back(st.i64(0));
    for (int i = 0; i < 4; ++i) {
      // A refused save leaves no id in the reply, and get() then throws, so a half-built shop
      // never runs any ops.
      Json made = call(0, "customer_save.php", {{"name", "গ্রাহক " + std::to_string(i)}, {"mobile", ""}});
      customers_.push_back(made["data"]["id"].get<std::int64_t>());
    }
    // Goods weighed off the shelf, the demo's suppliers and a staff member.
    for (int i = 0; i < 3; ++i) {
      // The name is kept beside the id because count_stock() writes both into its file.
      const std::string name = "মাল " + std::to_string(i);
      Json made = call(0, "product_save.php", {{"name", name}, {"stock", 20}, {"sale_price", 40 + 10 * i}});
      goods_.emplace_back(made["data"]["id"].get<std::int64_t>(), name);
    }
    Stmt su(*c, "SELECT id FROM suppliers ORDER BY id");
    while (su.step()) suppliers_.push_back(su.i64(0));
    Stmt sf(*c, "SELECT id FROM users WHERE role = 'staff' ORDER BY id LIMIT 1");
    // Without a staff member staff_ stays 0, and request() then skips salaries.
    if (sf.step()) staff_ = sf.i64(0);
  }
  // The clients close first, then the server stops and is destroyed, and only then are its
  // database and directory removed. The error code keeps remove_all from throwing out of the
  // destructor.
  ~Shop() {
    for (auto& cl : clients_) cl.reset();
    server_->stop();
    server_.reset();
    kavelo::server::testing::drop_test_database(db_path_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // POST with the owner's token; the envelope, or {"status": n} when the
  // body is no JSON. A 5xx is a failure of its own.
  Json call(int client, const std::string& endpoint, const Json& body) {
    httplib::Headers h{{"Accept", "application/json"}};
    if (!token_.empty()) h.emplace("Authorization", "Bearer " + token_);
    auto res = clients_[client]->Post("/api/" + endpoint, h, body.dump(), "application/json");
    // Status 0 means no reply at all. remember() ignores such a reply, while a Repeat reports it
    // as a failure.
    if (!res) return Json{{"status", 0}};
    // Kept rather than thrown, so that the next check() reports it along with the ledger's
    // differences.
    if (res->status >= 500) server_error_ = endpoint + " " + std::to_string(res->status) + " " + res->body;
    if (endpoint != "login.php" && endpoint != "customer_save.php")
      ++(res->status == 200 ? booked : refused)[endpoint];
    // Parsed without exceptions: a body that is no JSON comes back as discarded.
    Json j = Json::parse(res->body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return Json{{"status", res->status}};
    j["status"] = res->status;
    return j;
  }
  // Reads for building requests; they are not counted in booked or refused. With no usable reply
  // the result is an empty object, so its "data" reads as null and the callers test for that.
  Json get(const std::string& endpoint, const httplib::Params& params) {
    httplib::Headers h{{"Accept", "application/json"}, {"Authorization", "Bearer " + token_}};
    auto res = clients_[0]->Get("/api/" + endpoint, params, h);
    if (!res) return Json::object();
    Json j = Json::parse(res->body, nullptr, false);
    return j.is_discarded() ? Json::object() : j;
  }

  // The request an op sends (empty endpoint: nothing to do now).
  std::pair<std::string, Json> request(const Op& o) {
    // Wraps any pick onto the list, which must not be empty. The callers test sales_, plans_ and
    // suppliers_ first; customers_ always has the four added by the constructor.
    auto pick = [](const std::vector<std::int64_t>& v, int k) { return v[static_cast<std::size_t>(k) % v.size()]; };
    switch (o.kind) {
      case Kind::Sale: {
        // One sale in four has no customer: it goes out with customer id 0, paid in full and
        // without points.
        const bool walk_in = o.a % 4 == 0;
        // 20 to 2020; x = 0.37 gives 760.
        double total = 20 + std::round(o.x * 2000 * 100) / 100;
        Json line = Json{{"manual", true}, {"name", "পণ্য"}, {"price", total}, {"qty", 1}};
        if (o.b % 3 == 0) {
          // Weighed goods: a quantity to the gram.
          const auto& g = goods_[static_cast<std::size_t>(o.c) % goods_.size()];
          // 0.125 to 2.124. With a = 1501 the quantity is 1.626, and at a price of 80 the total
          // becomes 130.08 instead of the one drawn from x.
          const double qty = 0.125 + static_cast<double>(o.a % 2000) / 1000;
          line = Json{{"product_id", g.first}, {"price", 80}, {"qty", qty}};
          total = std::round(qty * 80 * 100) / 100;
        }
        // A customer with y below 0.3 pays nothing now, otherwise the fraction y: 760 with y = 0.5
        // pays 380. Points are used in one customer sale out of five, when c divides by 5; c = 125
        // uses 125 % 60 = 5 points.
        Json p = {{"items", Json::array({line})},
                  {"discount", 0},
                  {"tax_amount", 0},
                  {"payment_method", o.c % 3 == 0 ? "বিকাশ" : "নগদ"},
                  {"customer_id", walk_in ? 0 : pick(customers_, o.b)},
                  {"paid", walk_in ? total : std::round(total * (o.y < 0.3 ? 0 : o.y) * 100) / 100},
                  {"points_used", walk_in || o.c % 5 ? 0 : o.c % 60},
                  {"order_type", "retail"},
                  {"request_id", o.rid}};
        return {"sale_create.php", p};
      }
      case Kind::CustomerPay: {
        const std::int64_t cu = pick(customers_, o.a);
        const double bal = balance(cu);
        // With nothing owed a payment of 10 is still sent, so the server's answer to that case is
        // covered too.
        if (bal <= 0) return {"customer_payment.php", {{"customer_id", cu}, {"amount", 10}, {"request_id", o.rid}}};
        // Between 0.01 and the whole balance: 500 with x = 0.25 pays 125, and x = 0 still sends
        // 0.01 rather than nothing.
        return {"customer_payment.php",
                {{"customer_id", cu}, {"amount", std::max(0.01, std::round(bal * o.x * 100) / 100)},
                 {"method", "নগদ"}, {"request_id", o.rid}}};
      }
      case Kind::BillPay: {
        if (sales_.empty()) return {};
        const std::int64_t id = pick(sales_, o.a);
        Json s = get("sale.php", {{"id", std::to_string(id)}})["data"]["sale"];
        // A sale without a customer has no account to pay on, so there is nothing to send.
        if (!s.is_object() || s["customer_id"].get<std::int64_t>() == 0) return {};
        const double due = s["due"].get<double>();
        // Now and then a little more than the due: it must be refused.
        const double amount = o.y > 0.9 ? due + 1 : std::max(0.01, std::round(due * o.x * 100) / 100);
        return {"sale_payment.php",
                {{"customer_id", s["customer_id"]}, {"sale_id", id}, {"amount", amount}, {"request_id", o.rid}}};
      }
      case Kind::Refund: {
        if (sales_.empty()) return {};
        const std::int64_t id = pick(sales_, o.a);
        Json items = get("sale.php", {{"id", std::to_string(id)}})["data"]["items"];
        if (!items.is_array() || items.empty()) return {};
        const Json& it = items[0];
        // What is left after earlier refunds. Half the time all of it goes back, otherwise a part
        // to the gram: 2 left with x = 0.6 returns 1.2. A line already returned in full sends a
        // quantity of 0.
        const double left = it["qty"].get<double>() - it["returned_qty"].get<double>();
        const double q = o.x < 0.5 ? left : std::round(left * o.x * 1000) / 1000;
        return {"sale_refund.php",
                {{"sale_id", id}, {"items", Json::array({{{"sale_item_id", it["id"]}, {"qty", q}}})},
                 {"request_id", o.rid}}};
      }
      case Kind::Edit: {
        if (sales_.empty()) return {};
        const std::int64_t id = pick(sales_, o.a);
        Json d = get("sale.php", {{"id", std::to_string(id)}})["data"];
        // The request below carries one quantity and one price, so it fits only a bill with a
        // single line, which is what the sales here make.
        if (!d.is_object() || d["items"].size() != 1) return {};
        const double price = d["items"][0]["price"].get<double>();
        double qty = d["items"][0]["qty"].get<double>();
        // Goods off the shelf change quantity now and then (to the gram).
        if (!d["items"][0]["product_id"].is_null() && o.b % 3 == 0) qty = std::round(qty * (0.5 + o.y) * 1000) / 1000;
        std::int64_t customer = d["sale"]["customer_id"].get<std::int64_t>();
        // One edit in four picks the customer anew, which can move the bill to another account or
        // give a customer to a sale that had none.
        if (o.c % 4 == 0) customer = pick(customers_, o.b);
        // Price and paid each change by a factor of 0.5 to 1.5, independently. With price and paid
        // both 100, x = 0 and y = 1 give a price of 50 and 150 paid, so overpaid bills occur as
        // well.
        const double new_price = std::round(price * (0.5 + o.x) * 100) / 100;
        const double paid = std::round(d["sale"]["paid"].get<double>() * (0.5 + o.y) * 100) / 100;
        return {"sale_edit.php",
                {{"sale_id", id}, {"customer_id", customer}, {"discount", 0}, {"paid", paid},
                 {"qty", Json::array({qty})}, {"price", Json::array({new_price})}, {"request_id", o.rid}}};
      }
      case Kind::Plan: {
        const std::int64_t cu = pick(customers_, o.a);
        Json d = get("customer_due_statement.php", {{"customer_id", std::to_string(cu)}})["data"];
        const double due = d.is_object() ? d["total_due"].get<double>() : 0;
        if (due < 1) return {};
        // The plan covers 30 to 100 percent of the due in 2 to 4 installments. The fixed start
        // date keeps the request the same whatever day the test runs.
        return {"installment_create.php",
                {{"customer_id", cu}, {"total", std::round(due * (0.3 + o.x * 0.7) * 100) / 100},
                 {"inst_count", 2 + o.b % 3}, {"inst_interval", 30}, {"inst_start", "2020-01-01"},
                 {"request_id", o.rid}}};
      }
      case Kind::PlanPay: {
        if (plans_.empty()) return {};
        const std::int64_t plan = pick(plans_, o.a);
        Json d = get("installment.php", {{"id", std::to_string(plan)}})["data"];
        if (!d.is_object()) return {};
        // Pays the first entry with something remaining, by a factor of 0.2 to 1.2. With 100
        // remaining and x = 1 the amount is 120, more than that entry holds.
        for (const auto& e : d["entries"])
          if (e["remaining"].get<double>() > 0)
            return {"installment_pay.php",
                    {{"plan_id", plan}, {"entry_id", e["id"]},
                     {"amount", std::max(0.01, std::round(e["remaining"].get<double>() * (o.x + 0.2) * 100) / 100)},
                     {"request_id", o.rid}}};
        return {};
      }
      case Kind::Purchase: {
        if (suppliers_.empty()) return {};
        const auto& g = goods_[static_cast<std::size_t>(o.b) % goods_.size()];
        // 1 to 5.999 units at a cost of 20 to 60, with the fraction y paid at once: 2.5 units at
        // 40 with y = 0.5 pays 50 and leaves 50 owed to the supplier.
        const double qty = 1 + static_cast<double>(o.a % 5000) / 1000;
        const double cost = 20 + std::round(o.x * 40 * 100) / 100;
        return {"purchase_create.php",
                {{"supplier_id", pick(suppliers_, o.c)},
                 {"items", Json::array({Json{{"product_id", g.first}, {"qty", qty}, {"cost", cost}}})},
                 {"paid", std::round(qty * cost * o.y * 100) / 100},
                 {"payment_method", o.c % 4 == 0 ? "বিকাশ" : "নগদ"},
                 {"request_id", o.rid}}};
      }
      case Kind::SupplierPay: {
        if (suppliers_.empty()) return {};
        const std::int64_t id = pick(suppliers_, o.a);
        // Read just before the payment, as earlier ops change it. If nothing is owed the ordinary
        // amount is still 0.01.
        const double owed = get("supplier.php", {{"id", std::to_string(id)}})["data"].value("balance", 0.0);
        // Now and then more than is owed: it must be refused.
        const double amount = o.y > 0.9 ? owed + 1 : std::max(0.01, std::round(owed * o.x * 100) / 100);
        return {"supplier_payment.php",
                {{"supplier_id", id}, {"amount", amount}, {"method", "নগদ"}, {"request_id", o.rid}}};
      }
      case Kind::Expense:
        return {"expense_save.php",
                {{"category", "দোকান ভাড়া"}, {"amount", 1 + std::round(o.x * 500 * 100) / 100},
                 {"expense_date", local_date(now_ts())}, {"note", ""}, {"request_id", o.rid}}};
      case Kind::Salary:
        if (staff_ == 0) return {};
        return {"staff_action.php",
                {{"action", "salary_pay"}, {"user_id", staff_}, {"amount", 100 + std::round(o.x * 3000)},
                 {"method", o.b % 3 == 0 ? "বিকাশ" : "নগদ"}, {"request_id", o.rid}}};
      case Kind::Deposit:
        return {"cashbox_save.php",
                {{"type", o.b % 2 ? "in" : "out"}, {"amount", 1 + std::round(o.x * 800 * 100) / 100},
                 {"category", "অন্যান্য"}, {"note", ""}, {"request_id", o.rid}}};
      case Kind::Wastage: {
        const auto& g = goods_[static_cast<std::size_t>(o.b) % goods_.size()];
        // The 0.001 added keeps the quantity above zero when the pick gives 0.
        return {"wastage_save.php",
                {{"product_id", g.first}, {"qty", 0.001 + static_cast<double>(o.a % 1500) / 1000},
                 {"reason", "নষ্ট হয়ে গেছে"}, {"request_id", o.rid}}};
      }
      case Kind::Close: {
        const std::string today = local_date(now_ts());
        const double expected = get("cashbox.php", {{"day", today}})["data"].value("expected", 0.0);
        // The count differs from the expected cash by up to 20 either way and is never negative:
        // 500 expected with x = 0.75 counts 510.
        return {"cashbox_close.php",
                {{"day", today}, {"counted_amount", std::max(0.0, std::round((expected + (o.x - 0.5) * 40) * 100) / 100)},
                 {"request_id", o.rid}}};
      }
      case Kind::Reopen:
        // The one request built here without a request id, so a later Repeat of it is a plain
        // second call.
        return {"cashbox_reopen.php", {{"day", local_date(now_ts())}}};
      // Repeat, Pair and StockCount end here; run() handles them before it asks for a request.
      default:
        return {};
    }
  }

  // A stock count from a file: the counted quantity of one of the goods.
  void count_stock(const Op& o) {
    const auto& g = goods_[static_cast<std::size_t>(o.b) % goods_.size()];
    // 0 to 29.999; a = 12345 counts 12.345, and the format below keeps all three decimals.
    const double qty = static_cast<double>(o.a % 30000) / 1000;
    char row[64];
    std::snprintf(row, sizeof row, "%.3f", qty);
    const std::string csv = "id,name,stock\n" + std::to_string(g.first) + "," + g.second + "," + row + "\n";
    httplib::MultipartFormDataItems items{{"file", csv, "count.csv", "text/csv"}, {"set_stock", "1", "", ""}};
    httplib::Headers h{{"Accept", "application/json"}, {"Authorization", "Bearer " + token_}};
    auto res = clients_[0]->Post("/api/products_import.php", h, items);
    const std::string endpoint = "products_import.php";
    if (!res) return;
    if (res->status >= 500) server_error_ = endpoint + " " + std::to_string(res->status) + " " + res->body;
    ++(res->status == 200 ? booked : refused)[endpoint];
  }

  // Collects the bills and plans that later ops pick from. A reply marked repeated names a booking
  // made before, and adding it would list the same id twice.
  void remember(const std::string& endpoint, const Json& reply) {
    if (reply.value("ok", false) != true) return;
    const Json& d = reply["data"];
    if (endpoint == "sale_create.php" && !d.value("repeated", false)) sales_.push_back(d["sale_id"]);
    if (endpoint == "installment_create.php" && !d.value("repeated", false)) plans_.push_back(d["id"]);
  }

  // Runs one op; returns what went wrong (empty when nothing did).
  std::string run(const Op& o, std::vector<std::pair<std::string, Json>>& sent) {
    if (o.kind == Kind::Repeat) {
      if (sent.empty()) return {};
      // Sent again with its first body and request id, even if the bill or balance it was built
      // from has changed since.
      const auto& [endpoint, body] = sent[static_cast<std::size_t>(o.a) % sent.size()];
      Json r = call(0, endpoint, body);
      // The same id and payload is answered with the first booking.
      if (r["status"] != 200 && r["status"] != 409 && r["status"] != 400 && r["status"] != 404)
        return "repeat of " + endpoint + " answered " + r["status"].dump();
      return {};
    }
    if (o.kind == Kind::Pair) {
      // Two clients at once: two different events, or one event sent twice.
      Op first = o, second = o;
      first.kind = static_cast<Kind>(o.b % 7);
      second.kind = static_cast<Kind>(o.c % 7);
      // Both requests are built before either is sent, so two payments may be worked out from the
      // same due and then compete for it.
      auto one = request(first);
      auto two = o.a % 2 ? one : request(second);
      if (one.first.empty() || two.first.empty()) return {};
      // Both were built from the same rid; without the suffix two different events would share one
      // request id.
      if (o.a % 2 == 0) two.second["request_id"] = o.rid + "b";
      Json r1, r2;
      // The thread uses client 1 and writes only r2 of the two replies, and the join comes before
      // r2 is read.
      std::thread t([&] { r2 = call(1, two.first, two.second); });
      r1 = call(0, one.first, one.second);
      t.join();
      remember(one.first, r1);
      if (o.a % 2 == 0) remember(two.first, r2);
      sent.push_back(one);
      return {};
    }
    if (o.kind == Kind::StockCount) {
      count_stock(o);
      return {};
    }
    auto req = request(o);
    if (req.first.empty()) return {};
    Json r = call(0, req.first, req.second);
    remember(req.first, r);
    // Kept even when refused, so that repeats cover refused requests too.
    sent.push_back(req);
    return {};
  }

  // Read straight from the database instead of over HTTP; an unknown customer counts as 0.
  double balance(std::int64_t customer) {
    auto c = server_->db().acquire();
    Stmt st(*c, "SELECT balance FROM customers WHERE id = ?");
    st.with(customer);
    return st.step() ? st.dbl(0) : 0.0;
  }
  // Replies by endpoint: booked (200) and refused (4xx), to show what a
  // run covered.
  std::map<std::string, int> booked, refused;

  // server_error_ is never cleared, so once a 5xx has happened every later check of this shop
  // fails.
  std::vector<std::string> check() {
    auto c = server_->db().acquire();
    auto diffs = ledger::check_ledger(*c);
    if (!server_error_.empty()) diffs.push_back("server error: " + server_error_);
    return diffs;
  }

 private:
  std::string dir_;
  std::string db_path_;
  int port_ = 0;
  std::unique_ptr<ShopServer> server_;
  std::unique_ptr<httplib::Client> clients_[2];
  std::string token_;
  std::string server_error_;
  // The constructor fills customers_ and suppliers_; sales_ and plans_ start empty and grow
  // through remember(), so early payments, refunds and edits may find nothing to do.
  std::vector<std::int64_t> customers_, sales_, plans_, suppliers_;
  std::vector<std::pair<std::int64_t, std::string>> goods_;
  std::int64_t staff_ = 0;
};

// Runs the ops on a fresh shop with the checker after each; the index of
// the first failing op (and its differences), or -1.
int first_failure(const std::vector<Op>& ops, std::vector<std::string>* diffs, int check_every = 1,
                  std::string* coverage = nullptr) {
  // A new server and database for each call, so no run sees what another left behind.
  Shop shop;
  // Writes the coverage in its destructor, so both the early return on a failure and the normal
  // end produce it. Declared after shop, it is destroyed first and can still read the counts.
  struct Report {
    Shop& shop;
    std::string* out;
    ~Report() {
      if (!out) return;
      for (const auto& [endpoint, n] : shop.booked)
        *out += endpoint + " " + std::to_string(n) + " booked, " + std::to_string(shop.refused[endpoint]) + " refused\n";
    }
  } report{shop, coverage};
  std::vector<std::pair<std::string, Json>> sent;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    std::string err = shop.run(ops[i], sent);
    // Checks at once on an error, otherwise at every check_every-th op and after the last: 120 ops
    // with a step of 50 are checked after 50, 100 and 120. With a step above 1 the index returned
    // is where the check failed, and the cause may lie some ops earlier.
    if (!err.empty() || (i + 1) % static_cast<std::size_t>(check_every) == 0 || i + 1 == ops.size()) {
      auto d = shop.check();
      if (!err.empty()) d.push_back(err);
      if (!d.empty()) {
        if (diffs) *diffs = d;
        return static_cast<int>(i);
      }
    }
  }
  return -1;
}

// Shortest failing sequence by removing chunks, then single ops.
std::vector<Op> shrink(std::vector<Op> ops) {
  // Eight ops are tried in chunks of 4, then 2, then 1. A size is repeated from the start until no
  // chunk of it can go, so at the end every single op has been tried. A sequence of one op gives
  // chunk 0 and comes back unchanged.
  for (std::size_t chunk = ops.size() / 2; chunk >= 1; chunk /= 2) {
    bool removed = true;
    while (removed) {
      removed = false;
      for (std::size_t start = 0; start + chunk <= ops.size(); start += chunk) {
        std::vector<Op> fewer(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(start));
        fewer.insert(fewer.end(), ops.begin() + static_cast<std::ptrdiff_t>(start + chunk), ops.end());
        // Any failure counts, not just the one first seen. Each try starts a whole shop and checks
        // after every op, which is why large chunks go first.
        if (!fewer.empty() && first_failure(fewer, nullptr) >= 0) {
          ops = std::move(fewer);
          removed = true;
          break;
        }
      }
    }
    if (chunk == 1) break;
  }
  return ops;
}

// Falls back to the default when the variable is unset, empty, not a number or too large for an
// int.
int env_int(const char* name, int dflt) {
  const char* v = std::getenv(name);
  if (!v || !*v) return dflt;
  try {
    return std::stoi(v);
  } catch (...) {
    return dflt;
  }
}

TEST(LedgerRandom, CheckerFindsNothingAfterAnyStep) {
  const int events = env_int("KAVELO_LEDGER_EVENTS", 3000);
  const auto seed = static_cast<std::uint64_t>(env_int("KAVELO_LEDGER_SEED", 20261218));
  // A long bench run checks every 50 events (the checker reads the whole
  // file); a failure is then narrowed down event by event when shrunk.
  const int every = events > 5000 ? 50 : 1;
  std::vector<Op> ops = generate(seed, events);
  std::vector<std::string> diffs;
  std::string coverage;
  const int failed = first_failure(ops, &diffs, every, &coverage);
  // Printed before the result is looked at, so a passing run shows its coverage too.
  std::printf("%d events, seed %llu:\n%s", events, static_cast<unsigned long long>(seed), coverage.c_str());
  if (failed < 0) return;
  // Ops after the failed check cannot have caused it, so shrinking starts from the prefix: failed
  // = 41 keeps 42 ops.
  ops.resize(static_cast<std::size_t>(failed) + 1);
  std::vector<Op> shortest = shrink(ops);
  // shrink() discards the differences of its tries, so the shortest sequence runs once more to get
  // the ones that belong to it.
  first_failure(shortest, &diffs);
  std::ostringstream out;
  out << "seed " << seed << ": the ledger disagrees after " << (failed + 1) << " events; shortest sequence ("
      << shortest.size() << "):\n";
  for (const auto& o : shortest) out << "  " << describe(o) << "\n";
  out << "differences:\n";
  for (const auto& d : diffs) out << "  " << d << "\n";
  ADD_FAILURE() << out.str();
}

}  // namespace
