// Table bookings (page key "reservations", restaurant mode): the bookings
// of one day, a new booking, and moving a booking between booked, done
// (the guests came) and cancelled. Bookings are never edited or deleted.
#pragma once

#include "restaurant/logic_rest.h"

#include <QDate>
#include <QDialog>
#include <QWidget>

#include <vector>

class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace kavelo {

class Ctx;

// A new booking. Save checks the form, sends it once (the button waits for
// the reply; a retry of the same form carries the same request id) and
// closes as accepted when the server took it.
class ReservationDialog : public QDialog {
  Q_OBJECT
 public:
  ReservationDialog(Ctx& ctx, const QDate& date, QWidget* parent = nullptr);

  void save();
  ReservationForm form() const;
  // The date of the saved booking.
  QDate saved_date() const { return saved_date_; }

  QLineEdit* table_edit() const { return table_; }
  QLineEdit* name_edit() const { return name_; }
  QLineEdit* mobile_edit() const { return mobile_; }
  QSpinBox* guests_box() const { return guests_; }
  QDateEdit* date_edit() const { return date_; }
  QLineEdit* time_edit() const { return time_; }
  QLineEdit* note_edit() const { return note_; }
  QPushButton* save_button() const { return save_btn_; }

 private:
  Ctx& ctx_;
  QLineEdit* table_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLineEdit* mobile_ = nullptr;
  QSpinBox* guests_ = nullptr;
  QDateEdit* date_ = nullptr;
  QLineEdit* time_ = nullptr;
  QLineEdit* note_ = nullptr;
  QPushButton* save_btn_ = nullptr;
  Json last_body_;         // the body last sent, and its request id
  std::string request_id_;
  QDate saved_date_;
};

class ReservationsPage : public QWidget {
  Q_OBJECT
 public:
  explicit ReservationsPage(Ctx& ctx, QWidget* parent = nullptr);

  Q_INVOKABLE void refresh();
  void add_booking();                      // opens the dialog
  void set_status(const std::string& status);  // on the selected booking

  // ---- state and widgets, for tests
  const std::vector<Reservation>& bookings() const { return rows_; }
  QDateEdit* date_edit() const { return date_; }
  QListWidget* list() const { return list_; }
  QLabel* status_label() const { return status_; }
  QLabel* empty_label() const { return empty_; }
  QPushButton* add_button() const { return add_btn_; }
  QPushButton* complete_button() const { return done_btn_; }
  QPushButton* cancel_button() const { return cancel_btn_; }
  QPushButton* rebook_button() const { return rebook_btn_; }

  // The list text of a booking.
  static QString entry_text(const Reservation& r, const Ctx& ctx);

 signals:
  void loaded();         // a reply (or its error) was applied
  void status_changed(); // a state change finished (either way)

 private:
  void redraw();
  void set_busy(bool busy);

  Ctx& ctx_;
  std::vector<Reservation> rows_;
  QDateEdit* date_ = nullptr;
  QListWidget* list_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* empty_ = nullptr;
  QPushButton* add_btn_ = nullptr;
  QPushButton* done_btn_ = nullptr;
  QPushButton* cancel_btn_ = nullptr;
  QPushButton* rebook_btn_ = nullptr;
  int refresh_seq_ = 0;
};

}  // namespace kavelo
