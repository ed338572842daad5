// kavelo-server --copy-to: a shop moved from its SQLite file into an empty
// PostgreSQL database answers every page as it did from the file, the ids it
// hands out next come after the copied ones, the ledger checker finds the
// copy in agreement, and a database that holds rows is never written over.
#include <cstdlib>

#include "child_process.h"
#include "ledger/ledger.h"
#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

namespace {

const std::string PNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(64, '\x01') + "\t\n\\";

// The fixture's shop on an SQLite file whatever the run's database; the
// PostgreSQL cluster of the run (KAVELO_TEST_DB) is the copy's target.
class CopyTest : public ServerTest {
 protected:
  void SetUp() override {
    if (!testing_on_postgres()) GTEST_SKIP() << "needs a PostgreSQL cluster (KAVELO_TEST_DB)";
    cluster_ = std::getenv("KAVELO_TEST_DB");
    ::unsetenv("KAVELO_TEST_DB");
    ServerTest::SetUp();
    ::setenv("KAVELO_TEST_DB", cluster_.c_str(), 1);
  }
  void TearDown() override {
    ServerTest::TearDown();
    if (!target_.empty()) drop_test_database(target_);
  }
  // A new database with nothing in it, not even the schema.
  std::string empty_database() {
    static int made = 0;
    const std::string name = "kt_copy_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
    Conn admin(cluster_);
    admin.exec("CREATE DATABASE " + name + " TEMPLATE template0");
    return cluster_ + (cluster_.find('?') == std::string::npos ? "?" : "&") + "dbname=" + name;
  }
  int copy(const std::string& target, std::string& out) {
    return run_program(server_binary(), {"--db", db_path_, "--copy-to", target}, out, dir_ + "/copy.log");
  }

  std::string cluster_, target_;
};

}  // namespace

