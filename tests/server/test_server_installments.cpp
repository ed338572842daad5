// Installment plans and warranty claims on the shop server: a plan's
// schedule, payments capped at the entry and booked once per request id,
// entry states on a fixed day, the receipt, the cashbox and the customer's
// due; the warranty list with its filters and claims moving through states.
#include <thread>
#include <cstdlib>

#include "ledger/ledger.h"
#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

namespace {

constexpr const char* KARIM = "01811000001";   // due 450
constexpr const char* SAKIB = "01511000003";   // due 1200, a demo plan of four
constexpr const char* RABEYA = "01311000005";  // a plan half paid, a lamp and a calculator with warranties

class InstallmentsTest : public ServerTest {
 protected:
  InstallmentsTest() { check_ledger_at_end_ = true; }
  void SetUp() override {
    ::setenv("KAVELO_TODAY", "2030-01-15", 1);
    ServerTest::SetUp();
  }
  void TearDown() override {
    ServerTest::TearDown();
    ::unsetenv("KAVELO_TODAY");
  }
  Json create_body(std::int64_t customer, const Json& total, int count = 3, int interval = 30,
                   const std::string& start = "2030-01-01") {
    return Json{{"customer_id", customer}, {"total", total},     {"inst_count", count},
                {"inst_interval", interval}, {"inst_start", start}, {"note", " টিভি "}};
  }
  Json create(const Json& body) {
    Reply r = post("installment_create.php", body, owner());
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.ok() ? r.data() : Json::object();
  }
  Json detail(std::int64_t plan) {
    Reply r = get("installment.php", {{"id", std::to_string(plan)}}, owner());
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.ok() ? r.data() : Json::object();
  }
  Json pay_body(std::int64_t plan, std::int64_t entry, const Json& amount, const std::string& rid = "") {
    Json b{{"plan_id", plan}, {"entry_id", entry}, {"amount", amount}, {"method", "নগদ"}, {"payment_method", "নগদ"}};
    if (!rid.empty()) b["request_id"] = rid;
    return b;
  }
  // Rows written past the ledger: the sales by day follow them.
  void sql(const std::string& text) {
    auto c = conn();
    Stmt(*c, text).run();
    ledger::refill_sale_days(*c);
  }
  void adopt_rows() {
    auto c = conn();
    ledger::adopt_rows(*c);
  }
  std::int64_t entry_id(const Json& d, int seq) { return d["entries"][seq - 1]["id"].get<std::int64_t>(); }
};

TEST_F(InstallmentsTest, CreateMakesTheScheduleAndChecksTheForm) {
  const std::int64_t karim = customer_id(KARIM);
  const Json d = create(create_body(karim, 450, 3, 15, "2030-01-10"));
  ASSERT_TRUE(d.contains("plan")) << d;
  EXPECT_EQ(d["plan"]["total"], 450);
  EXPECT_EQ(d["plan"]["note"], "টিভি");
  EXPECT_TRUE(d["plan"]["sale_id"].is_null()) << "a plan made on its own has no sale";
  ASSERT_EQ(d["entries"].size(), 3u);
  const char* dates[] = {"2030-01-10", "2030-01-25", "2030-02-09"};
  double sum = 0;
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(d["entries"][k]["seq"], k + 1);
    EXPECT_EQ(d["entries"][k]["due_date"], dates[k]);
    sum += d["entries"][k]["amount"].get<double>();
  }
  EXPECT_DOUBLE_EQ(sum, 450);
  // Today is the 15th: the entry of the 10th is overdue, the others due.
  EXPECT_EQ(d["entries"][0]["status"], "overdue");
  EXPECT_EQ(d["entries"][1]["status"], "due");
  EXPECT_EQ(d["totals"]["overdue"], true);
  EXPECT_EQ(d["totals"]["next_due"], "2030-01-10");

