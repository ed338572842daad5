// "sale_create.php", "sales.php" and "sale.php": the money rules, stock,
// dues, points, the receipt payload and the ticket a sale settles.
#include <atomic>
#include <cstring>
#include <regex>
#include <thread>

#include "server_fixture.h"
#include "api/shop.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

// Shared by the sale tests that need the running server. A test posts a payload to
// sale_create.php, checks the receipt in the reply, then reads stock, balances and row counts
// back, so a wrong answer and a wrong booking both show up.
class SalesTest : public ServerTest {
 protected:
  // GoogleTest builds a new fixture object for each test, so setting the flag in the constructor
  // covers all TEST_F cases of this class without a line in any of them.
  SalesTest() { check_ledger_at_end_ = true; }
};

// Follows one sale through all its figures. The discount comes off before the tax is added, points
// pay part of the result, and what the cash leaves open becomes the due: 658.75 - 500 = 158.75.
TEST_F(SalesTest, SaleWithDiscountTaxPointsAndDue) {
  const std::int64_t kacchi = product_id("Kacchi Biryani");
  const std::int64_t firni = product_id("Firni");
  const std::int64_t big = variant_id("বড়");
  const std::int64_t karim = customer_id("01811000001");  // due 450, 120 points
  // Read before the sale, so that the checks below measure what the sale moved and don't depend on
  // the demo's exact stock.
  const double kacchi_stock = product_stock(kacchi), firni_stock = product_stock(firni), big_stock = variant_stock(big);

  // 2 × 320 + 1 × 100 + a typed line of 10 = 750; 10 % off = 75; VAT 5 % of
  // 675 = 33.75; 50 points at 1 taka = 50; payable 658.75; 500 tendered.
  Json p = sale_payload(Json::array({
      Json{{"product_id", kacchi}, {"qty", 2}, {"price", 320}, {"warranty_months", 0}},
      Json{{"product_id", firni}, {"qty", 1}, {"price", 100}, {"warranty_months", 0}, {"variant_id", big}},
      Json{{"manual", true}, {"name", "প্যাকেট চার্জ"}, {"price", 10}, {"qty", 1}},
  }));
  // Discount and tax travel as amounts in taka, not as percentages; the 10 % and 5 % above only
  // explain where 75 and 33.75 come from.
  p["discount"] = 75;
  p["tax_amount"] = 33.75;
  p["points_used"] = 50;
  p["paid"] = 500;
  p["tendered"] = 500;
  p["customer_id"] = karim;
  p["order_type"] = "takeaway";
  Reply r = post("sale_create.php", p, owner());
  // ASSERT and not EXPECT: a refused sale has no receipt, and the lines below index straight into
  // it.
  ASSERT_EQ(r.status, 200) << r.raw;

  const std::int64_t sale_id = r.data()["sale_id"];
  // Kept whole and not only as single fields, because the reprint from sale.php is compared with
  // it further down.
  const Json& rc = r.data()["receipt"];
  const Json& s = rc["sale"];
  EXPECT_EQ(s["id"], sale_id);
  EXPECT_DOUBLE_EQ(s["subtotal"].get<double>(), 750);
  EXPECT_DOUBLE_EQ(s["discount"].get<double>(), 75);
  EXPECT_DOUBLE_EQ(s["tax_amount"].get<double>(), 33.75);
  EXPECT_EQ(s["points_used"], 50);
  EXPECT_DOUBLE_EQ(s["points_value"].get<double>(), 50);
  EXPECT_DOUBLE_EQ(s["total"].get<double>(), 658.75);
  EXPECT_DOUBLE_EQ(s["paid"].get<double>(), 500);
  EXPECT_DOUBLE_EQ(s["tendered"].get<double>(), 500);
  EXPECT_DOUBLE_EQ(s["due"].get<double>(), 158.75);
  // 1 % of 658.75 is 6.5875. The fraction is dropped; rounding to the nearest point would give 7.
  EXPECT_EQ(s["points_earned"], 6) << "1 % of 658.75, whole points";
  // The balance on the receipt already counts both movements of this sale, the 50 points spent and
  // the 6 earned: 76.
  EXPECT_EQ(s["points_balance"], 120 - 50 + 6);
  EXPECT_EQ(s["customer_name"], "আব্দুল করিম");
  EXPECT_EQ(s["seller_name"], "রহিম উদ্দিন");
  EXPECT_EQ(s["payment_method"], "নগদ");
  EXPECT_EQ(s["order_type"], "takeaway");
  // value() with a default turns a missing token into a failed check; operator[] on a const object
  // must not be used for a key that may be absent.
  EXPECT_GT(s.value("token_no", 0), 0) << "restaurant sales carry a token";
  // regex_match has to cover the whole text, so seconds or a 24-hour clock would fail. A date that
  // fits looks like "05 Jan 2024, 07:30 PM".
  EXPECT_TRUE(std::regex_match(s["date"].get<std::string>(),
                               std::regex(R"(\d\d [A-Z][a-z]{2} \d{4}, \d\d:\d\d (AM|PM))")))
      << s["date"];

  // The lines come back in the order of the cart, which the indexes below rely on.
  ASSERT_EQ(rc["items"].size(), 3u);
  EXPECT_EQ(rc["items"][0]["name"], "কাচ্চি বিরিয়ানি");
  EXPECT_DOUBLE_EQ(rc["items"][0]["line_total"].get<double>(), 640);
  // A line sold as a variant prints product and variant joined by a dash, while the typed line
  // below keeps its name as it was sent.
  EXPECT_EQ(rc["items"][1]["name"], "ফিরনি — বড়");
  EXPECT_EQ(rc["items"][2]["name"], "প্যাকেট চার্জ");
  EXPECT_DOUBLE_EQ(rc["items"][2]["qty"].get<double>(), 1);
  EXPECT_EQ(rc["shop"]["name"], "নবান্ন রেস্তোরাঁ");
  EXPECT_EQ(rc["shop"]["mobile"], "01711000000");
  EXPECT_EQ(rc["footer_is_default"], true);
  EXPECT_FALSE(rc["footer"].get<std::string>().empty());

  // Stock left from the product and from the variant; the typed line took none.
  EXPECT_DOUBLE_EQ(product_stock(kacchi), kacchi_stock - 2);
  // Firni was sold as its variant, so the unit leaves the variant's own stock and the product's
  // figure must stay as it was.
  EXPECT_DOUBLE_EQ(variant_stock(big), big_stock - 1);
  EXPECT_DOUBLE_EQ(product_stock(firni), firni_stock);
  // The due is booked on the customer, the points moved.
  EXPECT_DOUBLE_EQ(customer_balance(karim), 450 + 158.75);
  EXPECT_EQ(customer_points(karim), 76);

  // The ledger shows the stored sale; the detail reprints the same receipt.
  Reply detail = get("sale.php", {{"id", std::to_string(sale_id)}}, owner());
  ASSERT_EQ(detail.status, 200) << detail.raw;
  // Compares the two receipts member by member, date and token included. A field added to the
  // receipt of a new sale has to appear in the reprint too, or this fails.
  EXPECT_EQ(detail.data()["receipt"], rc);
  EXPECT_EQ(detail.data()["sale"]["customer_id"], karim);
  EXPECT_DOUBLE_EQ(detail.data()["sale"]["due"].get<double>(), 158.75);
  EXPECT_EQ(detail.data()["items"][1]["variant_id"], big);
  // A typed line belongs to no product and is reported with product id 0, not with null or a
  // missing member.
  EXPECT_EQ(detail.data()["items"][2]["product_id"], 0);
  // The same day as both ends of the range shows that the last day is included. The customer
  // filter keeps the demo's own sales of today out, so one row is left.
  const std::string today = local_date(now_ts());
  Reply list = get("sales.php", {{"from", today}, {"to", today}, {"customer_id", std::to_string(karim)}}, owner());
  ASSERT_EQ(list.status, 200) << list.raw;
  ASSERT_EQ(list.data()["items"].size(), 1u);
  const Json& row = list.data()["items"][0];
  EXPECT_EQ(row["id"], sale_id);
  EXPECT_EQ(row["sale_date"].get<std::string>().substr(0, 10), today);
  EXPECT_DOUBLE_EQ(row["total"].get<double>(), 658.75);
  EXPECT_DOUBLE_EQ(row["due"].get<double>(), 158.75);
  EXPECT_EQ(row["seller_name"], "রহিম উদ্দিন");
}