TEST_F(CopyTest, ShopMovesWholeAndAnswersTheSame) {
  const std::string tok = owner();
  staff();
  // A few days of the shop: sales cash and on credit, with points, a refund,
  // payments of a customer and of a bill, a picture.
  Reply c = post("customer_save.php", {{"name", "ক্রেতা\tএক"}, {"mobile", "01712345678"}, {"address", "a\\b\nc"}}, tok);
  ASSERT_TRUE(c.ok()) << c.raw;
  const std::int64_t customer = c.data()["id"].get<std::int64_t>();
  std::vector<std::int64_t> sales;
  for (int i = 0; i < 4; ++i) {
    Json p = sale_payload(Json::array({Json{{"product_id", product_id("Lemonade")}, {"qty", 1 + i}, {"price", 40}},
                                       Json{{"manual", true}, {"name", "Typed"}, {"price", 12.5}, {"qty", 1}}}));
    p["customer_id"] = i % 2 ? customer : 0;
    p["paid"] = i % 2 ? 20.25 : 40 * (1 + i) + 12.5;
    p["tendered"] = p["paid"];
    p["request_id"] = "copy-sale-" + std::to_string(i);
    Reply r = post("sale_create.php", p, tok);
    ASSERT_TRUE(r.ok()) << r.raw;
    sales.push_back(r.data()["sale_id"].get<std::int64_t>());
  }
  Reply detail = get("sale.php", {{"id", std::to_string(sales[0])}}, tok);
  ASSERT_TRUE(detail.ok()) << detail.raw;
  const Json& line = detail.data()["items"][0];
  ASSERT_TRUE(post("sale_refund.php",
                   {{"sale_id", sales[0]}, {"items", Json::array({Json{{"sale_item_id", line["id"]}, {"qty", 1}}})},
                    {"reason", "ফেরত"}},
                   tok)
                  .ok());
  ASSERT_TRUE(post("customer_payment.php", {{"customer_id", customer}, {"amount", 30}, {"method", "নগদ"}}, tok).ok());
  ASSERT_TRUE(post("sale_payment.php",
                   {{"customer_id", customer}, {"sale_id", sales[3]}, {"amount", 10}, {"method", "নগদ"}}, tok)
                  .ok());
  const std::int64_t paratha = product_id("Paratha");
  Reply pic = post_multipart("product_image.php",
                             {{"image", PNG, "p.png", "application/octet-stream"}, {"id", std::to_string(paratha), "", ""}},
                             tok);
  ASSERT_TRUE(pic.ok()) << pic.raw;
  ASSERT_TRUE(ledger_diffs().empty());

  server_->stop();
  target_ = empty_database();
  std::string out;
  ASSERT_EQ(copy(target_, out), 0) << out;
  EXPECT_NE(out.find("in agreement"), std::string::npos) << out;

  // The same pages from both, side by side, with the sessions the file had.
  ServerOptions o;
  o.port = 0;
  o.quiet = true;
  o.backup_hour = -1;
  o.db_path = db_path_;
  ShopServer from_file(o);
  o.db_path = target_;
  ShopServer from_pg(o);
  httplib::Client a("127.0.0.1", from_file.start()), b("127.0.0.1", from_pg.start());
  const httplib::Headers h{{"Authorization", "Bearer " + tok}};
  const std::vector<std::string> pages = {
      "bootstrap.php", "products.php", "products.php?q=lemon", "product.php?id=" + std::to_string(paratha),
      "sales.php", "sale.php?id=" + std::to_string(sales[0]), "sale.php?id=" + std::to_string(sales[3]),
      "refunds.php", "customers.php", "customer.php?id=" + std::to_string(customer),
      "customer_due_statement.php?customer_id=" + std::to_string(customer), "suppliers.php", "purchases.php",
      "installments.php", "cashbox.php", "expenses.php", "staff.php", "reports.php", "zreport.php",
      "warranties.php", "wastage.php", "devices.php"};
  for (const auto& page : pages) {
    auto ra = a.Get(("/api/" + page).c_str(), h);
    auto rb = b.Get(("/api/" + page).c_str(), h);
    ASSERT_TRUE(ra && rb) << page;
    EXPECT_EQ(ra->status, 200) << page << ": " << ra->body.substr(0, 300);
    EXPECT_EQ(rb->status, ra->status) << page;
    EXPECT_EQ(Json::parse(rb->body, nullptr, false), Json::parse(ra->body, nullptr, false)) << page;
  }
  auto img_a = a.Get(("/api/product_image.php?id=" + std::to_string(paratha)).c_str(), h);
  auto img_b = b.Get(("/api/product_image.php?id=" + std::to_string(paratha)).c_str(), h);
  ASSERT_TRUE(img_a && img_b);
  EXPECT_EQ(img_b->body, PNG) << "the picture byte for byte";
  EXPECT_EQ(img_b->body, img_a->body);

  // New rows in the copy get the next ids, not a copied one's.
  Json p = sale_payload(Json::array({Json{{"product_id", product_id("Lemonade")}, {"qty", 1}, {"price", 40}}}));
  p["paid"] = 40;
  p["tendered"] = 40;
  auto sold = b.Post("/api/sale_create.php", h, p.dump(), "application/json");
  ASSERT_TRUE(sold);
  ASSERT_EQ(sold->status, 200) << sold->body;
  EXPECT_EQ(Json::parse(sold->body)["data"]["sale_id"].get<std::int64_t>(), sales.back() + 1);
  auto cust = b.Post("/api/customer_save.php", h, Json{{"name", "নতুন"}, {"mobile", ""}, {"address", ""}}.dump(),
                     "application/json");
  ASSERT_TRUE(cust);
  EXPECT_EQ(cust->status, 200) << cust->body;
  from_file.stop();
  from_pg.stop();

  // Again into the same database: refused, and the copy there untouched.
  std::string again;
  EXPECT_EQ(copy(target_, again), 1) << again;
  EXPECT_NE(again.find("not empty"), std::string::npos) << again;
  Conn t(target_);
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM sales WHERE request_id LIKE 'copy-sale-%'"), 4);
  EXPECT_TRUE(ledger::check_ledger(t).empty());
}

// A target that is not a PostgreSQL address, or a source that is not a file.
TEST_F(CopyTest, RefusesWhatItCannotCopy) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"--db", db_path_, "--copy-to", dir_ + "/other.db"}, 2, "needs a PostgreSQL address"},
      {{"--db", db_path_, "--copy-to", "mysql://shop/db"}, 2, "needs a PostgreSQL address"},
      {{"--db", cluster_, "--copy-to", cluster_}, 2, "copies from an SQLite file"},
      {{"--db", dir_ + "/none.db", "--copy-to", cluster_}, 1, "no shop file"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(run_program(server_binary(), c.args, out, dir_ + "/refuse.log"), c.status) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }

  // A value PostgreSQL cannot keep, late in the copy: all or nothing.
  conn()->exec("UPDATE customers SET address = CAST(x'610062' AS TEXT) WHERE id = (SELECT MAX(id) FROM customers)");
  server_->stop();
  target_ = empty_database();
  std::string out;
  EXPECT_EQ(copy(target_, out), 1) << out;
  EXPECT_NE(out.find("NUL"), std::string::npos) << out;
  Conn t(target_);
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM shops"), 0) << "nothing was copied";
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM products"), 0);
}
