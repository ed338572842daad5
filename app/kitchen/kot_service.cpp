#include "kitchen/kot_service.h"

#include "widgets/ctx.h"
#include "core/config.h"
#include "core/log.h"
#include "widgets/ui_common.h"
#include "kitchen/kot_render.h"
#include "printing/printer_io.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <deque>

#include <exception>
#include <memory>
#include <set>

namespace kavelo {

namespace {

SnapshotStore* g_replacement = nullptr;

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

// Draws a kitchen ticket; "" on success, else why it could not be drawn.
std::string render(const Json& model, const std::string& lang, const Json& paper_mm, QImage& image) {
  std::string error;
  try {
    image = render_kot(model, lang, paper_mm);
    if (image.isNull()) error = "empty image";
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown";
  }
  if (!error.empty()) qCWarning(LOG_KOT, "KOT render failed: %s", error.c_str());
  return error;
}

// Sends a drawn copy to the kitchen printer of `settings` in the
// background; `done` always runs (on this thread) with the outcome.
void send(const Json& settings, const QImage& image, std::function<void(const PrintResult&)> done) {
  // No receiver: the result must come back even when the page that asked
  // is gone, or the queue and the snapshot would never move.
  run_bg(
      nullptr, [settings, image] { return print_kitchen_image(settings, image); },
      [done = std::move(done)](std::optional<PrintResult> r) { done(r ? *r : PrintResult{false, "unknown"}); });
}

}  // namespace

SnapshotStore& store() {
  if (g_replacement) return *g_replacement;
  static SnapshotStore* s = [] {
    auto* made = new SnapshotStore();  // lives for the process
    // Snapshots are written in the background: the last one goes to disk
    // before the program ends.
    std::atexit([] { store().flush(); });
    return made;
  }();
  return *s;
}

SnapshotStore* use_store(SnapshotStore* replacement) {
  SnapshotStore* previous = g_replacement;
  g_replacement = replacement;
  return previous;
}

bool auto_print_busy() { return kot_queue().sending(); }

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
  QImage image;
  std::string error = render(build_model(ticket, kot_shop_name(ctx)), ctx.i18n().lang(), ctx.settings().get("paper_mm"),
                             image);
  if (!error.empty()) {
    report(done, false, error);
    return;
  }
  // A copy of the settings: the job may outlive the window that asked.
  send(ctx.settings().snapshot(), image, [done](const PrintResult& r) { report(done, r.ok, r.error); });
}

Json ticket_for_save(const Json& saved, const std::string& user_name) {
  Json t = saved.is_object() ? saved : Json::object();
  if (trim(text_of(field(t, "waiter_name"))).empty() && text_of(field(t, "source")) != "qr" && !user_name.empty())
    t["waiter_name"] = user_name;
  return t;
}

void kot_open_tickets_listed(const Json& tickets) {
  if (!tickets.is_array()) return;
  std::vector<long long> open_ids;
  open_ids.reserve(tickets.size());
  for (const Json& t : tickets) {
    if (!t.is_object()) return;
    auto id = whole_of(field(t, "id"));
    if (!id || *id <= 0) return;  // not a list to prune by
    open_ids.push_back(*id);
  }
  // A billed or deleted ticket whose copy still waits keeps its snapshot
  // until the copy is out: the copy prints what is new, never the whole
  // order again.
  for (long long id : kot_queue().ticket_ids())
    if (std::find(open_ids.begin(), open_ids.end(), id) == open_ids.end()) open_ids.push_back(id);
  store().prune(open_ids);
}

// ---------------------------------------------------------------- queue

// One automatic copy of a ticket: the newest record of the ticket and what
// is needed to draw it, so that it can print after the page (or the
// session) that asked for it is gone.
struct KotQueue::Copy {
  long long id = 0;
  Json ticket;
  std::string shop_name;
  std::string lang;
  Json paper_mm;
  std::vector<KotDone> waiting;  // called after the first attempt
};

