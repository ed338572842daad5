// POS page figures: one search keystroke (refilter and redraw of the product
// grid) and one scan up to the rebuilt cart table holding 50 lines, for
// 200 and 20,000 products; and, against the shop server with 20,000 extra
// products, the load of the product list and the page's memory.
#include "bench_support.h"
#include "counter/ui_pos.h"
#include "widgets/ctx.h"
#include "widgets/scrollfix.h"
#include "widgets/style.h"
#include "printing/resources.h"
#include "test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableWidget>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <fstream>
#include <memory>
#include <string>

using namespace kavelo;

namespace {

const char* WORDS_BN[] = {"চাল", "ডাল", "তেল", "চিনি", "লবণ", "আটা", "ডিম", "চা", "দুধ", "সাবান", "বিস্কুট", "নুডলস"};
const char* WORDS_EN[] = {"Rice", "Lentil", "Oil", "Sugar", "Salt", "Flour", "Egg", "Tea", "Milk", "Soap", "Biscuit", "Noodles"};
const char* CATEGORIES[] = {"মুদি", "পানীয়", "খাবার", "স্টেশনারি", "প্রসাধনী", "মিষ্টি", "ইলেকট্রনিক্স", "খেলনা"};

// Product records shaped like the server's, with a few variants here and
// there and some open prices.
Json make_products(int n) {
  Json items = Json::array();
  for (int i = 1; i <= n; ++i) {
    Json p = Json::object();
    p["id"] = i;
    p["name"] = std::string(WORDS_BN[i % 12]) + " " + WORDS_EN[(i / 12) % 12] + " " + std::to_string(i);
    p["sku"] = "21" + std::to_string(1000000000 + i);
    p["category"] = CATEGORIES[i % 8];
    p["purchase_price"] = 10 + i % 90;
    p["sale_price"] = i % 97 == 0 ? 0 : 15 + i % 120;
    p["stock"] = 1000000;
    p["low_stock_threshold"] = 5;
    p["expiry_date"] = nullptr;
    p["warranty_months"] = 0;
    p["image_url"] = "";
    Json variants = Json::array();
    if (i % 50 == 0) {
      for (int v = 1; v <= 3; ++v)
        variants.push_back(Json{{"id", i * 10 + v}, {"product_id", i}, {"name", "Size " + std::to_string(v)},
                                {"barcode", "29" + std::to_string(i * 10 + v)}, {"purchase_price", 10},
                                {"sell_price", 20 + v}, {"stock", 100}, {"active", 1}});
    }
    p["has_variants"] = variants.empty() ? 0 : 1;
    p["variant_count"] = variants.size();
    p["variants"] = std::move(variants);
    items.push_back(std::move(p));
  }
  return items;
}

struct Fixture {
  test::TestCtx ctx = test::make_ctx("http://127.0.0.1:9", "bn");
  std::unique_ptr<PosPage> page;

