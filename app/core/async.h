// Background calls and jobs, delivered on the user-interface thread.
#pragma once

#include "core/api_client.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace kavelo {

using ErrorFn = std::function<void(const std::string& message, int status)>;

namespace detail {

// Lives on the user-interface thread from the call until its delivery has
// run; owned meanwhile by a process-wide set, so a worker can always post
// to it. The receiver (`context`) is watched: when it is gone by delivery
// time, the callback is dropped.
class Bridge : public QObject {
  Q_OBJECT
 public:
  explicit Bridge(QObject* context);
  QPointer<QObject> context;
  bool had_context;
};

enum class Kind { Async, Background };

Bridge* new_bridge(QObject* context, Kind kind);
// Runs `job` on a new detached thread counted in the kind's thread set.
void start_worker(Kind kind, std::function<void()> job);
// Posts `delivery` to the bridge's thread; the bridge leaves its set and
// calls it when the receiver still exists.
void deliver(Bridge* bridge, Kind kind, std::function<void()> delivery);
void log_bg_failure(const char* what);
void report_delivery_failure(QObject* receiver);

}  // namespace detail

// Calls and jobs started and not yet delivered (both kinds).
int inflight_jobs();

// What happens when a delivery (page code) throws: the failure is always
// caught and logged; the program sets this to also tell the user. It gets
// the receiver of the delivery (may be null).
void set_delivery_failure_handler(std::function<void(QObject* context)> fn);

// Waits (without processing events) until no worker thread of either kind
// is running, at most `ms` milliseconds; true when none is left.
bool wait_for_workers(int ms);

// Runs `fn` (which may throw ApiError) on a background thread; exactly one
// of on_ok(result) / on_err(message, status) runs later on the thread of
// `context` (the user-interface thread), unless `context` has been
// destroyed by then. Any other failure gives "__generic__" and 0.
template <class Fn, class OkFn>
void run_async(QObject* context, Fn fn, OkFn on_ok, ErrorFn on_err) {
  using R = std::invoke_result_t<Fn>;
  detail::Bridge* bridge = detail::new_bridge(context, detail::Kind::Async);
  auto job = [bridge, fn = std::move(fn), on_ok = std::move(on_ok), on_err = std::move(on_err)]() mutable {
    std::function<void()> delivery;
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        delivery = [ok = std::move(on_ok)]() mutable { ok(); };
      } else {
        R result = fn();
        delivery = [ok = std::move(on_ok), r = std::move(result)]() mutable { ok(std::move(r)); };
      }
    } catch (const ApiError& e) {
      // An expired session is handled once by the program (back to the
      // login window); the page's own error path stays quiet.
      if (!e.session_expired)
        delivery = [err = std::move(on_err), e]() { if (err) err(e.message, e.status); };
      else
        delivery = [] {};
    } catch (...) {
      delivery = [err = std::move(on_err)]() { if (err) err(GENERIC_ERROR, 0); };
    }
    detail::deliver(bridge, detail::Kind::Async, std::move(delivery));
  };
  detail::start_worker(detail::Kind::Async, std::move(job));
}

// Runs `fn` on a background thread; on_done(result) runs later on the
// thread of `context` with the result, or with nullopt when `fn` failed
// (the failure is logged as a warning). `on_done` may be empty.
template <class Fn, class DoneFn>
void run_bg(QObject* context, Fn fn, DoneFn on_done) {
  using R = std::invoke_result_t<Fn>;
  detail::Bridge* bridge = detail::new_bridge(context, detail::Kind::Background);
  auto job = [bridge, fn = std::move(fn), on_done = std::move(on_done)]() mutable {
    std::optional<R> result;
    try {
      result = fn();
    } catch (const std::exception& e) {
      detail::log_bg_failure(e.what());
    } catch (const ApiError& e) {
      detail::log_bg_failure(e.message.c_str());
    } catch (...) {
      detail::log_bg_failure("unknown");
    }
    detail::deliver(bridge, detail::Kind::Background,
                    [done = std::move(on_done), r = std::move(result)]() mutable {
                      if constexpr (std::is_constructible_v<bool, DoneFn>) {
                        if (!done) return;
                      }
                      done(std::move(r));
                    });
  };
  detail::start_worker(detail::Kind::Background, std::move(job));
}

// A background job without a result and without a callback.
void run_bg_detached(std::function<void()> fn);

}  // namespace kavelo
