// Figures of the shop server on loopback, on a busy shop (20,000 generated
// products, 10,000 sales over the last 30 days, 5,000 customers): requests
// per second of "products.php" and "sale_create.php" with 4 concurrent
// clients, a mixed counter load from 6 clients (product pages, search, the
// dashboard, the sales list, customers, sales) with its latency percentiles,
// each endpoint's own, and the process's memory, the dashboard's bootstrap
// alone, and the time to fetch every page of the catalog.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "store/db.h"
#include "seed.h"
#include "http/shop_server.h"
#include "server_load.h"
#include "base/util.h"

using namespace kavelo::server;

namespace {

constexpr int CLIENTS = 4;
constexpr int GENERATED = 20000;
constexpr int SALES = 10000;
constexpr int CUSTOMERS = 5000;

struct Env {
  std::string dir;
  std::unique_ptr<ShopServer> server;
  std::string token;
  std::int64_t sale_product = 0;
  int pages = 0;

  Env() {
    char tmpl[] = "/tmp/kavelo-bench-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    ServerOptions o;
    o.db_path = dir + "/shop.db";
    o.port = 0;
    o.quiet = true;
    server = std::make_unique<ShopServer>(o);
    {
      auto c = server->db().acquire();
      seed_demo(*c);
      seed_products(*c, 1, GENERATED);
      seed_sales(*c, 1, SALES);
      seed_people(*c, 1, CUSTOMERS, CUSTOMERS / 10);
      // One product that never runs out, for the sale benchmark.
      c->exec("UPDATE products SET stock = 1e12 WHERE name_en = 'Ballpoint Pen'");
      sale_product = c->scalar_int("SELECT id FROM products WHERE name_en = 'Ballpoint Pen'");
    }
    server->start();
    httplib::Client cl("127.0.0.1", server->port());
    auto r = cl.Post("/api/login.php", R"({"identifier":"01711000000","pin":"1234","device_name":"bench"})",
                     "application/json");
    if (!r || r->status != 200) throw std::runtime_error("login failed");
    token = Json::parse(r->body)["data"]["token"];
  }
  ~Env() {
    server->stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  httplib::Headers auth() const { return {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}}; }
};

Env& env() {
  static Env e;
  return e;
}

std::vector<std::unique_ptr<httplib::Client>> make_clients(int n) {
  std::vector<std::unique_ptr<httplib::Client>> out;
  for (int i = 0; i < n; ++i) {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", env().server->port());
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);
    c->set_read_timeout(60);
    out.push_back(std::move(c));
  }
  return out;
}

