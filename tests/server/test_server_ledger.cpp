// The shop's ledger: each fault the figures once had, as a case of one
// table, each on its own new customer; the checker runs after each case and
// at the end. Then the checker itself (it sees a figure written past the
// ledger) and the upgrade of a file from before the journal.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ledger/ledger.h"
#include "admin/backup.h"
#include "seed.h"
#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

namespace {

class LedgerTest : public ServerTest {
 protected:
  LedgerTest() { check_ledger_at_end_ = true; }

  std::int64_t new_customer(const std::string& name) {
    Reply r = post("customer_save.php", {{"name", name}, {"mobile", ""}, {"address", ""}}, owner());
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.ok() ? r.data()["id"].get<std::int64_t>() : 0;
  }
  // One typed line of `total`, `paid` paid, for `customer` (0 = walk-in).
  std::int64_t sale(std::int64_t customer, double total, double paid, std::int64_t points_used = 0) {
    Json p = sale_payload(Json::array({Json{{"manual", true}, {"name", "Typed"}, {"price", total}, {"qty", 1}}}));
    p["customer_id"] = customer;
    p["paid"] = paid;
    p["tendered"] = paid;
    p["points_used"] = points_used;
    Reply r = post("sale_create.php", p, owner());
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.ok() ? r.data()["sale_id"].get<std::int64_t>() : 0;
  }
  Json sale_of(std::int64_t id) {
    Reply r = get("sale.php", {{"id", std::to_string(id)}}, owner());
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.ok() ? r.data() : Json::object();
  }
  double due_of(std::int64_t id) { return sale_of(id)["sale"]["due"].get<double>(); }
  Reply pay_customer(std::int64_t customer, double amount) {
    return post("customer_payment.php", {{"customer_id", customer}, {"amount", amount}, {"method", "নগদ"}}, owner());
  }
  Reply pay_bill(std::int64_t customer, std::int64_t sale_id, double amount) {
    return post("sale_payment.php",
                {{"customer_id", customer}, {"sale_id", sale_id}, {"amount", amount}, {"method", "নগদ"}}, owner());
  }
  Reply refund_all(std::int64_t sale_id) {
    Json items = Json::array();
    const Json detail = sale_of(sale_id);
    for (const auto& it : detail["items"])
      items.push_back(
          Json{{"sale_item_id", it["id"]}, {"qty", it["qty"].get<double>() - it["returned_qty"].get<double>()}});
    return post("sale_refund.php", {{"sale_id", sale_id}, {"items", items}, {"reason", ""}}, owner());
  }
  // A plain product made in the editor with `stock` on the shelf.
  std::int64_t new_product(const std::string& name, double stock, double price) {
    Reply r = post("product_save.php", {{"name", name}, {"stock", stock}, {"sale_price", price}}, owner());
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.ok() ? r.data()["id"].get<std::int64_t>() : 0;
  }
  // The owner's edit of a one-line typed sale.
  Reply edit(std::int64_t sale_id, std::int64_t customer, double price, double paid, const Json& warranty = nullptr) {
    Json b = {{"sale_id", sale_id}, {"customer_id", customer}, {"discount", 0}, {"paid", paid},
              {"qty", Json::array({1})}, {"price", Json::array({price})}};
    if (!warranty.is_null()) b["warranty"] = warranty;
    return post("sale_edit.php", b, owner());
  }
};

TEST_F(LedgerTest, TheFaultsOnceFound) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"1: a customer-level payment settles the bill; the bill cannot be paid twice",
       [&] {
         const std::int64_t cu = new_customer("এক");
         const std::int64_t id = sale(cu, 1000, 0);
         ASSERT_TRUE(pay_customer(cu, 1000).ok());
         EXPECT_DOUBLE_EQ(due_of(id), 0);
         EXPECT_DOUBLE_EQ(customer_balance(cu), 0);
         EXPECT_EQ(pay_bill(cu, id, 1000).status, 409);
         EXPECT_DOUBLE_EQ(customer_balance(cu), 0);
         Reply list = get("sales.php", {{"customer_id", std::to_string(cu)}}, owner());
         ASSERT_TRUE(list.ok());
         EXPECT_EQ(list.data()["sum_due"], 0);
       }},
      {"1b: payments go to the oldest bill first, a bill payment only up to its due",
       [&] {
         const std::int64_t cu = new_customer("এক-খ");
         const std::int64_t a = sale(cu, 300, 0), b = sale(cu, 500, 100);
         ASSERT_TRUE(pay_customer(cu, 350).ok());
         EXPECT_DOUBLE_EQ(due_of(a), 0);
         EXPECT_DOUBLE_EQ(due_of(b), 350);
         EXPECT_EQ(pay_bill(cu, b, 350.01).status, 409);
         ASSERT_TRUE(pay_bill(cu, b, 350).ok());
         EXPECT_DOUBLE_EQ(customer_balance(cu), 0);
       }},
      {"2: a refund of a paid bill hands the cash back; no archive while the shop owes",
       [&] {
         const std::int64_t cu = new_customer("দুই");
         const std::int64_t id = sale(cu, 1000, 0);
         ASSERT_TRUE(pay_customer(cu, 1000).ok());
         Reply r = refund_all(id);
         ASSERT_TRUE(r.ok()) << r.raw;
         EXPECT_EQ(r.data()["cash_returned"], 1000);
         EXPECT_EQ(r.data()["due_adjusted"], 0);
         EXPECT_DOUBLE_EQ(customer_balance(cu), 0);
         // A correction that leaves the customer money ahead: an advance,
         // and the customer stays until it is used.
         const std::int64_t paid = sale(cu, 500, 500);
         ASSERT_TRUE(edit(paid, cu, 300, 500).ok());
         EXPECT_DOUBLE_EQ(customer_balance(cu), -200);
         EXPECT_EQ(post("customer_delete.php", {{"customer_id", cu}}, owner()).status, 409);
         // The next bill uses it.
         const std::int64_t next = sale(cu, 250, 0);
         EXPECT_DOUBLE_EQ(due_of(next), 50);
         EXPECT_DOUBLE_EQ(customer_balance(cu), 50);
       }},
      {"3: paying the whole due settles the installment plan",
       [&] {
         const std::int64_t cu = new_customer("তিন");
         const std::int64_t id = sale(cu, 900, 0);
         Reply plan = post("installment_create.php",
                           {{"customer_id", cu}, {"sale_id", id}, {"total", 900}, {"inst_count", 3},
                            {"inst_interval", 30}, {"inst_start", "2020-01-01"}},
                           owner());
         ASSERT_TRUE(plan.ok()) << plan.raw;
         const std::int64_t plan_id = plan.data()["id"];
         const std::int64_t entry = plan.data()["entries"][1]["id"];
         ASSERT_TRUE(pay_customer(cu, 900).ok());
         Reply d = get("installment.php", {{"id", std::to_string(plan_id)}}, owner());
         ASSERT_TRUE(d.ok());
         EXPECT_EQ(d.data()["totals"]["remaining"], 0);
         EXPECT_EQ(d.data()["totals"]["overdue"], false);
         EXPECT_EQ(d.data()["totals"]["done"], true);
         Reply again = post("installment_pay.php", {{"plan_id", plan_id}, {"entry_id", entry}, {"amount", 225}}, owner());
         EXPECT_EQ(again.status, 409) << again.raw;
         EXPECT_DOUBLE_EQ(customer_balance(cu), 0);
       }},
      {"3b: an installment payment settles the plan's bill",
       [&] {
         const std::int64_t cu = new_customer("তিন-খ");
         const std::int64_t id = sale(cu, 600, 0);
         Reply plan = post("installment_create.php",
                           {{"customer_id", cu}, {"sale_id", id}, {"total", 600}, {"inst_count", 2},
                            {"inst_interval", 30}, {"inst_start", "2020-01-01"}},
                           owner());
         ASSERT_TRUE(plan.ok()) << plan.raw;
         Reply paid = post("installment_pay.php",
                           {{"plan_id", plan.data()["id"]}, {"entry_id", plan.data()["entries"][0]["id"]},
                            {"amount", 300}},
                           owner());
         ASSERT_TRUE(paid.ok()) << paid.raw;
         EXPECT_DOUBLE_EQ(due_of(id), 300);
         EXPECT_EQ(pay_bill(cu, id, 301).status, 409);
       }},
      {"4: a full refund puts the points back; an edit to another customer moves them",
       [&] {
         const std::int64_t cu = new_customer("চার");
         {
           auto c = conn();
           Stmt(*c, "UPDATE customers SET points_balance = 120 WHERE id = " + std::to_string(cu)).run();
           ledger::adopt_rows(*c);  // points carried from the paper card
         }
         // 1,600 less 100 points = 1,500 paid: 1 % earns 15.
         const std::int64_t id = sale(cu, 1600, 1500, 100);
         EXPECT_EQ(customer_points(cu), 35);
         Reply r = refund_all(id);
         ASSERT_TRUE(r.ok()) << r.raw;
         EXPECT_EQ(customer_points(cu), 120);
         EXPECT_EQ(r.data()["points_returned"], 100);
         EXPECT_EQ(r.data()["points_reversed"], 15);

         const std::int64_t other = new_customer("চার-খ");
         const std::int64_t earn = sale(cu, 1000, 1000);  // earns 10
         EXPECT_EQ(customer_points(cu), 130);
         ASSERT_TRUE(edit(earn, other, 1000, 1000).ok());
         EXPECT_EQ(customer_points(cu), 120);
         EXPECT_EQ(customer_points(other), 10);
       }},
      {"4b: earned points already spent are a shortfall, never a negative balance",
       [&] {
         const std::int64_t cu = new_customer("চার-গ");
         const std::int64_t id = sale(cu, 2000, 2000);  // earns 20
         sale(cu, 100, 85, 15);                          // spends 15 of them
         ASSERT_EQ(customer_points(cu), 5 + 0);
         Reply r = refund_all(id);
         ASSERT_TRUE(r.ok()) << r.raw;
         EXPECT_EQ(r.data()["points_reversed"], 5);
         EXPECT_EQ(r.data()["points_shortfall"], 15);
         EXPECT_EQ(customer_points(cu), 0);
       }},
      {"12: an edit keeps the warranty when the feature is off and puts no due on an archived customer",
       [&] {
         const std::int64_t cu = new_customer("বারো");
         Json p = sale_payload(Json::array(
             {Json{{"product_id", product_id("Paratha")}, {"qty", 1}, {"price", 20}, {"warranty_months", 6}}}));
         p["paid"] = 20;
         Reply made = post("sale_create.php", p, owner());
         ASSERT_TRUE(made.ok()) << made.raw;
         const std::int64_t id = made.data()["sale_id"];
         {
           auto c = conn();
           Stmt(*c, "UPDATE shops SET warranty_enabled = 0").run();
         }
         ASSERT_TRUE(edit(id, 0, 20, 20).ok());
         EXPECT_EQ(sale_of(id)["items"][0]["warranty_months"], 6);
         {
           auto c = conn();
           Stmt(*c, "UPDATE shops SET warranty_enabled = 1").run();
         }
         sale(cu, 10, 10);  // a customer with history is archived, not removed
         Reply archived = post("customer_delete.php", {{"customer_id", cu}}, owner());
         ASSERT_TRUE(archived.ok()) << archived.raw;
         ASSERT_EQ(archived.data()["result"], "archived");
         // A due moved onto the archived customer is refused; a paid sale may go.
         EXPECT_EQ(edit(id, cu, 20, 0).status, 409);
         EXPECT_DOUBLE_EQ(due_of(id), 0);
       }},
      {"5: a sale refunded in full leaves today's gross profit as it was",
       [&] {
         const double before = get("reports.php", {{"period", "today"}}, owner()).data()["gross_profit"].get<double>();
         Json p = sale_payload(Json::array({Json{{"product_id", product_id("Paratha")}, {"qty", 1}, {"price", 850}}}));
         p["paid"] = 850;
         Reply made = post("sale_create.php", p, owner());
         ASSERT_TRUE(made.ok()) << made.raw;
         ASSERT_TRUE(refund_all(made.data()["sale_id"]).ok());
         const double after = get("reports.php", {{"period", "today"}}, owner()).data()["gross_profit"].get<double>();
         EXPECT_NEAR(after, before, 0.005);
       }},
      {"6: a cash salary is in the day book and among the expenses",
       [&] {
         const Json book0 = get("cashbox.php", {{"day", local_date(now_ts())}}, owner()).data();
         const double spent0 = get("reports.php", {{"period", "today"}}, owner()).data()["expenses"]["total"];
         const std::int64_t staff_id = count("SELECT id FROM users WHERE role = 'staff' LIMIT 1");
         Reply paid = post("staff_action.php",
                           {{"action", "salary_pay"}, {"user_id", staff_id}, {"amount", 5000}, {"method", "নগদ"}},
                           owner());
         ASSERT_TRUE(paid.ok()) << paid.raw;
         const Json book = get("cashbox.php", {{"day", local_date(now_ts())}}, owner()).data();
         EXPECT_NEAR(book["total_out"].get<double>() - book0["total_out"].get<double>(), 5000, 0.005);
         EXPECT_NEAR(book["expected"].get<double>() - book0["expected"].get<double>(), -5000, 0.005);
         const double spent = get("reports.php", {{"period", "today"}}, owner()).data()["expenses"]["total"];
         EXPECT_NEAR(spent - spent0, 5000, 0.005);
       }},
      {"11: the Z-report counts what a bill left on due apart from cash",
       [&] {
         auto lines = [&] {
           std::map<std::string, double> by;
           const Reply r = get("reports.php", {{"period", "today"}}, owner());
           for (const Json& l : r.data()["z_report"]["payments"])
             by[l["k"].get<std::string>()] = l["t"].get<double>();
           return by;
         };
         auto before = lines();
         sale(new_customer("এগারো"), 1144.50, 767);
         auto after = lines();
         EXPECT_NEAR(after["নগদ"] - before["নগদ"], 767, 0.005);
         EXPECT_NEAR(after["বাকি"] - before["বাকি"], 377.50, 0.005);
       }},
      {"8: weighed goods to the gram: sold, edited and refunded to the last 5 g",
       [&] {
         const std::int64_t rice = new_product("চাল (কেজি)", 10, 80);
         Json p = sale_payload(Json::array({Json{{"product_id", rice}, {"qty", 0.125}, {"price", 80}}}));
         p["paid"] = 10;
         Reply made = post("sale_create.php", p, owner());
         ASSERT_TRUE(made.ok()) << made.raw;
         const std::int64_t id = made.data()["sale_id"];
         EXPECT_DOUBLE_EQ(product_stock(rice), 9.875);
         EXPECT_DOUBLE_EQ(sale_of(id)["items"][0]["qty"].get<double>(), 0.125);
         // The owner corrects it to 375 g: the line, the total and the shelf follow to the gram.
         Reply e = post("sale_edit.php",
                        {{"sale_id", id}, {"customer_id", 0}, {"discount", 0}, {"paid", 30},
                         {"qty", Json::array({0.375})}, {"price", Json::array({80})}},
                        owner());
         ASSERT_TRUE(e.ok()) << e.raw;
         EXPECT_DOUBLE_EQ(sale_of(id)["items"][0]["qty"].get<double>(), 0.375);
         EXPECT_DOUBLE_EQ(sale_of(id)["sale"]["total"].get<double>(), 30);
         EXPECT_DOUBLE_EQ(product_stock(rice), 9.625);
         const Json item = sale_of(id)["items"][0]["id"];
         auto refund = [&](double q) {
           return post("sale_refund.php",
                       {{"sale_id", id}, {"items", Json::array({Json{{"sale_item_id", item}, {"qty", q}}})}, {"reason", ""}},
                       owner());
         };
         ASSERT_TRUE(refund(0.37).ok());
         Reply last = refund(0.005);
         ASSERT_TRUE(last.ok()) << last.raw;
         EXPECT_EQ(refund(0.001).status, 409);
         EXPECT_DOUBLE_EQ(sale_of(id)["items"][0]["returned_qty"].get<double>(), 0.375);
         EXPECT_DOUBLE_EQ(product_stock(rice), 10);
         // A fourth decimal is no quantity the shop keeps: 0.0004 kg is nothing.
         Json tiny = sale_payload(Json::array({Json{{"product_id", rice}, {"qty", 0.0004}, {"price", 80}}}));
         EXPECT_EQ(post("sale_create.php", tiny, owner()).status, 400);
       }},
      {"9: the last variant switched off leaves no old stock to sell",
       [&] {
         const std::int64_t shirt = new_product("শার্ট", 10, 500);
         Reply v = post("variant_save.php", {{"product_id", shirt}, {"name", "লাল"}, {"stock", 4}, {"sell_price", 500}},
                        owner());
         ASSERT_TRUE(v.ok()) << v.raw;
         ASSERT_TRUE(post("variant_save.php", {{"id", v.data()["id"]}, {"product_id", shirt}, {"active", false}}, owner())
                         .ok());
         Json p = sale_payload(Json::array({Json{{"product_id", shirt}, {"qty", 1}, {"price", 500}}}));
         p["paid"] = 500;
         EXPECT_EQ(post("sale_create.php", p, owner()).status, 409);
         EXPECT_DOUBLE_EQ(product_stock(shirt), 0);
         // Stock put on it afterwards is sold as usual.
         ASSERT_TRUE(post("product_save.php", {{"id", shirt}, {"stock", 2}}, owner()).ok());
         EXPECT_TRUE(post("sale_create.php", p, owner()).ok());
         EXPECT_DOUBLE_EQ(product_stock(shirt), 1);
       }},
      {"7: a closed day never changes; what comes after its close is the next open day's",
       [&] {
         const std::string today = local_date(now_ts());
         const std::string tomorrow = local_date(now_ts() + 86400);
         auto book = [&](const std::string& d) {
           Reply r = get("cashbox.php", {{"day", d}}, owner());
           EXPECT_TRUE(r.ok()) << r.raw;
           return r.ok() ? r.data() : Json::object();
         };
         const std::int64_t id = sale(0, 600, 600);
         const Json before = book(today);
         Reply closed = post("cashbox_close.php", {{"day", today}, {"counted_amount", before["expected"]}}, owner());
         ASSERT_TRUE(closed.ok()) << closed.raw;
         // The sale corrected down by 100 (handed back), a sale and a due
         // collection after the close.
         ASSERT_TRUE(edit(id, 0, 500, 500).ok());
         sale(0, 50, 50);
         const std::int64_t cu = new_customer("সাত");
         sale(cu, 300, 0);
         ASSERT_TRUE(pay_customer(cu, 300).ok());
         EXPECT_EQ(post("cashbox_save.php", {{"type", "in"}, {"amount", 10}, {"category", "অন্যান্য"}}, owner()).status,
                   409);
         const Json after = book(today);
         for (const char* k : {"opening", "total_in", "total_out", "expected"})
           EXPECT_EQ(after[k], before[k]) << k;
         EXPECT_EQ(after["items"].size(), before["items"].size());
         const Json next = book(tomorrow);
         EXPECT_NEAR(next["opening"].get<double>(), before["expected"].get<double>(), 0.005);
         EXPECT_NEAR(next["total_in"].get<double>(), 350, 0.005);
         EXPECT_NEAR(next["total_out"].get<double>(), 100, 0.005);
         bool edit_line = false;
         for (const Json& e : next["items"])
           edit_line |= e["kind"] == "sale_edit" && e["label"].get<std::string>().find(std::to_string(id)) != std::string::npos;
         EXPECT_TRUE(edit_line) << next["items"].dump();
         // The day opens again for the cases after this one.
         ASSERT_TRUE(post("cashbox_reopen.php", {{"day", today}}, owner()).ok());
       }},
      {"7b: a closed day's Z-report keeps every line; an edit shows on the next open day's",
       [&] {
         const std::string today = local_date(now_ts());
         const std::string tomorrow = local_date(now_ts() + 86400);
         const std::string yesterday = local_date(now_ts() - 86400);
         auto z = [&](const std::string& d) {
           Reply r = get("zreport.php", {{"date", d}}, owner());
           EXPECT_TRUE(r.ok()) << r.raw;
           return r.ok() ? r.data() : Json::object();
         };
         // The sum of one member of a line's rows ("c" or "t").
         auto sum = [](const Json& rows, const char* k) {
           double t = 0;
           for (const Json& row : rows) t += row[k].get<double>();
           return t;
         };
         const std::int64_t cu = new_customer("সাত-খ");
         const std::int64_t walk_in = sale(0, 600, 600), on_due = sale(cu, 400, 100);
         const Json closed_z = z(today), next_before = z(tomorrow);
         const Json expected = get("cashbox.php", {{"day", today}}, owner()).data()["expected"];
         Reply closed = post("cashbox_close.php", {{"day", today}, {"counted_amount", expected}}, owner());
         ASSERT_TRUE(closed.ok()) << closed.raw;
         // Each edit of one of the closed day's sales: its amount, what was
         // paid, its date; and the gross the next open day gains by it.
         struct Edit {
           std::int64_t sale, customer;
           double price, paid, gain, paid_gain, due_gain;
           std::string date;
         };
         const std::vector<Edit> edits = {
             {walk_in, 0, 500, 500, -100, -100, 0, ""},  // corrected down, money handed back
             {walk_in, 0, 650, 650, 150, 150, 0, ""},    // and up again
             {on_due, cu, 450, 100, 50, 0, 50, ""},      // more on the customer's due
             {on_due, cu, 450, 250, 0, 150, -150, ""},   // more paid at the counter
             {walk_in, 0, 650, 650, 0, 0, 0, yesterday + " 10:00"},  // dated a day earlier
         };
         double gained = 0, paid_gained = 0, due_gained = 0;
         for (const Edit& e : edits) {
           SCOPED_TRACE(e.price);
           Json b = {{"sale_id", e.sale}, {"customer_id", e.customer}, {"discount", 0}, {"paid", e.paid},
                     {"qty", Json::array({1})}, {"price", Json::array({e.price})}};
           if (!e.date.empty()) b["sale_date"] = e.date;
           Reply r = post("sale_edit.php", b, owner());
           ASSERT_TRUE(r.ok()) << r.raw;
           gained += e.gain;
           paid_gained += e.paid_gain;
           due_gained += e.due_gain;
           EXPECT_EQ(z(today), closed_z) << "the closed day's Z-report changed";
           const Json next = z(tomorrow);
           EXPECT_EQ(next["bills"], next_before["bills"]) << "an edit is no new bill";
           EXPECT_NEAR(next["gross"].get<double>(), next_before["gross"].get<double>() + gained, 0.005);
           EXPECT_NEAR(next["paid"].get<double>(), next_before["paid"].get<double>() + paid_gained, 0.005);
           EXPECT_NEAR(next["due"].get<double>(), next_before["due"].get<double>() + due_gained, 0.005);
           // Every line shares out the same gross, and the counts add up to
           // the bills: an edit moves money, not bills.
           for (const char* line : {"types", "waiters", "payments", "top_items"}) {
             SCOPED_TRACE(line);
             EXPECT_NEAR(sum(next[line], "t"), sum(next_before[line], "t") + gained, 0.005) << next[line].dump();
           }
           for (const char* line : {"types", "waiters"})
             EXPECT_EQ(sum(next[line], "c"), next["bills"].get<double>()) << next[line].dump();
         }
         // A sale made after the close is the next open day's bill, and a
         // return of a closed day's sale the next open day's return.
         sale(0, 70, 70);
         ASSERT_TRUE(refund_all(walk_in).ok());
         const Json next = z(tomorrow);
         EXPECT_EQ(next["bills"], next_before["bills"].get<std::int64_t>() + 1);
         EXPECT_EQ(sum(next["types"], "c"), next["bills"].get<double>());
         EXPECT_NEAR(next["refunds"].get<double>(), next_before["refunds"].get<double>() + 650, 0.005);
         EXPECT_NEAR(next["net"].get<double>(), next["gross"].get<double>() - next["refunds"].get<double>(), 0.005);
         EXPECT_EQ(z(today), closed_z);
         // The reports read the sales by their own dates as they stand now.
         const Json month = get("reports.php", {{"period", "all"}}, owner()).data();
         double charted = 0;
         for (const Json& d : month["by_day"])
           if (d["date"] == yesterday) charted = d["total"].get<double>();
         EXPECT_GE(charted, 650 - 0.005);
         ASSERT_TRUE(post("cashbox_reopen.php", {{"day", today}}, owner()).ok());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    std::string listed;
    for (const auto& d : ledger_diffs()) listed += "\n  " + d;
    EXPECT_TRUE(listed.empty()) << "after " << c.name << ":" << listed;
  }
}

