// The floor map (page key "floor", restaurant mode): one card per table,
// coloured busy / reserved / free. A busy table's ticket opens on the
// counter, moves to another table or merges into another open ticket; a
// free table starts a new ticket.
#pragma once

#include "restaurant/logic_rest.h"
#include "widgets/page_hooks.h"

#include <QWidget>

#include <vector>

class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;

namespace kavelo {

class Ctx;

class FloorPage : public QWidget {
  Q_OBJECT
 public:
  FloorPage(Ctx& ctx, PageHooks hooks, QWidget* parent = nullptr);

  Q_INVOKABLE void refresh();

  // The card actions, as its buttons call them.
  void open_ticket(const FloorCard& card);  // busy: its ticket on the counter
  void new_ticket(const FloorCard& card);   // free: a new ticket for the table
  void move_ticket(const FloorCard& card);
  void merge_ticket(const FloorCard& card);

  // Replaces the cards with those of a floor reply: the cards that changed
  // are built again, the minutes of the others rewritten in place.
  void show_floor(const Json& reply);

  // ---- state and widgets, for tests and the bench
  const std::vector<FloorCard>& cards() const { return cards_; }
  QLabel* summary_label() const { return summary_; }
  QLabel* status_label() const { return status_; }
  QLabel* empty_label() const { return empty_; }
  QPushButton* refresh_button() const { return refresh_btn_; }
  // The frame of card i (in the server's order).
  QFrame* card_frame(int i) const;

 signals:
  void loaded();       // a floor reply (or its error) was applied
  void action_done();  // a load, move or merge finished (either way)

 private:
  void redraw();
  // `age`, when given, receives a busy card's minutes line.
  QFrame* make_card(const FloorCard& c, QLabel** age = nullptr);
  QString age_text(const FloorCard& c) const;
  void update_summary();

  Ctx& ctx_;
  PageHooks hooks_;
  std::vector<FloorCard> cards_;
  std::vector<QFrame*> frames_;
  std::vector<QLabel*> ages_;  // each busy card's minutes line (null for others)
  QLabel* summary_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* empty_ = nullptr;
  QPushButton* refresh_btn_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* grid_host_ = nullptr;
  QGridLayout* grid_ = nullptr;
  int refresh_seq_ = 0;  // replies older than the newest request are dropped
  int open_seq_ = 0;     // the same for "load to the counter"
};

}  // namespace kavelo