  // Cents that do not divide go on the last entry; a month's end and a leap
  // day are crossed day by day.
  const std::int64_t sakib = customer_id(SAKIB);
  sql("UPDATE customers SET balance = 5000 WHERE id = " + std::to_string(sakib));
  adopt_rows();  // a due carried in from the paper book
  const Json odd = create(create_body(sakib, 100, 3, 30, "2028-01-31"));
  ASSERT_EQ(odd["entries"].size(), 3u);
  EXPECT_DOUBLE_EQ(odd["entries"][0]["amount"].get<double>(), 33.33);
  EXPECT_DOUBLE_EQ(odd["entries"][2]["amount"].get<double>(), 33.34);
  EXPECT_EQ(odd["entries"][1]["due_date"], "2028-03-01");
  EXPECT_EQ(odd["entries"][2]["due_date"], "2028-03-31");

  struct Case {
    Json body;
    int status;
  } bad[] = {
      {create_body(karim, 0), 400},           {create_body(karim, -5), 400},
      {create_body(karim, "abc"), 400},       {create_body(karim, 100, 1), 400},
      {create_body(karim, 100, 25), 400},     {create_body(karim, 100, 3, 10), 400},
      {create_body(karim, 100, 3, 30, "2030-13-01"), 400},
      {create_body(karim, 100, 3, 30, "2030-02-29"), 400},
      {create_body(karim, 0.02, 3), 400},     // less than a paisa an entry
      {create_body(0, 100), 404},             {create_body(999999, 100), 404},
      {create_body(karim, 1), 409},           // Karim's whole due is under the first plan
      {create_body(sakib, 3701), 409},        // 5000 less the 1200 and 100 under plans
  };
  const std::int64_t before = count("SELECT COUNT(*) FROM installments");
  for (const auto& b : bad) {
    Reply r = post("installment_create.php", b.body, owner());
    EXPECT_EQ(r.status, b.status) << b.body << " " << r.raw;
    EXPECT_FALSE(r.error().empty());
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM installments"), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM installment_entries WHERE plan_id NOT IN (SELECT id FROM installments)"), 0);
}

TEST_F(InstallmentsTest, CreateIsBookedOncePerRequestId) {
  const std::int64_t karim = customer_id(KARIM);
  Json body = create_body(karim, 300);
  body["request_id"] = "plan-1";
  const Json first = create(body);
  const Json again = create(body);
  EXPECT_EQ(again["id"], first["id"]);
  EXPECT_EQ(again["repeated"], true);
  body["total"] = 200;
  EXPECT_EQ(post("installment_create.php", body, owner()).status, 409);
  EXPECT_EQ(count("SELECT COUNT(*) FROM installments WHERE customer_id = " + std::to_string(karim)), 1);
}

