// The customers page's endpoints: one customer's ledger, saving, collecting a
// due (booked once however often the request arrives), delete / archive /
// restore, the due statement, and who may call them.
#include <atomic>
#include <thread>
#include <vector>

#include "ledger/ledger.h"
#include "admin/backup.h"
#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

namespace {

// Demo customers (see the demo shop): a due of 450 and 120 points; 40 points
// and no due; a due of 1200; nothing at all.
constexpr const char* KARIM = "01811000001";
constexpr const char* FATEMA = "01911000002";
constexpr const char* SAKIB = "01511000003";
constexpr const char* NUSRAT = "01611000004";

// Amount is a Json value so that a test can send a number, a typed string or an array. With an
// empty request_id the member is left out altogether, so such a payment has nothing by which a
// repeat could be recognised.
Json payment(std::int64_t customer_id, const Json& amount, const std::string& request_id = "") {
  Json p = Json::object();
  p["customer_id"] = customer_id;
  p["amount"] = amount;
  // The method goes in under both names; PaymentLowersTheDueOnce erases one or both to see which
  // the server reads.
  p["method"] = "বিকাশ";
  p["payment_method"] = "বিকাশ";
  // The blanks around the note are deliberate: DetailFigures expects it back without them.
  p["note"] = " কিছু টাকা ";
  if (!request_id.empty()) p["request_id"] = request_id;
  return p;
}

class CustomersTest : public ServerTest {
 protected:
  CustomersTest() { check_ledger_at_end_ = true; }
  // A sale on credit for the customer: one typed line of `total`, `paid` paid.
  std::int64_t credit_sale(std::int64_t customer_id, double total, double paid) {
    // A manual line needs no product, so the bill's total is the price given: credit_sale(karim,
    // 300, 100) leaves a due of 200.
    Json p = sale_payload(Json::array({Json{{"manual", true}, {"name", "বাকির পণ্য"}, {"price", total}, {"qty", 1}}}));
    p["customer_id"] = customer_id;
    p["paid"] = paid;
    Reply r = post("sale_create.php", p, owner());
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns one. After a failure the caller gets id 0 and the test
    // runs on, already marked as failed.
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.ok() ? r.data()["sale_id"].get<std::int64_t>() : 0;
  }
  // Counts booked rows. The balance alone would not show whether a repeated request left a second
  // row behind.
  std::int64_t payments_of(std::int64_t customer_id) {
    return count("SELECT COUNT(*) FROM customer_payments WHERE customer_id = " + std::to_string(customer_id));
  }
  // A due carried in from the shop's paper book: the ledger adopts it as
  // an opening entry.
  void set_balance(std::int64_t customer_id, double balance) {
    // The balance is written past the endpoints, so no entry explains it until adopt_rows runs.
    // The update has to come first, or there would be no changed balance to adopt.
    auto c = conn();
    Stmt st(*c, "UPDATE customers SET balance = ? WHERE id = ?");
    st.with(balance, customer_id).run();
    ledger::adopt_rows(*c);
  }
};

// Each endpoint is called three ways: by staff without the key, by the owner for a customer of
// another shop, and, for the two that only read, by staff who were given the key.
TEST_F(CustomersTest, LedgerGateAndOtherShops) {
  const std::int64_t karim = customer_id(KARIM);
  struct Case {
    const char* method;
    const char* endpoint;
  } cases[] = {{"GET", "customer.php"},          {"POST", "customer_save.php"},   {"POST", "customer_payment.php"},
               {"POST", "customer_delete.php"},  {"POST", "customer_restore.php"}, {"GET", "customer_due_statement.php"}};
  // One body serves all the POST endpoints, with a valid payment, an id and a new name, so that a
  // refusal comes from who is calling or whose customer it is and not from a missing member.
  auto call = [&](const Case& c, std::int64_t id, const std::string& tok) {
    // The detail page reads "id" and the due statement "customer_id", so both are sent and each
    // endpoint takes its own.
    if (std::string(c.method) == "GET") return get(c.endpoint, {{"id", std::to_string(id)}, {"customer_id", std::to_string(id)}}, tok);
    // 10 is below both dues used here, 450 and 500, so a payment that slipped through would be
    // booked and show up in the balance.
    Json b = payment(id, 10);
    b["id"] = id;
    b["name"] = "নতুন নাম";
    return post(c.endpoint, b, tok);
  };
  // The demo staff member has "sales" and "kitchen" only.
  for (const auto& c : cases) EXPECT_EQ(call(c, karim, staff()).status, 403) << c.endpoint;
  // Still 450 after the refused calls; a booked payment of 10 would have left 440.
  EXPECT_DOUBLE_EQ(customer_balance(karim), 450);

  // A customer of another shop is not found, and stays as it was.
  std::int64_t stranger;
  {
    auto c = conn();
    Stmt s(*c, "INSERT INTO shops(name, created_ts) VALUES ('অন্য দোকান', 0)");
    s.run();
    // Read before the next insert, which replaces the last id with that of the customer.
    std::int64_t other_shop = c->last_insert_id();
    Stmt cu(*c, "INSERT INTO customers(shop_id, name, balance, created_ts) VALUES (?, 'অচেনা', 500, 0)");
    cu.with(other_shop).run();
    stranger = c->last_insert_id();
    ledger::adopt_rows(*c);  // its due as carried in from a paper book
  }
  // The owner has every right in the own shop, yet gets 404, the same answer as for an id that
  // does not exist (see 999999 in PaymentRefusals).
  for (const auto& c : cases) EXPECT_EQ(call(c, stranger, owner()).status, 404) << c.endpoint;
  EXPECT_DOUBLE_EQ(customer_balance(stranger), 500);
  // One query covers three endpoints: a save would have changed the name, a delete would have
  // removed or archived the row, and in each case the count would drop to 0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM customers WHERE name = 'অচেনা' AND is_archived = 0"), 1);

  // Given the "ledger" key, staff pass.
  {
    auto c = conn();
    // Replaces the whole list: "sales" stays, "ledger" comes in and "kitchen" goes.
    c->exec("UPDATE users SET permissions = '[\"sales\",\"ledger\"]' WHERE role = 'staff'");
  }
  EXPECT_EQ(get("customer.php", {{"id", std::to_string(karim)}}, staff()).status, 200);
  EXPECT_EQ(get("customer_due_statement.php", {{"customer_id", std::to_string(karim)}}, staff()).status, 200);
}

TEST_F(CustomersTest, SaveCreatesAndEdits) {
  // No id in the body means a new customer. The blanks around the name must be gone when it is
  // read back.
  Reply r = post("customer_save.php", Json{{"name", "  মিনা রায় "}, {"mobile", "01711222333"}, {"address", "বনানী"}},
                 owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  const std::int64_t id = r.data()["id"];
  Reply d = get("customer.php", {{"id", std::to_string(id)}}, owner());
  ASSERT_EQ(d.status, 200) << d.raw;
  EXPECT_EQ(d.data()["customer"]["name"], "মিনা রায়");
  EXPECT_EQ(d.data()["customer"]["mobile"], "01711222333");
  EXPECT_EQ(d.data()["balance"], 0);

  // With an id the same endpoint edits. The empty mobile is accepted here, so a customer can be
  // saved without one.
  r = post("customer_save.php", Json{{"id", id}, {"name", "মিনা দাস"}, {"mobile", ""}, {"address", "গুলশান"}}, owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.data()["id"], id);
  // The search word is in the old name as well as the new one, so exactly one hit shows that the
  // edit changed the row and did not add a second.
  Reply list = get("customers.php", {{"q", "মিনা"}}, owner());
  ASSERT_EQ(list.data()["items"].size(), 1u);
  EXPECT_EQ(list.data()["items"][0]["name"], "মিনা দাস");
  EXPECT_EQ(list.data()["items"][0]["address"], "গুলশান");

  // Refusals change nothing.
  struct Bad {
    // In order: a name that is empty once trimmed, a name of 201 characters, a mobile of 33, an id
    // that can never be valid (400), and a well-formed id that no customer has (404).
    Json body;
    int status;
  } bad[] = {{Json{{"name", "   "}}, 400},
             {Json{{"name", std::string(201, 'x')}}, 400},
             {Json{{"name", "ক"}, {"mobile", std::string(33, '1')}}, 400},
             {Json{{"name", "ক"}, {"id", -1}}, 400},
             {Json{{"name", "ক"}, {"id", 999999}}, 404}};
  const std::int64_t before = count("SELECT COUNT(*) FROM customers");
  for (const auto& b : bad) EXPECT_EQ(post("customer_save.php", b.body, owner()).status, b.status) << b.body;
  // An unchanged count shows that no refused body, the one with the unknown id included, created a
  // customer.
  EXPECT_EQ(count("SELECT COUNT(*) FROM customers"), before);
}

TEST_F(CustomersTest, DetailFigures) {
  const std::int64_t karim = customer_id(KARIM);
  // 300 billed and 100 paid leaves 200, so the due rises from 450 to 650 before the payment of 150
  // brings it to 500.
  const std::int64_t sale = credit_sale(karim, 300, 100);  // due 200
  ASSERT_EQ(post("customer_payment.php", payment(karim, 150), owner()).status, 200);

  Reply d = get("customer.php", {{"id", std::to_string(karim)}}, owner());
  ASSERT_EQ(d.status, 200) << d.raw;
  const Json& data = d.data();
  EXPECT_EQ(data["customer"]["name"], "আব্দুল করিম");
  EXPECT_EQ(data["customer"]["is_archived"], false);
  EXPECT_DOUBLE_EQ(data["balance"].get<double>(), 450 + 200 - 150);
  // The demo shop's own bill for this customer and the one made above.
  EXPECT_EQ(data["purchase_count"], 2);
  ASSERT_EQ(data["sales"].size(), 2u);
  EXPECT_EQ(data["sales"][0]["id"], sale) << "newest first";
  EXPECT_DOUBLE_EQ(data["sales"][0]["due"].get<double>(), 200);
  // Adds up what was billed, not what was paid: the new bill counts with its full 300.
  EXPECT_DOUBLE_EQ(data["lifetime_total"].get<double>(),
                   data["sales"][0]["total"].get<double>() + data["sales"][1]["total"].get<double>());
  ASSERT_EQ(data["payments"].size(), 1u);
  const Json& p = data["payments"][0];
  EXPECT_DOUBLE_EQ(p["amount"].get<double>(), 150);
  // Sent with a blank on either side by payment() and stored trimmed.
  EXPECT_EQ(p["note"], "কিছু টাকা");
  EXPECT_EQ(p["by_name"], "রহিম উদ্দিন");
  EXPECT_EQ(p["method"], "বিকাশ");
  // 19 characters is the length of a date with a time to the second, as in 2026-01-01 09:30:00.
  EXPECT_EQ(p["payment_date"].get<std::string>().size(), 19u);
  // Points come from the whole bill and not from the part paid at once: 1 % of 300 is 3, while 1 %
  // of the 100 paid would be 1.
  EXPECT_EQ(data["points"]["balance"], 120 + 3) << "1 % of the 300 bill earned";
  // The customer's own row and the points section must show the same figure.
  EXPECT_EQ(data["customer"]["points_balance"], 123);
  // No plan was made for this customer, but the member must still be there as an array so that the
  // page can loop over it.
  EXPECT_TRUE(data["plans"].is_array());
}

TEST_F(CustomersTest, PaymentLowersTheDueOnce) {
  const std::int64_t karim = customer_id(KARIM);
  // The amount is typed in Bengali digits and stands for 200.5, so 450 becomes 249.5.
  Reply r = post("customer_payment.php", payment(karim, "২০০.৫", "pay-1"), owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_DOUBLE_EQ(r.data()["balance"].get<double>(), 249.5);
  // "repeated" appears only in the answer to a repeat; a first booking must not carry it.
  EXPECT_FALSE(r.data().contains("repeated"));

  // The same request again (its reply was lost): the first answer, no new booking,
  // whatever the order of its members.
  Json again = payment(karim, "২০০.৫", "pay-1");
  // The keys are collected first so that the object can be built again from the last member to the
  // first, with the same values.
  std::vector<std::string> keys;
  for (auto it = again.begin(); it != again.end(); ++it) keys.push_back(it.key());
  Json reordered = Json::object();
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) reordered[*k] = again[*k];
  Reply r2 = post("customer_payment.php", reordered, owner());
  ASSERT_EQ(r2.status, 200) << r2.raw;
  EXPECT_DOUBLE_EQ(r2.data()["balance"].get<double>(), 249.5);
  // The same payment_id shows that the first booking was looked up; an equal balance alone could
  // not tell.
  EXPECT_EQ(r2.data()["payment_id"], r.data()["payment_id"]);
  EXPECT_EQ(r2.data()["repeated"], true);
  // The same id with another payload is refused.
  Reply other = post("customer_payment.php", payment(karim, 10, "pay-1"), owner());
  // 10 would fit into the remaining 249.5, so the conflict can only come from the request id being
  // taken by a payment of 200.5.
  EXPECT_EQ(other.status, 409) << other.raw;
  EXPECT_FALSE(other.error().empty());
  EXPECT_DOUBLE_EQ(customer_balance(karim), 249.5);
  EXPECT_EQ(payments_of(karim), 1);

  // The method under either name; the cash method when neither is given.
  Json only_alt = payment(karim, 1, "pay-2");
  only_alt.erase("method");
  ASSERT_EQ(post("customer_payment.php", only_alt, owner()).status, 200);
  Json neither = payment(karim, 1, "pay-3");
  neither.erase("method");
  neither.erase("payment_method");
  ASSERT_EQ(post("customer_payment.php", neither, owner()).status, 200);
  // pay-1 carried both names and pay-2 only "payment_method"; pay-3 had neither and is the single
  // cash row below.
  EXPECT_EQ(count("SELECT COUNT(*) FROM customer_payments WHERE method = 'বিকাশ'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM customer_payments WHERE method = 'নগদ'"), 1);
  // 249.5 less the two payments of 1.
  EXPECT_DOUBLE_EQ(customer_balance(karim), 247.5);
}

TEST_F(CustomersTest, CashCollectionsReachTheDashboard) {
  // Asks the server anew on each call. The return type is deduced as a plain Json, so the figures
  // are copied out before the temporary reply is gone.
  auto stats = [&] { return get("bootstrap.php", {}, owner()).data()["stats"]; };
  const Json before = stats();
  const std::int64_t karim = customer_id(KARIM);
  Json cash = payment(karim, 100);
  // Both names are overwritten; otherwise the payload would name two different methods.
  cash["method"] = cash["payment_method"] = "নগদ";
  ASSERT_EQ(post("customer_payment.php", cash, owner()).status, 200);
  ASSERT_EQ(post("customer_payment.php", payment(karim, 50), owner()).status, 200);  // bKash
  const Json after = stats();
  // Only the 100 in cash reaches the cashbox, while the receivable falls by both payments, 100 +
  // 50.
  EXPECT_DOUBLE_EQ(after["cashbox_balance"].get<double>(), before["cashbox_balance"].get<double>() + 100);
  EXPECT_DOUBLE_EQ(after["receivable"].get<double>(), before["receivable"].get<double>() - 150);
}

// 400 stands for an amount or text that is not acceptable in itself, 409 for a sound amount that
// the due does not allow, and 404 for an unknown customer.
TEST_F(CustomersTest, PaymentRefusals) {
  const std::int64_t karim = customer_id(KARIM);
  const std::int64_t fatema = customer_id(FATEMA);
  // The amounts probe the edges: 0.004 is less than half of 0.01; "0x10" and "inf" are texts that
  // C's strtod would take as numbers; 1e13 is refused for its size with 400 although it is also
  // far above the due; 450.01 is just 0.01 over the due.
  struct Case {
    std::int64_t customer;
    Json amount;
    int status;
  } cases[] = {
      {karim, 0, 400},           {karim, 0.004, 400},       {karim, -5, 400},        {karim, "abc", 400},
      {karim, "0x10", 400},      {karim, "inf", 400},       {karim, 1e13, 400},      {karim, Json::array(), 400},
      {karim, 450.01, 409},      {karim, 1000, 409},        {fatema, 10, 409},       {0, 10, 404},
      {999999, 10, 404},
  };
  for (const auto& c : cases) {
    Reply r = post("customer_payment.php", payment(c.customer, c.amount), owner());
    EXPECT_EQ(r.status, c.status) << c.amount << " " << r.raw;
    // Each refusal must also carry a message to show to the user.
    EXPECT_FALSE(r.error().empty());
  }
  // The amount of 10 is fine, so the 400 is about the request id of 65 characters; the next
  // payment does the same for a note of 2001.
  Json long_id = payment(karim, 10, std::string(65, 'r'));
  EXPECT_EQ(post("customer_payment.php", long_id, owner()).status, 400);
  Json long_note = payment(karim, 10);
  long_note["note"] = std::string(2001, 'n');
  EXPECT_EQ(post("customer_payment.php", long_note, owner()).status, 400);
  EXPECT_DOUBLE_EQ(customer_balance(karim), 450);
  EXPECT_DOUBLE_EQ(customer_balance(fatema), 0);
  // Counted over all customers, so a row booked for the wrong one would be noticed too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM customer_payments"), 0);

  // The whole due is fine, and the balance is then exactly zero.
  Reply all = post("customer_payment.php", payment(karim, 450), owner());
  ASSERT_EQ(all.status, 200) << all.raw;
  // Compared with 0 exactly, without the tolerance of EXPECT_DOUBLE_EQ: a leftover fraction would
  // count as a due still open.
  EXPECT_EQ(all.data()["balance"], 0);
  // Nothing is owed any more, so even the smallest amount is too much.
  EXPECT_EQ(post("customer_payment.php", payment(karim, 0.01), owner()).status, 409);
}

TEST_F(CustomersTest, ConcurrentPaymentsBookOnceAndNeverOverpay) {
  const std::int64_t karim = customer_id(KARIM);  // due 450
  // Fetched once before any thread starts; the threads only read it.
  const std::string tok = owner();
  // Sends n requests from n threads and returns how many were answered 200 and how many 409.
  // body_of runs inside the threads, so it must not change shared state; the two callers build a
  // new Json on each call.
  auto send_all = [&](auto body_of, int n) {
    std::atomic<int> ok{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&, i] {
        // A client for each thread, so that the requests are under way at the same time and do not
        // wait for one another on a shared connection.
        httplib::Client c("127.0.0.1", server_->port());
        auto r = c.Post("/api/customer_payment.php", httplib::Headers{{"Authorization", "Bearer " + tok}},
                        body_of(i).dump(), "application/json");
        // A missing reply or another status adds to neither counter, so the sums below would fall
        // short of 8 and the test would fail.
        if (r && r->status == 200) ++ok;
        else if (r && r->status == 409) ++refused;
      });
    // The threads hold references to the counters, the token and body_of, so they must end before
    // the counters are read and the function returns.
    for (auto& t : threads) t.join();
    return std::pair<int, int>(ok.load(), refused.load());
  };
  // One payment sent eight times at once: all answered, booked once.
  auto [same_ok, same_refused] = send_all([&](int) { return payment(karim, 100, "retry-storm"); }, 8);
  // A repeat that arrives while the first is still being booked must also get 200, not a conflict.
  EXPECT_EQ(same_ok, 8);
  EXPECT_EQ(same_refused, 0);
  EXPECT_EQ(payments_of(karim), 1);
  EXPECT_DOUBLE_EQ(customer_balance(karim), 350);
  // Eight different payments of 100 against a due of 350: three fit.
  auto [many_ok, many_refused] =
      send_all([&](int i) { return payment(karim, 100, "counter-" + std::to_string(i)); }, 8);
  // 350 goes to 250, 150 and 50 in whatever order the requests win; the remaining five find a due
  // of 50 and are refused. Checking the due and booking must therefore happen as one step, or two
  // payments could both pass on the same balance.
  EXPECT_EQ(many_ok, 3);
  EXPECT_EQ(many_refused, 5);
  EXPECT_DOUBLE_EQ(customer_balance(karim), 50);
  // One from the first round and three from the second.
  EXPECT_EQ(payments_of(karim), 4);
}

// A customer whose only trace is an installment plan (an opening due put on
// a plan and paid off) is kept archived: the plan and its payments keep
// their customer.
TEST_F(CustomersTest, DeleteKeepsACustomerWithAnInstallmentPlan) {
  const std::int64_t nusrat = customer_id(NUSRAT);
  // Makes sure that no bill is what keeps the customer; otherwise the test would pass without
  // looking at plans.
  ASSERT_EQ(count("SELECT COUNT(*) FROM sales WHERE customer_id = " + std::to_string(nusrat)), 0);
  // The shop is taken from the customer's own row, so the plan belongs to the same shop. No
  // entries or payments are added: the plan row alone must be enough to prevent deletion.
  conn()->exec("INSERT INTO installments (shop_id, customer_id, total, start_date, interval_days,"
               " installments_count, created_ts) SELECT shop_id, id, 300, '2026-01-01', 30, 3, 0"
               " FROM customers WHERE id = " + std::to_string(nusrat));
  Reply r = post("customer_delete.php", Json{{"customer_id", nusrat}}, owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  // The same customer without a plan is deleted outright in DeleteArchiveRestore.
  EXPECT_EQ(r.data()["result"], "archived");
  EXPECT_EQ(count("SELECT COUNT(*) FROM customers WHERE is_archived = 1 AND id = " + std::to_string(nusrat)), 1);
}

// The four demo customers cover the outcomes: a due refuses, points refuse, no history deletes,
// and settled history archives.
TEST_F(CustomersTest, DeleteArchiveRestore) {
  const std::int64_t karim = customer_id(KARIM), fatema = customer_id(FATEMA), sakib = customer_id(SAKIB),
                     nusrat = customer_id(NUSRAT);
  // A due or points block it, with the reason.
  Reply due = post("customer_delete.php", Json{{"customer_id", karim}}, owner());
  EXPECT_EQ(due.status, 409);
  // The message must name the amount that is still open, not just refuse.
  EXPECT_NE(due.error().find("৳450"), std::string::npos) << due.error();
  Reply points = post("customer_delete.php", Json{{"customer_id", fatema}}, owner());
  EXPECT_EQ(points.status, 409);
  EXPECT_NE(points.error().find("40 পয়েন্ট"), std::string::npos) << points.error();
  // A body without a customer_id is treated as a customer not found, not as a malformed request.
  EXPECT_EQ(post("customer_delete.php", Json::object(), owner()).status, 404);
  EXPECT_EQ(count("SELECT COUNT(*) FROM customers WHERE is_archived = 1"), 0);

  // No history: deleted.
  Reply gone = post("customer_delete.php", Json{{"customer_id", nusrat}}, owner());
  ASSERT_EQ(gone.status, 200) << gone.raw;
  EXPECT_EQ(gone.data()["result"], "deleted");
  EXPECT_EQ(count("SELECT COUNT(*) FROM customers WHERE id = " + std::to_string(nusrat)), 0);

  // History and the due settled: archived, out of the list unless asked for.
  ASSERT_EQ(post("customer_payment.php", payment(sakib, 1200), owner()).status, 200);
  Reply arch = post("customer_delete.php", Json{{"customer_id", sakib}}, owner());
  ASSERT_EQ(arch.status, 200) << arch.raw;
  EXPECT_EQ(arch.data()["result"], "archived");
  // Searches by the mobile, so the result is empty or this one customer. Archived customers come
  // back only when include_archived is sent.
  auto listed = [&](bool archived) {
    httplib::Params q{{"q", SAKIB}};
    if (archived) q.emplace("include_archived", "1");
    return get("customers.php", q, owner()).data()["items"];
  };
  EXPECT_TRUE(listed(false).empty());
  ASSERT_EQ(listed(true).size(), 1u);
  EXPECT_EQ(listed(true)[0]["is_archived"], true);
  // The detail page still opens an archived customer by id, although the list leaves it out.
  EXPECT_EQ(get("customer.php", {{"id", std::to_string(sakib)}}, owner()).data()["customer"]["is_archived"], true);
  // Its bill keeps its customer.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE customer_id = " + std::to_string(sakib)), 1);

  Reply back = post("customer_restore.php", Json{{"customer_id", sakib}}, owner());
  ASSERT_EQ(back.status, 200) << back.raw;
  EXPECT_EQ(back.data()["result"], "restored");
  ASSERT_EQ(listed(false).size(), 1u);
  EXPECT_EQ(listed(false)[0]["is_archived"], false);
  // This customer was deleted above and not archived, so there is nothing left to restore.
  EXPECT_EQ(post("customer_restore.php", Json{{"customer_id", nusrat}}, owner()).status, 404);
}

// The dues are 450, 100 and 200, together 750. A payment of 500 names no bill; the statement
// spreads it from the oldest on, which leaves 250 open.
TEST_F(CustomersTest, StatementSettlesOldestBillsFirst) {
  const std::int64_t karim = customer_id(KARIM);  // one bill of three days ago, due 450
  const std::int64_t s2 = credit_sale(karim, 300, 200);  // due 100
  const std::int64_t s3 = credit_sale(karim, 500, 300);  // due 200
  ASSERT_EQ(post("customer_payment.php", payment(karim, 500), owner()).status, 200);

  Reply r = get("customer_due_statement.php", {{"customer_id", std::to_string(karim)}}, owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  const Json& st = r.data();
  EXPECT_EQ(st["shop_name"], "নবান্ন রেস্তোরাঁ");
  EXPECT_EQ(st["shop_mobile"], "01711000000");
  EXPECT_EQ(st["customer_id"], karim);
  EXPECT_EQ(st["customer_name"], "আব্দুল করিম");
  EXPECT_EQ(st["customer_mobile"], KARIM);
  EXPECT_DOUBLE_EQ(st["total_due"].get<double>(), 250);
  // 500 paid: the first bill's 450 and 50 of the second.
  ASSERT_EQ(st["lines"].size(), 2u);
  // The oldest bill is fully covered and drops out, so the second bill is now the first line.
  EXPECT_EQ(st["lines"][0]["sale_id"], s2);
  EXPECT_DOUBLE_EQ(st["lines"][0]["due"].get<double>(), 50);
  EXPECT_DOUBLE_EQ(st["lines"][0]["total"].get<double>(), 300);
  // 200 paid at the sale and 50 out of the later payment, so that total less paid equals the due
  // shown on the line: 300 - 250 = 50.
  EXPECT_DOUBLE_EQ(st["lines"][0]["paid"].get<double>(), 250);
  EXPECT_EQ(st["lines"][1]["sale_id"], s3);
  EXPECT_DOUBLE_EQ(st["lines"][1]["due"].get<double>(), 200);
  EXPECT_EQ(st["lines"][1]["date"].get<std::string>().size(), 19u);
  const Json& sum = st["summary"];
  // The 450 belongs to a bill, so nothing was brought in from before.
  EXPECT_DOUBLE_EQ(sum["opening"].get<double>(), 0);
  // What the bills left open when they were made, before later payments: 750 - 500 gives the
  // balance of 250.
  EXPECT_DOUBLE_EQ(sum["sales_due"].get<double>(), 750);
  EXPECT_DOUBLE_EQ(sum["payments"].get<double>(), 500);
  EXPECT_DOUBLE_EQ(sum["balance"].get<double>(), 250);
  EXPECT_EQ(st["generated_at"].get<std::string>().size(), 19u);
  // The text must ask for what is still owed, 250, and not for the 750 first left open.
  EXPECT_NE(st["reminder_text"].get<std::string>().find("৳250"), std::string::npos) << st["reminder_text"];
}

TEST_F(CustomersTest, StatementFiguresAlwaysAgree) {
  // Whatever balance an older shop file holds for a customer with two bills
  // (dues 450 and 100.05), the line dues add up to max(balance, 0), and the
  // summary to the balance.
  struct Case {
    // The bills add up to 550.05. A balance of 100.05 covers just the newer bill and 0.01 a last
    // part of it; 0 and -20 leave no line; 600.05 is 50 more than the bills explain, which makes a
    // third line.
    double balance;
    std::size_t lines;
  } cases[] = {{550.05, 2}, {100.05, 1}, {0.01, 1}, {0, 0}, {-20, 0}, {600.05, 3}};
  // Makes a new customer on each call, so no bill of an earlier case gets into the next statement.
  auto statement_for = [&](double balance) {
    Reply made = post("customer_save.php", {{"name", "পুরোনো খাতা"}, {"mobile", ""}}, owner());
    EXPECT_TRUE(made.ok()) << made.raw;
    const std::int64_t cu = made.data()["id"];
    credit_sale(cu, 450, 0);
    credit_sale(cu, 100.10, 0.05);  // due 100.05
    // Has to follow the two sales, since they raise the balance themselves and would alter the
    // figure set here.
    set_balance(cu, balance);
    Reply r = get("customer_due_statement.php", {{"customer_id", std::to_string(cu)}}, owner());
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.ok() ? r.data() : Json::object();
  };
  for (const auto& c : cases) {
    const Json st = statement_for(c.balance);
    // Summed in whole cents: decimals such as 100.05 have no exact double, and the sums are
    // compared for equality.
    std::int64_t line_cents = 0;
    for (const auto& l : st["lines"]) {
      // A settled bill must vanish from the list, not stay as a line of zero.
      EXPECT_GT(l["due"].get<double>(), 0);
      EXPECT_EQ(std::llround(l["total"].get<double>() * 100) - std::llround(l["paid"].get<double>() * 100),
                std::llround(l["due"].get<double>() * 100));
      line_cents += std::llround(l["due"].get<double>() * 100);
    }
    EXPECT_EQ(st["lines"].size(), c.lines) << c.balance;
    // A credit of 20 gives no lines and a total due of 0, though the summary below still has to
    // come to -20.
    EXPECT_EQ(line_cents, std::llround(std::max(c.balance, 0.0) * 100)) << c.balance;
    EXPECT_EQ(std::llround(st["total_due"].get<double>() * 100), line_cents) << c.balance;
    const Json& s = st["summary"];
    EXPECT_EQ(std::llround((s["opening"].get<double>() + s["sales_due"].get<double>() - s["payments"].get<double>()) *
                           100),
              std::llround(c.balance * 100))
        << c.balance;
  }
  // A due carried from before the bills comes first, as a line of its own.
  const Json st = statement_for(600.05);
  // sale_id 0 marks the line that belongs to no bill; its 50 is 600.05 - 550.05.
  EXPECT_EQ(st["lines"][0]["sale_id"], 0);
  EXPECT_DOUBLE_EQ(st["lines"][0]["due"].get<double>(), 50);
  EXPECT_DOUBLE_EQ(st["summary"]["opening"].get<double>(), 50);
}

// A shop file of version 11 (before the account settings, purchases,
// installments and notices) gains everything that came since when the
// server opens it, with its data untouched, and still takes payments.
TEST_F(CustomersTest, OlderShopFileIsUpgraded) {
  if (testing_on_postgres()) GTEST_SKIP() << "the upgrade of an SQLite shop file of an older version";
  const std::int64_t karim = customer_id(KARIM);
  // Eleven names, matched by the 11 expected after the upgrade; a table added here changes that
  // count too.
  static constexpr const char* SINCE_11 =
      "('menu_offers', 'bridges', 'suppliers', 'purchases', 'purchase_items', 'supplier_payments', 'installments',"
      " 'installment_entries', 'installment_payments', 'warranty_claims', 'notification_reads')";
  std::int64_t newest = 0;
  {
    auto c = conn();
    // Read from the current file and not written as a number, so the test needs no change when the
    // schema version rises.
    newest = c->scalar_int("PRAGMA user_version");
    // Foreign keys are off so that dropping a table neither checks nor touches rows in others. The
    // two indexes go before their columns, because SQLite refuses to drop a column that an index
    // still uses.
    c->exec("PRAGMA foreign_keys=OFF;"
            "DROP TABLE purchase_items; DROP TABLE supplier_payments; DROP TABLE purchases; DROP TABLE suppliers;"
            "DROP TABLE installment_payments; DROP TABLE installment_entries; DROP TABLE installments;"
            "DROP TABLE warranty_claims; DROP TABLE notification_reads;"
            "DROP TABLE menu_offers; DROP TABLE bridges;"
            "ALTER TABLE shops DROP COLUMN receipt_format; ALTER TABLE shops DROP COLUMN receipt_template;"
            "ALTER TABLE shops DROP COLUMN delete_requested_ts;"
            // What later versions added to tables a version-11 file has.
            "DROP INDEX tickets_request; DROP INDEX customers_request;"
            "ALTER TABLE tickets DROP COLUMN request_id; ALTER TABLE tickets DROP COLUMN request_hash;"
            "ALTER TABLE customers DROP COLUMN request_id; ALTER TABLE customers DROP COLUMN request_hash;");
    // Confirms that the tables are really gone; otherwise the count after the upgrade would prove
    // nothing.
    ASSERT_EQ(c->scalar_int(std::string("SELECT COUNT(*) FROM sqlite_master WHERE name IN ") + SINCE_11), 0);
    c->exec("PRAGMA user_version=11");
  }
  {
    // The upgrade runs here on a connection opened by path, and the payment below then goes
    // through the server on the upgraded file.
    Conn c(db_path_);
    ensure_schema(c, shop_schema_hooks());
    EXPECT_EQ(c.scalar_int("PRAGMA user_version"), newest);
    EXPECT_EQ(c.scalar_int(std::string("SELECT COUNT(*) FROM sqlite_master WHERE name IN ") + SINCE_11), 11);
  }
  EXPECT_DOUBLE_EQ(customer_balance(karim), 450);
  // Sent with a request id, so the booking also goes the way that recognises repeats.
  Reply r = post("customer_payment.php", payment(karim, 50, "after-upgrade"), owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_DOUBLE_EQ(customer_balance(karim), 400);
}

}  // namespace

// A mobile typed with Bengali digits finds the customer stored with Latin
// ones, and the other way round: the counter never makes a duplicate
// customer for want of a match.
TEST_F(CustomersTest, SearchFoldsBengaliDigits) {
  // One mobile is stored in Latin digits and the next in Bengali ones; they share the beginning
  // 01955000 and differ in the last three digits.
  ASSERT_TRUE(post("customer_save.php", Json{{"name", "লতিন"}, {"mobile", "01955000777"}}, owner()).ok());
  ASSERT_TRUE(post("customer_save.php", Json{{"name", "বাংলা"}, {"mobile", "০১৯৫৫০০০৮৮৮"}}, owner()).ok());
  struct Case {
    const char* q;
    // The order counts, since whole vectors are compared. The shared beginning finds both
    // customers, while "8888" finds none because the second mobile ends in only three eights.
    std::vector<std::string> names;
  } cases[] = {
      {"01955000777", {"লতিন"}},  {"০১৯৫৫০০০৭৭৭", {"লতিন"}}, {"০১৯৫৫০০০", {"বাংলা", "লতিন"}},
      {"01955000888", {"বাংলা"}}, {"8888", {}},
  };
  for (const Case& c : cases) {
    Reply r = get("customers.php", {{"q", c.q}}, owner());
    ASSERT_EQ(r.status, 200) << r.raw;
    std::vector<std::string> names;
    for (const Json& it : r.data()["items"]) names.push_back(it["name"]);
    EXPECT_EQ(names, c.names) << c.q;
  }
}