TEST_F(LedgerTest, CheckerListsFiguresWrittenPastTheLedger) {
  EXPECT_TRUE(ledger_diffs().empty());
  const std::int64_t cu = new_customer("পাঁচ");
  const std::int64_t id = sale(cu, 400, 0);
  {
    auto c = conn();
    Stmt(*c, "UPDATE sales SET due = 0 WHERE id = " + std::to_string(id)).run();
    Stmt(*c, "UPDATE customers SET points_balance = points_balance + 7 WHERE id = " + std::to_string(cu)).run();
  }
  const auto diffs = ledger_diffs();
  ASSERT_EQ(diffs.size(), 2u) << diffs[0];  // the bill's due and the points
  EXPECT_NE(diffs[0].find("sale " + std::to_string(id) + ": due 0.00, journal 400.00"), std::string::npos) << diffs[0];
  {
    auto c = conn();
    Stmt(*c, "UPDATE sales SET due = 400 WHERE id = " + std::to_string(id)).run();
    Stmt(*c, "UPDATE customers SET points_balance = points_balance - 7 WHERE id = " + std::to_string(cu)).run();
  }
  EXPECT_TRUE(ledger_diffs().empty());
  // Stock, a supplier's balance, an expense and a closed day's cash written
  // past the ledger: one difference each.
  const std::string today = local_date(now_ts());
  ASSERT_TRUE(post("cashbox_close.php", {{"day", today}, {"counted_amount", 0}}, owner()).ok());
  ASSERT_TRUE(ledger_diffs().empty());
  const std::int64_t paratha = product_id("Paratha");
  {
    auto c = conn();
    c->exec("UPDATE products SET stock = stock + 1 WHERE id = " + std::to_string(paratha) + ";"
            "UPDATE suppliers SET balance = balance + 5 WHERE id = (SELECT MIN(id) FROM suppliers);"
            "UPDATE cashbox_days SET expected = expected + 3 WHERE day = '" + today + "';"
            "INSERT INTO expenses(shop_id, category, amount, payment_date, paid_ts) VALUES (1, 'x', 9, '" + today +
            "', 0)");
  }
  const auto more = ledger_diffs();
  std::string all;
  for (const auto& d : more) all += d + "\n";
  EXPECT_EQ(more.size(), 4u) << all;
  for (const std::string& want : {"product " + std::to_string(paratha) + ": stock", std::string("supplier "),
                                  "day " + today + ": expected cash", std::string("expense ")})
    EXPECT_NE(all.find(want), std::string::npos) << want << " in\n" << all;
  {
    auto c = conn();
    c->exec("UPDATE products SET stock = stock - 1 WHERE id = " + std::to_string(paratha) + ";"
            "UPDATE suppliers SET balance = balance - 5 WHERE id = (SELECT MIN(id) FROM suppliers);"
            "DELETE FROM cashbox_days; DELETE FROM expenses WHERE category = 'x'");
  }
  EXPECT_TRUE(ledger_diffs().empty());
}