TEST_F(InstallmentsTest, PaymentCapsAtTheEntryAndKeepsTheBooksInStep) {
  const std::int64_t karim = customer_id(KARIM);
  const Json d = create(create_body(karim, 450, 3, 30, "2030-01-20"));
  const std::int64_t plan = d["plan"]["id"].get<std::int64_t>();
  const std::int64_t e1 = entry_id(d, 1), e2 = entry_id(d, 2);

  // A part first: the entry is partial, not yet due.
  Reply part = post("installment_pay.php", pay_body(plan, e1, 100), owner());
  ASSERT_EQ(part.status, 200) << part.raw;
  EXPECT_EQ(part.data()["paid_now"], 100);
  EXPECT_EQ(detail(plan)["entries"][0]["status"], "partial");

  // 500 handed over on an entry lacking 50: 50 is applied, and said so.
  Reply over = post("installment_pay.php", pay_body(plan, e1, 500), owner());
  ASSERT_EQ(over.status, 200) << over.raw;
  EXPECT_EQ(over.data()["paid_now"], 50);
  EXPECT_EQ(over.data()["asked"], 500);
  const Json& r = over.data()["receipt"];
  EXPECT_EQ(r["this_pay"], 50);
  EXPECT_EQ(r["paid_total"], 150);
  EXPECT_EQ(r["remaining"], 300);
  EXPECT_EQ(r["plan_total"], 450);
  EXPECT_EQ(r["seq"], 1);
  EXPECT_EQ(r["count"], 3);
  EXPECT_EQ(r["due_date"], "2030-01-20");
  EXPECT_EQ(r["customer_name"], "আব্দুল করিম");
  EXPECT_EQ(r["footer_is_default"], true);
  EXPECT_FALSE(r["shop"]["name"].get<std::string>().empty());

  const Json after = detail(plan);
  EXPECT_EQ(after["entries"][0]["status"], "paid");
  EXPECT_EQ(after["entries"][0]["remaining"], 0);
  EXPECT_EQ(after["entries"][1]["status"], "due");
  EXPECT_EQ(after["totals"]["paid"], 150);
  EXPECT_EQ(after["totals"]["next_due"], after["entries"][1]["due_date"]);
  EXPECT_DOUBLE_EQ(customer_balance(karim), 300);
  // Cash payments are in the day book's table, with what was applied.
  EXPECT_EQ(count("SELECT CAST(SUM(amount) AS INTEGER) FROM installment_payments WHERE plan_id = " +
                  std::to_string(plan) + " AND method = 'নগদ'"),
            150);

  // A paid entry takes nothing more; bad amounts and ids are refused.
  struct Case {
    Json body;
    int status;
  } bad[] = {{pay_body(plan, e1, 10), 409},     {pay_body(plan, e2, 0), 400},  {pay_body(plan, e2, -1), 400},
             {pay_body(plan, e2, "x"), 400},    {pay_body(plan, 999999, 10), 404},
             {pay_body(999999, e2, 10), 404},   {pay_body(plan, e2, 1e13), 400}};
  for (const auto& b : bad) {
    Reply rr = post("installment_pay.php", b.body, owner());
    EXPECT_EQ(rr.status, b.status) << b.body << " " << rr.raw;
    EXPECT_FALSE(rr.error().empty());
  }
  EXPECT_DOUBLE_EQ(customer_balance(karim), 300);

  // The rest of the plan paid: done, no next date, not overdue.
  ASSERT_EQ(post("installment_pay.php", pay_body(plan, e2, 150), owner()).status, 200);
  ASSERT_EQ(post("installment_pay.php", pay_body(plan, entry_id(d, 3), 150), owner()).status, 200);
  const Json done = detail(plan);
  EXPECT_EQ(done["totals"]["done"], true);
  EXPECT_TRUE(done["totals"]["next_due"].is_null());
  EXPECT_DOUBLE_EQ(customer_balance(karim), 0);
}

TEST_F(InstallmentsTest, PaymentIsBookedOncePerRequestId) {
  const std::int64_t karim = customer_id(KARIM);
  const Json d = create(create_body(karim, 450));
  const std::int64_t plan = d["plan"]["id"].get<std::int64_t>();
  const Json body = pay_body(plan, entry_id(d, 2), 100, "pay-1");
  Reply first = post("installment_pay.php", body, owner());
  Reply again = post("installment_pay.php", body, owner());
  ASSERT_EQ(first.status, 200) << first.raw;
  ASSERT_EQ(again.status, 200) << again.raw;
  EXPECT_EQ(again.data()["payment_id"], first.data()["payment_id"]);
  EXPECT_EQ(again.data()["receipt"], first.data()["receipt"]);
  EXPECT_EQ(again.data()["repeated"], true);
  Reply other = post("installment_pay.php", pay_body(plan, entry_id(d, 2), 120, "pay-1"), owner());
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(count("SELECT COUNT(*) FROM installment_payments WHERE plan_id = " + std::to_string(plan)), 1);
  EXPECT_DOUBLE_EQ(customer_balance(karim), 350);
}

TEST_F(InstallmentsTest, ListAndDemoPlans) {
  Reply r = get("installments.php", {}, owner());
  ASSERT_EQ(r.status, 200) << r.raw;
  const Json& items = r.data()["items"];
  ASSERT_EQ(items.size(), 2u);
  for (const auto& it : items) {
    for (const char* k : {"id", "customer_name", "customer_mobile", "sale_id", "total", "paid", "remaining", "next_due",
                          "overdue", "done", "start_date", "installments_count", "interval_days"})
      EXPECT_TRUE(it.contains(k)) << k;
    EXPECT_GT(it["sale_id"].get<std::int64_t>(), 0);
    // The demo plans began weeks before the real today; by 2030 every entry
    // has passed unpaid.
    EXPECT_EQ(it["overdue"], true);
    EXPECT_EQ(it["done"], false);
  }
  const std::int64_t rabeya = customer_id(RABEYA);
  EXPECT_DOUBLE_EQ(customer_balance(rabeya), 150);
  EXPECT_EQ(count("SELECT COUNT(*) FROM installment_payments WHERE customer_id = " + std::to_string(rabeya)), 1);

  // Other shops' plans and staff without the right see nothing.
  EXPECT_EQ(get("installments.php", {}, staff()).status, 403);
  EXPECT_EQ(get("installment.php", {{"id", "999999"}}, owner()).status, 404);
}

