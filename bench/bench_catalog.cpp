// Catalog page figures: filling the product table (200 and 20,000 products)
// and, against the shop server holding 20,000 extra products, the whole
// fetch, the time from the last page's reply to the filled table, the
// longest stall of the interface thread while pages arrive, the page's
// memory, and a search from the last keystroke to the filled table.
#include "bench_support.h"
#include "catalog/product_table_model.h"
#include "catalog/ui_catalog.h"
#include "printing/resources.h"
#include "test_support.h"
#include "widgets/ctx.h"
#include "widgets/scrollfix.h"
#include "widgets/style.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace kavelo;

namespace {

const char* CATEGORIES[] = {"মুদি", "পানীয়", "খাবার", "স্টেশনারি", "প্রসাধনী", "মিষ্টি", "ইলেকট্রনিক্স", "খেলনা"};

// Product records shaped like the server's.
Json make_products(int n) {
  Json items = Json::array();
  for (int i = 1; i <= n; ++i) {
    Json p = Json::object();
    p["id"] = i;
    p["name"] = "সুগন্ধি চাল ৫০০ গ্রাম " + std::to_string(i);
    p["name_en"] = "Fragrant Rice 500 g #" + std::to_string(i);
    p["sku"] = "21" + std::to_string(1000000000 + i);
    p["category"] = CATEGORIES[i % 8];
    p["purchase_price"] = 10 + i % 90;
    p["sale_price"] = i % 97 == 0 ? 0 : 15 + i % 120;
    p["stock"] = i % 300;
    p["low_stock_threshold"] = 5;
    p["expiry_date"] = "";
    p["warranty_months"] = 0;
    p["has_variants"] = 0;
    p["variant_count"] = 0;
    p["variants"] = Json::array();
    p["has_recipe"] = false;
    items.push_back(std::move(p));
  }
  return items;
}

void BM_FillTable(benchmark::State& state) {
  test::TestCtx ctx = test::make_ctx("http://127.0.0.1:9", "bn");
  CatalogPage page(*ctx);
  page.resize(1160, 760);
  page.show();
  const Json items = make_products(static_cast<int>(state.range(0)));
  Json cats = Json::array();
  for (const char* c : CATEGORIES) cats.push_back(c);
  for (auto _ : state) {
    state.PauseTiming();
    ProductFetch f;
    f.products = items;  // the copy is the fetch's, not the page's, work
    f.categories = cats;
    state.ResumeTiming();
    page.take(std::move(f), {});
    QApplication::processEvents();
    page.table()->viewport()->repaint();
  }
  state.counters["rows"] = page.model()->rowCount();
}
BENCHMARK(BM_FillTable)->Arg(200)->Arg(20000)->Unit(benchmark::kMillisecond);

long rss_kb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

double heap_mb() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

void report_server() {
  test::ShopServer server(true, {QStringLiteral("--seed-products"), QStringLiteral("20000")});
  if (!server.ok()) {
    std::printf("server: kavelo-server did not start\n");
    return;
  }
  test::TestCtx ctx = test::make_ctx(server.url(), "bn");
  if (!test::login(*ctx, test::DEMO_MOBILE, test::OWNER_PIN)) {
    std::printf("server: login failed\n");
    return;
  }
  malloc_trim(0);
  const long rss0 = rss_kb();
  const double heap0 = heap_mb();
  auto page = std::make_unique<CatalogPage>(*ctx);
  page->resize(1160, 760);
  page->show();
  QApplication::processEvents();

  // The whole list, with the interface thread watched meanwhile.
  bench::StallMeter stalls;
  QSignalSpy loaded(page.get(), &CatalogPage::loaded);
  QElapsedTimer t;
  t.start();
  stalls.start();
  page->refresh();
  if (!loaded.wait(180000)) {
    std::printf("server: no products\n");
    return;
  }
  const qint64 fetch_ms = t.elapsed();
  page->table()->viewport()->repaint();
  const double worst = stalls.stop_ms();
  QApplication::processEvents();
  malloc_trim(0);
  std::printf("fetch: %zu products in %lld ms (every page through the API and the fill)\n", page->products().size(),
              static_cast<long long>(fetch_ms));
  std::printf("longest interface stall while the pages arrived and the table filled: %.1f ms\n", worst);
  std::printf("page memory with %zu products: heap +%.1f MB, RSS +%.1f MB\n", page->products().size(),
              heap_mb() - heap0, (rss_kb() - rss0) / 1024.0);

  // From the last page's reply to the filled, drawn table: the same data
  // handed over again, as the delivery does.
  std::vector<double> fills;
  for (int i = 0; i < 5; ++i) {
    ProductFetch f;
    f.products = page->products();
    f.categories = page->categories();
    QElapsedTimer k;
    k.start();
    page->take(std::move(f), {});
    QApplication::processEvents();
    page->table()->viewport()->repaint();
    fills.push_back(static_cast<double>(k.nsecsElapsed()) / 1e6);
  }
  std::sort(fills.begin(), fills.end());
  std::printf("last reply to filled table (%zu rows): median %.2f ms, max %.2f ms\n", page->products().size(),
              fills[fills.size() / 2], fills.back());

  // Searches: the last keystroke to the filled table (the 350 ms wait
  // included), and the fetch alone.
  const char* searches[] = {"Rice", "তেল", "2100001", "Soap #1", "Premium Tea", "zzz"};
  std::vector<double> total, after_wait;
  for (const char* s : searches) {
    loaded.clear();
    QElapsedTimer k;
    k.start();
    page->search_field()->setText(QString::fromUtf8(s));
    if (!loaded.wait(60000)) continue;
    page->table()->viewport()->repaint();
    const double ms = static_cast<double>(k.nsecsElapsed()) / 1e6;
    total.push_back(ms);
    after_wait.push_back(ms - CatalogPage::SEARCH_DELAY_MS);
    std::printf("  search \"%s\": %zu products, %.1f ms from the keystroke (%.1f ms after the wait)\n", s,
                page->products().size(), ms, ms - CatalogPage::SEARCH_DELAY_MS);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  bench::look_like_the_program(app);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!qEnvironmentVariableIsSet("KAVELO_BENCH_NO_SERVER")) report_server();
  return 0;
}
