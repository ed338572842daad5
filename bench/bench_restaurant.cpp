// Restaurant screens: the floor map with 60 tables and the kitchen display
// with 100 open orders, each from a reply in hand to the page laid out and
// painted again (what a refresh costs on the interface thread).
#include "bench_support.h"
#include "kitchen/ui_kitchen_display.h"
#include "restaurant/ui_floor.h"
#include "printing/resources.h"
#include "widgets/ctx.h"
#include "widgets/scrollfix.h"
#include "widgets/style.h"
#include "test_support.h"

#include <QApplication>
#include <QFont>

#include <benchmark/benchmark.h>

using namespace kavelo;

namespace {

Json floor_reply(int tables) {
  Json rows = Json::array();
  for (int i = 1; i <= tables; ++i) {
    Json r = {{"table_no", "T" + std::to_string(i)}};
    if (i % 3 == 0) {
      r["status"] = "busy";
      r["ticket_id"] = i;
      r["token_no"] = i;
      r["total"] = 120.5 * i;
      r["waiter_name"] = "করিম মিয়া";
      r["elapsed_min"] = i % 50;
      r["items_count"] = i % 7 + 1;
    } else if (i % 5 == 0) {
      r["status"] = "reserved";
      r["next_reservation_time"] = "19:30";
    } else {
      r["status"] = "free";
    }
    rows.push_back(r);
  }
  return Json{{"tables", rows}};
}

Json kitchen_list(int orders) {
  Json list = Json::array();
  for (int i = 1; i <= orders; ++i) {
    Json items = Json::array();
    for (int k = 0; k < 4; ++k) items.push_back(Json{{"name", "কাচ্চি বিরিয়ানি " + std::to_string(k)}, {"qty", k + 1}});
    list.push_back(Json{{"id", i}, {"token_no", i}, {"table_no", "T" + std::to_string(i % 60)},
                        {"order_type", "dine_in"}, {"source", i % 4 == 0 ? "qr" : "pos"},
                        {"waiter_name", "করিম"}, {"elapsed_min", 100 - i}, {"kitchen_done", i % 5 == 0 ? 1 : 0},
                        {"items", items}});
  }
  return list;
}

void settle(QWidget* w) {
  QApplication::processEvents();
  QApplication::processEvents();
  w->repaint();
}

void BM_FloorRedraw(benchmark::State& state) {
  test::TestCtx ctx = test::make_ctx("http://127.0.0.1:9", "bn");
  FloorPage page(*ctx, PageHooks{});
  page.resize(1280, 800);
  page.show();
  const Json reply = floor_reply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    page.show_floor(reply);
    settle(&page);
  }
  state.counters["cards"] = static_cast<double>(page.cards().size());
}
BENCHMARK(BM_FloorRedraw)->Arg(60)->Unit(benchmark::kMillisecond);

// The common refresh of the floor: every busy table a minute older, and one
// table taken or freed since the last one.
void BM_FloorRefreshOlderOneChanged(benchmark::State& state) {
  test::TestCtx ctx = test::make_ctx("http://127.0.0.1:9", "bn");
  FloorPage page(*ctx, PageHooks{});
  page.resize(1280, 800);
  page.show();
  Json reply = floor_reply(static_cast<int>(state.range(0)));
  page.show_floor(reply);
  settle(&page);
  int n = 0;
  for (auto _ : state) {
    for (Json& t : reply["tables"])
      if (t.value("status", "") == "busy") t["elapsed_min"] = t.value("elapsed_min", 0) + 1;
    Json& flip = reply["tables"][static_cast<size_t>(n++ % 60)];
    flip["status"] = flip.value("status", "") == "free" ? "reserved" : "free";
    page.show_floor(reply);
    settle(&page);
  }
  state.counters["cards"] = static_cast<double>(page.cards().size());
}
BENCHMARK(BM_FloorRefreshOlderOneChanged)->Arg(60)->Unit(benchmark::kMillisecond);

// Cards built in slices: the event loop turns until the last is built.
void drain(KitchenPage& page) {
  while (page.building()) QApplication::processEvents();
}

void BM_KitchenRedraw(benchmark::State& state) {
  test::TestCtx ctx = test::make_ctx("http://127.0.0.1:9", "bn");
  KitchenPage page(*ctx);
  page.resize(1280, 800);
  page.show();
  // Every refresh brings a new order (the first one's token changes).
  Json lists[2] = {kitchen_list(static_cast<int>(state.range(0))), kitchen_list(static_cast<int>(state.range(0)))};
  lists[1][0]["token_no"] = 999;
  int n = 0;
  for (auto _ : state) {
    page.show_tickets(lists[n++ % 2]);
    drain(page);
    settle(&page);
  }
  state.counters["orders"] = static_cast<double>(page.tickets().size());
}
BENCHMARK(BM_KitchenRedraw)->Arg(100)->Unit(benchmark::kMillisecond);

// The first showing of 100 orders: the first screenful of cards built and
// painted (the others follow in slices, not timed here).
void BM_KitchenFirstShow(benchmark::State& state) {
  test::TestCtx ctx = test::make_ctx("http://127.0.0.1:9", "bn");
  KitchenPage page(*ctx);
  page.resize(1280, 800);
  page.show();
  page.show_tickets(kitchen_list(static_cast<int>(state.range(0))));
  settle(&page);
  drain(page);
  for (auto _ : state) {
    page.redraw(true);
    QApplication::sendPostedEvents();  // laid out (slices are timer events, not posted)
    page.repaint();
    state.PauseTiming();
    drain(page);
    settle(&page);
    state.ResumeTiming();
  }
  state.counters["orders"] = static_cast<double>(page.tickets().size());
}
BENCHMARK(BM_KitchenFirstShow)->Arg(100)->Unit(benchmark::kMillisecond);

// Every card of 100 orders built, laid out and the page painted: the whole
// work the slices share out.
void BM_KitchenAllCards(benchmark::State& state) {
  test::TestCtx ctx = test::make_ctx("http://127.0.0.1:9", "bn");
  KitchenPage page(*ctx);
  page.resize(1280, 800);
  page.show();
  page.show_tickets(kitchen_list(static_cast<int>(state.range(0))));
  settle(&page);
  drain(page);
  for (auto _ : state) {
    page.redraw(true);
    drain(page);
    settle(&page);
  }
  state.counters["orders"] = static_cast<double>(page.tickets().size());
}
BENCHMARK(BM_KitchenAllCards)->Arg(100)->Unit(benchmark::kMillisecond);

// The common refresh: the same orders, each a minute older.
void BM_KitchenSameOrdersOlder(benchmark::State& state) {
  test::TestCtx ctx = test::make_ctx("http://127.0.0.1:9", "bn");
  KitchenPage page(*ctx);
  page.resize(1280, 800);
  page.show();
  Json list = kitchen_list(static_cast<int>(state.range(0)));
  page.show_tickets(list);
  settle(&page);
  drain(page);
  for (auto _ : state) {
    for (Json& t : list) t["elapsed_min"] = t.value("elapsed_min", 0) + 1;
    page.show_tickets(list);
    settle(&page);
  }
  state.counters["orders"] = static_cast<double>(page.tickets().size());
}
BENCHMARK(BM_KitchenSameOrdersOlder)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  bench::look_like_the_program(app);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