// ---------------------------------------------------------------- warranties

class WarrantiesTest : public InstallmentsTest {
 protected:
  Json list(const httplib::Params& params = {}) {
    Reply r = get("warranties.php", params, owner());
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.ok() ? r.data() : Json::object();
  }
  // The row of `product`, or null.
  static Json item(const Json& data, const std::string& product) {
    for (const auto& it : data["items"])
      if (it["product_name"] == product) return it;
    return nullptr;
  }
};

TEST_F(WarrantiesTest, ListFiltersAndExpiry) {
  // Sold some 200 days before the real today, the lamp (12 months) and the
  // calculator (6 months) have both run out by the fixed day in 2030.
  const Json all = list();
  ASSERT_EQ(all["items"].size(), 2u) << all;
  const Json lamp = item(all, "ডেস্ক ল্যাম্প");
  ASSERT_TRUE(lamp.is_object());
  EXPECT_EQ(lamp["customer_name"], "রাবেয়া খাতুন");
  EXPECT_EQ(lamp["qty"], 1);
  EXPECT_EQ(lamp["active"], false);
  EXPECT_EQ(lamp["claim_status"], "servicing");
  ASSERT_EQ(lamp["claims"].size(), 1u);
  EXPECT_EQ(lamp["claims"][0]["note"], "সুইচ কাজ করে না");
  EXPECT_EQ(all["has_more"], false);

  // The expiry is the sale's date plus its months.
  sql("UPDATE sales SET sale_date = '2029-07-31 10:00:00' WHERE id = " +
      std::to_string(lamp["sale_id"].get<std::int64_t>()));
  const Json moved = list();
  EXPECT_EQ((item(moved, "ডেস্ক ল্যাম্প"))["expiry_date"], "2030-07-31");
  EXPECT_EQ((item(moved, "ডেস্ক ল্যাম্প"))["active"], true);
  EXPECT_EQ((item(moved, "ক্যালকুলেটর"))["expiry_date"], "2030-01-31");

  struct Case {
    httplib::Params params;
    size_t rows;
  } cases[] = {
      {{{"status", "active"}}, 2},        {{{"status", "expired"}}, 0},       {{{"status", "servicing"}}, 1},
      {{{"status", "received"}}, 0},      {{{"status", "nonsense"}}, 0},      {{{"q", "ল্যাম্প"}}, 1},
      {{{"q", "01311000005"}}, 2},        {{{"q", "কেউ না"}}, 0},             {{{"q", "%"}}, 0},
      {{{"q", std::to_string(lamp["sale_id"].get<std::int64_t>())}}, 2},
  };
  for (const auto& k : cases) EXPECT_EQ(list(k.params)["items"].size(), k.rows) << k.params.begin()->second;
  EXPECT_EQ(get("warranties.php", {}, staff()).status, 403);
}

// A new claim sent again (several times at once) after a lost reply opens
// one claim; the same id with another fault is refused.
TEST_F(WarrantiesTest, ClaimWithRequestIdOpensOnce) {
  sql("UPDATE sales SET sale_date = '2029-07-31 10:00:00' WHERE id IN (SELECT sale_id FROM sale_items"
      " WHERE warranty_months > 0)");
  const std::int64_t calc = (item(list(), "ক্যালকুলেটর"))["sale_item_id"].get<std::int64_t>();
  const std::int64_t before = count("SELECT COUNT(*) FROM warranty_claims");
  const Json body{{"sale_item_id", calc}, {"note", "বোতাম নষ্ট"}, {"request_id", "claim-1"}};
  const std::string tok = owner();
  std::vector<std::int64_t> ids(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < ids.size(); ++i)
    threads.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", server_->port());
      auto r = c.Post("/api/warranty_claim.php", httplib::Headers{{"Authorization", "Bearer " + tok}}, body.dump(),
                      "application/json");
      if (r && r->status == 200) ids[i] = Json::parse(r->body)["data"]["claim_id"].get<std::int64_t>();
    });
  for (auto& t : threads) t.join();
  ASSERT_GT(ids[0], 0);
  for (auto id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_EQ(count("SELECT COUNT(*) FROM warranty_claims"), before + 1);
  Json other = body;
  other["note"] = "পর্দা ভাঙা";
  EXPECT_EQ(post("warranty_claim.php", other, tok).status, 409);
}