// The copies for one kitchen printer, first in first out. The head is the
// one being sent (`sending`) or the one that failed last (`failures` > 0).
struct KotQueue::Lane {
  PrintTarget target;
  Json settings;  // the settings record the copies go out with
  std::deque<Copy> copies;
  bool sending = false;
  int failures = 0;  // consecutive failed attempts of the head
  std::string error;
  QTimer* retry = nullptr;
};

// Writes the newest queue content to its file on a worker, one write at a
// time; changes that come faster than the disk are written together.
struct KotQueue::FileWriter {
  std::filesystem::path path;
  std::mutex mutex;
  std::condition_variable idle;
  std::optional<Json> pending;
  bool running = false;

  static void post(const std::shared_ptr<FileWriter>& w, Json content) {
    std::lock_guard<std::mutex> lock(w->mutex);
    w->pending = std::move(content);
    if (w->running) return;
    w->running = true;
    run_bg_detached([w] {
      for (;;) {
        Json next;
        {
          std::lock_guard<std::mutex> lock(w->mutex);
          if (!w->pending) {
            w->running = false;
            w->idle.notify_all();
            return;
          }
          next = std::move(*w->pending);
          w->pending.reset();
        }
        if (auto err = write_record_file(w->path, next))
          qCWarning(LOG_KOT, "kitchen queue not written: %s", err->c_str());
      }
    });
  }
  void wait(int ms) {
    std::unique_lock<std::mutex> lock(mutex);
    idle.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !running; });
  }
};

KotQueue::KotQueue() {
  // Every change of the queue goes to its file.
  connect(this, &KotQueue::changed, this, &KotQueue::save_file);
}
KotQueue::~KotQueue() = default;

void KotQueue::set_file(const std::filesystem::path& path) {
  if (file_) file_->wait(5000);
  file_ = std::make_shared<FileWriter>();
  file_->path = path;
}

void KotQueue::save_file() {
  if (!file_) set_file(config_dir() / "kot_queue.json");
  Json copies = Json::array();
  for (const auto& l : lanes_)
    for (const Copy& c : l->copies)
      copies.push_back(Json{{"id", c.id},
                            {"ticket", c.ticket},
                            {"shop_name", c.shop_name},
                            {"lang", c.lang},
                            {"paper_mm", c.paper_mm},
                            {"settings", l->settings}});
  FileWriter::post(file_, Json{{"copies", std::move(copies)}});
}

void KotQueue::flush() {
  if (file_) file_->wait(5000);
}

void KotQueue::restore(const Json& settings) {
  if (restored_) return;
  restored_ = true;
  if (!file_) set_file(config_dir() / "kot_queue.json");
  const Json rec = read_record_file(file_->path);
  const Json& copies = field(rec, "copies");
  bool added = false;
  if (copies.is_array())
    for (const Json& c : copies) {
      const long long id = whole_or(field(c, "id"), 0);
      const Json& ticket = field(c, "ticket");
      if (id <= 0 || !ticket.is_object() || holds(id)) continue;
      const Json& lane_settings = field(c, "settings");
      Lane& lane = lane_for(lane_settings.is_object() ? lane_settings : settings);
      lane.copies.push_back(Copy{id, ticket, text_of(field(c, "shop_name")), text_of(field(c, "lang")),
                                 field(c, "paper_mm"), {}});
      added = true;
    }
  if (!added) return;
  qCInfo(LOG_KOT, "%d kitchen copies waiting from the last run", waiting());
  rehome(settings);
  emit changed();
  for (auto& l : lanes_)
    if (!l->sending && l->failures == 0) pump(*l);
}

std::vector<long long> KotQueue::ticket_ids() const {
  std::vector<long long> ids;
  for (const auto& l : lanes_)
    for (const auto& c : l->copies) ids.push_back(c.id);
  return ids;
}

KotQueue& kot_queue() {
  static KotQueue* q = new KotQueue;  // lives for the process
  return *q;
}