  explicit Fixture(int n) {
    page = std::make_unique<PosPage>(*ctx, [] {}, [] {});
    page->resize(1160, 760);
    page->show();
    page->set_products(make_products(n));
    settle();
  }
  void settle() {
    QApplication::processEvents();
    QApplication::processEvents();
  }
};

// One keystroke: the search text changes, the grid is refiltered, laid out
// and painted.
void BM_SearchKeystroke(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  // A cashier typing a name, then clearing the field.
  const QString steps[] = {QStringLiteral("চ"), QStringLiteral("চা"), QStringLiteral("চাল"), QStringLiteral("চাল "),
                           QStringLiteral("চাল r"), QStringLiteral("চাল ri"), QString(), QStringLiteral("t"),
                           QStringLiteral("te"), QStringLiteral("tea"), QStringLiteral("tea 1"), QString()};
  size_t i = 0;
  QLineEdit* search = f.page->search_edit();
  QWidget* grid = f.page->product_view()->viewport();
  for (auto _ : state) {
    search->setText(steps[i++ % std::size(steps)]);
    QApplication::processEvents();  // the view's delayed layout
    grid->repaint();
  }
  state.counters["shown"] = f.page->product_model()->rowCount();
}
BENCHMARK(BM_SearchKeystroke)->Arg(200)->Arg(20000)->Unit(benchmark::kMillisecond);

// The parts of one keystroke with 20,000 products: the refilter, the
// view's layout, and the paint (in ms per keystroke).
void BM_KeystrokeParts(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const QString steps[] = {QStringLiteral("চ"), QStringLiteral("চা"), QStringLiteral("চাল"), QString()};
  size_t i = 0;
  QWidget* grid = f.page->product_view()->viewport();
  QLineEdit* search = f.page->search_edit();
  double filter_ms = 0, layout_ms = 0, paint_ms = 0;
  QElapsedTimer t;
  for (auto _ : state) {
    search->blockSignals(true);
    search->setText(steps[i++ % std::size(steps)]);
    search->blockSignals(false);
    t.start();
    f.page->refilter();
    filter_ms += t.nsecsElapsed() / 1e6;
    t.start();
    QApplication::processEvents();
    layout_ms += t.nsecsElapsed() / 1e6;
    t.start();
    grid->repaint();
    paint_ms += t.nsecsElapsed() / 1e6;
  }
  state.counters["filter_ms"] = benchmark::Counter(filter_ms, benchmark::Counter::kAvgIterations);
  state.counters["layout_ms"] = benchmark::Counter(layout_ms, benchmark::Counter::kAvgIterations);
  state.counters["paint_ms"] = benchmark::Counter(paint_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_KeystrokeParts)->Arg(200)->Arg(20000)->Unit(benchmark::kMillisecond);

// A category chip: the same refilter with the category condition.
void BM_CategoryChip(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  QWidget* grid = f.page->product_view()->viewport();
  size_t i = 0;
  for (auto _ : state) {
    f.page->select_category(i++ % 2 ? CATEGORIES[i % 8] : "");
    QApplication::processEvents();
    grid->repaint();
  }
}
BENCHMARK(BM_CategoryChip)->Arg(200)->Arg(20000)->Unit(benchmark::kMillisecond);

// A scan that merges into a cart of 50 lines: lookup, stock check, add,
// rebuild of the 50-row table and its repaint.
void BM_ScanIntoCartOf50(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const auto& products = f.page->products();
  int added = 0;
  for (size_t i = 0; added < 50 && i < products.size(); ++i) {
    if (products[i].sale_price <= 0 || products[i].has_variants) continue;
    f.page->handle_scan(QString::fromStdString(products[i].sku));
    ++added;
  }
  f.settle();
  if (f.page->cart().size() != 50) {
    state.SkipWithError("cart did not fill");
    return;
  }
  QWidget* table = f.page->cart_table()->viewport();
  for (auto _ : state) {
    f.page->handle_scan(QString::fromStdString(f.page->products()[0].sku));  // merges into line 1
    QApplication::processEvents();
    table->repaint();
  }
  state.counters["lines"] = static_cast<double>(f.page->cart().size());
}
BENCHMARK(BM_ScanIntoCartOf50)->Arg(200)->Arg(20000)->Unit(benchmark::kMillisecond);

// A scan that adds the 50th line: the table grows by one row.
void BM_ScanNewFiftiethLine(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const auto& products = f.page->products();
  std::vector<QString> codes;
  for (size_t i = 0; codes.size() < 50 && i < products.size(); ++i) {
    if (products[i].sale_price > 0 && !products[i].has_variants) codes.push_back(QString::fromStdString(products[i].sku));
  }
  for (size_t i = 0; i < 49; ++i) f.page->handle_scan(codes[i]);
  f.settle();
  QWidget* table = f.page->cart_table()->viewport();
  for (auto _ : state) {
    f.page->handle_scan(codes[49]);
    QApplication::processEvents();
    table->repaint();
    state.PauseTiming();
    f.page->cart().remove(f.page->cart().at(49));
    f.page->handle_scan(QStringLiteral("no-such-code"));  // leaves the table as it was
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ScanNewFiftiethLine)->Arg(200)->Arg(20000)->Unit(benchmark::kMillisecond);

// Building the page's product list from 20,000 records (what a reload
// costs on the interface thread after the reply).
void BM_SetProducts(benchmark::State& state) {
  Fixture f(0);
  Json items = make_products(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    f.page->set_products(items);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_SetProducts)->Arg(200)->Arg(20000)->Unit(benchmark::kMillisecond);

long rss_kb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

double heap_mb() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

// The real road: the shop server with 20,000 extra products, load_products
// through the API, and what the page keeps afterwards.
void report_server_load() {
  test::ShopServer server(true, {QStringLiteral("--seed-products"), QStringLiteral("20000")});
  if (!server.ok()) {
    std::printf("server load: kavelo-server did not start\n");
    return;
  }
  test::TestCtx ctx = test::make_ctx(server.url(), "bn");
  if (!test::login(*ctx, test::DEMO_MOBILE, test::OWNER_PIN)) {
    std::printf("server load: login failed\n");
    return;
  }
  auto page = std::make_unique<PosPage>(*ctx, [] {}, [] {});
  page->resize(1160, 760);
  page->show();
  QApplication::processEvents();
  malloc_trim(0);
  const long rss0 = rss_kb();
  const double heap0 = heap_mb();
  QElapsedTimer t;
  t.start();
  QSignalSpy loaded(page.get(), &PosPage::products_loaded);
  page->load_products();
  if (!loaded.wait(120000)) {
    std::printf("server load: no products\n");
    return;
  }
  const qint64 ms = t.elapsed();
  QApplication::processEvents();
  malloc_trim(0);
  std::printf("server load: %zu products in %lld ms (API pages and page build)\n", page->products().size(),
              static_cast<long long>(ms));
  std::printf("page memory with %zu products: heap +%.1f MB, RSS +%.1f MB (RSS now %.1f MB)\n",
              page->products().size(), heap_mb() - heap0, (rss_kb() - rss0) / 1024.0, rss_kb() / 1024.0);
  // Keystrokes on the real list, for comparison with the generated one.
  const QString steps[] = {QStringLiteral("চ"), QStringLiteral("চা"), QStringLiteral("চাল"), QString(),
                           QStringLiteral("2"), QStringLiteral("21"), QStringLiteral("210"), QString(),
                           QStringLiteral("o"), QStringLiteral("oi"), QStringLiteral("oil"), QString()};
  std::vector<double> times;
  for (int round = 0; round < 3; ++round) {
    for (const QString& text : steps) {
      QElapsedTimer k;
      k.start();
      page->search_edit()->setText(text);
      QApplication::processEvents();
      page->product_view()->viewport()->repaint();
      times.push_back(static_cast<double>(k.nsecsElapsed()) / 1e6);
    }
  }
  std::sort(times.begin(), times.end());
  std::printf("keystrokes on the server's list (%zu): median %.2f ms, 90th %.2f ms, max %.2f ms\n", times.size(),
              times[times.size() / 2], times[times.size() * 9 / 10], times.back());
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
  if (!qEnvironmentVariableIsSet("KAVELO_BENCH_NO_SERVER")) report_server_load();
  return 0;
}
