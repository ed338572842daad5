// Kitchen-copy printing for the pages, and the QR-order poller.
//
// Copies are rendered on the user-interface thread and sent to the kitchen
// printer (print_kitchen_image: the kitchen target, job "Kavelo KOT") in the
// background. Everything here is called, and calls back, on the
// user-interface thread.
//
// How the pages use it:
//
//   // POS page, after "ticket_save.php" answered with `reply`:
//   Json ticket = ticket_for_save(reply, text_of(field(ctx.user(), "name")));
//   if (!ticket.empty() && truthy(ctx.settings().get("kot_auto_ticket")))
//     auto_print_ticket(ctx, ticket);                 // silent
//
//   // Any "print kitchen copy" button:
//   print_full_kot(ctx, ticket, this, [this](const PrintResult& r) {
//     if (!r.ok) show(t("print_failed") + ": " + r.error);
//   });
//
// Callbacks get a PrintResult: ok is true only when a copy was printed;
// otherwise `error` holds the printer's error text or one of the reasons
// below. When `context` is given and has been destroyed by the time the
// result arrives, the callback is dropped (the snapshot is still advanced).
// Early ends (no ticket, empty, nothing new, busy, a render failure) call
// back before the function returns.
#pragma once

#include "core/records.h"
#include "kitchen/kot_logic.h"
#include "printing/transport.h"

#include <QObject>

#include <functional>
#include <string>

class QTimer;

namespace kavelo {

class Ctx;

using KotDone = std::function<void(const PrintResult&)>;

// Reasons an automatic copy did not print.
inline constexpr const char* KOT_NO_TICKET = "no ticket";
inline constexpr const char* KOT_EMPTY = "empty";
inline constexpr const char* KOT_NOTHING_NEW = "nothing new";
inline constexpr const char* KOT_BUSY = "busy";

// The process-wide snapshot store (kot_snapshots.json in the configuration
// folder, loaded on first use).
SnapshotStore& store();
// Replaces the store used from now on (tests); nullptr goes back to the
// default one. Returns the previous replacement, or nullptr.
SnapshotStore* use_store(SnapshotStore* replacement);

// True while an automatic copy is on its way to the printer.
bool auto_print_busy();

// The shop's name for kitchen copies ("Kavelo" when it has none).
std::string kot_shop_name(const Ctx& ctx);

// A manual copy: always the whole ticket; the snapshots are neither read
// nor written and the automatic-print lock is not taken.
void print_full_kot(Ctx& ctx, const Json& ticket, QObject* context = nullptr, KotDone on_done = {});

// The ticket to print after "ticket_save.php" answered: a copy of the
// reply's record, with `user_name` as the waiter when the server left it
// empty (never for a QR ticket).
Json ticket_for_save(const Json& saved, const std::string& user_name);

// An automatic copy: only the lines that are new or grew since the last
// successful automatic copy of this ticket, under the new-items header (the
// whole ticket when it has none). Refused as "busy" while another automatic
// copy is being sent. The ticket's snapshot moves only after the printer
// reported success, so a failed copy prints the same delta next time.
void auto_print_ticket(Ctx& ctx, const Json& ticket, QObject* context = nullptr, KotDone on_done = {});

// Watches the shop's alerts for orders that guests placed by QR code and
// prints their kitchen copies automatically. Runs every INTERVAL_MS while
// a user is logged in, restaurant mode is on and `kot_auto_qr` is set; the
// owner calls sync() when any of those may have changed and stop() at
// logout.
class QrKotPoller : public QObject {
  Q_OBJECT
 public:
  static constexpr int INTERVAL_MS = 25000;

  explicit QrKotPoller(Ctx& ctx, QObject* parent = nullptr);

  bool should_run() const;
  void sync();
  void stop();

  bool running() const;
  bool busy() const { return busy_; }
  QTimer* timer() const { return timer_; }
  // "tickets.php" calls made so far (tests).
  int ticket_fetches() const { return ticket_fetches_; }

  // One poll, as the timer runs it: skipped while the previous one is
  // still waiting for the server.
  void tick();

 signals:
  // A poll ended (after its last server reply or error).
  void poll_finished();

 private:
  void finish();
  Ctx& ctx_;
  QTimer* timer_ = nullptr;
  bool busy_ = false;
  int ticket_fetches_ = 0;
};

}  // namespace kavelo