// A busy range: the sums cover every sale of it, and paging after the last
// id of a page lists each sale once, even with a sale booked meanwhile.
TEST_F(LedgerTest, SalesListSumsTheWholeRangeAndPagesByKey) {
  {
    auto c = conn();
    seed_sales(*c, *first_shop_id(*c), 250);
  }
  std::set<std::int64_t> seen;
  double total = 0;
  Json sums;
  std::int64_t after = 0;
  for (int guard = 0; guard < 100; ++guard) {
    httplib::Params params{{"from", "2000-01-01"}};
    if (after > 0) params.emplace("after", std::to_string(after));
    Reply r = get("sales.php", params, owner());
    ASSERT_TRUE(r.ok()) << r.raw;
    if (sums.is_null()) sums = r.data().at("sums");
    for (const auto& it : r.data()["items"]) {
      EXPECT_TRUE(seen.insert(it["id"].get<std::int64_t>()).second) << it["id"];
      total += it["total"].get<double>();
    }
    if (guard == 0) sale(0, 10, 10);  // booked while the list is read
    if (!r.data()["has_more"].get<bool>()) break;
    after = r.data().value("next_after", std::int64_t{0});
    ASSERT_GT(after, 0) << r.raw.substr(0, 300);
  }
  ASSERT_EQ(static_cast<std::int64_t>(seen.size()), sums["count"].get<std::int64_t>());
  EXPECT_GT(seen.size(), 250u);
  EXPECT_NEAR(total, sums["total"].get<double>(), 0.005);
}