// Amounts beyond their limit are cut down, not refused: each case gets a 200 and the receipt shows
// the corrected figures. Negative amounts are another matter, see RefusedSalesChangeNothing.
TEST_F(SalesTest, ServerAppliesTheCountersLimits) {
  struct Case {
    const char* what;
    double discount, tax, paid;
    // Limits apply in the order discount, tax, paid. With 90 off 100 only 10 is left, so a tax of
    // 20 becomes 10 and the total is 10 + 10 = 20. With a discount of 150 cut to 100 nothing is
    // left, so the tax of 5 falls to 0 as well. In the last case 100 - 10 + 4.5 = 94.5.
    double want_discount, want_tax, want_total, want_paid, want_due;
  };
  // One line of 100 (a walk-in sale, so nothing may stay due).
  const Case cases[] = {
      {"discount above the subtotal", 150, 5, 0, 100, 0, 0, 0, 0},
      {"tax above what is left", 90, 20, 20, 90, 10, 20, 20, 0},
      {"paid above the payable", 0, 0, 130, 0, 0, 100, 100, 0},
      {"fractions round to 2 decimals", 10.004, 4.499, 94.5, 10, 4.5, 94.5, 94.5, 0},
  };
  // Each case sells 10 pens at 10, which makes the subtotal of 100. The four cases share one
  // database, so the stock has to cover 40.
  const std::int64_t pen = product_id("Ballpoint Pen");
  for (const auto& c : cases) {
    Json p = sale_payload(Json::array({Json{{"product_id", pen}, {"qty", 10}, {"price", 10}}}));
    p["discount"] = c.discount;
    p["tax_amount"] = c.tax;
    p["paid"] = c.paid;
    p["tendered"] = c.paid;
    Reply r = post("sale_create.php", p, owner());
    ASSERT_EQ(r.status, 200) << c.what << ": " << r.raw;
    const Json& s = r.data()["receipt"]["sale"];
    EXPECT_DOUBLE_EQ(s["discount"].get<double>(), c.want_discount) << c.what;
    EXPECT_DOUBLE_EQ(s["tax_amount"].get<double>(), c.want_tax) << c.what;
    EXPECT_DOUBLE_EQ(s["total"].get<double>(), c.want_total) << c.what;
    EXPECT_DOUBLE_EQ(s["paid"].get<double>(), c.want_paid) << c.what;
    EXPECT_DOUBLE_EQ(s["due"].get<double>(), c.want_due) << c.what;
  }
}

