// After the counter: the sales ledger's filters and pages, refunds (caps
// across earlier refunds, stock back, due first, never more than the bill),
// payments on a sale's due, the owner's sale edit, and request ids that book
// once.
#include "ledger/ledger.h"
#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

namespace {

constexpr const char* KARIM = "01811000001";  // demo customer with a due of 450

class HistoryTest : public ServerTest {
 protected:
  HistoryTest() { check_ledger_at_end_ = true; }
  // A sale of `qty` Paratha (20 each) and one typed line of 100, with the
  // given discount and paid amount, for `customer_id` (0 = walk-in).
  std::int64_t sale(std::int64_t customer_id, double qty, double discount, double paid) {
    Json items = Json::array({Json{{"product_id", product_id("Paratha")}, {"qty", qty}, {"price", 20}},
                              Json{{"manual", true}, {"name", "Typed"}, {"price", 100}, {"qty", 1}}});
    Json p = sale_payload(items);
    p["customer_id"] = customer_id;
    p["discount"] = discount;
    p["paid"] = paid;
    p["tendered"] = paid;
    Reply r = post("sale_create.php", p, owner());
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.ok() ? r.data()["sale_id"].get<std::int64_t>() : 0;
  }
  Json detail(std::int64_t id) {
    Reply r = get("sale.php", {{"id", std::to_string(id)}}, owner());
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.ok() ? r.data() : Json::object();
  }
  std::int64_t item_id(std::int64_t sale_id, int pos) { return detail(sale_id)["items"][pos]["id"].get<std::int64_t>(); }
  Reply refund(std::int64_t sale_id, const Json& items, const std::string& rid = "") {
    Json b = {{"sale_id", sale_id}, {"items", items}, {"reason", " broken "}};
    if (!rid.empty()) b["request_id"] = rid;
    return post("sale_refund.php", b, owner());
  }
};

TEST_F(HistoryTest, RefundCapsAcrossEarlierRefundsStockAndDue) {
  const std::int64_t karim = customer_id(KARIM);
  const std::int64_t paratha = product_id("Paratha");
  const double stock0 = product_stock(paratha);
  const double balance0 = customer_balance(karim);
  // 5 x 20 + 100 = 200, paid 150: a due of 50.
  std::int64_t id = sale(karim, 5, 0, 150);
  const std::int64_t line = item_id(id, 0);
  EXPECT_DOUBLE_EQ(product_stock(paratha), stock0 - 5);

  Reply first = refund(id, Json::array({{{"sale_item_id", line}, {"qty", 3}}}));
  ASSERT_TRUE(first.ok()) << first.raw;
  EXPECT_EQ(first.data()["amount"], 60);
  EXPECT_EQ(first.data()["due_adjusted"], 50);  // the due goes first
  EXPECT_EQ(first.data()["cash_returned"], 10);
  EXPECT_DOUBLE_EQ(product_stock(paratha), stock0 - 2);
  EXPECT_DOUBLE_EQ(customer_balance(karim), balance0);

  // 2 are left: 3 more is refused, whether asked at once or split in one request.
  for (const Json& items : {Json::array({{{"sale_item_id", line}, {"qty", 3}}}),
                            Json::array({{{"sale_item_id", line}, {"qty", 2}}, {{"sale_item_id", line}, {"qty", 1}}})}) {
    Reply over = refund(id, items);
    EXPECT_EQ(over.status, 409) << over.raw;
    EXPECT_NE(over.error().find("সর্বোচ্চ 2"), std::string::npos) << over.error();
  }
  ASSERT_TRUE(refund(id, Json::array({{{"sale_item_id", line}, {"qty", 2}}})).ok());
  EXPECT_EQ(refund(id, Json::array({{{"sale_item_id", line}, {"qty", 0.01}}})).status, 409);

  Json d = detail(id);
  EXPECT_EQ(d["items"][0]["returned_qty"], 5.0);
  EXPECT_EQ(d["sale"]["effective_due"], 0);
  ASSERT_EQ(d["refunds"].size(), 2u);
  EXPECT_EQ(d["refunds"][0]["reason"], "broken");

  Reply day = get("refunds.php", {{"page", "1"}}, owner());
  ASSERT_TRUE(day.ok());
  EXPECT_EQ(day.data()["items"].size(), 2u);
  EXPECT_EQ(day.data()["sum_amount"], 100);
  EXPECT_EQ(day.data()["items"][0]["sale_id"], id);

  // Another sale's line and a sale of nobody's are not found.
  EXPECT_EQ(refund(sale(0, 1, 0, 120), Json::array({{{"sale_item_id", line}, {"qty", 1}}})).status, 404);
  EXPECT_EQ(refund(999999, Json::array({{{"sale_item_id", line}, {"qty", 1}}})).status, 404);
}

TEST_F(HistoryTest, RefundPaysBackTheShareChargedNeverMoreThanTheBill) {
  // 10 x 20 + 100 = 300, 30 off: the customer paid 270.
  std::int64_t id = sale(0, 10, 30, 270);
  Reply half = refund(id, Json::array({{{"sale_item_id", item_id(id, 0)}, {"qty", 10}}}));
  ASSERT_TRUE(half.ok()) << half.raw;
  EXPECT_EQ(half.data()["amount"], 180);  // 200 x 270 / 300
  Reply rest = refund(id, Json::array({{{"sale_item_id", item_id(id, 1)}, {"qty", 1}}}));
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(rest.data()["amount"], 90);
  EXPECT_EQ(count("SELECT round(SUM(total), 2) FROM refunds WHERE sale_id = " + std::to_string(id)), 270);
}

TEST_F(HistoryTest, ARepeatedRefundRequestBooksOnce) {
  const std::int64_t paratha = product_id("Paratha");
  std::int64_t id = sale(0, 4, 0, 180);
  const double stock = product_stock(paratha);
  Json items = Json::array({{{"sale_item_id", item_id(id, 0)}, {"qty", 1}}});
  Reply a = refund(id, items, "r-1");
  Reply b = refund(id, items, "r-1");
  ASSERT_TRUE(a.ok() && b.ok()) << b.raw;
  EXPECT_EQ(a.data()["refund_id"], b.data()["refund_id"]);
  EXPECT_EQ(b.data()["repeated"], true);
  EXPECT_DOUBLE_EQ(product_stock(paratha), stock + 1);
  EXPECT_EQ(refund(id, Json::array({{{"sale_item_id", item_id(id, 0)}, {"qty", 2}}}), "r-1").status, 409);
  EXPECT_EQ(count("SELECT COUNT(*) FROM refunds"), 1);
}

TEST_F(HistoryTest, SalePaymentLowersTheDueOnce) {
  const std::int64_t karim = customer_id(KARIM);
  const double balance0 = customer_balance(karim);
  std::int64_t id = sale(karim, 5, 0, 80);  // due 120
  EXPECT_DOUBLE_EQ(customer_balance(karim), balance0 + 120);
  Json pay = {{"customer_id", karim}, {"amount", 50}, {"method", "নগদ"}, {"payment_method", "নগদ"},
              {"note", " first "},   {"sale_id", id},  {"request_id", "p-1"}};
  Reply a = post("sale_payment.php", pay, owner());
  Reply b = post("sale_payment.php", pay, owner());
  ASSERT_TRUE(a.ok() && b.ok()) << a.raw << b.raw;
  EXPECT_EQ(a.data()["balance"], balance0 + 70);
  EXPECT_EQ(b.data()["repeated"], true);
  EXPECT_DOUBLE_EQ(customer_balance(karim), balance0 + 70);

  Json d = detail(id);
  EXPECT_EQ(d["sale"]["effective_due"], 70);
  ASSERT_EQ(d["payments"].size(), 1u);
  EXPECT_EQ(d["payments"][0]["note"], "first");
  EXPECT_EQ(d["payments"][0]["payment_method"], "নগদ");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_payments WHERE payment_date = date('now', 'localtime')"), 1);

  // More than the sale's due, another customer's sale, nothing: refused.
  pay.erase("request_id");
  pay["amount"] = 70.01;
  EXPECT_EQ(post("sale_payment.php", pay, owner()).status, 409);
  pay["amount"] = 10;
  pay["customer_id"] = customer_id("01911000002");
  EXPECT_EQ(post("sale_payment.php", pay, owner()).status, 409);
  pay["customer_id"] = karim;
  pay["amount"] = 0;
  EXPECT_EQ(post("sale_payment.php", pay, owner()).status, 400);
  EXPECT_DOUBLE_EQ(customer_balance(karim), balance0 + 70);
}

TEST_F(HistoryTest, SaleEditRematchesStockTotalsAndDue) {
  const std::int64_t karim = customer_id(KARIM);
  const std::int64_t paratha = product_id("Paratha");
  const double stock0 = product_stock(paratha);
  const double balance0 = customer_balance(karim);
  std::int64_t id = sale(karim, 5, 0, 100);  // 200, due 100
  Json d = detail(id);
  auto edit = [&](const Json& qty, const Json& remove, double discount, double paid, long long customer) {
    Json b = {{"sale_id", id},
              {"customer_id", customer},
              {"sale_date", "2024-03-05T14:30"},
              {"discount", discount},
              {"paid", paid},
              {"product_id", Json::array({paratha, 0})},
              {"variant_id", Json::array({0, 0})},
              {"pname", Json::array({"Paratha", "Typed again"})},
              {"qty", qty},
              {"price", Json::array({20, 100})},
              {"warranty", Json::array({0, 0})},
              {"remove", remove}};
    return post("sale_edit.php", b, owner());
  };
  // Staff may not; the owner may.
  EXPECT_EQ(post("sale_edit.php", {{"sale_id", id}}, staff()).status, 403);
  Reply r = edit(Json::array({8, 1}), Json::array(), 10, 100, karim);
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.data()["total"], 250);  // 160 + 100 - 10
  EXPECT_DOUBLE_EQ(product_stock(paratha), stock0 - 8);
  EXPECT_DOUBLE_EQ(customer_balance(karim), balance0 + 150);
  d = detail(id);
  EXPECT_EQ(d["sale"]["sale_date"], "2024-03-05 14:30:00");
  EXPECT_EQ(d["items"][1]["name"], "Typed again");
  EXPECT_EQ(d["receipt"]["sale"]["total"], 250);