int KotQueue::waiting() const {
  int n = 0;
  for (const auto& l : lanes_) n += static_cast<int>(l->copies.size());
  return n;
}

int KotQueue::undelivered() const {
  int n = 0;
  for (const auto& l : lanes_)
    if (l->failures > 0) n += static_cast<int>(l->copies.size());
  return n;
}

std::string KotQueue::last_error() const {
  for (const auto& l : lanes_)
    if (l->failures > 0 && !l->copies.empty()) return l->error;
  return {};
}

bool KotQueue::holds(long long ticket_id) const {
  for (const auto& l : lanes_)
    for (const auto& c : l->copies)
      if (c.id == ticket_id) return true;
  return false;
}

bool KotQueue::sending() const {
  for (const auto& l : lanes_)
    if (l->sending) return true;
  return false;
}

void KotQueue::set_retry_delays(int first_ms, int longest_ms) {
  first_retry_ms_ = first_ms;
  longest_retry_ms_ = longest_ms;
}

void KotQueue::clear() {
  for (auto& l : lanes_) {
    // A copy being sent finishes into a lane that no longer exists: keep
    // that lane, drop the rest.
    while (l->copies.size() > (l->sending ? 1u : 0u)) l->copies.pop_back();
    l->failures = 0;
    l->error.clear();
    l->retry->stop();
  }
  emit changed();
}

KotQueue::Lane& KotQueue::lane_for(const Json& settings) {
  const PrintTarget target = kitchen_target(settings);
  for (auto& l : lanes_)
    if (l->target == target) {
      l->settings = settings;
      return *l;
    }
  auto lane = std::make_unique<Lane>();
  lane->target = target;
  lane->settings = settings;
  lane->retry = new QTimer(this);
  lane->retry->setSingleShot(true);
  Lane* raw = lane.get();
  connect(lane->retry, &QTimer::timeout, this, [this, raw] { pump(*raw); });
  lanes_.push_back(std::move(lane));
  return *raw;
}

// Copies waiting for another printer than the one set now go to the one
// set now (after the person changed the kitchen printer), behind its own.
void KotQueue::rehome(const Json& settings) {
  Lane& here = lane_for(settings);
  for (auto& l : lanes_) {
    if (l.get() == &here) continue;
    const size_t keep = l->sending ? 1 : 0;
    if (l->copies.size() <= keep) continue;
    for (size_t k = keep; k < l->copies.size(); ++k) here.copies.push_back(std::move(l->copies[k]));
    l->copies.resize(keep);
    if (!l->sending) {
      l->failures = 0;
      l->error.clear();
      l->retry->stop();
    }
  }
}

void KotQueue::add(Copy copy, const Json& settings) {
  rehome(settings);
  Lane& lane = lane_for(settings);
  // The same ticket already waiting (not on its way): the newer record
  // takes its place, and its callers hear about the one attempt.
  for (size_t k = lane.sending ? 1 : 0; k < lane.copies.size(); ++k) {
    Copy& c = lane.copies[k];
    if (c.id != copy.id) continue;
    for (auto& d : copy.waiting) c.waiting.push_back(std::move(d));
    c.ticket = std::move(copy.ticket);
    c.shop_name = std::move(copy.shop_name);
    c.lang = std::move(copy.lang);
    c.paper_mm = std::move(copy.paper_mm);
    emit changed();
    if (!lane.sending && lane.failures == 0) pump(lane);
    return;
  }
  lane.copies.push_back(std::move(copy));
  emit changed();
  // A lane that is failing keeps its pause; the new copy waits behind.
  if (!lane.sending && lane.failures == 0) pump(lane);
}

void KotQueue::retry_now(const Json& settings) {
  rehome(settings);
  for (auto& l : lanes_)
    if (!l->sending && !l->copies.empty()) {
      l->retry->stop();
      pump(*l);
    }
}

