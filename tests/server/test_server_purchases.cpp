// Purchases and suppliers: a delivery raises stock (a variant's when named)
// and what the shop owes the supplier, booked once per request id; a payment
// to a supplier lowers it once and reaches the cashbox; suppliers saved and
// searched; refusals change nothing; who may call what.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

namespace {

// Drives the purchase, supplier and supplier payment endpoints on the demo shop and follows each
// booking into stock, the supplier's balance and the cashbox. Small builders make the JSON bodies,
// and a test changes single fields where it needs another case. Most checks compare with a figure
// read before the booking, so the order of reads and posts matters. A request id sent again with
// the same body must answer with the first booking, and with another body it must give 409. Rows
// that a test needs in bulk or in another shop are inserted straight into the tables.
Json line(std::int64_t product_id, double qty, double cost, std::int64_t variant_id = 0) {
  Json l = Json{{"product_id", product_id}, {"qty", qty}, {"cost", cost}};
  if (variant_id > 0) l["variant_id"] = variant_id;
  return l;
}

// The delivery is in cash and from an existing supplier unless the test changes the body. With
// supplier id 0 the server goes by the `new_supplier_` fields, which start empty. An empty request
// id is left out altogether, so such a delivery has nothing to be recognised by when sent again.
Json purchase_body(std::int64_t supplier_id, const Json& items, double paid, const std::string& request_id = "") {
  Json b = Json::object();
  b["supplier_id"] = supplier_id;
  b["new_supplier_name"] = "";
  b["new_supplier_mobile"] = "";
  b["items"] = items;
  b["paid"] = paid;
  b["payment_method"] = "নগদ";
  if (!request_id.empty()) b["request_id"] = request_id;
  return b;
}

// The method goes out under both keys with the same value. Unlike in a delivery's body, the
// request id is sent even when it is empty.
Json payment_body(std::int64_t supplier_id, double amount, const std::string& method, const std::string& request_id) {
  return Json{{"supplier_id", supplier_id}, {"amount", amount},         {"method", method},
              {"payment_method", method},   {"note", "চালানের টাকা"}, {"request_id", request_id}};
}

class PurchasesTest : public ServerTest {
 protected:
  // A supplier of the demo shop by mobile.
  std::int64_t supplier_id(const std::string& mobile) {
    // `count` returns the single number a query yields, here an id and not a number of rows.
    return count("SELECT id FROM suppliers WHERE mobile = '" + mobile + "'");
  }
  // Read through the supplier's page, so the tests check the balance the owner is shown. A failed
  // request gives -1, which matches none of the expected balances.
  double supplier_balance(std::int64_t id) {
    Reply r = get("supplier.php", {{"id", std::to_string(id)}}, owner());
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.ok() ? r.data()["balance"].get<double>() : -1;
  }
};

constexpr const char* KARIM_TRADERS = "01812000001";  // owes 3400 in the demo shop
constexpr const char* MEGHNA = "01812000002";         // owes 1550

// What is paid in cash on a delivery leaves the drawer: the day book counts
// it once, with the supplier payments; paid by bKash it does not.
TEST_F(PurchasesTest, CashPaidOnADeliveryLeavesTheDrawer) {
  auto cash_day = [&] {
    Reply r = get("cashbox.php", {}, owner());
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.data();
  };
  // The demo shop has a day book of its own, so the checks below are on differences from this
  // reading.
  const Json before = cash_day();
  const std::int64_t sup = supplier_id(MEGHNA);
  const std::int64_t tea = product_id("Milk Tea");
  // 10 x 20 = 200, of which 150 is paid in cash; the other 50 is owed and must not touch the
  // drawer.
  Reply cash = post("purchase_create.php", purchase_body(sup, Json::array({line(tea, 10, 20)}), 150, "cash-buy"), owner());
  ASSERT_EQ(cash.status, 200) << cash.raw;
  ASSERT_EQ(post("purchase_create.php", purchase_body(sup, Json::array({line(tea, 10, 20)}), 150, "cash-buy"), owner())
                .status,
            200);  // the same delivery sent again
  // 5 x 20 = 100, paid in full by bKash, so the drawer must not notice it.
  Json bkash = purchase_body(sup, Json::array({line(tea, 5, 20)}), 100, "bkash-buy");
  bkash["payment_method"] = "বিকাশ";
  ASSERT_EQ(post("purchase_create.php", bkash, owner()).status, 200);
  const Json after = cash_day();
  // Down by 150 only: the repeat would have made it 300, and the bKash payment would have added
  // another 100.
  EXPECT_DOUBLE_EQ(after["expected"].get<double>(), before["expected"].get<double>() - 150);
  EXPECT_DOUBLE_EQ(after["breakdown"]["sup_out"].get<double>(), before["breakdown"]["sup_out"].get<double>() + 150);
  const std::string label = "ক্রয় #" + std::to_string(cash.data()["purchase_id"].get<std::int64_t>());
  int rows = 0;
  // `rfind` from position 0 matches only at the start, so this counts the entries whose label
  // begins with this delivery's number.
  for (const Json& e : after["items"]) rows += e["label"].get<std::string>().rfind(label, 0) == 0;
  EXPECT_EQ(rows, 1);
}

TEST_F(PurchasesTest, DeliveryRaisesStockAndBalanceOnce) {
  const std::int64_t sup = supplier_id(MEGHNA);
  const std::int64_t tea = product_id("Milk Tea");
  const std::int64_t small = variant_id("ছোট");
  // Stock is kept separately for the plain product and for the variant, so both are read before
  // anything is booked.
  const double tea_stock = product_stock(tea), small_stock = variant_stock(small);
  const double owed = supplier_balance(sup);
  ASSERT_DOUBLE_EQ(owed, 1550);

  // 12.5 x 8.4 = 105, 3 x 33.335 -> cost 33.34 x 3 = 100.02; 300 paid is capped at the total.
  Json body = purchase_body(sup, Json::array({line(tea, 12.5, 8.4), line(product_id("Firni"), 3, 33.335, small)}),
                            300, "buy-1");
  body["note"] = "সকালের চালান";
  Reply r = post("purchase_create.php", body, owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  const std::int64_t id = r.data()["purchase_id"].get<std::int64_t>();
  EXPECT_DOUBLE_EQ(product_stock(tea), tea_stock + 12.5);
  EXPECT_DOUBLE_EQ(variant_stock(small), small_stock + 3);
  EXPECT_DOUBLE_EQ(supplier_balance(sup), owed);  // all paid: nothing owed more

  // Half paid: the balance grows by the due.
  Reply r2 = post("purchase_create.php", purchase_body(sup, Json::array({line(tea, 10, 20)}), 50, "buy-2"), owner());
  ASSERT_EQ(r2.status, 200) << r2.raw;
  // 10 x 20 = 200 less the 50 paid leaves 150 owed.
  EXPECT_DOUBLE_EQ(supplier_balance(sup), owed + 150);

  // The same request again answers with the first booking and changes nothing;
  // the same id with another payload is refused.
  Reply again = post("purchase_create.php", body, owner());
  ASSERT_EQ(again.status, 200) << again.raw;
  EXPECT_EQ(again.data()["purchase_id"], id);
  // Only the paid sum differs from the first request, and that is enough for the id to be refused.
  body["paid"] = 10;
  EXPECT_EQ(post("purchase_create.php", body, owner()).status, 409);
  // 12.5 from the first delivery and 10 from the second; the repeat and the refused request add
  // nothing.
  EXPECT_DOUBLE_EQ(product_stock(tea), tea_stock + 22.5);
  EXPECT_DOUBLE_EQ(variant_stock(small), small_stock + 3);
  EXPECT_DOUBLE_EQ(supplier_balance(sup), owed + 150);
  // The demo shop's own delivery from this supplier and the two booked here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM purchases WHERE supplier_id = " + std::to_string(sup)), 3);

  // The list, newest first, and the detail with its lines.
  Reply list = get("purchases.php", {{"page", "1"}}, owner());
  ASSERT_EQ(list.status, 200) << list.raw;
  EXPECT_EQ(list.data()["has_more"], false);
  // The second delivery was booked later and stands first, so the first one is at index 1.
  const Json& row = list.data()["items"][1];
  EXPECT_EQ(row["id"], id);
  EXPECT_EQ(row["supplier_name"], "মেঘনা ডেইরি");
  EXPECT_EQ(row["buyer_name"], "রহিম উদ্দিন");
  // 105 + 100.02 = 205.02. The 300 offered was cut to this total, so paid is the same and nothing
  // is due.
  EXPECT_DOUBLE_EQ(row["total"].get<double>(), 205.02);
  EXPECT_DOUBLE_EQ(row["paid"].get<double>(), 205.02);
  EXPECT_DOUBLE_EQ(row["due"].get<double>(), 0);
  // Date and time, as in "2026-01-01 10:00:00", which is 19 characters.
  EXPECT_EQ(row["purchase_date"].get<std::string>().size(), 19u);

  Reply detail = get("purchases.php", {{"id", std::to_string(id)}}, owner());
  ASSERT_EQ(detail.status, 200) << detail.raw;
  EXPECT_EQ(detail.data()["purchase"]["note"], "সকালের চালান");
  const Json& items = detail.data()["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["product_name"], "দুধ চা");
  EXPECT_DOUBLE_EQ(items[0]["line_total"].get<double>(), 105);
  // The line's name joins the product and its variant, so the delivery can be read without looking
  // the variant up.
  EXPECT_EQ(items[1]["product_name"], "ফিরনি — ছোট");
  // The unit cost is rounded to two places before it is multiplied: 33.335 is kept as 33.34.
  EXPECT_DOUBLE_EQ(items[1]["cost_price"].get<double>(), 33.34);
  EXPECT_EQ(items[1]["variant_id"], small);
  EXPECT_EQ(get("purchases.php", {{"id", "999999"}}, owner()).status, 404);

  // The supplier's ledger lists both deliveries.
  Reply ledger = get("supplier.php", {{"id", std::to_string(sup)}}, owner());
  EXPECT_EQ(ledger.data()["purchases"].size(), 3u);
  // Newest first here too, so the half-paid delivery leads.
  EXPECT_EQ(ledger.data()["purchases"][0]["id"], r2.data()["purchase_id"]);
}

TEST_F(PurchasesTest, NewSupplierAndRefusedDeliveries) {
  const std::int64_t tea = product_id("Milk Tea");
  const std::int64_t firni = product_id("Firni");
  const std::int64_t small = variant_id("ছোট");

  // A supplier named on the spot is created with the due as its balance.
  Json body = purchase_body(0, Json::array({line(tea, 4, 25)}), 40);
  // With supplier id 0 this name is what creates the supplier. The mobile below is how the test
  // finds the new row.
  body["new_supplier_name"] = "  নতুন আড়ত ";
  body["new_supplier_mobile"] = "01900000000";
  Reply r = post("purchase_create.php", body, owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  const std::int64_t created = supplier_id("01900000000");
  EXPECT_EQ(r.data()["supplier_id"], created);
  // 4 x 25 = 100 less the 40 paid leaves 60.
  EXPECT_DOUBLE_EQ(supplier_balance(created), 60);

  // Each of these is refused and books nothing.
  const std::int64_t purchases_before = count("SELECT COUNT(*) FROM purchases");
  const std::int64_t suppliers_before = count("SELECT COUNT(*) FROM suppliers");
  const double tea_stock = product_stock(tea);
  const std::int64_t sup = supplier_id(MEGHNA);
  // Several cases put a good line for tea before the bad one. If the server booked lines as it
  // went and stopped at the error, the tea stock checked at the end would give it away.
  struct Case {
    const char* what;
    Json body;
    int status;
  } cases[] = {
      {"no supplier, no name", purchase_body(0, Json::array({line(tea, 1, 5)}), 0), 400},
      {"unknown supplier", purchase_body(987654, Json::array({line(tea, 1, 5)}), 0), 404},
      {"no lines", purchase_body(sup, Json::array(), 0), 400},
      {"quantity 0", purchase_body(sup, Json::array({line(tea, 1, 5), line(tea, 0, 5)}), 0), 400},
      {"negative cost", purchase_body(sup, Json::array({line(tea, 1, -5)}), 0), 400},
      {"negative paid", purchase_body(sup, Json::array({line(tea, 1, 5)}), -1), 400},
      {"unknown product", purchase_body(sup, Json::array({line(tea, 1, 5), line(987654, 1, 5)}), 0), 404},
      {"variant product without its variant", purchase_body(sup, Json::array({line(tea, 1, 5), line(firni, 1, 5)}), 0),
       400},
      {"variant of another product", purchase_body(sup, Json::array({line(tea, 1, 5, small)}), 0), 404},
  };
  for (auto& c : cases) {
    // A mobile alone does not stand in for the missing name. Were it enough, the supplier count
    // below would rise.
    if (std::string(c.what) == "no supplier, no name") c.body["new_supplier_mobile"] = "01700000000";
    Reply bad = post("purchase_create.php", c.body, owner());
    EXPECT_EQ(bad.status, c.status) << c.what << ": " << bad.raw;
    EXPECT_FALSE(bad.error().empty()) << c.what;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM purchases"), purchases_before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM suppliers"), suppliers_before);
  EXPECT_DOUBLE_EQ(product_stock(tea), tea_stock);
}

TEST_F(PurchasesTest, PaymentLowersBalanceOnceAndLeavesTheDrawer) {
  const std::int64_t sup = supplier_id(KARIM_TRADERS);
  ASSERT_DOUBLE_EQ(supplier_balance(sup), 3400);
  // The cash paid to suppliers today, as the day book shows it. A failed request gives -1.
  auto sup_out = [&]() {
    Reply day = get("cashbox.php", {}, owner());
    EXPECT_EQ(day.status, 200) << day.raw;
    return day.ok() ? day.data()["breakdown"]["sup_out"].get<double>() : -1;
  };
  const double out_before = sup_out();

  // The method is padded with spaces on purpose. It must still count as cash, and it is listed
  // without them further down.
  Json pay = payment_body(sup, 1500.5, " নগদ ", "pay-1");
  Reply r = post("supplier_payment.php", pay, owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  // 3400 - 1500.5 = 1899.5.
  EXPECT_DOUBLE_EQ(r.data()["balance"].get<double>(), 1899.5);
  Reply again = post("supplier_payment.php", pay, owner());
  ASSERT_EQ(again.status, 200) << again.raw;
  EXPECT_EQ(again.data()["payment_id"], r.data()["payment_id"]);
  // The same id with another amount gives 409, and the balance stays where the first payment left
  // it.
  pay["amount"] = 10;
  EXPECT_EQ(post("supplier_payment.php", pay, owner()).status, 409);
  EXPECT_DOUBLE_EQ(supplier_balance(sup), 1899.5);
  EXPECT_DOUBLE_EQ(sup_out(), out_before + 1500.5);

  // A payment by bKash lowers the balance but takes no cash from the drawer.
  ASSERT_EQ(post("supplier_payment.php", payment_body(sup, 499.5, "বিকাশ", "pay-2"), owner()).status, 200);
  // 1899.5 - 499.5 = 1400, while the cash figure on the next line stays as it was.
  EXPECT_DOUBLE_EQ(supplier_balance(sup), 1400);
  EXPECT_DOUBLE_EQ(sup_out(), out_before + 1500.5);

  Reply ledger = get("supplier.php", {{"id", std::to_string(sup)}}, owner());
  const Json& payments = ledger.data()["payments"];
  ASSERT_EQ(payments.size(), 3u);  // the demo's earlier one too
  // Newest first: the bKash payment is at 0, this one at 1 and the demo's at 2. The repeated and
  // the refused request left no rows.
  EXPECT_DOUBLE_EQ(payments[1]["amount"].get<double>(), 1500.5);
  EXPECT_EQ(payments[1]["method"], "নগদ");
  EXPECT_EQ(payments[1]["by_name"], "রহিম উদ্দিন");
  // A payment carries a date only, 10 characters, where a delivery has the time as well.
  EXPECT_EQ(payments[1]["payment_date"].get<std::string>().size(), 10u);

  // More than is owed, nothing, or to a supplier owed nothing: refused.
  // The rice trader is paid in full first.
  const std::int64_t rice = supplier_id("01812000003");
  // Paying the whole 1200 is allowed and brings the balance to exactly 0, which sets up the case
  // of a supplier owed nothing.
  ASSERT_EQ(post("supplier_payment.php", payment_body(rice, 1200, "নগদ", "settle"), owner()).status, 200);
  EXPECT_DOUBLE_EQ(supplier_balance(rice), 0);
  // The first case is one hundredth above the 1400 still owed. Too much for the balance gives 409,
  // an amount of 0 gives 400 and an unknown supplier 404.
  struct Case {
    std::int64_t supplier;
    double amount;
    int status;
  } cases[] = {{sup, 1400.01, 409}, {sup, 0, 400}, {rice, 1, 409}, {987654, 1, 404}};
  for (const auto& c : cases)
    EXPECT_EQ(post("supplier_payment.php", payment_body(c.supplier, c.amount, "নগদ", ""), owner()).status, c.status)
        << c.supplier << " " << c.amount;
  EXPECT_DOUBLE_EQ(supplier_balance(sup), 1400);
}

TEST_F(PurchasesTest, SuppliersSavedAndSearched) {
  Json s = Json{{"name", " পদ্মা ফিশ "}, {"mobile", "01555000111"}, {"address", "মাওয়া"}, {"request_id", "sup-1"}};
  Reply r = post("supplier_save.php", s, owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  // Kept to show that the repeated create answers with the same supplier.
  const std::int64_t id = r.data()["id"].get<std::int64_t>();
  // A retried create makes no second supplier.
  EXPECT_EQ(post("supplier_save.php", s, owner()).data()["id"], id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM suppliers WHERE mobile = '01555000111'"), 1);

  // With an id the save changes that supplier instead of making one. The new name is what the
  // searches below look for.
  ASSERT_EQ(post("supplier_save.php", Json{{"id", id}, {"name", "পদ্মা ফিশ হাউস"}, {"mobile", "01555000111"}, {"address", ""}},
                 owner())
                .status,
            200);
  // A name of spaces only counts as no name.
  EXPECT_EQ(post("supplier_save.php", Json{{"name", "  "}}, owner()).status, 400);
  EXPECT_EQ(post("supplier_save.php", Json{{"id", 987654}, {"name", "কেউ"}}, owner()).status, 404);

  // An empty search lists all four suppliers, and part of a name or of a mobile is enough to
  // match. "%" must be taken as an ordinary character: as a wildcard it would return everyone.
  struct Case {
    const char* q;
    std::vector<std::string> names;
  } cases[] = {{"", {"করিম ট্রেডার্স", "পদ্মা ফিশ হাউস", "মেঘনা ডেইরি", "সোনালী চাল ঘর"}},
               {"ফিশ", {"পদ্মা ফিশ হাউস"}},
               {"000111", {"পদ্মা ফিশ হাউস"}},
               {"%", {}}};
  for (const auto& c : cases) {
    // The empty case sends no `q` at all. The list is asked for as staff, who may see it although
    // the supplier's own page is closed to them.
    Reply list = get("suppliers.php", c.q[0] ? httplib::Params{{"q", c.q}} : httplib::Params{}, staff());
    ASSERT_EQ(list.status, 200) << list.raw;
    std::vector<std::string> names;
    for (const auto& it : list.data()["items"]) names.push_back(it["name"]);
    // Sorted here, so the check does not depend on the order the server lists them in; the
    // expected names must be written in sorted order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.q;
  }
}

TEST_F(PurchasesTest, GatesAndOtherShops) {
  const std::int64_t sup = supplier_id(MEGHNA);
  const std::int64_t tea = product_id("Milk Tea");
  // The demo staff member has "sales" and "kitchen" only.
  EXPECT_EQ(get("purchases.php", {}, staff()).status, 403);
  // The supplier, the product and the figures are all valid, so the 403 comes from the missing
  // right and not from the body.
  EXPECT_EQ(post("purchase_create.php", purchase_body(sup, Json::array({line(tea, 1, 1)}), 0), staff()).status, 403);
  EXPECT_EQ(get("supplier.php", {{"id", std::to_string(sup)}}, staff()).status, 403);
  EXPECT_EQ(post("supplier_save.php", Json{{"name", "x"}}, staff()).status, 403);
  EXPECT_EQ(post("supplier_payment.php", payment_body(sup, 1, "নগদ", ""), staff()).status, 403);

  // A supplier of another shop is neither listed, read, paid nor bought from.
  std::int64_t stranger;
  {
    auto c = conn();
    // The other shop and its supplier go straight into the tables, since the requests here are all
    // made by people of the demo shop.
    Stmt s(*c, "INSERT INTO shops(name, created_ts) VALUES ('অন্য দোকান', 0)");
    s.run();
    const std::int64_t other_shop = c->last_insert_id();
    Stmt su(*c, "INSERT INTO suppliers(shop_id, name, balance, created_ts) VALUES (?, 'অচেনা', 500, 0)");
    su.with(other_shop).run();
    // Read on the same connection right after the insert, before another row can take its place as
    // the last one.
    stranger = c->last_insert_id();
  }
  // The same 404 as for an id that does not exist, so the answer does not reveal that the supplier
  // is there.
  EXPECT_EQ(get("supplier.php", {{"id", std::to_string(stranger)}}, owner()).status, 404);
  EXPECT_EQ(post("supplier_payment.php", payment_body(stranger, 1, "নগদ", ""), owner()).status, 404);
  EXPECT_EQ(post("purchase_create.php", purchase_body(stranger, Json::array({line(tea, 1, 1)}), 0), owner()).status,
            404);
  EXPECT_EQ(get("suppliers.php", {{"q", "অচেনা"}}, owner()).data()["items"].size(), 0u);
  // Still the 500 it was inserted with, so neither the payment nor the delivery reached it.
  EXPECT_EQ(count("SELECT balance FROM suppliers WHERE id = " + std::to_string(stranger)), 500);
}

TEST_F(PurchasesTest, ListIsPaged) {
  {
    // The block commits and gives the connection back before the list is asked for over HTTP.
    auto c = conn();
    Tx tx(*c);
    const std::int64_t sup = count("SELECT id FROM suppliers WHERE mobile = '01812000002'");
    // Sixty rows are more than one page holds. Each gets its own `created_ts`, so they have a
    // definite order by time.
    for (int i = 0; i < 60; ++i) {
      Stmt st(*c,
              "INSERT INTO purchases(shop_id, supplier_id, purchase_date, created_ts, total, paid, due)"
              " VALUES (1, ?, '2026-01-01 10:00:00', ?, 10, 10, 0)");
      st.with(sup, static_cast<std::int64_t>(i)).run();
    }
    tx.commit();
  }
  Reply p1 = get("purchases.php", {{"page", "1"}}, owner());
  Reply p2 = get("purchases.php", {{"page", "2"}}, owner());
  ASSERT_EQ(p1.status, 200);
  // A full page is 50 rows. With the demo's four there are 64, which leaves 14 for the second
  // page.
  EXPECT_EQ(p1.data()["items"].size(), 50u);
  EXPECT_EQ(p1.data()["has_more"], true);
  EXPECT_EQ(p2.data()["items"].size(), 14u);  // the demo's four as well
  EXPECT_EQ(p2.data()["has_more"], false);
}

}  // namespace

// The list used to ignore `q`: a search finds a supplier's purchases by the
// supplier's name or mobile, or by the buyer or the note; it comes paged
// like the whole list.
TEST_F(PurchasesTest, ListIsSearched) {
  const std::int64_t sup = count("SELECT id FROM suppliers WHERE mobile = '01812000001'");
  {
    auto c = conn();
    Tx tx(*c);
    // 55 rows for one supplier, more than a page of 50, so the search by supplier has to go on to
    // a second page.
    for (int i = 0; i < 55; ++i) {
      Stmt st(*c,
              "INSERT INTO purchases(shop_id, supplier_id, purchase_date, created_ts, total, paid, due, note)"
              " VALUES (1, ?, '2026-01-01 10:00:00', ?, 10, 10, 0, ?)");
      // Only the row with i = 7 has a note; the search by part of that note must find this one and
      // no other.
      st.with(sup, static_cast<std::int64_t>(i), i == 7 ? "ভাঙা ডিম ফেরত" : "").run();
    }
    tx.commit();
  }
  // Walks the pages of a search and gathers the ids in a set. A row served twice counts once, so a
  // page that repeats rows instead of moving on leaves the total short. The limit of five pages
  // ends the walk even if `has_more` stays true.
  auto all_ids = [&](const std::string& q) {
    std::set<std::int64_t> ids;
    for (int page = 1; page <= 5; ++page) {
      Reply r = get("purchases.php", {{"q", q}, {"page", std::to_string(page)}}, owner());
      EXPECT_EQ(r.status, 200) << q << ": " << r.raw;
      // A refused reply has no items to read, so the walk ends with what it has.
      if (r.status != 200) break;
      for (const auto& row : r.data()["items"]) ids.insert(row["id"].get<std::int64_t>());
      if (r.data()["has_more"] != true) break;
    }
    return ids;
  };
  // Counted from the table, so the demo's own deliveries from this supplier are included with the
  // 55.
  const std::int64_t of_supplier = count("SELECT COUNT(*) FROM purchases WHERE supplier_id = " + std::to_string(sup));
  struct Case {
    std::string q;
    std::int64_t rows;
  };
  // A name, a mobile and part of a note each find their rows. "%" must match nothing, as no row
  // contains that character, while an empty search is the whole list.
  const std::vector<Case> cases = {
      {"করিম ট্রেডার্স", of_supplier},
      {"01812000001", of_supplier},
      {"ডিম ফেরত", 1},
      {"কেউ নয়", 0},
      {"%", 0},
      {"", count("SELECT COUNT(*) FROM purchases")},
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<std::int64_t>(all_ids(c.q).size()), c.rows) << c.q;
  // Every row found belongs to that supplier.
  for (std::int64_t id : all_ids("01812000001"))
    EXPECT_EQ(count("SELECT supplier_id FROM purchases WHERE id = " + std::to_string(id)), sup);
}

// A delivery's due after payments to its supplier: payments settle the
// oldest deliveries first, so the purchases list, a purchase's page and the
// supplier's page show what each still owes, adding up to the balance.
TEST_F(PurchasesTest, DeliveryDueFollowsPaymentsToTheSupplier) {
  check_ledger_at_end_ = true;
  // A new supplier has no earlier deliveries, so the payments below can settle only the three made
  // here.
  Reply made = post("supplier_save.php", {{"name", "নতুন আড়ত"}, {"mobile", "01812999999"}, {"address", ""}}, owner());
  ASSERT_TRUE(made.ok()) << made.raw;
  const std::int64_t sup = made.data()["id"].get<std::int64_t>();
  const std::int64_t paratha = product_id("Paratha");
  std::vector<std::int64_t> ids;
  // Cost and paid for each delivery: 1000 with 0 paid, 500 with 100 and 300 with 300, so they
  // start out owing 1000, 400 and 0. Ten pieces at a tenth of the cost bring each total back to
  // the cost.
  for (const auto& [cost, paid] : {std::pair{1000.0, 0.0}, std::pair{500.0, 100.0}, std::pair{300.0, 300.0}}) {
    Reply r = post("purchase_create.php", purchase_body(sup, Json::array({line(paratha, 10, cost / 10)}), paid), owner());
    ASSERT_TRUE(r.ok()) << r.raw;
    ids.push_back(r.data()["purchase_id"].get<std::int64_t>());
  }
  // Reads the due of each delivery in the three places that show it, under a key for each place.
  // The values are put in the order of `ids`, oldest first, however the pages sort their rows, so
  // one expected list serves all three.
  auto dues = [&] {
    std::map<std::string, std::vector<double>> out;
    Reply list = get("purchases.php", {{"q", "নতুন আড়ত"}}, owner());
    Reply page = get("supplier.php", {{"id", std::to_string(sup)}}, owner());
    EXPECT_TRUE(list.ok() && page.ok()) << list.raw << page.raw;
    for (std::int64_t id : ids) {
      for (const Json& row : list.data()["items"])
        if (row["id"] == id) out["list"].push_back(row["due"].get<double>());
      for (const Json& row : page.data()["purchases"])
        if (row["id"] == id) out["supplier"].push_back(row["due"].get<double>());
      Reply one = get("purchases.php", {{"id", std::to_string(id)}}, owner());
      EXPECT_TRUE(one.ok()) << one.raw;
      out["purchase"].push_back(one.data()["purchase"]["due"].get<double>());
    }
    return out;
  };
  // `pay` is paid before the dues are read, and 0 means no payment, only a look at the starting
  // state.
  struct Step {
    double pay;
    std::vector<double> due;  // oldest delivery first
  };
  // The steps build on each other. 600 takes the oldest from 1000 to 400; 550.5 clears that 400
  // and puts the remaining 150.5 on the next, 400 - 150.5 = 249.5; the last payment clears that.
  // The third delivery was paid on the spot and stays at 0.
  const std::vector<Step> steps = {
      {0, {1000, 400, 0}},
      {600, {400, 400, 0}},    // part of the oldest
      {550.5, {0, 249.5, 0}},  // the rest of it and part of the next
      {249.5, {0, 0, 0}},
  };
  // Numbers the request ids, "due-1", "due-2" and so on, so that no payment is taken for a repeat
  // of an earlier one.
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.pay);
    if (s.pay > 0)
      ASSERT_EQ(post("supplier_payment.php", payment_body(sup, s.pay, "নগদ", "due-" + std::to_string(++n)), owner())
                    .status,
                200);
    // Compared exactly: whole and half amounts have an exact value as a double, so no tolerance is
    // needed.
    for (const auto& [where, got] : dues()) EXPECT_EQ(got, s.due) << where;
  }
}
