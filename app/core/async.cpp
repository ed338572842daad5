/*
 * Runs jobs on detached threads and brings their results back to the thread that started them. A
 * bridge object, made on the starting thread, receives the queued delivery there and is then
 * deleted. One registry per kind counts pending bridges and running threads, which inflight_jobs
 * and wait_for_workers read. A callback that throws is logged and passed to one replaceable
 * failure handler.
 */
#include "core/async.h"

#include "core/log.h"

#include <QMetaObject>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace kavelo {
namespace detail {

namespace {
struct Registry {
  std::mutex mutex;
  std::set<Bridge*> bridges;
  int threads = 0;
};
// Never destroyed: workers may still touch them while the process ends.
Registry& registry(Kind kind) {
  static Registry* async_reg = new Registry;
  static Registry* bg_reg = new Registry;
  return kind == Kind::Async ? *async_reg : *bg_reg;
}
}  // namespace

// had_context tells a job started without a context from one whose context has since been
// destroyed; the pointer is null in both cases.
Bridge::Bridge(QObject* ctx) : context(ctx), had_context(ctx != nullptr) {}

Bridge* new_bridge(QObject* context, Kind kind) {
  auto* b = new Bridge(context);
  Registry& r = registry(kind);
  std::lock_guard<std::mutex> lock(r.mutex);
  r.bridges.insert(b);
  return b;
}

void start_worker(Kind kind, std::function<void()> job) {
  Registry& r = registry(kind);
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    // Counted before the thread starts, so wait_for_workers cannot see zero while a job is about
    // to run.
    ++r.threads;
  }
  std::thread([kind, job = std::move(job)]() mutable {
    job();
    // Frees the job's captures before the count drops, so nothing they hold is still in use once
    // wait_for_workers returns true.
    job = nullptr;
    Registry& reg = registry(kind);
    std::lock_guard<std::mutex> lock(reg.mutex);
    --reg.threads;
  }).detach();
}

void deliver(Bridge* bridge, Kind kind, std::function<void()> delivery) {
  QMetaObject::invokeMethod(
      bridge,
      [bridge, kind, delivery = std::move(delivery)]() mutable {
        {
          Registry& r = registry(kind);
          std::lock_guard<std::mutex> lock(r.mutex);
          r.bridges.erase(bridge);
        }
        // If the context died meanwhile, the delivery is dropped; a job that never had one is
        // always delivered.
        bool alive = !bridge->had_context || !bridge->context.isNull();
        QObject* receiver = bridge->context.data();
        bridge->deleteLater();
        if (!alive) return;
        // An exception must not unwind through the event loop: that would
        // end the program in the middle of a sale.
        const char* what = nullptr;
        try {
          delivery();
        } catch (const std::exception& e) {
          what = e.what();
          qCWarning(LOG_UI, "a callback failed: %s", what);
        } catch (const ApiError& e) {
          qCWarning(LOG_UI, "a callback failed: %s", e.message.c_str());
          // An empty text still marks a failure; only null means the callback succeeded.
          what = "";
        } catch (...) {
          qCWarning(LOG_UI, "a callback failed");
          what = "";
        }
        if (what) report_delivery_failure(receiver);
      },
      Qt::QueuedConnection);
}

namespace {
std::mutex& failure_mutex() {
  static std::mutex m;
  return m;
}
std::function<void(QObject*)>& failure_handler() {
  static std::function<void(QObject*)> fn;
  return fn;
}
}  // namespace

void report_delivery_failure(QObject* receiver) {
  // Copied under the lock and called outside it, so the handler may itself call
  // set_delivery_failure_handler.
  std::function<void(QObject*)> fn;
  {
    std::lock_guard<std::mutex> lock(failure_mutex());
    fn = failure_handler();
  }
  if (!fn) return;
  try {
    fn(receiver);
  } catch (...) {
  }
}

void log_bg_failure(const char* what) { qCWarning(LOG_UI, "background task failed: %s", what); }

}  // namespace detail

void set_delivery_failure_handler(std::function<void(QObject*)> fn) {
  std::lock_guard<std::mutex> lock(detail::failure_mutex());
  detail::failure_handler() = std::move(fn);
}

// Counts bridges still waiting for delivery. Tasks from run_bg_detached have no bridge and show up
// only in wait_for_workers.
int inflight_jobs() {
  int n = 0;
  for (auto kind : {detail::Kind::Async, detail::Kind::Background}) {
    auto& r = detail::registry(kind);
    std::lock_guard<std::mutex> lock(r.mutex);
    n += static_cast<int>(r.bridges.size());
  }
  return n;
}

// Polls every 2 ms. With `ms` 0 it checks once and returns at once.
bool wait_for_workers(int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int running = 0;
    for (auto kind : {detail::Kind::Async, detail::Kind::Background}) {
      auto& r = detail::registry(kind);
      std::lock_guard<std::mutex> lock(r.mutex);
      running += r.threads;
    }
    if (running == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void run_bg_detached(std::function<void()> fn) {
  detail::start_worker(detail::Kind::Background, [fn = std::move(fn)] {
    // An exception leaving a thread's function would end the program.
    try {
      fn();
    } catch (...) {
      detail::log_bg_failure("unknown");
    }
  });
}

}  // namespace kavelo