// A file as version 16 left it: a bill's due was what the counter left
// less payments on that bill, while a customer-level payment lowered only
// the balance (Karim paid his oldest bill's due that way), and the demo's
// installment payment and the generated people's dues lived in balances
// alone. Opening it builds the journal and the allocations from those rows.
TEST_F(LedgerTest, OlderFileIsBroughtIntoTheJournal) {
  if (testing_on_postgres()) GTEST_SKIP() << "the upgrade of an SQLite shop file of an older version";
  const std::int64_t karim = customer_id("01811000001");
  std::int64_t karims_bill = 0, other_bills = 0;
  double paid = 0, balance = 0;
  {
    auto c = conn();
    const std::int64_t shop = *first_shop_id(*c);
    seed_sales(*c, shop, 60);
    seed_people(*c, shop, 20, 2);
    {
      Stmt st(*c,
              "SELECT id, round(total - paid, 2) FROM sales WHERE customer_id = ? AND total > paid"
              " ORDER BY sale_ts, id LIMIT 1");
      st.with(karim);
      ASSERT_TRUE(st.step());
      karims_bill = st.i64(0);
      paid = st.dbl(1);
    }
    other_bills = c->scalar_int("SELECT COUNT(*) FROM sales WHERE customer_id = " + std::to_string(karim) +
                                " AND total > paid");
    balance = customer_balance(karim) - paid;
    c->exec("DROP TABLE ledger_money; DROP TABLE ledger_points; DROP TABLE ledger_stock;"
            "DROP INDEX sales_customer_open;"
            "UPDATE sales SET due = round(total - paid, 2);"
            "UPDATE customers SET balance = " + std::to_string(balance) + " WHERE id = " + std::to_string(karim) + ";"
            "INSERT INTO customer_payments(shop_id, customer_id, paid_ts, payment_date, amount, balance_after)"
            " VALUES (1, " + std::to_string(karim) + ", 0, '2026-01-01 10:00:00', " + std::to_string(paid) + ", " +
            std::to_string(balance) + ");"
            // What later versions added to tables a version-16 file has.
            "DROP INDEX tickets_request; DROP INDEX customers_request; DROP INDEX menu_offers_request;"
            "DROP INDEX warranty_claims_request; DROP INDEX bridges_request;"
            "ALTER TABLE tickets DROP COLUMN request_id; ALTER TABLE tickets DROP COLUMN request_hash;"
            "ALTER TABLE customers DROP COLUMN request_id; ALTER TABLE customers DROP COLUMN request_hash;"
            "ALTER TABLE menu_offers DROP COLUMN request_id; ALTER TABLE menu_offers DROP COLUMN request_hash;"
            "ALTER TABLE warranty_claims DROP COLUMN request_id; ALTER TABLE warranty_claims DROP COLUMN request_hash;"
            "ALTER TABLE bridges DROP COLUMN request_id; ALTER TABLE bridges DROP COLUMN request_hash;"
            "PRAGMA user_version=16");
  }
  {
    Conn c(db_path_);
    ensure_schema(c, shop_schema_hooks());
    EXPECT_EQ(c.scalar_int("PRAGMA user_version"), schema_version());
    EXPECT_GT(c.scalar_int("SELECT COUNT(*) FROM ledger_money"), 0);
  }
  std::string listed;
  for (const auto& d : ledger_diffs()) listed += "\n  " + d;
  EXPECT_TRUE(listed.empty()) << listed;
  ASSERT_GE(other_bills, 2);
  EXPECT_DOUBLE_EQ(due_of(karims_bill), 0);  // his payment settled the oldest bill
  EXPECT_DOUBLE_EQ(customer_balance(karim), balance);
  // A generated customer's due carried from the paper book heads the statement.
  const std::int64_t carried = customer_id("01900000002");
  Reply st = get("customer_due_statement.php", {{"customer_id", std::to_string(carried)}}, owner());
  ASSERT_TRUE(st.ok()) << st.raw;
  ASSERT_EQ(st.data()["lines"].size(), 1u);
  EXPECT_EQ(st.data()["lines"][0]["sale_id"], 0);
  EXPECT_DOUBLE_EQ(st.data()["total_due"].get<double>(), 50);
  // And the shop goes on: Karim settles the rest at customer level.
  ASSERT_TRUE(pay_customer(karim, balance).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE due > 0 AND customer_id = " + std::to_string(karim)), 0);
  // Opening the file again adds nothing.
  const std::int64_t rows = count("SELECT COUNT(*) FROM ledger_money");
  {
    Conn c(db_path_);
    ledger::adopt_rows(c);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM ledger_money"), rows);
}

// A file as version 19 left it: the bills and points in the journal, but
// stock, suppliers' balances and the drawer's own money (expenses,
// salaries, deposits, purchases, supplier payments) only in their tables.
// Opening it books them, and the day book reads the same as before.
TEST_F(LedgerTest, VersionNineteenFileGetsStockDrawerAndSuppliers) {
  if (testing_on_postgres()) GTEST_SKIP() << "the upgrade of an SQLite shop file of an older version";
  const std::string today = local_date(now_ts());
  const std::int64_t paratha = product_id("Paratha");
  const std::int64_t supplier = count("SELECT MIN(id) FROM suppliers");
  ASSERT_TRUE(post("purchase_create.php",
                   {{"supplier_id", supplier},
                    {"items", Json::array({Json{{"product_id", paratha}, {"qty", 2.5}, {"cost", 40}}})},
                    {"paid", 30}, {"payment_method", "নগদ"}},
                   owner())
                  .ok());
  ASSERT_TRUE(post("supplier_payment.php", {{"supplier_id", supplier}, {"amount", 20}, {"method", "নগদ"}}, owner()).ok());
  ASSERT_TRUE(post("expense_save.php", {{"category", "ভাড়া"}, {"amount", 120}, {"expense_date", today}}, owner()).ok());
  ASSERT_TRUE(post("cashbox_save.php", {{"type", "in"}, {"amount", 500}, {"category", "মূলধন"}}, owner()).ok());
  sale(0, 80, 80);
  const Json before = get("cashbox.php", {{"day", today}}, owner()).data();
  const double stock = product_stock(paratha);
  {
    auto c = conn();
    c->exec("DELETE FROM ledger_stock;"
            "DELETE FROM ledger_money WHERE account = 'supplier' OR (account = 'drawer' AND event IN"
            " ('expense', 'salary', 'cashbox', 'purchase', 'supplier_payment'));"
            "PRAGMA user_version=19");
  }
  {
    Conn c(dir_ + "/shop.db");
    ensure_schema(c, shop_schema_hooks());
    EXPECT_EQ(c.scalar_int("PRAGMA user_version"), schema_version());
  }
  std::string listed;
  for (const auto& d : ledger_diffs()) listed += "\n  " + d;
  EXPECT_TRUE(listed.empty()) << listed;
  EXPECT_DOUBLE_EQ(product_stock(paratha), stock);
  const Json after = get("cashbox.php", {{"day", today}}, owner()).data();
  for (const char* k : {"opening", "total_in", "total_out", "expected"}) EXPECT_EQ(after[k], before[k]) << k;
  EXPECT_EQ(after["items"].size(), before["items"].size());
}

}  // namespace

// A sale from before the journal that was edited once the journal came
// (versions 17 to 19 booked the edit's cash difference but never the sale's
// own cash): the upgrade books the sale's cash as it was at the counter, so
// the edit's difference counts once. Walk-in bills corrected down and up,
// and a customer's bill paid beyond its new total (the rest an advance).
TEST_F(LedgerTest, EditedSaleFromBeforeTheJournalCountsItsEditOnce) {
  if (testing_on_postgres()) GTEST_SKIP() << "the upgrade of an SQLite shop file of an older version";
  const std::string today = local_date(now_ts());
  const std::int64_t cu = new_customer("আগের");
  struct Case {
    std::int64_t customer;
    double total, paid, new_price, new_paid;
  };
  const std::vector<Case> cases = {
      {0, 600, 600, 500, 500},   // corrected down: 100 handed back
      {0, 300, 300, 420, 420},   // corrected up: 120 more taken
      {cu, 400, 100, 350, 450},  // paid beyond the new total: 100 held for the customer
  };
  std::vector<std::int64_t> ids;
  for (const Case& k : cases) {
    ids.push_back(sale(k.customer, k.total, k.paid));
    ASSERT_TRUE(edit(ids.back(), k.customer, k.new_price, k.new_paid).ok());
  }
  const Json before = get("cashbox.php", {{"day", today}}, owner()).data();
  {
    auto c = conn();
    for (std::int64_t id : ids)
      c->exec("DELETE FROM ledger_money WHERE account = 'drawer' AND event = 'sale' AND ref_id = " +
              std::to_string(id));
    c->exec("PRAGMA user_version=19");
  }
  {
    Conn c(dir_ + "/shop.db");
    ensure_schema(c, shop_schema_hooks());
  }
  std::string listed;
  for (const auto& d : ledger_diffs()) listed += "\n  " + d;
  EXPECT_TRUE(listed.empty()) << listed;
  const Json after = get("cashbox.php", {{"day", today}}, owner()).data();
  for (const char* k : {"total_in", "total_out", "expected"}) EXPECT_EQ(after[k], before[k]) << k;
}

// A file of version 24 (no sales by day yet) with sales, weighed lines, an
// edit that moved a sale a day back, a refund and a customer's bill: the
// upgrade fills the sales by day so that the reports and today's Z-report
// answer as the ledger's own rows made them answer, to the byte.
TEST_F(LedgerTest, VersionTwentyFourFileGetsTheSalesByDay) {
  if (testing_on_postgres()) GTEST_SKIP() << "the upgrade of an SQLite shop file of an older version";
  const std::string yesterday = local_date(now_ts() - 86400);
  const std::int64_t cu = new_customer("চব্বিশ");
  auto weighed = [&](double qty, double price) {
    Json p = sale_payload(Json::array({Json{{"manual", true}, {"name", "খোলা চা"}, {"price", price}, {"qty", qty}},
                                       Json{{"manual", true}, {"name", "Typed"}, {"price", 100}, {"qty", 1}}}));
    p["paid"] = round2(qty * price + 100);
    p["tendered"] = p["paid"];
    Reply r = post("sale_create.php", p, owner());
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.ok() ? r.data()["sale_id"].get<std::int64_t>() : 0;
  };
  const std::int64_t weighed_first = weighed(0.1, 500);
  weighed(0.2, 500);
  const std::int64_t moved = sale(0, 300, 300);
  Json b = {{"sale_id", moved}, {"customer_id", 0}, {"discount", 0}, {"paid", 280}, {"qty", Json::array({1})},
            {"price", Json::array({280})}, {"sale_date", yesterday + " 09:30"}};
  ASSERT_TRUE(post("sale_edit.php", b, owner()).ok());
  ASSERT_TRUE(refund_all(sale(cu, 450, 200)).ok());
  sale(cu, 120, 0);

  auto replies = [&] {
    std::map<std::string, Json> out;
    for (const char* period : {"today", "month", "all"})
      out[period] = get("reports.php", {{"period", period}}, owner()).data();
    for (const std::string& day : {yesterday, local_date(now_ts())})
      out["z " + day] = get("zreport.php", {{"date", day}}, owner()).data();
    return out;
  };
  const auto before = replies();
  // Weighed lines add up to the gram: 0.1 + 0.2 is 0.3, not 0.30000000000000004.
  bool found = false;
  for (const Json& row : before.at("today")["z_report"]["top_items"])
    if (row["k"] == "খোলা চা") {
      found = true;
      EXPECT_EQ(row["q"].dump(), "0.3");
      EXPECT_EQ(row["t"].get<double>(), 150);
    }
  EXPECT_TRUE(found) << before.at("today").dump();
  {
    auto c = conn();
    c->exec("DROP TABLE sale_days; DROP TABLE sale_item_days; DROP INDEX sale_edits_sale; PRAGMA user_version=24");
  }
  {
    Conn c(dir_ + "/shop.db");
    ensure_schema(c, shop_schema_hooks());
    EXPECT_EQ(c.scalar_int("PRAGMA user_version"), schema_version());
    EXPECT_GT(c.scalar_int("SELECT COUNT(*) FROM sale_item_days"), 0);
  }
  const auto after = replies();
  for (const auto& [what, reply] : before) EXPECT_EQ(after.at(what).dump(), reply.dump()) << what;
  std::string listed;
  for (const auto& d : ledger_diffs()) listed += "\n  " + d;
  EXPECT_TRUE(listed.empty()) << listed;
  // The checker sees a line or a bill changed past the ledger, and a sale's
  // cash in the drawer that is not what it holds as paid.
  const std::string first = std::to_string(weighed_first);
  {
    auto c = conn();
    c->exec("UPDATE sale_items SET qty = qty + 1 WHERE id = (SELECT MAX(id) FROM sale_items);"
            "UPDATE sales SET tax_amount = tax_amount + 1 WHERE id = " + std::to_string(moved) + ";"
            "UPDATE ledger_money SET cents = cents + 100 WHERE account = 'drawer' AND event = 'sale' AND ref_id = " +
            first);
  }
  const auto diffs = ledger_diffs();
  std::string all;
  for (const auto& d : diffs) all += d + "\n";
  EXPECT_NE(all.find("lines of "), std::string::npos) << all;
  EXPECT_NE(all.find("sales of " + yesterday), std::string::npos) << all;
  EXPECT_NE(all.find("sale " + first + ": paid through the drawer"), std::string::npos) << all;
  {
    auto c = conn();
    c->exec("UPDATE sale_items SET qty = qty - 1 WHERE id = (SELECT MAX(id) FROM sale_items);"
            "UPDATE sales SET tax_amount = tax_amount - 1 WHERE id = " + std::to_string(moved) + ";"
            "UPDATE ledger_money SET cents = cents - 100 WHERE account = 'drawer' AND event = 'sale' AND ref_id = " +
            first);
  }
}