// Each case spoils one thing in a sale. 400 answers a request that is wrong in itself, 404 an id
// that doesn't exist, and 409 a request that the present state forbids, such as too little stock
// or too few points.
TEST_F(SalesTest, RefusedSalesChangeNothing) {
  const std::int64_t borhani = product_id("Borhani");  // 3 in stock
  const std::int64_t firni = product_id("Firni");
  const std::int64_t family = variant_id("পরিবার");   // inactive
  const std::int64_t karim = customer_id("01811000001");
  const std::int64_t sales_before = count("SELECT COUNT(*) FROM sales");
  // Customers are counted too, because a sale can create one (see NewCustomerTakesTheDue) and a
  // refused sale must not leave that row behind.
  const std::int64_t customers_before = count("SELECT COUNT(*) FROM customers");
  auto line = [](std::int64_t pid, double qty, double price) {
    return Json{{"product_id", pid}, {"qty", qty}, {"price", price}};
  };
  struct Case {
    const char* what;
    Json payload;
    int status;
  };
  // Takes the payload by value and returns the changed copy, so the carts shared between the cases
  // stay as they are.
  auto paid = [](Json p, double amount) {
    p["paid"] = amount;
    p["tendered"] = amount;
    return p;
  };
  // Sets one member on a copy. It serves cart lines as well as whole payloads, and calls can be
  // nested to set several members.
  auto with = [](Json p, const char* key, Json v) {
    p[key] = std::move(v);
    return p;
  };
  // One Borhani for 60. Paid with 60 the sale would go through, so a case built on it fails only
  // for the member it changes; paid with 10 it leaves a due of 50 that nobody can owe.
  const Json one = Json::array({line(borhani, 1, 60)});
  // The stock cases are paid in full (4 × 60 = 240, 2 × 60 + 2 × 55 = 230), so a due can't be the
  // reason for the refusal. In the two-line case each line of 2 fits the stock of 3 and only their
  // sum of 4 doesn't, so quantities must be added up per product before the check.
  std::vector<Case> cases = {
      {"due without a customer", paid(sale_payload(one), 10), 400},
      {"no items", paid(sale_payload(Json::array()), 0), 400},
      {"unknown product", paid(sale_payload(Json::array({line(999999, 1, 10)})), 10), 404},
      {"unknown variant",
       paid(sale_payload(Json::array({with(line(firni, 1, 60), "variant_id", 999999)})), 60), 404},
      {"inactive variant", paid(sale_payload(Json::array({with(line(firni, 1, 250), "variant_id", family)})), 250),
       409},
      {"product with variants sold bare", paid(sale_payload(Json::array({line(firni, 1, 60)})), 60), 400},
      {"zero quantity", paid(sale_payload(Json::array({line(borhani, 0, 60)})), 0), 400},
      {"negative quantity", paid(sale_payload(Json::array({line(borhani, -1, 60)})), 0), 400},
      {"negative price", paid(sale_payload(Json::array({line(borhani, 1, -60)})), 0), 400},
      {"beyond stock", paid(sale_payload(Json::array({line(borhani, 4, 60)})), 240), 409},
      {"beyond stock over two lines",
       paid(sale_payload(Json::array({line(borhani, 2, 60), line(borhani, 2, 55)})), 230), 409},
      {"typed line without a name",
       paid(sale_payload(Json::array({Json{{"manual", true}, {"name", " "}, {"price", 5}, {"qty", 1}}})), 5), 400},
      {"points without a customer", with(paid(sale_payload(one), 50), "points_used", 10), 400},
      {"more points than the customer has",
       with(with(paid(sale_payload(one), 0), "points_used", 500), "customer_id", karim), 409},
      {"unknown customer", with(paid(sale_payload(one), 60), "customer_id", 999999), 404},
      {"unknown ticket", with(paid(sale_payload(one), 60), "ticket_id", 999999), 404},
      {"negative discount", with(paid(sale_payload(one), 60), "discount", -5), 400},
      {"installment from the counter", with(paid(sale_payload(one), 60), "installment", Json{{"months", 3}}), 400},
      {"text where a number belongs", with(paid(sale_payload(one), 60), "paid", "সব"), 400},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports all cases that answer wrongly.
  // A refusal must also carry an error text, not just a status.
  for (auto& c : cases) {
    Reply r = post("sale_create.php", c.payload, owner());
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.raw;
    EXPECT_FALSE(r.ok()) << c.what;
    EXPECT_FALSE(r.error().empty()) << c.what;
  }
  // Checked once after all the refusals: a single case that wrote something before it was refused
  // would shift one of these figures.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), sales_before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM customers"), customers_before);
  EXPECT_DOUBLE_EQ(product_stock(borhani), 3);
  EXPECT_DOUBLE_EQ(customer_balance(karim), 450);
  // A staff member with "sales" may sell.
  EXPECT_EQ(post("sale_create.php", paid(sale_payload(one), 60), staff()).status, 200);
}

// Name and mobile in the payload create the customer within the sale, who then owes the rest: 3 ×
// 60 = 180, less 80 paid, is 100.
TEST_F(SalesTest, NewCustomerTakesTheDue) {
  Json p = sale_payload(Json::array({Json{{"product_id", product_id("Coffee")}, {"qty", 3}, {"price", 60}}}));
  // Sent with spaces around it; the receipt must show the trimmed name.
  p["new_customer_name"] = "  নতুন গ্রাহক ";
  p["new_customer_mobile"] = "01700000099";
  p["paid"] = 80;
  p["tendered"] = 80;
  Reply r = post("sale_create.php", p, staff());
  ASSERT_EQ(r.status, 200) << r.raw;
  const Json& s = r.data()["receipt"]["sale"];
  EXPECT_EQ(s["customer_name"], "নতুন গ্রাহক");
  EXPECT_EQ(s["seller_name"], "করিম মিয়া");
  EXPECT_DOUBLE_EQ(s["due"].get<double>(), 100);
  // Looked up by the mobile number, so this also shows that the number was stored with the new
  // customer.
  const std::int64_t id = customer_id("01700000099");
  EXPECT_DOUBLE_EQ(customer_balance(id), 100);
  // 1.8 points come down to 1, as with the larger sale above; rounding would give 2.
  EXPECT_EQ(customer_points(id), 1) << "1 % of 180";
  EXPECT_EQ(s["points_balance"], 1);
}

TEST_F(SalesTest, WalkInSaleOutsideRestaurantMode) {
  {
    // The block ends before the sale is posted, so the test doesn't hold this connection while the
    // server works.
    auto c = conn();
    c->exec("UPDATE shops SET restaurant_enabled = 0");
  }
  Json p = sale_payload(Json::array({Json{{"product_id", product_id("Pencil")}, {"qty", 2}, {"price", 8}}}));
  p["paid"] = 16;
  // 20 handed over for a bill of 16: the receipt keeps the 20 as tendered, and the 4 of change
  // must not turn up in the due.
  p["tendered"] = 20;
  Reply r = post("sale_create.php", p, owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  const Json& s = r.data()["receipt"]["sale"];
  // Outside restaurant mode the token is left out altogether, while points_balance below is
  // present as null. A reader of the receipt has to handle both ways of saying "none".
  EXPECT_FALSE(s.contains("token_no"));
  EXPECT_EQ(s["order_type"], "retail");
  EXPECT_EQ(s["customer_name"], "");
  EXPECT_TRUE(s["points_balance"].is_null());
  EXPECT_DOUBLE_EQ(s["tendered"].get<double>(), 20);
  EXPECT_DOUBLE_EQ(s["due"].get<double>(), 0);
}

// A ticket only reserves a token and a cart. Stock moves when the sale that names the ticket is
// booked, and from then on the ticket is closed to billing and deleting.
TEST_F(SalesTest, SaleSettlesItsTicket) {
  const std::int64_t kacchi = product_id("Kacchi Biryani");
  Json ticket{{"order_type", "dine_in"},
              {"table_no", "T2"},
              {"cart", {{"items", Json::array({Json{{"product_id", kacchi}, {"name", "কাচ্চি বিরিয়ানি"}, {"qty", 2},
                                                    {"price", 320}, {"warranty_months", 0}}})}}}};
  const double stock = product_stock(kacchi);
  Reply saved = post("ticket_save.php", ticket, staff());
  ASSERT_EQ(saved.status, 200) << saved.raw;
  const std::int64_t tid = saved.data()["id"];
  // Kept to check that the sale carries the ticket's token on and doesn't draw a new one, since
  // guest and kitchen know the order by this number.
  const std::int64_t token = saved.data()["token_no"];
  EXPECT_DOUBLE_EQ(product_stock(kacchi), stock) << "a ticket takes no stock";

  Json p = sale_payload(Json::array({Json{{"product_id", kacchi}, {"qty", 2}, {"price", 320}, {"warranty_months", 0}}}));
  p["order_type"] = "dine_in";
  p["table_no"] = "T2";
  p["ticket_id"] = tid;
  p["paid"] = 640;
  p["tendered"] = 1000;
  Reply r = post("sale_create.php", p, staff());
  ASSERT_EQ(r.status, 200) << r.raw;
  const Json& s = r.data()["receipt"]["sale"];
  EXPECT_EQ(s["token_no"], token);
  EXPECT_EQ(s["table_no"], "T2");
  EXPECT_DOUBLE_EQ(s["tendered"].get<double>(), 1000);
  EXPECT_DOUBLE_EQ(product_stock(kacchi), stock - 2);

  // Both replies stay in named variables, so that they outlive the loops below that walk into
  // their data.
  const Reply open = get("tickets.php", {}, staff());
  const Reply kitchen = get("kitchen_tickets.php", {}, staff());
  ASSERT_EQ(open.status, 200);
  ASSERT_EQ(kitchen.status, 200);
  // Looks for this one id and not for an empty list, so other open tickets wouldn't disturb the
  // check.
  for (const auto& t : open.data()["tickets"]) EXPECT_NE(t["id"], tid);
  for (const auto& t : kitchen.data()["items"]) EXPECT_NE(t["id"], tid);
  // Billing it twice is refused and sells nothing.
  Reply again = post("sale_create.php", p, staff());
  EXPECT_EQ(again.status, 409) << again.raw;
  // A refusal that came after the stock was taken would show here as stock - 4.
  EXPECT_DOUBLE_EQ(product_stock(kacchi), stock - 2);
  // The ticket can no longer be changed or deleted.
  EXPECT_EQ(post("ticket_delete.php", Json{{"id", tid}}, staff()).status, 409);
}

// Six buyers race for three units. If the server checked the stock and lowered it in two separate
// steps, several could pass the check on the same last unit, and more than three would be sold.
TEST_F(SalesTest, ConcurrentSalesNeverOversell) {
  const std::int64_t borhani = product_id("Borhani");  // 3 in stock
  Json p = sale_payload(Json::array({Json{{"product_id", borhani}, {"qty", 1}, {"price", 60}}}));
  p["paid"] = 60;
  p["tendered"] = 60;
  const std::string tok = owner();
  // Atomic, because the threads below raise these counters at the same time.
  std::atomic<int> sold{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      httplib::Client c("127.0.0.1", server_->port());
      auto r = c.Post("/api/sale_create.php", httplib::Headers{{"Authorization", "Bearer " + tok}}, p.dump(),
                      "application/json");
      // A lost connection or another status raises neither counter, so 3 and 3 at the end also
      // prove that all six requests got one of the two expected answers.
      if (r && r->status == 200) ++sold;
      else if (r && r->status == 409) ++refused;
    });
  // The threads use p, tok and the counters by reference, so they must have ended before the
  // counters are read and before these variables go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(sold.load(), 3);
  EXPECT_EQ(refused.load(), 3);
  EXPECT_DOUBLE_EQ(product_stock(borhani), 0);
}

TEST_F(SalesTest, LedgerQueries) {
  // Dates must be written year first; another form is refused and not quietly ignored, which would
  // list the wrong period.
  EXPECT_EQ(get("sales.php", {{"from", "05/01/2024"}}, owner()).status, 400);
  EXPECT_EQ(get("sale.php", {{"id", "999999"}}, owner()).status, 404);
  const std::string today = local_date(now_ts());
  Reply r = get("sales.php", {{"from", today}, {"to", today}}, owner());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.data()["items"].size(), 2u) << "the demo's sales of today";
  Reply all = get("sales.php", {{"from", "2000-01-01"}, {"to", "2999-12-31"}}, owner());
  // The demo's five sales of these weeks and Rabeya's warranty purchase of
  // some 200 days ago.
  EXPECT_EQ(all.data()["items"].size(), 6u);
  // The count has to agree with the number of rows listed, here the same 6.
  EXPECT_EQ(all.data()["count"], 6);
  // Newest first.
  EXPECT_GE(all.data()["items"][0]["sale_date"].get<std::string>(),
            all.data()["items"][4]["sale_date"].get<std::string>());
}

