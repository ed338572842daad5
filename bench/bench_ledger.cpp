// Sales ledger figures for a busy shop: the shop server holds 10,000 extra
// sales spread over the last 30 days (about 330 a day). For a day, a week and
// the whole month: the time from Show to the filled table with its totals,
// the longest stall of the interface thread meanwhile, and how many rows came
// first; then, for the month, scrolling the table to its end until every sale
// of the range has come: the time, the longest stall and the rows.
#include "bench_support.h"
#include "money/ui_history.h"
#include "printing/resources.h"
#include "test_support.h"
#include "widgets/ctx.h"
#include "widgets/scrollfix.h"
#include "widgets/style.h"

#include <QApplication>
#include <QDate>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFont>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace kavelo;

namespace {

int report() {
  const int sales = qEnvironmentVariableIntValue("KAVELO_BENCH_SALES") > 0
                        ? qEnvironmentVariableIntValue("KAVELO_BENCH_SALES")
                        : 10000;
  QElapsedTimer seed;
  seed.start();
  test::ShopServer server(true, {QStringLiteral("--seed-sales"), QString::number(sales)});
  if (!server.ok()) {
    std::printf("server: kavelo-server did not start\n");
    return 1;
  }
  std::printf("shop server started with %d extra sales in %lld ms\n", sales, static_cast<long long>(seed.elapsed()));
  test::TestCtx ctx = test::make_ctx(server.url(), "bn");
  if (!test::login(*ctx, test::DEMO_MOBILE, test::OWNER_PIN)) {
    std::printf("server: login failed\n");
    return 1;
  }
  auto page = std::make_unique<SalesLedgerPage>(*ctx, nullptr);
  page->resize(1160, 760);
  page->show();
  QApplication::processEvents();

  const QDate today = QDate::currentDate();
  struct Range {
    const char* name;
    int days;
  } ranges[] = {{"today", 0}, {"the last 7 days", 6}, {"the last 30 days", 29}};
  for (const Range& r : ranges) {
    std::vector<double> times, stalls, busy;
    std::size_t rows = 0;
    QString sums;
    for (int i = 0; i < 3; ++i) {
      page->from_field()->setDate(today.addDays(-r.days));
      page->to_field()->setDate(today);
      QSignalSpy loaded(page.get(), &SalesLedgerPage::loaded);
      bench::StallMeter meter;
      bench::BusyMeter cpu;
      QElapsedTimer t;
      t.start();
      meter.start();
      cpu.start();
      page->refresh();
      if (!loaded.wait(180000)) {
        std::printf("%s: no reply\n", r.name);
        return 1;
      }
      page->table()->viewport()->repaint();
      times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
      stalls.push_back(meter.stop_ms());
      busy.push_back(cpu.stop_ms());
      rows = page->rows().size();

      sums = page->sums()->text();
    }
    std::sort(times.begin(), times.end());
    std::printf("%s: %zu sales, Show to filled table and totals median %.0f ms (max %.0f), longest stall %.1f ms"
                " (%.1f ms of the thread's CPU)\n",
                r.name, rows, times[1], times.back(), *std::max_element(stalls.begin(), stalls.end()),
                *std::max_element(busy.begin(), busy.end()));
    std::printf("  totals line: %s\n", sums.toUtf8().constData());
  }
  // The month, scrolled to its end page after page.
  {
    bench::StallMeter meter;
    bench::BusyMeter cpu;
    QElapsedTimer t;
    t.start();
    meter.start();
    cpu.start();
    int pages = 0;
    while (page->has_more()) {
      QSignalSpy more(page.get(), &SalesLedgerPage::appended);
      QScrollBar* bar = page->table()->verticalScrollBar();
      bar->setValue(bar->maximum());
      if (!more.wait(60000)) {
        std::printf("scrolling: no reply\n");
        return 1;
      }
      page->table()->viewport()->repaint();
      ++pages;
    }
    const double stall = meter.stop_ms();
    std::printf("the last 30 days scrolled to the end: %zu sales in %d further pages, %.0f ms, longest stall %.1f ms"
                " (%.1f ms of the thread's CPU)\n",
                page->rows().size(), pages, static_cast<double>(t.nsecsElapsed()) / 1e6, stall, cpu.stop_ms());
    std::printf("  totals line: %s\n", page->sums()->text().toUtf8().constData());
  }

  return 0;
}

}  // namespace

int main(int argc, char** argv) { return bench::run_report(argc, argv, report); }
