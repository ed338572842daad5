// The customers page of a busy shop: the shop server holds 5,000 extra
// customers. The page is shown at the laptop's size; then, a few times
// each: a refresh (every customer loaded again and shown), the due-only
// filter switched on and off. For each: the time from the action to the
// filled table and the longest run of the interface thread meanwhile (in
// its own CPU time between two ticks of a 1 ms timer, as the screen check
// counts it, and as the longest gap in time between those ticks).
#include "bench_support.h"
#include "customers/ui_people.h"
#include "test_support.h"
#include "widgets/ctx.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace kavelo;

namespace {

// The longest stretch of the interface thread's own CPU time between two
// ticks of a 1 ms timer: one piece of work that held the event loop,
// whatever else the machine runs.
struct CpuStallMeter {
  QTimer timer;
  double last = 0, worst = 0;
  CpuStallMeter() {
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
  }
  void tick() {
    const double now = bench::BusyMeter::cpu_ms();
    worst = std::max(worst, now - last);
    last = now;
  }
  void start() {
    last = bench::BusyMeter::cpu_ms();
    worst = 0;
    timer.start();
  }
  double stop_ms() {
    tick();
    timer.stop();
    return worst;
  }
};

struct Figures {
  std::vector<double> times, stalls, busy;
  void print(const char* what, int rows) {
    std::sort(times.begin(), times.end());
    std::printf("%s: %d rows, to the filled table median %.0f ms (max %.0f), longest stall %.1f ms of the"
                " thread's CPU (%.1f ms between timer ticks)\n",
                what, rows, times[times.size() / 2], times.back(), *std::max_element(busy.begin(), busy.end()),
                *std::max_element(stalls.begin(), stalls.end()));
  }
};

// Runs `action` and waits until the page has drawn all it shows.
bool measure(CustomersPage& page, const std::function<void()>& action, Figures& f) {
  bench::StallMeter meter;
  CpuStallMeter cpu;
  QElapsedTimer t;
  t.start();
  meter.start();
  cpu.start();
  action();
  QElapsedTimer limit;
  limit.start();
  // One turn first: a filter's draw may start on the next turn.
  QTest::qWait(1);
  while (page.loading() && limit.elapsed() < 60000) QTest::qWait(1);
  if (page.loading()) return false;
  page.table()->viewport()->repaint();
  f.times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  f.stalls.push_back(meter.stop_ms());
  f.busy.push_back(cpu.stop_ms());
  return true;
}

int report() {
  const int people = qEnvironmentVariableIntValue("KAVELO_BENCH_PEOPLE") > 0
                         ? qEnvironmentVariableIntValue("KAVELO_BENCH_PEOPLE")
                         : 5000;
  QElapsedTimer seed;
  seed.start();
  test::ShopServer server(true, {QStringLiteral("--seed-people"), QString::number(people)});
  if (!server.ok()) {
    std::printf("server: kavelo-server did not start\n");
    return 1;
  }
  std::printf("shop server started with %d extra customers in %lld ms\n", people,
              static_cast<long long>(seed.elapsed()));
  test::TestCtx ctx = test::make_ctx(server.url(), "bn");
  if (!test::login(*ctx, test::DEMO_MOBILE, test::OWNER_PIN)) {
    std::printf("server: login failed\n");
    return 1;
  }
  auto page = std::make_unique<CustomersPage>(*ctx, nullptr);
  page->resize(1160, 700);
  page->show();
  QApplication::processEvents();

  const int runs = 5;
  Figures first, refresh, due_on, due_off;
  if (!measure(*page, [&] { page->refresh(); }, first)) return 1;
  first.print("first load", page->table()->model()->rowCount());
  int due_rows = 0;
  for (int i = 0; i < runs; ++i) {
    if (!measure(*page, [&] { page->refresh(); }, refresh)) return 1;
    if (!measure(*page, [&] { page->due_only_box()->setChecked(true); }, due_on)) return 1;
    due_rows = page->table()->model()->rowCount();
    if (!measure(*page, [&] { page->due_only_box()->setChecked(false); }, due_off)) return 1;
  }
  refresh.print("refresh", page->table()->model()->rowCount());
  due_on.print("due only on", due_rows);
  due_off.print("due only off", page->table()->model()->rowCount());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return bench::run_report(argc, argv, report); }