// A sale is acknowledged only once its commit is on the disk: the log is
// flushed at every commit, not only at checkpoints.
TEST_F(SalesTest, CommitsAreFlushedBeforeTheReply) {
  // The durability setting is read from an open connection, since a lost power supply can't be
  // staged in a test. The two databases name it differently, hence the two branches.
  auto c = conn();
  if (testing_on_postgres()) {
    // The server's own sessions wait for the commit to be on the disk,
    // whatever the database's default.
    Stmt st(*c, "SHOW synchronous_commit");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "on");
    return;
  }
  // SQLite reports the level as a number. In WAL mode level 1 (NORMAL) syncs the log only at
  // checkpoints, so a power cut could lose sales already acknowledged; 2 syncs it at each commit.
  EXPECT_EQ(c->scalar_int("PRAGMA synchronous"), 2) << "FULL";
  Stmt st(*c, "PRAGMA journal_mode");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.text(0), "wal");
}

// The counter sends the same request id again when a reply was lost: the
// sale is booked once and every repeat answers with it, also when the
// repeats race each other.
TEST_F(SalesTest, RequestIdBooksASaleOnce) {
  const std::int64_t lemonade = product_id("Lemonade");
  const double stock = product_stock(lemonade);
  const std::int64_t sales_before = count("SELECT COUNT(*) FROM sales");
  Json p = sale_payload(Json::array({Json{{"product_id", lemonade}, {"qty", 1}, {"price", 40}}}));
  p["paid"] = 40;
  p["tendered"] = 40;
  p["request_id"] = "6f1c2a9e-4b7d-4e0a-9c1f-2d3e4f5a6b7c";

  const std::string tok = owner();
  // 0 stands for "no 200 reply". Each thread writes only its own slot and the vector isn't resized
  // while they run, so no lock is needed.
  std::vector<std::int64_t> ids(4, 0);
  std::vector<std::thread> threads;
  // The index is captured by value, because the loop changes i while the threads are still
  // running.
  for (std::size_t i = 0; i < ids.size(); ++i)
    threads.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", server_->port());
      auto r = c.Post("/api/sale_create.php", httplib::Headers{{"Authorization", "Bearer " + tok}}, p.dump(),
                      "application/json");
      if (r && r->status == 200) ids[i] = Json::parse(r->body)["data"]["sale_id"].get<std::int64_t>();
    });
  for (auto& t : threads) t.join();
  // Needed before the comparison below: if all requests failed, the slots would all be 0 and would
  // count as equal.
  ASSERT_GT(ids[0], 0);
  for (auto id : ids) EXPECT_EQ(id, ids[0]);

  Reply again = post("sale_create.php", p, tok);
  ASSERT_EQ(again.status, 200) << again.raw;
  EXPECT_EQ(again.data()["sale_id"], ids[0]);
  // The flag lets the counter tell a repeated answer from a new sale; the id and the receipt are
  // those of the first one.
  EXPECT_EQ(again.data()["repeated"], true);
  EXPECT_EQ(again.data()["receipt"]["sale"]["id"], ids[0]) << "the first sale's receipt";
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), sales_before + 1);
  EXPECT_DOUBLE_EQ(product_stock(lemonade), stock - 1);

  // The same id with another cart is a fault of the sender, not a repeat.
  Json other = p;
  // Quantity and payment are raised together (2 × 40 = 80), so the sale would be valid by itself
  // and only the reused id can cause the 409.
  other["items"][0]["qty"] = 2;
  other["paid"] = 80;
  other["tendered"] = 80;
  EXPECT_EQ(post("sale_create.php", other, tok).status, 409);
  // Without an id, or with a new one, a second sale is a second sale.
  Json fresh = p;
  fresh["request_id"] = "a-new-cart";
  EXPECT_NE(post("sale_create.php", fresh, tok).data()["sale_id"], ids[0]);
  fresh.erase("request_id");
  EXPECT_EQ(post("sale_create.php", fresh, tok).status, 200);
  // Three rows in all: the one the threads raced for, the one with the new id and the one without
  // an id. The refused cart adds none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), sales_before + 3);
  // An id is a short text.
  Json long_id = p;
  // 65 characters are refused, while the 36 of the id above are accepted.
  long_id["request_id"] = std::string(65, 'x');
  EXPECT_EQ(post("sale_create.php", long_id, tok).status, 400);
}

