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
// Automatic copies go through the kitchen queue (KotQueue): one lane per
// kitchen printer, one copy at a time in the order they were asked for. A
// copy that fails stays at the head of its lane and is tried again after a
// growing pause; the counter shows that the kitchen has not received it
// (KotPendingBar) with a button to try at once. A copy is never refused
// because another one is printing.
//
// Callbacks get a PrintResult: ok is true only when a copy was printed;
// otherwise `error` holds the printer's error text or one of the reasons
// below. An automatic copy calls back once, with the outcome of its first
// attempt (a failed copy stays queued all the same). When `context` is
// given and has been destroyed by the time the result arrives, the
// callback is dropped (the snapshot is still advanced). Early ends (no
// ticket, empty, nothing new) call back before the function returns; a
// manual copy also reports a render failure at once.
#pragma once

#include "core/records.h"
#include "kitchen/kot_logic.h"
#include "printing/transport.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace kavelo {

class Ctx;

using KotDone = std::function<void(const PrintResult&)>;

// Reasons an automatic copy did not print.
inline constexpr const char* KOT_NO_TICKET = "no ticket";
inline constexpr const char* KOT_EMPTY = "empty";
inline constexpr const char* KOT_NOTHING_NEW = "nothing new";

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
// whole ticket when it has none). Queued behind the copies already waiting
// for the kitchen printer; a ticket that already waits there (and is not
// being sent) is replaced by this newer record, so the kitchen gets one
// copy of everything new. What to print is worked out when the copy's turn
// comes, against the snapshot of the copies printed before it. The
// ticket's snapshot moves only after the printer reported success.
void auto_print_ticket(Ctx& ctx, const Json& ticket, QObject* context = nullptr, KotDone on_done = {});

// After the open tickets were listed (any page or the poller): drops the
// snapshots of tickets that are no longer open and have no copy waiting in
// the kitchen queue (a waiting copy of a billed ticket still prints only
// what the kitchen has not had). Only a list whose every entry is a ticket
// with a positive whole id counts; anything else prunes nothing.
void kot_open_tickets_listed(const Json& tickets);

// The kitchen queue of automatic copies (process-wide, user-interface
// thread only).
class KotQueue : public QObject {
  Q_OBJECT
 public:
  // Pause before the first retry of a failed copy, doubled after every
  // further failure up to the longest pause.
  static constexpr int FIRST_RETRY_MS = 5000;
  static constexpr int LONGEST_RETRY_MS = 120000;

  struct Lane;
  KotQueue();
  ~KotQueue() override;

  // Copies not yet printed (waiting, being sent or failed).
  int waiting() const;
  // Copies waiting in a lane whose last attempt failed: the kitchen has
  // not received them.
  int undelivered() const;
  // The error of the most recent failed attempt ("" when none is failing).
  std::string last_error() const;
  // True while a copy is being sent.
  bool sending() const;
  // True while a copy of the ticket waits or is being sent.
  bool holds(long long ticket_id) const;
  // The tickets with a copy waiting or being sent.
  std::vector<long long> ticket_ids() const;
  // Tries every failed lane at once (moving its copies to the kitchen
  // printer of `settings` when that changed since).
  void retry_now(const Json& settings);

  // The waiting copies are kept in a file (kot_queue.json in the
  // configuration folder unless set here), rewritten atomically in the
  // background on every change, so that a restart of the program does not
  // lose them. restore() reads the file once, moves its copies to the
  // kitchen printer of `settings` and starts sending; flush() waits until
  // the last change is on disk.
  void set_file(const std::filesystem::path& path);
  void restore(const Json& settings);
  void flush();

  // Tests: shorter pauses; drops every copy (no callbacks).
  void set_retry_delays(int first_ms, int longest_ms);
  void clear();
  // Tests: forgets that restore() ran.
  void forget_restored() { restored_ = false; }

  // Internal: adds a copy (see auto_print_ticket).
  struct Copy;
  void add(Copy copy, const Json& settings);

 signals:
  // The number of waiting or undelivered copies, or the last error, changed.
  void changed();

 private:
  void rehome(const Json& settings);
  void pump(Lane& lane);
  void sent(Lane& lane, const PrintResult& r);
  Lane& lane_for(const Json& settings);
  void save_file();
  std::vector<std::unique_ptr<Lane>> lanes_;
  struct FileWriter;
  std::shared_ptr<FileWriter> file_;
  bool restored_ = false;
  int first_retry_ms_ = FIRST_RETRY_MS;
  int longest_retry_ms_ = LONGEST_RETRY_MS;
};

KotQueue& kot_queue();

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
  // still waiting for the server. stop() drops the answers of a poll still
  // under way, so nothing it found prints after a logout.
  void tick();

 signals:
  // A poll ended (after its last server reply or error).
  void poll_finished();

 private:
  void finish();
  Ctx& ctx_;
  int generation_ = 0;  // bumped by stop(): answers of older polls are dropped
  QTimer* timer_ = nullptr;
  bool busy_ = false;
  int ticket_fetches_ = 0;
};

}  // namespace kavelo