// Runs `per_client` calls on each of the clients at once; returns seconds.
template <class Fn>
double run_parallel(std::vector<std::unique_ptr<httplib::Client>>& clients, int per_client, Fn fn) {
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (std::size_t c = 0; c < clients.size(); ++c)
    threads.emplace_back([&, c] {
      for (int i = 0; i < per_client; ++i) fn(*clients[c], static_cast<int>(c), i);
    });
  for (auto& t : threads) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ProductsPage_4Clients(benchmark::State& state) {
  auto clients = make_clients(CLIENTS);
  const int per_client = 10;
  auto headers = env().auth();
  double secs = 0;
  long requests = 0, failures = 0;
  for (auto _ : state) {
    double s = run_parallel(clients, per_client, [&](httplib::Client& c, int who, int i) {
      int page = 1 + (who * per_client + i) % 40;
      auto r = c.Get("/api/products.php?page=" + std::to_string(page), headers);
      if (!r || r->status != 200) ++failures;
    });
    state.SetIterationTime(s);
    secs += s;
    requests += CLIENTS * per_client;
  }
  state.counters["req_per_s"] = requests / secs;
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_ProductsPage_4Clients)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(5);

void BM_ProductsSearch_4Clients(benchmark::State& state) {
  auto clients = make_clients(CLIENTS);
  const int per_client = 10;
  auto headers = env().auth();
  const char* terms[] = {"চাল", "soap", "2100000001", "প্লেট"};
  double secs = 0;
  long requests = 0, failures = 0;
  for (auto _ : state) {
    double s = run_parallel(clients, per_client, [&](httplib::Client& c, int who, int) {
      auto r = c.Get("/api/products.php", httplib::Params{{"q", terms[who % 4]}}, headers);
      if (!r || r->status != 200) ++failures;
    });
    state.SetIterationTime(s);
    secs += s;
    requests += CLIENTS * per_client;
  }
  state.counters["req_per_s"] = requests / secs;
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_ProductsSearch_4Clients)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// The counter's sale of one stocked product and one hand-typed line, paid in cash.
std::string sale_body() { return kavelo::bench::mixed_load_sale(env().sale_product); }

// The six kinds of request of the busy shop's mix: a product page, a
// search, the dashboard's bootstrap, the week's sales, a customer search and
// a sale. `page` picks the product page, `pick` the search words.
struct BusyMix {
  static constexpr int KINDS = 6;
  static constexpr const char* NAMES[KINDS] = {"products", "search", "bootstrap", "sales", "customers", "sale_create"};
  httplib::Headers headers = env().auth();
  std::string body = sale_body();
  std::string today = local_date(now_ts());
  std::string week_ago = local_date(now_ts() - 6 * 86400);

  httplib::Result call(httplib::Client& c, int kind, int page, int pick) const {
    static const char* const terms[] = {"চাল", "soap", "2100000001", "প্লেট", "ফিরনি", "pen"};
    static const char* const people[] = {"01", "করিম", "ফাতেমা", "018", "017", "সাকিব"};
    switch (kind) {
      case 0: return c.Get("/api/products.php?page=" + std::to_string(1 + page % 40), headers);
      case 1: return c.Get("/api/products.php", httplib::Params{{"q", terms[pick % 6]}}, headers);
      case 2: return c.Get("/api/bootstrap.php", headers);
      case 3: return c.Get("/api/sales.php", httplib::Params{{"from", week_ago}, {"to", today}, {"page", "1"}}, headers);
      case 4: return c.Get("/api/customers.php", httplib::Params{{"q", people[pick % 6]}}, headers);
      default: return c.Post("/api/sale_create.php", headers, body, "application/json");
    }
  }
};

void BM_SaleCreate_4Clients(benchmark::State& state) {
  auto clients = make_clients(CLIENTS);
  const int per_client = 25;
  auto headers = env().auth();
  const std::string body = sale_body();
  double secs = 0;
  long requests = 0, failures = 0;
  for (auto _ : state) {
    double s = run_parallel(clients, per_client, [&](httplib::Client& c, int, int) {
      auto r = c.Post("/api/sale_create.php", headers, body, "application/json");
      if (!r || r->status != 200) ++failures;
    });
    state.SetIterationTime(s);
    secs += s;
    requests += CLIENTS * per_client;
  }
  state.counters["req_per_s"] = requests / secs;
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_SaleCreate_4Clients)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(5);

// CPU time of this process so far (all threads), in milliseconds.
double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Resident memory of this process (server and clients), in MB.
double rss_mb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// Six counters at once, each cycling through a product page, a product
// search, the dashboard's bootstrap, the week's sales list, a customer search
// and a sale; every request timed on its own, and each kind's percentiles
// reported beside the whole mix's.
void BM_MixedLoad_6Clients(benchmark::State& state) {
  constexpr int MIXED_CLIENTS = 6;
  constexpr int KINDS = BusyMix::KINDS;
  const BusyMix mix;
  auto clients = make_clients(MIXED_CLIENTS);
  const int per_client = 60;
  std::mutex mu;
  std::vector<double> latencies;
  std::vector<std::vector<double>> by_kind(KINDS);
  double secs = 0;
  long requests = 0, failures = 0;
  const double cpu_start = cpu_ms();
  for (auto _ : state) {
    std::vector<std::vector<std::pair<int, double>>> mine(MIXED_CLIENTS);
    double s = run_parallel(clients, per_client, [&](httplib::Client& c, int who, int i) {
      const int kind = (who + i) % KINDS;
      auto t0 = std::chrono::steady_clock::now();
      httplib::Result r = mix.call(c, kind, who * 7 + i, who + i);
      mine[who].emplace_back(kind,
                             std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      if (!r || r->status != 200) {
        std::lock_guard<std::mutex> lock(mu);
        ++failures;
      }
    });
    for (auto& v : mine)
      for (auto [kind, ms] : v) {
        latencies.push_back(ms);
        by_kind[kind].push_back(ms);
      }
    state.SetIterationTime(s);
    secs += s;
    requests += MIXED_CLIENTS * per_client;
  }
  auto pct = [](std::vector<double>& v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
  };
  state.counters["req_per_s"] = requests / secs;
  state.counters["p50_ms"] = pct(latencies, 0.50);
  state.counters["p99_ms"] = pct(latencies, 0.99);
  for (int k = 0; k < KINDS; ++k) {
    state.counters[std::string(BusyMix::NAMES[k]) + "_p50"] = pct(by_kind[k], 0.50);
    state.counters[std::string(BusyMix::NAMES[k]) + "_p99"] = pct(by_kind[k], 0.99);
  }
  state.counters["rss_mb"] = rss_mb();
  // Less sensitive than the rates to whatever else the machine runs.
  state.counters["cpu_ms_per_req"] = (cpu_ms() - cpu_start) / static_cast<double>(requests);
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_MixedLoad_6Clients)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(20);

// Each request of the mixed load on its own, one at a time from one client:
// what each costs the server without the others queued beside it.
void BM_EachEndpoint_Alone(benchmark::State& state) {
  constexpr int KINDS = BusyMix::KINDS;
  const BusyMix mix;
  auto clients = make_clients(1);
  httplib::Client& c = *clients[0];
  std::vector<double> total(KINDS, 0);
  long rounds = 0, failures = 0;
  for (auto _ : state) {
    for (int kind = 0; kind < KINDS; ++kind) {
      const int i = static_cast<int>(rounds);
      auto t0 = std::chrono::steady_clock::now();
      httplib::Result r = mix.call(c, kind, i, i);
      total[kind] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (!r || r->status != 200) ++failures;
    }
    ++rounds;
  }
  for (int k = 0; k < KINDS; ++k) state.counters[std::string(BusyMix::NAMES[k]) + "_ms"] = total[k] / std::max(1L, rounds);
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_EachEndpoint_Alone)->Unit(benchmark::kMillisecond)->Iterations(120);

// What the counter's all_products does at start: page after page until
// has_more is false (20,060 products here, 500 a page).
void BM_AllPages_20k(benchmark::State& state) {
  auto clients = make_clients(1);
  auto headers = env().auth();
  long items = 0, pages = 0;
  for (auto _ : state) {
    items = 0;
    pages = 0;
    for (int page = 1; page <= 60; ++page) {
      auto r = clients[0]->Get("/api/products.php?page=" + std::to_string(page), headers);
      if (!r || r->status != 200) {
        state.SkipWithError("page failed");
        return;
      }
      Json d = Json::parse(r->body)["data"];
      items += static_cast<long>(d["items"].size());
      ++pages;
      if (!d["has_more"].get<bool>()) break;
    }
  }
  state.counters["products"] = static_cast<double>(items);
  state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_AllPages_20k)->Unit(benchmark::kMillisecond)->MinTime(5);

// The dashboard's figures and settings after login, one request at a time.
void BM_Bootstrap_20k(benchmark::State& state) {
  auto clients = make_clients(1);
  auto headers = env().auth();
  for (auto _ : state) {
    auto r = clients[0]->Get("/api/bootstrap.php", headers);
    if (!r || r->status != 200) state.SkipWithError("bootstrap failed");
  }
}
BENCHMARK(BM_Bootstrap_20k)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_Login(benchmark::State& state) {
  auto clients = make_clients(1);
  const std::string body = R"({"identifier":"01711000000","pin":"1234","device_name":"bench"})";
  for (auto _ : state) {
    auto r = clients[0]->Post("/api/login.php", body, "application/json");
    if (!r || r->status != 200) state.SkipWithError("login failed");
  }
}
BENCHMARK(BM_Login)->Unit(benchmark::kMillisecond)->MinTime(2);

// The catalog search on its own, one request at a time, on a shop of
// range(0) generated products: what a counter waits for per keystroke.
// Each term's time is reported, with the plain LIKE over the four columns
// (the search before its index) timed on the same database for comparison.
struct SearchEnv {
  std::string dir;
  std::unique_ptr<ShopServer> server;
  std::string token;

  explicit SearchEnv(int products) {
    char tmpl[] = "/tmp/kavelo-bench-search-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    ServerOptions o;
    o.db_path = dir + "/shop.db";
    o.port = 0;
    o.quiet = true;
    server = std::make_unique<ShopServer>(o);
    {
      auto c = server->db().acquire();
      seed_demo(*c);
      seed_products(*c, 1, products);
    }
    server->start();
    httplib::Client cl("127.0.0.1", server->port());
    auto r = cl.Post("/api/login.php", R"({"identifier":"01711000000","pin":"1234","device_name":"bench"})",
                     "application/json");
    if (!r || r->status != 200) throw std::runtime_error("login failed");
    token = Json::parse(r->body)["data"]["token"];
  }
  ~SearchEnv() {
    server->stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_ProductsSearch_Single(benchmark::State& state) {
  const int products = static_cast<int>(state.range(0));
  SearchEnv e(products);
  httplib::Client c("127.0.0.1", e.server->port());
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  c.set_read_timeout(60);
  const httplib::Headers headers{{"Authorization", "Bearer " + e.token}, {"Accept", "application/json"}};
  const char* terms[] = {"চাল", "soap", "2100000001", "প্লেট", "Premium Tea", "zzzq"};
  constexpr int N = sizeof terms / sizeof *terms;
  std::vector<double> ms(N, 0), like_ms(N, 0);
  std::vector<long> found(N, 0);
  long rounds = 0;
  for (auto _ : state) {
    for (int k = 0; k < N; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      auto r = c.Get("/api/products.php", httplib::Params{{"q", terms[k]}}, headers);
      ms[k] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (!r || r->status != 200) {
        state.SkipWithError("search failed");
        return;
      }
      found[k] = static_cast<long>(Json::parse(r->body)["data"]["items"].size());
    }
    ++rounds;
  }
  {
    auto conn = e.server->db().acquire();
    for (int k = 0; k < N; ++k) {
      const std::string pattern = "%" + like_escape(terms[k]) + "%";
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < 3; ++i) {
        Stmt st(*conn,
                "SELECT id FROM products p WHERE shop_id = 1 AND deleted = 0 AND (name LIKE ?1 ESCAPE '\\'"
                " OR name_en LIKE ?1 ESCAPE '\\' OR sku LIKE ?1 ESCAPE '\\' OR EXISTS (SELECT 1 FROM variants v"
                " WHERE v.product_id = p.id AND v.barcode LIKE ?1 ESCAPE '\\')) ORDER BY id LIMIT 501");
        st.with(pattern);
        while (st.step()) {
        }
      }
      like_ms[k] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / 3;
    }
  }
  for (int k = 0; k < N; ++k) {
    const std::string t = terms[k];
    state.counters["ms " + t] = ms[k] / static_cast<double>(std::max(1L, rounds));
    state.counters["like_ms " + t] = like_ms[k];
    state.counters["found " + t] = static_cast<double>(found[k]);
  }
}
BENCHMARK(BM_ProductsSearch_Single)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(20);

// reports.php for a month of the busy shop's 10,000 sales (spread over the
// last 30 days through the counter's own rules).
void BM_ReportsMonth_10kSales(benchmark::State& state) {
  auto clients = make_clients(1);
  auto headers = env().auth();
  for (auto _ : state) {
    auto r = clients[0]->Get("/api/reports.php?period=month", headers);
    if (!r || r->status != 200) state.SkipWithError("reports failed");
  }
}
BENCHMARK(BM_ReportsMonth_10kSales)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
