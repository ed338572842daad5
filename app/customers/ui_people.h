// The customers page with its dialogs (detail, add/edit, collect a due) and
// the due statement preview.
#pragma once

#include "core/request_ids.h"
#include "core/records.h"
#include "widgets/page_hooks.h"

#include <QDialog>
#include <QImage>
#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTableView;
class QVBoxLayout;

namespace kavelo {

class Ctx;
class DecimalField;

// Yes/No question; true only for Yes.
bool confirm(QWidget* parent, const QString& title, const QString& text);
// A widget in a resizable, frameless scroll area.
QScrollArea* scroll_wrap(QWidget* widget);

// Loads the statement of a customer in the background and opens its
// preview (window-modal to `parent`); a failure is shown instead.
void open_due_statement(QWidget* parent, Ctx& ctx, long long customer_id);

class CustomersModel;

class CustomersPage : public QWidget {
  Q_OBJECT
 public:
  explicit CustomersPage(Ctx& ctx, QWidget* parent = nullptr);
  Q_INVOKABLE void refresh();

  bool loading() const { return loading_; }
  bool cut() const { return cut_; }  // the load stopped at its page bound
  QLineEdit* search_field() const { return search_; }
  QCheckBox* due_only_box() const { return due_only_; }
  QCheckBox* archived_box() const { return archived_; }
  QTableView* table() const { return table_; }
  CustomersModel* model() const { return model_; }
  // The statement button of a table row: rows with a due have one while
  // they are in view.
  QPushButton* statement_button(int row) const;
  QLabel* empty_label() const { return empty_; }
  QLabel* note_label() const { return note_; }
  QPushButton* add_button() const { return add_btn_; }
  // The detail of the customer on a table row (as a double-click does).
  void open_row(int row);

 signals:
  void loaded();  // a load finished (successfully or not)

 private:
  void load_page(long long seq, long long page, Json query, Json collected);
  // Turns the loaded list into the model's rows on a worker thread.
  void prepare(long long seq, Json collected);
  void filter();
  void drawn();
  // Fits the columns to the shown rows' widest texts.
  void size_columns();
  // Statement buttons are real buttons on the rows in view only: thousands
  // of buttons in one table hold the window for seconds whenever it is
  // filled or emptied.
  void schedule_buttons();
  void place_buttons();
  void add_customer();

  Ctx& ctx_;
  CustomersModel* model_ = nullptr;
  int statement_width_ = 0;  // the statement button's room, once measured
  bool buttons_due_ = false;  // a placing of the buttons is queued
  long long seq_ = 0;  // number of the newest load; older replies are dropped
  bool loading_ = false;
  bool cut_ = false;
  QLineEdit* search_ = nullptr;
  QCheckBox* due_only_ = nullptr;
  QCheckBox* archived_ = nullptr;
  QTableView* table_ = nullptr;
  QLabel* empty_ = nullptr;
  QLabel* note_ = nullptr;
  QPushButton* add_btn_ = nullptr;
};

class CustomerDetailDialog : public QDialog {
  Q_OBJECT
 public:
  CustomerDetailDialog(Ctx& ctx, long long customer_id, bool archived, QWidget* parent,
                       std::function<void()> on_changed);
  void reload();
  const Json& detail() const { return detail_; }
  bool archived() const { return archived_; }
  // An action button by its action: collect, statement, edit, delete, restore.
  QPushButton* button(const char* name) const;

 signals:
  void loaded(bool ok);

 private:
  void rebuild();
  void clear_body();
  void collect();
  void edit();
  void remove();
  void restore();

  Ctx& ctx_;
  long long id_;
  bool archived_;
  std::function<void()> on_changed_;
  Json detail_ = Json::object();
  long long seq_ = 0;
  QWidget* body_ = nullptr;
  QVBoxLayout* body_lay_ = nullptr;
  bool busy_ = false;
};

class CustomerEditDialog : public QDialog {
  Q_OBJECT
 public:
  // `customer` null or without id: a new customer.
  CustomerEditDialog(Ctx& ctx, const Json& customer, QWidget* parent = nullptr);
  QLineEdit* name_field() const { return name_; }
  QLineEdit* mobile_field() const { return mobile_; }
  QLineEdit* address_field() const { return address_; }
  QPushButton* save_button() const { return save_; }
  QLabel* error_label() const { return error_; }
 public slots:
  void save();

 private:
  Ctx& ctx_;
  long long id_;
  QLineEdit* name_ = nullptr;
  QLineEdit* mobile_ = nullptr;
  QLineEdit* address_ = nullptr;
  QPushButton* save_ = nullptr;
  QLabel* error_ = nullptr;
  RequestIdKeeper ids_;  // the same id while one save is retried
};

class CollectPaymentDialog : public QDialog {
  Q_OBJECT
 public:
  CollectPaymentDialog(Ctx& ctx, long long customer_id, const QString& customer_name, double balance,
                       QWidget* parent, std::function<void()> on_done);
  DecimalField* amount_field() const { return amount_; }
  QComboBox* method_box() const { return method_; }
  QLineEdit* note_field() const { return note_; }
  QPushButton* pay_button() const { return pay_; }
 public slots:
  void pay();

 private:
  Ctx& ctx_;
  long long id_;
  QString name_;
  std::function<void()> on_done_;
  DecimalField* amount_ = nullptr;
  QComboBox* method_ = nullptr;
  QLineEdit* note_ = nullptr;
  QPushButton* pay_ = nullptr;
  std::string request_id_;  // one per payment: a retry is never booked twice
};

class DueStatementDialog : public QDialog {
  Q_OBJECT
 public:
  DueStatementDialog(Ctx& ctx, const Json& statement, QWidget* parent = nullptr);
  const Json& model() const { return model_; }
  // The sheets as printed (empty until the background render is back).
  const std::vector<QImage>& sheets() const { return sheets_; }
  QPushButton* print_button() const { return print_btn_; }
  QPushButton* save_button() const { return save_btn_; }
  QPushButton* done_button() const { return done_btn_; }
  // Saves the statement (rendered at 80 mm) to `path`, in the background;
  // `saved(ok)` tells the outcome.
  void save_to(const QString& path);
 public slots:
  void print();
  void save_png();

 signals:
  void rendered();
  void printed(bool ok, const QString& error);
  void saved(bool ok);

 private:
  Ctx& ctx_;
  Json model_;
  std::vector<QImage> sheets_;
  QVBoxLayout* sheets_lay_ = nullptr;
  QLabel* wait_ = nullptr;
  QPushButton* print_btn_ = nullptr;
  QPushButton* save_btn_ = nullptr;
  QPushButton* done_btn_ = nullptr;
};

}  // namespace kavelo