TEST_F(WarrantiesTest, ClaimsOpenAndMoveThroughTheirStates) {
  sql("UPDATE sales SET sale_date = '2029-07-31 10:00:00' WHERE id IN (SELECT sale_id FROM sale_items"
      " WHERE warranty_months > 0)");
  const std::int64_t calc = (item(list(), "ক্যালকুলেটর"))["sale_item_id"].get<std::int64_t>();

  Reply opened = post("warranty_claim.php", Json{{"sale_item_id", calc}, {"note", " বোতাম নষ্ট "}}, owner());
  ASSERT_EQ(opened.status, 200) << opened.raw;
  const std::int64_t first = opened.data()["claim_id"].get<std::int64_t>();
  Json row = item(list(), "ক্যালকুলেটর");
  EXPECT_EQ(row["claim_status"], "received") << "an empty status opens as received";
  EXPECT_EQ(row["claims"][0]["claim_date"], "2030-01-15") << "no date: the shop's today";
  EXPECT_EQ(row["claims"][0]["note"], "বোতাম নষ্ট");

  for (const char* s : {"servicing", "done", "replaced"}) {
    ASSERT_EQ(post("warranty_claim.php", Json{{"claim_id", first}, {"status", s}}, owner()).status, 200);
    EXPECT_EQ((item(list(), "ক্যালকুলেটর"))["claim_status"], s);
  }
  // A second claim is the newest, first in the list, and the row's status.
  Reply second = post("warranty_claim.php",
                      Json{{"sale_item_id", calc}, {"status", "servicing"}, {"claim_date", "2030-01-20"}}, owner());
  ASSERT_EQ(second.status, 200) << second.raw;
  row = item(list(), "ক্যালকুলেটর");
  ASSERT_EQ(row["claims"].size(), 2u);
  EXPECT_EQ(row["claims"][0]["id"], second.data()["claim_id"]);
  EXPECT_EQ(row["claim_status"], "servicing");
  EXPECT_EQ(row["claims"][1]["status"], "replaced");

  struct Case {
    Json body;
    int status;
  } bad[] = {
      {Json{{"sale_item_id", calc}, {"status", "lost"}}, 400},
      {Json{{"claim_id", first}, {"status", ""}}, 400},
      {Json{{"claim_id", first}, {"status", "lost"}}, 400},
      {Json{{"claim_id", 999999}, {"status", "done"}}, 404},
      {Json{{"sale_item_id", 999999}}, 404},
      {Json{{"sale_item_id", calc}, {"claim_date", "2030-02-30"}}, 400},
      {Json{{"sale_item_id", calc}, {"claim_date", "১৫-০১-২০৩০"}}, 400},
      {Json{{"sale_item_id", calc}, {"claim_date", "2029-07-01"}}, 400},  // before the sale
      {Json{{"sale_item_id", calc}, {"claim_date", "2030-02-01"}}, 409},  // after the six months
  };
  const std::int64_t before = count("SELECT COUNT(*) FROM warranty_claims");
  for (const auto& b : bad) {
    Reply r = post("warranty_claim.php", b.body, owner());
    EXPECT_EQ(r.status, b.status) << b.body << " " << r.raw;
    EXPECT_FALSE(r.error().empty());
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM warranty_claims"), before);
  EXPECT_EQ(post("warranty_claim.php", Json{{"claim_id", first}, {"status", "done"}}, staff()).status, 403);
}

}  // namespace
