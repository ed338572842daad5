// The kitchen's printed-copy record under a shop's year of tickets: the
// time a `put` takes on the calling (interface) thread with the record at
// its bound of 400 tickets (in a burst, and with the writer idle), the time
// until that change is on disk, and the file's size after 10,000 copies.
#include "kitchen/kot_logic.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

using namespace kavelo;
namespace fs = std::filesystem;

namespace {

// A ticket of a busy restaurant: six dishes, two of them typed by hand.
Snapshot ticket_lines_of(long long id) {
  Snapshot s;
  for (int k = 0; k < 4; ++k) s["p" + std::to_string(100 + (id + k) % 80) + "v" + std::to_string(k % 2)] = 1 + k % 3;
  s["m:" + std::to_string(id) + "-tea"] = 2;
  s["n:কাচ্চি বিরিয়ানি — ফুল"] = 1.5;
  return s;
}

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

void BM_PutWith400Entries(benchmark::State& state) {
  SnapshotStore store(fs::path(folder().path().toStdString()) / "bench_put.json");
  long long id = 1;
  for (; id <= MAX_SNAPSHOTS; ++id) store.put(id, "2026-12-15 20:00:00", ticket_lines_of(id));
  store.flush();
  for (auto _ : state) {
    store.put(id, "2026-12-15 20:00:00", ticket_lines_of(id));
    ++id;
  }
  state.counters["entries"] = static_cast<double>(store.content().size());
  store.flush();
}
BENCHMARK(BM_PutWith400Entries)->Unit(benchmark::kMicrosecond);

// The usual case: copies print seconds apart, so the writer is done with
// the last change when the next one comes (only the put is timed).
void BM_PutWith400EntriesWriterIdle(benchmark::State& state) {
  SnapshotStore store(fs::path(folder().path().toStdString()) / "bench_idle.json");
  long long id = 1;
  for (; id <= MAX_SNAPSHOTS; ++id) store.put(id, "2026-12-15 20:00:00", ticket_lines_of(id));
  for (auto _ : state) {
    state.PauseTiming();
    store.flush();
    state.ResumeTiming();
    store.put(id, "2026-12-15 20:00:00", ticket_lines_of(id));
    ++id;
  }
  store.flush();
}
BENCHMARK(BM_PutWith400EntriesWriterIdle)->Unit(benchmark::kMicrosecond);

// A put and the wait until it is on disk (what the writer thread does).
void BM_PutAndFlushWith400Entries(benchmark::State& state) {
  SnapshotStore store(fs::path(folder().path().toStdString()) / "bench_flush.json");
  long long id = 1;
  for (; id <= MAX_SNAPSHOTS; ++id) store.put(id, "2026-12-15 20:00:00", ticket_lines_of(id));
  store.flush();
  for (auto _ : state) {
    store.put(id, "2026-12-15 20:00:00", ticket_lines_of(id));
    store.flush();
    ++id;
  }
}
BENCHMARK(BM_PutAndFlushWith400Entries)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  {
    const fs::path file = fs::path(folder().path().toStdString()) / "year.json";
    SnapshotStore store(file);
    for (long long id = 1; id <= 10000; ++id) store.put(id, "2026-12-15 20:00:00", ticket_lines_of(id));
    store.flush();
    std::printf("after 10,000 copies: %zu entries, kot_snapshots.json %ju bytes\n", store.content().size(),
                static_cast<uintmax_t>(fs::file_size(file)));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
