// The staff page (owner only): members with their rights, activation,
// salary payments and the attendance shifts that the phone app records.
#pragma once

#include "admin/logic_staff.h"
#include "widgets/page_hooks.h"

#include <QDialog>
#include <QWidget>

#include <vector>

// Declaring these classes is enough here because the header holds only pointers to them; a source
// file that calls their methods must include the matching Qt headers itself.
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace kavelo {

class Ctx;
class DecimalField;

class StaffPage : public QWidget {
  Q_OBJECT
 public:
  StaffPage(Ctx& ctx, PageHooks hooks, QWidget* parent = nullptr);
  // Q_INVOKABLE lets Qt's meta-object system call this by name, so a rename can break such a call
  // without any compile error.
  Q_INVOKABLE void refresh();

  // This is a reference to the page's own array, not a copy: its contents can change later and it
  // must not be used after the page is gone.
  const Json& members() const { return members_; }
  bool loading() const { return loading_; }
  QWidget* body() const { return body_; }
  QLabel* denial() const { return denial_; }
  QTableWidget* table() const { return table_; }
  QTableWidget* shifts_table() const { return shifts_; }
  QComboBox* member_box() const { return member_box_; }
  QLabel* empty_label() const { return empty_; }
  QLabel* shifts_empty_label() const { return shifts_empty_; }
  QPushButton* add_button() const { return add_btn_; }
  QPushButton* edit_button() const { return edit_btn_; }
  QPushButton* toggle_button() const { return toggle_btn_; }
  QPushButton* pay_button() const { return pay_btn_; }

 signals:
  void loaded();

 private:
  void apply_gate();
  void fill();
  void sync_attendance();
  void draw_shifts();
  const Json* selected_member() const;
  // One method serves both buttons' cases; the flag tells adding a new member from editing an
  // existing one.
  void edit(bool adding);
  void toggle();
  void pay();

  // Held by reference, so the Ctx must outlive the page.
  Ctx& ctx_;
  PageHooks hooks_;
  // Starts as an empty array rather than null, so code that loops over the members before anything
  // is loaded sees a list of none.
  Json members_ = Json::array();
  long long seq_ = 0;
  bool loading_ = false;
  QLabel* denial_ = nullptr;
  QWidget* body_ = nullptr;
  QTableWidget* table_ = nullptr;
  QLabel* empty_ = nullptr;
  QComboBox* member_box_ = nullptr;
  QTableWidget* shifts_ = nullptr;
  QLabel* shifts_empty_ = nullptr;
  QPushButton* add_btn_ = nullptr;
  QPushButton* edit_btn_ = nullptr;
  QPushButton* toggle_btn_ = nullptr;
  QPushButton* pay_btn_ = nullptr;
};

// Add or edit one member; saves itself and closes on success.
class StaffEditDialog : public QDialog {
  Q_OBJECT
 public:
  StaffEditDialog(Ctx& ctx, const Json& member, QWidget* parent = nullptr);
  QLineEdit* name_field() const { return name_; }
  QLineEdit* mobile_field() const { return mobile_; }
  QLineEdit* designation_field() const { return designation_; }
  QLineEdit* pin_field() const { return pin_; }
  DecimalField* salary_field() const { return salary_; }
  QCheckBox* permission_box(const std::string& key) const;
  QPushButton* save_button() const { return save_; }
  Json payload() const;

 private:
  void save();
  Ctx& ctx_;
  // Held by value, so the dialog does not depend on the caller's record staying alive, unlike
  // ctx_.
  Json member_;
  QLineEdit* name_ = nullptr;
  QLineEdit* mobile_ = nullptr;
  QLineEdit* designation_ = nullptr;
  QLineEdit* pin_ = nullptr;
  DecimalField* salary_ = nullptr;
  // A vector of pairs keeps the boxes in the order they were added; finding one by its key takes a
  // scan.
  std::vector<std::pair<std::string, QCheckBox*>> perms_;
  QPushButton* save_ = nullptr;
};

// One salary payment; the request id is made once per dialog, so a payment
// sent again after a lost reply is booked once.
class SalaryPayDialog : public QDialog {
  Q_OBJECT
 public:
  SalaryPayDialog(Ctx& ctx, const Json& member, QWidget* parent = nullptr);
  DecimalField* amount_field() const { return amount_; }
  QLineEdit* note_field() const { return note_; }
  QPushButton* ok_button() const { return ok_; }

 private:
  void pay();
  Ctx& ctx_;
  long long user_id_ = 0;
  QString name_;
  // Must stay the same between attempts: with a fresh id, a resend could not be matched to the
  // payment already booked.
  std::string request_id_;
  DecimalField* amount_ = nullptr;
  QLineEdit* note_ = nullptr;
  QPushButton* ok_ = nullptr;
};

}  // namespace kavelo