  // A walk-in sale may not keep a due; nothing kept, or a date that is not
  // one, is refused.
  EXPECT_EQ(edit(Json::array({8, 1}), Json::array(), 0, 0, 0).status, 400);
  EXPECT_EQ(edit(Json::array({0, 1}), Json::array({1}), 0, 0, karim).status, 400);

  // A refund of 2: the edit cannot cut the line below 2, and its due is net
  // of what the refund already took off (2 x 20 x 250 / 260 = 38.46).
  ASSERT_TRUE(refund(id, Json::array({{{"sale_item_id", d["items"][0]["id"]}, {"qty", 2}}})).ok());
  EXPECT_DOUBLE_EQ(customer_balance(karim), balance0 + 111.54);
  EXPECT_EQ(edit(Json::array({1, 1}), Json::array(), 0, 100, karim).status, 409);
  EXPECT_EQ(edit(Json::array({8, 1}), Json::array({0}), 0, 100, karim).status, 409);
  Reply back = edit(Json::array({2, 1}), Json::array({1}), 0, 100, karim);
  ASSERT_TRUE(back.ok()) << back.raw;
  // A bill of 40 against 100 paid and 38.46 settled: 98.46 becomes credit.
  EXPECT_EQ(back.data()["due"], 0);
  EXPECT_DOUBLE_EQ(back.data()["excess"].get<double>(), 98.46);
  EXPECT_DOUBLE_EQ(customer_balance(karim), balance0 - 98.46);
  EXPECT_DOUBLE_EQ(product_stock(paratha), stock0);  // 2 kept on the bill, both refunded
  Json bad = {{"sale_id", id}, {"sale_date", "yesterday"}, {"qty", Json::array({2, 1})}, {"price", Json::array({20, 100})}};
  EXPECT_EQ(post("sale_edit.php", bad, owner()).status, 400);
  // The removed line is gone: the sale has one line now, and lists of two
  // no longer match it.
  Json short_lists = {{"sale_id", id}, {"qty", Json::array({2, 1})}, {"price", Json::array({20, 100})}};
  EXPECT_EQ(post("sale_edit.php", short_lists, owner()).status, 400);
}

