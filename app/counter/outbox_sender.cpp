#include "counter/outbox_sender.h"

#include "core/api_client.h"
#include "core/async.h"
#include "core/config.h"
#include "core/log.h"
#include "widgets/ctx.h"

#include <QPointer>
#include <QTimer>

#include <mutex>

namespace kavelo {

namespace {

OutboxSender* the_sender = nullptr;

// The kept shop record and product list: written whole, one writer at a
// time (two writes of one file share its temporary file).
std::mutex keep_mutex;

constexpr int DEFAULT_CHECK_MS = 5000;

}  // namespace

OutboxSender::OutboxSender(Ctx& ctx, std::filesystem::path folder, QObject* parent)
    : QObject(parent), ctx_(ctx), folder_(std::move(folder)),
      outbox_(std::make_shared<Outbox>(folder_ / "outbox.json")) {
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setInterval(DEFAULT_CHECK_MS);
  connect(timer_, &QTimer::timeout, this, &OutboxSender::send_now);
  if (!the_sender) the_sender = this;
  if (!outbox_->set_aside().empty())
    qCWarning(LOG_UI, "the outbox file could not be read; kept as %s", outbox_->set_aside().string().c_str());
  const int waiting = outbox_->waiting_count();
  if (waiting > 0) qCInfo(LOG_UI, "%d offline sales waiting from the last run", waiting);
  // At once at start: whatever waits from the last run goes first.
  QTimer::singleShot(0, this, &OutboxSender::send_now);
}

OutboxSender::~OutboxSender() {
  if (the_sender == this) the_sender = nullptr;
}

OutboxSender* OutboxSender::instance() { return the_sender; }

int OutboxSender::check_interval_ms() const { return timer_->interval(); }
void OutboxSender::set_check_interval_ms(int ms) { timer_->setInterval(ms); }

void OutboxSender::set_offline(bool offline) {
  if (offline_ == offline) return;
  offline_ = offline;
  emit changed();
  schedule();
}

void OutboxSender::schedule() {
  // A check every few seconds while sales wait or the server is away.
  if ((offline_ || outbox_->waiting_count() > 0) && !sending_) {
    if (!timer_->isActive()) timer_->start();
  } else if (!offline_ && outbox_->waiting_count() == 0) {
    timer_->stop();
  }
}

void OutboxSender::send_now() {
  if (sending_) {
    again_ = true;
    return;
  }
  // Without a login the server would refuse every sale as a stranger's;
  // they wait for the next login instead.
  if (ctx_.session().token().empty()) {
    schedule();
    return;
  }
  const bool probe = outbox_->waiting_count() == 0;
  if (probe && !offline_) return;  // nothing to send, nothing to find out
  timer_->stop();
  sending_ = true;
  emit changed();
  ApiClient* api = &ctx_.api();
  std::shared_ptr<Outbox> box = outbox_;
  run_bg(
      this,
      [api, box, probe] {
        Round r;
        auto failed = [&r](const ApiError& e) {
          if (e.session_expired || e.status == 401 || e.status == 403) {
            r.stopped = true;
          } else if (server_unreachable(e.message, e.status)) {
            r.unreachable = true;
          } else {
            return false;
          }
          return true;
        };
        if (probe) {
          // Nothing waits: only whether the server answers again.
          try {
            api->get("bootstrap.php");
          } catch (const ApiError& e) {
            failed(e);
          }
          return r;
        }
        for (const OutboxEntry& e : box->waiting()) {
          try {
            api->sale_create(e.payload);
          } catch (const ApiError& err) {
            if (failed(err)) break;
            // Refused (the product was deleted meanwhile, ...): kept with
            // the server's text for the owner, and the next sale goes on.
            box->mark_refused(e.request_id, err.message);
            ++r.refused;
            continue;
          }
          // Taken. A file that cannot be written keeps it waiting: the next
          // round sends it again, and the server answers with the booked sale.
          box->remove(e.request_id);
          ++r.sent;
        }
        return r;
      },
      [this](std::optional<Round> r) { round_over(r); });
}

void OutboxSender::round_over(const std::optional<Round>& r) {
  sending_ = false;
  if (r) {
    if (r->sent > 0 || r->refused > 0)
      qCInfo(LOG_UI, "offline sales: %d sent, %d need attention", r->sent, r->refused);
    if (!r->stopped) offline_ = r->unreachable;
    emit round_done(r->sent, r->refused);
  }
  emit changed();
  if (again_) {
    again_ = false;
    if (!offline_) {
      send_now();
      return;
    }
  }
  schedule();
}

void OutboxSender::book(const std::string& request_id, long long sold_at, const Json& payload, double total,
                        QObject* context, BookedFn done) {
  std::shared_ptr<Outbox> box = outbox_;
  const std::string cashier = text_of(field(ctx_.user(), "name"));
  QPointer<QObject> ctx_obj(context);
  run_bg(
      this, [box, request_id, sold_at, cashier, payload, total] { return box->add(request_id, sold_at, cashier, payload, total); },
      [this, ctx_obj, had_context = context != nullptr, done = std::move(done)](std::optional<Outbox::Added> added) {
        emit changed();
        // The server may be back: the sale follows the ones before it now.
        if (!offline_)
          send_now();
        else
          schedule();
        if (had_context && !ctx_obj) return;
        if (!added) {
          done(std::nullopt, "outbox");
          return;
        }
        done(added->entry, added->error);
      });
}

void OutboxSender::settle(const std::string& request_id) {
  std::shared_ptr<Outbox> box = outbox_;
  run_bg(
      this,
      [box, request_id] {
        for (const OutboxEntry& e : box->attention())
          if (e.request_id == request_id) return !box->remove(request_id).has_value();
        return false;  // only a refused sale is settled by hand
      },
      [this](std::optional<bool>) { emit changed(); });
}

// ---------------------------------------------------------------- kept records

Json OutboxSender::last_bootstrap(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> lock(keep_mutex);
  return read_record_file(folder / "last_bootstrap.json");
}

void OutboxSender::keep_bootstrap(const std::filesystem::path& folder, const Json& rec) {
  if (!rec.is_object() || rec.empty()) return;
  std::lock_guard<std::mutex> lock(keep_mutex);
  if (auto err = write_record_file(folder / "last_bootstrap.json", rec))
    qCWarning(LOG_UI, "shop record not kept: %s", err->c_str());
}

OutboxSender::KeptProducts OutboxSender::last_products(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> lock(keep_mutex);
  const Json rec = read_record_file(folder / "last_products.json");
  KeptProducts k;
  if (field(rec, "items").is_array()) k.items = field(rec, "items");
  k.loaded_at = whole_or(field(rec, "loaded_at"), 0);
  return k;
}

void OutboxSender::keep_products(const std::filesystem::path& folder, const Json& items, long long loaded_at) {
  if (!items.is_array()) return;
  std::lock_guard<std::mutex> lock(keep_mutex);
  if (auto err = write_record_file(folder / "last_products.json", Json{{"loaded_at", loaded_at}, {"items", items}}))
    qCWarning(LOG_UI, "product list not kept: %s", err->c_str());
}

}  // namespace kavelo
