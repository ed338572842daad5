// A shop server process killed outright (power cut, kill -9) in the middle of
// a burst of sales: every sale it acknowledged is in the shop after a restart,
// none twice, and the ledger agrees with the figures.
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "child_process.h"
#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;
using namespace std::chrono_literals;

namespace {

struct SaleReply {
  int status = 0;  // 0: no reply (the server was gone)
  std::int64_t sale_id = 0;
};

SaleReply post_sale(int port, const std::string& token, std::int64_t product, const std::string& request_id) {
  Json p = sale_payload(Json::array({Json{{"product_id", product}, {"qty", 1}, {"price", 40}}}));
  p["paid"] = 40;
  p["tendered"] = 40;
  p["request_id"] = request_id;
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(2);
  c.set_read_timeout(30);
  auto r = c.Post("/api/sale_create.php", httplib::Headers{{"Authorization", "Bearer " + token}}, p.dump(),
                  "application/json");
  SaleReply out;
  if (!r) return out;
  out.status = r->status;
  if (r->status == 200) out.sale_id = Json::parse(r->body)["data"]["sale_id"].get<std::int64_t>();
  return out;
}

}  // namespace

using CrashTest = ServerTest;

TEST_F(CrashTest, KilledDuringABurstOfSalesKeepsEveryAcknowledgedSale) {
  const std::int64_t lemonade = product_id("Lemonade");
  const double stock = product_stock(lemonade);
  const std::int64_t sales_before = count("SELECT COUNT(*) FROM sales");
  const std::string tok = owner();

  auto child = std::make_unique<ChildServer>(db_path_, dir_ + "/child1.log");
  ASSERT_GT(child->port(), 0) << child->log();
  const int port = child->port();

  // Six counters selling as fast as they can; the process dies under them.
  std::mutex mu;
  std::map<std::string, std::int64_t> acknowledged;  // request id -> sale id
  std::set<std::string> unanswered;                  // sent, no reply
  std::atomic<bool> gone{false};
  std::atomic<int> refused{0};
  std::vector<std::thread> counters;
  for (int w = 0; w < 6; ++w)
    counters.emplace_back([&, w] {
      for (int k = 0; !gone; ++k) {
        const std::string rid = "crash-" + std::to_string(w) + "-" + std::to_string(k);
        SaleReply r = post_sale(port, tok, lemonade, rid);
        std::lock_guard<std::mutex> lock(mu);
        if (r.status == 200) acknowledged[rid] = r.sale_id;
        else if (r.status == 0) {
          unanswered.insert(rid);
          gone = true;
        } else
          ++refused;
      }
    });
  // Kill once a good number of sales went through, with more on their way.
  for (int i = 0; i < 600; ++i) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (acknowledged.size() >= 40) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  child->kill9();
  gone = true;
  for (auto& t : counters) t.join();
  EXPECT_EQ(refused.load(), 0);
  ASSERT_GE(acknowledged.size(), 10u) << child->log();

  // The restarted server finds every acknowledged sale under its id.
  child = std::make_unique<ChildServer>(db_path_, dir_ + "/child2.log");
  ASSERT_GT(child->port(), 0) << child->log();
  for (const auto& [rid, sale_id] : acknowledged) {
    Stmt st(*conn(), "SELECT id FROM sales WHERE request_id = ?");
    st.with(rid);
    ASSERT_TRUE(st.step()) << rid << " was acknowledged but is gone";
    EXPECT_EQ(st.i64(0), sale_id) << rid;
    SaleReply again = post_sale(child->port(), tok, lemonade, rid);
    EXPECT_EQ(again.status, 200) << rid;
    EXPECT_EQ(again.sale_id, sale_id) << rid << ": the counter's retry gets the same sale";
  }
  // A sale whose reply was lost either was booked before the end or is
  // booked now by the counter's retry: once, either way.
  for (const auto& rid : unanswered) {
    SaleReply r = post_sale(child->port(), tok, lemonade, rid);
    EXPECT_EQ(r.status, 200) << rid;
  }
  const std::int64_t booked = static_cast<std::int64_t>(acknowledged.size() + unanswered.size());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), sales_before + booked);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE request_id LIKE 'crash-%'"), booked);
  EXPECT_DOUBLE_EQ(product_stock(lemonade), stock - static_cast<double>(booked));
  child->stop();
  check_ledger_at_end_ = true;
}
