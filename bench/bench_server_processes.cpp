// A chain's shop server: the mixed counter load of 24 clients on one and on
// two kavelo-server processes sharing one database, spread evenly over the
// processes as a load balancer would. The database is an SQLite file in a
// temporary folder, or the empty PostgreSQL database KAVELO_BENCH_DB names
// (it is filled with the demo shop and 2,000 products first).
//
//   KAVELO_BENCH_DB=postgresql:///bench?host=/tmp/... bench_server_processes
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "admin/backup.h"
#include "base/util.h"
#include "store/db.h"
#include "server_load.h"
#include "store/target.h"
#include "child_process.h"

using namespace kavelo::server;
namespace fs = std::filesystem;

namespace {

constexpr int CLIENTS = 24;

// One kavelo-server process, started as the tests start one; its port read
// from what it prints.
struct Child : kavelo::server::testing::ChildServer {
  Child(const std::string& db, const std::string& log, const std::vector<std::string>& extra = {})
      : ChildServer(db, log, extra) {
    // Without this the clients would go to port 0 and be refused: the
    // program may not have been found, or it stopped at once.
    if (port() == 0) throw std::runtime_error("kavelo-server did not start: " + this->log());
  }
};

struct Env {
  std::string dir, db, token;
  std::int64_t sale_product = 0;

  Env() {
    char tmpl[] = "/tmp/kavelo-bench-proc-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    const char* env = std::getenv("KAVELO_BENCH_DB");
    db = env && *env ? env : dir + "/shop.db";
    {
      // The demo shop and 2,000 products, set up by the server itself.
      Child seed(db, dir + "/seed.log", {"--seed-demo", "--seed-products", "2000"});
      httplib::Client cl("127.0.0.1", seed.port());
      auto r = cl.Post("/api/login.php", R"({"identifier":"01711000000","pin":"1234","device_name":"bench"})",
                       "application/json");
      if (!r || r->status != 200) throw std::runtime_error("login failed");
      token = Json::parse(r->body)["data"]["token"];
    }
    Db d(db, shop_schema_hooks());
    auto c = d.acquire();
    c->exec("UPDATE products SET stock = 1e12 WHERE name_en = 'Ballpoint Pen'");
    sale_product = c->scalar_int("SELECT id FROM products WHERE name_en = 'Ballpoint Pen'");
  }
  ~Env() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Env& env() {
  static Env e;
  return e;
}

// Twenty-four counters, each cycling through a product page, a product
// search, a customer search and a sale, on `processes` servers.
void BM_MixedLoad_24Clients(benchmark::State& state) {
  const int processes = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<Child>> servers;
  for (int p = 0; p < processes; ++p)
    servers.push_back(std::make_unique<Child>(env().db, env().dir + "/server" + std::to_string(p) + ".log"));
  const httplib::Headers headers{{"Authorization", "Bearer " + env().token}, {"Accept", "application/json"}};
  // The sale of bench_server's mixed load.
  const std::string body = kavelo::bench::mixed_load_sale(env().sale_product);
  const char* terms[] = {"চাল", "soap", "2100000001", "প্লেট", "ফিরনি", "pen"};
  const char* people[] = {"01", "করিম", "ফাতেমা", "018", "017", "সাকিব"};
  std::vector<std::unique_ptr<httplib::Client>> clients;
  for (int i = 0; i < CLIENTS; ++i) {
    clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", servers[i % processes]->port()));
    clients.back()->set_keep_alive(true);
    clients.back()->set_read_timeout(60);
  }
  const int per_client = 20;
  std::mutex mu;
  std::vector<double> latencies;
  long requests = 0, failures = 0;
  double secs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int who = 0; who < CLIENTS; ++who)
      threads.emplace_back([&, who] {
        std::vector<double> mine;
        long failed = 0;
        httplib::Client& c = *clients[who];
        for (int i = 0; i < per_client; ++i) {
          auto r0 = std::chrono::steady_clock::now();
          auto call = [&]() -> httplib::Result {
            switch ((who + i) % 4) {
              case 0: return c.Get("/api/products.php?page=" + std::to_string(1 + (who * 7 + i) % 4), headers);
              case 1: return c.Get("/api/products.php", httplib::Params{{"q", terms[(who + i) % 6]}}, headers);
              case 2: return c.Get("/api/customers.php", httplib::Params{{"q", people[(who + i) % 6]}}, headers);
              default: return c.Post("/api/sale_create.php", headers, body, "application/json");
            }
          };
          httplib::Result r = call();
          mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r0).count());
          if (!r || r->status != 200) {
            if (++failed == 1 && who == 0)
              std::fprintf(stderr, "first failure: %s\n",
                           r ? (std::to_string(r->status) + " " + r->body.substr(0, 200)).c_str()
                             : httplib::to_string(r.error()).c_str());
          }
        }
        std::lock_guard<std::mutex> lock(mu);
        latencies.insert(latencies.end(), mine.begin(), mine.end());
        failures += failed;
      });
    for (auto& t : threads) t.join();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    secs += s;
    requests += CLIENTS * per_client;
  }
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))];
  };
  state.counters["req_per_s"] = requests / secs;
  state.counters["p50_ms"] = pct(0.50);
  state.counters["p99_ms"] = pct(0.99);
  state.counters["failures"] = static_cast<double>(failures);
  state.SetLabel(store::is_postgres_uri(env().db) ? "postgresql" : "sqlite");
}
BENCHMARK(BM_MixedLoad_24Clients)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(15);

}  // namespace

BENCHMARK_MAIN();