void KotQueue::pump(Lane& lane) {
  while (!lane.sending && !lane.copies.empty()) {
    Copy& head = lane.copies.front();
    // What is new is worked out now, against the copies printed before.
    std::vector<KitchenLine> lines = ticket_lines(head.ticket);
    KotDelta delta = compute_delta(store().get(head.id), lines);
    if (delta.lines.empty()) {
      std::vector<KotDone> waiting = std::move(head.waiting);
      lane.copies.pop_front();
      lane.failures = 0;
      emit changed();
      for (const auto& d : waiting) report(d, false, KOT_NOTHING_NEW);
      continue;
    }
    QImage image;
    std::string error =
        render(build_model(head.ticket, head.shop_name, delta.lines, delta.addition), head.lang, head.paper_mm, image);
    lane.sending = true;
    emit changed();
    if (!error.empty()) {
      sent(lane, PrintResult{false, error});
      return;
    }
    // What the kitchen has once this copy is out: every current line, so a
    // lowered quantity lowers the snapshot too.
    send(lane.settings, image, [this, lane = &lane, printed = snapshot_of(lines)](const PrintResult& r) {
      Copy& c = lane->copies.front();
      if (r.ok) store().put(c.id, field(c.ticket, "updated_at"), printed);
      sent(*lane, r);
    });
    return;
  }
}

void KotQueue::sent(Lane& lane, const PrintResult& r) {
  lane.sending = false;
  Copy& head = lane.copies.front();
  std::vector<KotDone> waiting = std::move(head.waiting);
  head.waiting.clear();
  if (r.ok) {
    lane.copies.pop_front();
    lane.failures = 0;
    lane.error.clear();
  } else {
    qCWarning(LOG_KOT, "auto KOT print failed (ticket %lld): %s", head.id, r.error.c_str());
    ++lane.failures;
    lane.error = r.error.empty() ? std::string("unknown") : r.error;
    long long pause = first_retry_ms_;
    for (int k = 1; k < lane.failures && pause < longest_retry_ms_; ++k) pause *= 2;
    lane.retry->start(static_cast<int>(std::min<long long>(pause, longest_retry_ms_)));
  }
  emit changed();
  for (const auto& d : waiting) report(d, r.ok, r.error);
  if (r.ok) pump(lane);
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
  // Said at once when the kitchen has all of it and no copy of the ticket
  // is still waiting (a waiting copy is compared when its turn comes).
  if (!kot_queue().holds(id) && compute_delta(store().get(id), lines).lines.empty()) {
    report(done, false, KOT_NOTHING_NEW);
    return;
  }
  KotQueue::Copy copy{id, ticket, kot_shop_name(ctx), ctx.i18n().lang(), ctx.settings().get("paper_mm"), {}};
  if (done) copy.waiting.push_back(std::move(done));
  kot_queue().add(std::move(copy), ctx.settings().snapshot());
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

void QrKotPoller::stop() {
  timer_->stop();
  // A poll under way ends here: its answers are dropped when they come.
  ++generation_;
  busy_ = false;
}

bool QrKotPoller::running() const { return timer_->isActive(); }

void QrKotPoller::finish() {
  busy_ = false;
  emit poll_finished();
}

void QrKotPoller::tick() {
  if (busy_) return;
  busy_ = true;
  const int generation = generation_;
  ApiClient* api = &ctx_.api();
  auto failed = [this, generation](const std::string&, int) {
    if (generation == generation_) finish();
  };
  run_async(
      this, [api] { return api->alerts(); },
      [this, api, generation, failed](Json alerts) {
        if (generation != generation_) return;  // stopped meanwhile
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
            [this, wanted, generation](Json tickets) {
              if (generation != generation_) return;  // stopped meanwhile
              busy_ = false;
              kot_open_tickets_listed(tickets);
              // Every due QR order of this poll joins the kitchen queue.
              for (const Json& t : tickets) {
                long long id = whole_or(field(t, "id"), 0);
                if (wanted->count(id) && text_of(field(t, "source")) == "qr") auto_print_ticket(ctx_, t);
              }
              emit poll_finished();
            },
            failed);
      },
      failed);
}

}  // namespace kavelo
