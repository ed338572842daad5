// The open tickets page (page key "tickets", restaurant mode): the shop's
// parked orders, from the counter or from guests' QR orders. A ticket is
// loaded into the POS cart, printed as a full kitchen copy, or deleted.
#pragma once

#include "core/records.h"

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QListWidget;
class QPushButton;

namespace kavelo {

class Ctx;
class I18n;

// The list text of one open ticket: name, token, table, waiter, item count,
// total and the QR mark, joined by "   •   ".
QString ticket_entry_text(const Json& ticket, const I18n& i18n);

class TicketsPage : public QWidget {
  Q_OBJECT
 public:
  TicketsPage(Ctx& ctx, std::function<void(const Json&)> load_ticket, QWidget* parent = nullptr);

  // Reloads the list from the server.
  Q_INVOKABLE void refresh();

  // Actions on the selected entry; without a selection they do nothing.
  void load_selected();
  void print_selected();
  void delete_selected();

  // ---- state and widgets, for tests
  const Json& tickets() const { return tickets_; }
  QListWidget* list() const { return list_; }
  QLabel* empty_label() const { return empty_; }
  QPushButton* refresh_button() const { return refresh_btn_; }
  QPushButton* load_button() const { return load_btn_; }
  QPushButton* kitchen_button() const { return kitchen_btn_; }
  QPushButton* delete_button() const { return delete_btn_; }
  QLabel* error_label() const { return error_; }

 signals:
  // The list was replaced from a server reply.
  void loaded();

 private:
  void show_tickets(Json tickets);
  const Json* selected() const;

  Ctx& ctx_;
  std::function<void(const Json&)> load_ticket_;
  Json tickets_ = Json::array();
  QListWidget* list_ = nullptr;
  QLabel* empty_ = nullptr;
  QPushButton* refresh_btn_ = nullptr;
  QPushButton* load_btn_ = nullptr;
  QPushButton* kitchen_btn_ = nullptr;
  bool printing_ = false;  // a kitchen copy is on its way to the printer
  QPushButton* delete_btn_ = nullptr;
  QLabel* error_ = nullptr;
  int refresh_seq_ = 0;  // replies older than the newest request are dropped
};

}  // namespace kavelo