TEST_F(HistoryTest, LedgerRangeCustomerAndPages) {
  const std::int64_t karim = customer_id(KARIM);
  for (int i = 0; i < 3; ++i) sale(karim, 1, 0, 120);
  {
    auto c = conn();
    c->exec("UPDATE sales SET sale_date = '2024-01-15 10:00:00' WHERE id = (SELECT MIN(id) FROM sales)");
    ledger::refill_sale_days(*c);
  }
  Reply jan = get("sales.php", {{"from", "2024-01-01"}, {"to", "2024-01-31"}}, owner());
  ASSERT_TRUE(jan.ok());
  EXPECT_EQ(jan.data()["items"].size(), 1u);
  Reply mine = get("sales.php", {{"from", "2000-01-01"}, {"to", "2100-01-01"}, {"customer_id", std::to_string(karim)}},
                   owner());
  ASSERT_TRUE(mine.ok());
  for (const auto& row : mine.data()["items"]) EXPECT_EQ(row["customer_id"], karim);
  EXPECT_GE(mine.data()["items"].size(), 3u);
  EXPECT_EQ(get("sales.php", {{"from", "15-01-2024"}}, owner()).status, 400);

  {
    auto c = conn();
    c->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)"
            " INSERT INTO sales(shop_id, sale_ts, sale_date, subtotal, discount, tax_amount, total, paid, due)"
            " SELECT 1, 0, '2023-06-01 09:00:00', 10, 0, 0, 10, 10, 0 FROM n");
    // Rows from before the journal: the ledger adopts them.
    ledger::adopt_rows(*c);
    ledger::refill_sale_days(*c);
  }
  Reply p1 = get("sales.php", {{"from", "2023-06-01"}, {"to", "2023-06-01"}, {"page", "1"}}, owner());
  Reply p2 = get("sales.php", {{"from", "2023-06-01"}, {"to", "2023-06-01"}, {"page", "2"}}, owner());
  EXPECT_EQ(p1.data()["has_more"], true);
  EXPECT_EQ(p2.data()["has_more"], false);
  EXPECT_EQ(p1.data()["items"].size() + p2.data()["items"].size(), 150u);

  // The sums of the range's sales with a due, beside those of the whole
  // range: one of the day's sales owes 4, and a due under half a paisa is none
  // (the ledger's list shows it as 0).
  {
    auto c = conn();
    c->exec("UPDATE sales SET paid = 6, due = 4 WHERE id = (SELECT MAX(id) FROM sales WHERE sale_date = '2023-06-01 09:00:00')");
    c->exec("UPDATE sales SET paid = 9.999, due = 0.001 WHERE id = (SELECT MIN(id) FROM sales WHERE sale_date = '2023-06-01 09:00:00')");
  }
  Reply day = get("sales.php", {{"from", "2023-06-01"}, {"to", "2023-06-01"}}, owner());
  ASSERT_TRUE(day.ok());
  EXPECT_EQ(day.data()["sums"], (Json{{"count", 150}, {"total", 1500}, {"paid", 1496}, {"due", 4}}));
  EXPECT_EQ(day.data()["due_sums"], (Json{{"count", 1}, {"total", 10}, {"paid", 6}, {"due", 4}}));
  // The dues above were written past the ledger: put back what it books.
  conn()->exec("UPDATE sales SET paid = 10, due = 0 WHERE sale_date = '2023-06-01 09:00:00'");
  ledger::refill_sale_days(*conn());
}

TEST_F(HistoryTest, GatesOfTheMoneyEndpoints) {
  // The demo staff member sells only: no refunds, no ledger payments.
  EXPECT_EQ(get("refunds.php", {}, staff()).status, 403);
  EXPECT_EQ(post("sale_refund.php", {{"sale_id", 1}}, staff()).status, 403);
  EXPECT_EQ(post("sale_payment.php", {{"customer_id", 1}}, staff()).status, 403);
  EXPECT_EQ(get("refunds.php", {{"date", "2024-02-30x"}}, owner()).status, 400);
}

}  // namespace
