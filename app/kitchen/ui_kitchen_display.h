// The kitchen display (page key "kitchen", restaurant mode): today's open
// tickets as large cards for a screen on the kitchen wall, what is still
// to cook on top, oldest first, finished ones greyed below. The cook marks
// a ticket ready or brings it back.
//
// Ages are the server's minute counts plus the time this PC's monotonic
// clock has run since the fetch, so a wrong or changed wall clock on
// either side never shows here. While the page is visible it fetches every
// REFRESH_MS and re-draws the minutes every TICK_MS; hidden, it does
// neither.
#pragma once

#include "core/records.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace kavelo {

class Ctx;

// Milliseconds of a monotonic clock.
using MonotonicClock = std::function<long long()>;
MonotonicClock steady_clock_ms();

// A ticket's age in minutes: its `elapsed_min` plus the whole minutes of
// `ms_since_fetch` (none before the first successful fetch).
long long kitchen_elapsed_min(const Json& ticket, std::optional<long long> ms_since_fetch);

// Pending (kitchen_done 0 or absent) and done tickets; each group oldest
// first (the server's order where the ages are equal).
struct KitchenGroups {
  std::vector<Json> pending, done;
};
KitchenGroups split_kitchen_tickets(const Json& list);

class KitchenPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr int REFRESH_MS = 20000;
  static constexpr int TICK_MS = 20000;
  // New cards built at once by a redraw (a screenful), then per turn of the
  // event loop, so a hundred orders never hold the window.
  static constexpr int FIRST_CARDS = 8;
  static constexpr int SLICE_CARDS = 24;

  explicit KitchenPage(Ctx& ctx, QWidget* parent = nullptr);

  Q_INVOKABLE void refresh();
  // Marks a ticket done (true) or brings it back (false).
  void mark_done(long long ticket_id, bool done);
  // Replaces the tickets with a fetched list (its time is now) and redraws;
  // a list with the same cards as shown (only the ages moved) updates the
  // ages in place.
  void show_tickets(Json list);
  // Tests: a clock of their own.
  void set_clock(MonotonicClock clock) { clock_ = std::move(clock); }

  // ---- state and widgets, for tests and the bench
  const Json& tickets() const { return tickets_; }
  QLabel* status_label() const { return status_; }
  QPushButton* refresh_button() const { return refresh_btn_; }
  QTimer* refresh_timer() const { return refresh_timer_; }
  QTimer* tick_timer() const { return tick_timer_; }
  QWidget* list_host() const { return host_; }
  // The age text shown on the card of a ticket ("" when it has no card).
  QString age_text(long long ticket_id) const;
  // Lays the cards out again: a ticket whose card shows the same keeps it
  // (its age rewritten), others get a new card. `fresh` builds every card
  // anew (a card's button brought back after a failed call).
  void redraw(bool fresh = false);
  // True while cards of the last redraw wait for their slice.
  bool building() const { return !waiting_.empty(); }

 signals:
  void loaded();       // a fetch was applied (or its error shown)
  void done_changed(); // a done / undo call finished (either way)

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  QWidget* make_card(const Json& t, bool done);
  QString age_line(const Json& t) const;
  void update_ages();
  void build_slice();
  void show_failure(const std::string& message, int status);

  Ctx& ctx_;
  MonotonicClock clock_;
  Json tickets_ = Json::array();
  std::optional<long long> fetched_at_;
  QLabel* status_ = nullptr;
  QPushButton* refresh_btn_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* host_ = nullptr;
  QVBoxLayout* host_layout_ = nullptr;
  // The cards on the page by ticket id, with the ticket they were drawn from.
  struct Card {
    QWidget* widget = nullptr;
    Json face;
    bool done = false;
  };
  std::unordered_map<long long, Card> cards_;
  QTimer* refresh_timer_ = nullptr;
  QTimer* tick_timer_ = nullptr;
  QTimer* slice_timer_ = nullptr;
  struct Waiting {
    Json ticket;
    bool done = false;
    int place = 0;             // its index in the list's layout
    QWidget* card = nullptr;   // built, not placed yet
  };
  std::vector<Waiting> waiting_;
  size_t next_waiting_ = 0;  // the first not built yet
  int refresh_seq_ = 0;  // replies older than the newest request are dropped
};

}  // namespace kavelo