// Two shop servers on one database (behind one load balancer): a request id
// sent to both at once books one sale, and a burst of sales spread over both
// loses no stock movement (on PostgreSQL a write that loses to the other
// server's runs again; on SQLite the file's lock orders them).
TEST_F(SalesTest, TwoServersOnOneDatabaseBookEachSaleOnce) {
  ServerOptions o;
  // Both servers open the same database, so no lock held in one server's memory can keep the other
  // from booking the same id.
  o.db_path = db_path_;
  o.host = "127.0.0.1";
  // Port 0 lets the system pick a free one; start() returns the port in use, which the requests
  // below need.
  o.port = 0;
  o.quiet = true;
  o.backup_hour = -1;
  ShopServer second(o);
  const int ports[2] = {server_->port(), second.start()};
  ASSERT_GT(ports[1], 0);

  const std::int64_t lemonade = product_id("Lemonade");
  const double stock = product_stock(lemonade);
  const std::int64_t sales_before = count("SELECT COUNT(*) FROM sales");
  const std::string tok = owner();
  // Returns the sale's id, the negated HTTP status if the server refused, or 0 if no reply came. A
  // result above 0 is therefore a booked sale, and a failed check prints why it wasn't.
  auto sale = [&](int port, const std::string& request_id) -> std::int64_t {
    Json p = sale_payload(Json::array({Json{{"product_id", lemonade}, {"qty", 1}, {"price", 40}}}));
    p["paid"] = 40;
    p["tendered"] = 40;
    p["request_id"] = request_id;
    httplib::Client c("127.0.0.1", port);
    // A sale held up behind others gets 30 seconds before it counts as no reply.
    c.set_read_timeout(30);
    auto r = c.Post("/api/sale_create.php", httplib::Headers{{"Authorization", "Bearer " + tok}}, p.dump(),
                    "application/json");
    if (!r || r->status != 200) return r ? -r->status : 0;
    return Json::parse(r->body)["data"]["sale_id"].get<std::int64_t>();
  };

  // One request id, six tries over the two servers at once.
  std::vector<std::int64_t> ids(6, 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < ids.size(); ++i)
    threads.emplace_back([&, i] { ids[i] = sale(ports[i % 2], "one-cart-two-servers"); });
  for (auto& t : threads) t.join();
  // The joined threads have to go before the vector is used again: the join loop below would
  // otherwise join them a second time, which throws.
  threads.clear();
  ASSERT_GT(ids[0], 0) << ids[0];
  for (auto id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), sales_before + 1);

  // Twenty different sales, ten on each server, four at a time.
  std::atomic<int> booked{0}, refused{0};
  // w * 5 + k runs from 0 to 19 without a repeat: worker 0 takes 0 to 4, worker 3 takes 15 to 19.
  // Even numbers go to the first server and odd ones to the second, ten each, and each number
  // makes its own request id.
  for (int w = 0; w < 4; ++w)
    threads.emplace_back([&, w] {
      for (int k = 0; k < 5; ++k) {
        const int n = w * 5 + k;
        if (sale(ports[n % 2], "burst-" + std::to_string(n)) > 0)
          ++booked;
        else
          ++refused;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
  // One sale from the race above plus those booked in the burst, 21 when nothing was refused.
  // Counting from the replies shows that an acknowledged sale has both its row and its stock
  // movement.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), sales_before + 1 + booked.load());
  EXPECT_DOUBLE_EQ(product_stock(lemonade), stock - 1 - booked.load());
  // Stopped before the test ends, so that only the fixture's own server is left when the fixture
  // is taken down.
  second.stop();
  check_ledger_at_end_ = true;
}

// A retry that wrote 40.0 where the first request wrote 40 used to get a 409
// instead of the first reply: payloads are compared by value.
TEST(RequestFingerprint, ComparesPayloadsByValue) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Spelling, key order and the request id don't count; type, order within an array and extra
  // members do. The pair around 9007199254740992 (2 to the power of 53) guards whole numbers: a
  // double can't hold 9007199254740993, so comparing by way of doubles would make the two ids
  // equal.
  const Case cases[] = {
      {R"({"paid":30,"request_id":"x"})", R"({"paid":30.0,"request_id":"y"})", true},
      {R"({"paid":30})", R"({"paid":3e1})", true},
      {R"({"paid":30})", R"({"paid":30.000})", true},
      {R"({"a":1,"b":[{"x":2,"y":0.5}]})", R"({"b":[{"y":0.5,"x":2.00}],"a":1.0})", true},
      {R"({"paid":-0.0})", R"({"paid":0})", true},
      {R"({"paid":0.1})", R"({"paid":0.10})", true},
      {R"({"paid":-12})", R"({"paid":-12.0})", true},
      {R"({"paid":30})", R"({"paid":30.5})", false},
      {R"({"paid":30})", R"({"paid":"30"})", false},
      {R"({"paid":0.1})", R"({"paid":0.1000001})", false},
      {R"({"items":[1,2]})", R"({"items":[2,1]})", false},
      {R"({"id":9007199254740993})", R"({"id":9007199254740992})", false},
      {R"({"paid":30})", R"({"paid":30,"note":""})", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(request_fingerprint(Json::parse(c.a)) == request_fingerprint(Json::parse(c.b)), c.same)
        << c.a << " vs " << c.b;
  // A payload without a whole number written as a fraction keeps the
  // fingerprint stored for it before (keys sorted, numbers as written).
  const char* stored = R"({"paid":40.5,"items":[{"qty":1,"price":40.5,"name":"চা"}],"request_id":"r","customer_id":-1})";
  // nlohmann::json keeps its keys sorted, so dump() gives the form that the stored fingerprints
  // were made from.
  nlohmann::json old = nlohmann::json::parse(stored);
  // The request id isn't part of the fingerprint, so it has to go before the hash is taken.
  old.erase("request_id");
  EXPECT_EQ(request_fingerprint(Json::parse(stored)), sha256_hex(old.dump()));
}

TEST_F(SalesTest, ARetryWithNumbersWrittenOtherwiseIsARepeat) {
  const std::int64_t lemonade = product_id("Lemonade");
  Json p = sale_payload(Json::array({Json{{"product_id", lemonade}, {"qty", 1}, {"price", 40}}}));
  p["paid"] = 40;
  p["tendered"] = 40;
  p["request_id"] = "retry-by-value";
  Reply first = post("sale_create.php", p, owner());
  ASSERT_EQ(first.status, 200) << first.raw;
  // The same sale as another program would write it: keys in another order,
  // whole numbers with a fraction.
  std::string text = nlohmann::json::parse(p.dump()).dump();  // keys sorted
  // Puts ".0" behind each of these numbers, so "paid":40 becomes "paid":40.0. The value is the
  // same but the text is not.
  for (const char* key : {"\"paid\":40", "\"tendered\":40", "\"price\":40", "\"qty\":1"}) {
    const std::size_t at = text.find(key);
    // Without this check a missing key would go unnoticed: npos plus the key's length wraps round
    // to a small offset, and the text would be changed in the wrong place.
    ASSERT_NE(at, std::string::npos) << key;
    text.insert(at + std::strlen(key), ".0");
  }
  // Sent as text, so that the numbers reach the server exactly as spelled here.
  Reply again = post_raw("sale_create.php", text, owner());
  ASSERT_EQ(again.status, 200) << again.raw;
  EXPECT_EQ(again.data()["repeated"], true);
  EXPECT_EQ(again.data()["sale_id"], first.data()["sale_id"]);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE request_id = 'retry-by-value'"), 1);
}

// Only the points whose value the bill takes are spent; the rest stay with
// the customer.
TEST(PointsSpent, FewestWholePointsThatCoverTheBill) {
  struct Case {
    std::int64_t offered;
    // rate is the worth of one point in taka, gross the amount the points may pay.
    double rate, gross;
    std::int64_t spent;
  };
  // The result is the smallest whole number of points whose worth reaches the bill, but not more
  // than were offered. For 3 points at 0.3 on 0.5, one point gives 0.3, which is short, and two
  // give 0.6, so 2 are spent and the third stays.
  const Case cases[] = {
      {50, 1, 100, 50},     // all fit
      {120, 1, 100, 100},   // more than the bill
      {300, 0.5, 100, 200}, // 100 / 0.5 with its float error
      {3, 0.3, 0.5, 2},     // 0.6 covers 0.5; 1 point would not
      {5, 30, 20, 1},       // one point is worth more than the bill
      {10, 0, 100, 0},      // redemption off
      {10, 1, 0, 0},        // nothing to pay
      {0, 1, 100, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(points_spent(c.offered, c.rate, c.gross), c.spent) << c.offered << " at " << c.rate << " on " << c.gross;
}

TEST_F(SalesTest, PointsBeyondTheBillStayWithTheCustomer) {
  const std::int64_t karim = customer_id("01811000001");  // 120 points at 1 taka
  Json p = sale_payload(Json::array({Json{{"product_id", product_id("Lemonade")}, {"qty", 2}, {"price", 40}}}));
  p["customer_id"] = karim;
  // More points are offered than the bill of 2 × 40 = 80 needs. The extra 40 are not an error;
  // only offering more than the customer owns is refused.
  p["points_used"] = 120;
  p["paid"] = 0;
  p["tendered"] = 0;
  Reply r = post("sale_create.php", p, owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  const Json& s = r.data()["receipt"]["sale"];
  // The bill is 80 (no tax in the payload): 80 of the 120 points pay it.
  EXPECT_EQ(s["points_used"], 80);
  EXPECT_DOUBLE_EQ(s["points_value"].get<double>(), 80);
  EXPECT_DOUBLE_EQ(s["due"].get<double>(), 0);
  // 120 - 80 leaves 40. The points earned are taken from the receipt, so this check holds whatever
  // the server grants for a bill paid with points.
  EXPECT_EQ(customer_points(karim), 40 + s["points_earned"].get<std::int64_t>());
}

// A dish cooked from a recipe sells without stock of its own and lowers its
// ingredients; it is refused, naming the ingredient, when they run short.
TEST_F(SalesTest, RecipeDishTakesItsIngredients) {
  const std::int64_t dish = product_id("Bhuna Khichuri");
  const std::int64_t rice = product_id("Miniket Rice 1 kg"), lentils = product_id("Red Lentils 1 kg");
  const double rice_stock = product_stock(rice), lentil_stock = product_stock(lentils);
  // With no stock of its own, the dish can only be sold by way of its recipe; otherwise the sale
  // below would prove nothing.
  ASSERT_DOUBLE_EQ(product_stock(dish), 0);

  Json p = sale_payload(Json::array({Json{{"product_id", dish}, {"qty", 2}, {"price", 150}}}));
  p["paid"] = 300;
  p["tendered"] = 300;
  Reply r = post("sale_create.php", p, owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  // Two plates take 0.4 of rice and 0.2 of lentils, so one takes 0.2 and 0.1. These fractions have
  // no exact binary form, hence the tolerance.
  EXPECT_NEAR(product_stock(rice), rice_stock - 0.4, 1e-9);
  EXPECT_NEAR(product_stock(lentils), lentil_stock - 0.2, 1e-9);
  // The dish stays at 0 and must not go down to -2.
  EXPECT_DOUBLE_EQ(product_stock(dish), 0);

  // 1000 plates would need 200 of rice. The payment matches the bill (1000 × 150), so only the
  // ingredients can be the reason for the refusal.
  Json many = sale_payload(Json::array({Json{{"product_id", dish}, {"qty", 1000}, {"price", 150}}}));
  many["paid"] = 150000;
  many["tendered"] = 150000;
  Reply short_of = post("sale_create.php", many, owner());
  EXPECT_EQ(short_of.status, 409);
  // The message has to name the dish as well as the ingredient, so that the seller knows which
  // line of the cart to change.
  EXPECT_NE(short_of.error().find("ভুনা খিচুড়ি"), std::string::npos) << short_of.error();
  EXPECT_NE(short_of.error().find("চাল"), std::string::npos) << short_of.error();
  EXPECT_NEAR(product_stock(rice), rice_stock - 0.4, 1e-9) << "a refused sale takes nothing";
}
