#include "kitchen/kot_service.h"

#include "widgets/ctx.h"
#include "core/log.h"
#include "widgets/ui_common.h"
#include "kitchen/kot_render.h"
#include "printing/printer_io.h"

#include <QPointer>
#include <QTimer>

#include <exception>
#include <memory>
#include <set>

namespace kavelo {

namespace {

SnapshotStore* g_replacement = nullptr;
// The automatic-print lock: taken without waiting, only on the
// user-interface thread, so a plain flag is enough.
bool g_auto_busy = false;

// Calls `done` unless it is empty or the receiver it belongs to is gone.
KotDone guarded(QObject* context, KotDone done) {
  if (!done) return {};
  if (!context) return done;
  return [ctx = QPointer<QObject>(context), done = std::move(done)](const PrintResult& r) {
    if (ctx) done(r);
  };
}

void report(const KotDone& done, bool ok, const std::string& error) {
  if (done) done(PrintResult{ok, error});
}

// Renders the model here and sends it to the kitchen printer in the
// background; `done` always runs (on this thread) with the outcome.
void dispatch(Ctx& ctx, const Json& model, std::function<void(const PrintResult&)> done) {
  QImage image;
  std::string error;
  try {
    image = render_kot(model, ctx.i18n().lang(), ctx.settings().get("paper_mm"));
    if (image.isNull()) error = "empty image";
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown";
  }
  if (!error.empty()) {
    qCWarning(LOG_KOT, "KOT render failed: %s", error.c_str());
    done(PrintResult{false, error});
    return;
  }
  // A copy of the settings: the job may outlive the window that asked.
  Json settings = ctx.settings().snapshot();
  // No receiver: the result must come back even when the page that asked
  // is gone, or the lock and the snapshot would never move.
  run_bg(
      nullptr, [settings = std::move(settings), image] { return print_kitchen_image(settings, image); },
      [done = std::move(done)](std::optional<PrintResult> r) { done(r ? *r : PrintResult{false, "unknown"}); });
}

}  // namespace

SnapshotStore& store() {
  if (g_replacement) return *g_replacement;
  static SnapshotStore* s = new SnapshotStore();  // lives for the process
  return *s;
}

SnapshotStore* use_store(SnapshotStore* replacement) {
  SnapshotStore* previous = g_replacement;
  g_replacement = replacement;
  return previous;
}

bool auto_print_busy() { return g_auto_busy; }

std::string kot_shop_name(const Ctx& ctx) {
  std::string name = text_of(field(ctx.shop(), "name"));
  return name.empty() ? std::string("Kavelo") : name;
}

void print_full_kot(Ctx& ctx, const Json& ticket, QObject* context, KotDone on_done) {
  KotDone done = guarded(context, std::move(on_done));
  if (!ticket.is_object() || ticket.empty()) {
    report(done, false, KOT_NO_TICKET);
    return;
  }
  dispatch(ctx, build_model(ticket, kot_shop_name(ctx)), [done](const PrintResult& r) { report(done, r.ok, r.error); });
}

Json ticket_for_save(const Json& saved, const std::string& user_name) {
  Json t = saved.is_object() ? saved : Json::object();
  if (trim(text_of(field(t, "waiter_name"))).empty() && text_of(field(t, "source")) != "qr" && !user_name.empty())
    t["waiter_name"] = user_name;
  return t;
}

void auto_print_ticket(Ctx& ctx, const Json& ticket, QObject* context, KotDone on_done) {
  KotDone done = guarded(context, std::move(on_done));
  if (!ticket.is_object() || ticket.empty()) {
    report(done, false, KOT_NO_TICKET);
    return;
  }
  const long long id = whole_or(field(ticket, "id"), 0);
  std::vector<KitchenLine> lines = ticket_lines(ticket);
  if (id <= 0 || lines.empty()) {
    report(done, false, KOT_EMPTY);
    return;
  }
  KotDelta delta = compute_delta(store().get(id), lines);
  if (delta.lines.empty()) {
    report(done, false, KOT_NOTHING_NEW);
    return;
  }
  if (g_auto_busy) {
    report(done, false, KOT_BUSY);
    return;
  }
  g_auto_busy = true;
  Json model = build_model(ticket, kot_shop_name(ctx), delta.lines, delta.addition);
  // What the kitchen has once this copy is out: every current line, so a
  // lowered quantity lowers the snapshot too.
  Snapshot printed = snapshot_of(lines);
  std::string updated_at = text_of(field(ticket, "updated_at"));
  dispatch(ctx, model, [id, printed = std::move(printed), updated_at, done](const PrintResult& r) {
    g_auto_busy = false;
    if (r.ok) {
      store().put(id, updated_at, printed);
    } else {
      qCWarning(LOG_KOT, "auto KOT print failed (ticket %lld): %s", id, r.error.c_str());
    }
    report(done, r.ok, r.error);
  });
}

// ---------------------------------------------------------------- poller

QrKotPoller::QrKotPoller(Ctx& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {
  timer_ = new QTimer(this);
  timer_->setInterval(INTERVAL_MS);
  connect(timer_, &QTimer::timeout, this, &QrKotPoller::tick);
}

bool QrKotPoller::should_run() const {
  return ctx_.session().logged_in() && ctx_.restaurant_on() && truthy(ctx_.settings().get("kot_auto_qr"));
}

void QrKotPoller::sync() {
  const bool run = should_run();
  if (run && !timer_->isActive())
    timer_->start();
  else if (!run && timer_->isActive())
    timer_->stop();
}

void QrKotPoller::stop() { timer_->stop(); }

bool QrKotPoller::running() const { return timer_->isActive(); }

void QrKotPoller::finish() {
  busy_ = false;
  emit poll_finished();
}

void QrKotPoller::tick() {
  if (busy_) return;
  busy_ = true;
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api] { return api->alerts(); },
      [this, api](Json alerts) {
        auto wanted = std::make_shared<std::set<long long>>();
        if (alerts.is_array())
          for (const Json& a : alerts) {
            long long id = whole_or(field(a, "ticket_id"), 0);
            if (id > 0) wanted->insert(id);
          }
        if (wanted->empty()) {
          finish();
          return;
        }
        ++ticket_fetches_;
        run_async(
            this, [api] { return api->tickets(); },
            [this, wanted](Json tickets) {
              busy_ = false;
              if (!tickets.is_array()) tickets = Json::array();
              std::vector<long long> open_ids;
              for (const Json& t : tickets) {
                const Json& v = field(t, "id");
                if (v.is_null()) {
                  open_ids.push_back(0);
                } else if (auto id = whole_of(v)) {
                  open_ids.push_back(*id);
                }
              }
              store().prune(open_ids);
              for (const Json& t : tickets) {
                long long id = whole_or(field(t, "id"), 0);
                if (wanted->count(id) && text_of(field(t, "source")) == "qr") auto_print_ticket(ctx_, t);
              }
              emit poll_finished();
            },
            [this](const std::string&, int) { finish(); });
      },
      [this](const std::string&, int) { finish(); });
}

}  // namespace kavelo
