// Start-up figures: from the application's start to the login window on
// screen, and from the bootstrap reply to the dashboard on screen, against
// the local shop server.
#include "bench_support.h"
#include "widgets/ctx.h"
#include "widgets/scrollfix.h"
#include "widgets/style.h"
#include "shell/ui_login.h"
#include "shell/ui_main.h"
#include "printing/resources.h"
#include "test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>

#include <benchmark/benchmark.h>

using namespace kavelo;

namespace {

// Times how long the login window and the dashboard take to reach a painted state, plus one
// bootstrap request on its own. No event loop runs here, so paint_now pumps events by hand,
// repaints at once and pumps again to finish what the painting queued. The benches reach the shop
// server through g_server, which main must set before it runs them.
void paint_now(QWidget& w) {
  w.show();
  QApplication::processEvents();
  w.repaint();
  QApplication::processEvents();
}

test::ShopServer* g_server = nullptr;

void BM_LoginWindowShown(benchmark::State& state) {
  test::TestCtx t = test::make_ctx(g_server->url());
  for (auto _ : state) {
    LoginWindow w(*t);
    paint_now(w);
  }
}
BENCHMARK(BM_LoginWindowShown)->Unit(benchmark::kMillisecond);

void BM_DashboardShownAfterReply(benchmark::State& state) {
  test::TestCtx t = test::make_ctx(g_server->url());
  if (!test::login(*t, test::DEMO_SHOP, test::OWNER_PIN)) {
    state.SkipWithError("login failed");
    return;
  }
  Json record = t->bootstrap();
  for (auto _ : state) {
    // The reply is fetched once before the loop, so the network stays out of the timing. It is set
    // anew each round, before MainWindow is built.
    t->set_bootstrap(record);  // the reply has arrived
    MainWindow w(*t);
    paint_now(w);
  }
}
BENCHMARK(BM_DashboardShownAfterReply)->Unit(benchmark::kMillisecond);

void BM_BootstrapRoundTrip(benchmark::State& state) {
  test::TestCtx t = test::make_ctx(g_server->url());
  test::login(*t, test::DEMO_SHOP, test::OWNER_PIN);
  for (auto _ : state) benchmark::DoNotOptimize(t->api().bootstrap());
}
BENCHMARK(BM_BootstrapRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer cold;
  cold.start();
  // Qt reads the platform name while QApplication is constructed, so the variable must be set
  // before that. A value chosen by the caller stays.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  bench::look_like_the_program(app);
  qint64 setup_ms = cold.elapsed();
  test::ShopServer server;
  // The server lives on main's stack and outlasts the bench run, so the pointer stays valid
  // throughout.
  g_server = &server;
  {
    // The first window pays for font loading and style sheet parsing.
    test::TestCtx t = test::make_ctx(server.url());
    QElapsedTimer first;
    first.start();
    LoginWindow w(*t);
    paint_now(w);
    std::printf("cold start: application set-up %lld ms, first login window %lld ms\n",
                static_cast<long long>(setup_ms), static_cast<long long>(first.elapsed()));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
