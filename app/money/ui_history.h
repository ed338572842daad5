// The sales ledger: every sale of a date range (one customer's, or those
// with a due), its sums, and the full record of one sale with reprint,
// refund, due payment and the owner's correction.
#pragma once

#include "core/records.h"

#include <QDialog>
#include <QWidget>

#include <functional>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableView;
class QTableWidget;

namespace kavelo {

class Ctx;
class SalesLedgerModel;

class CustomerPickerDialog : public QDialog {
  Q_OBJECT
 public:
  CustomerPickerDialog(Ctx& ctx, QWidget* parent = nullptr);
  long long chosen_id() const { return chosen_id_; }
  QString chosen_name() const { return chosen_name_; }
  QLineEdit* search_field() const { return search_; }
  QListWidget* list() const { return list_; }
  QPushButton* choose_button() const { return choose_; }
 public slots:
  void search();
 signals:
  void loaded();

 private:
  void choose();
  Ctx& ctx_;
  QLineEdit* search_;
  QListWidget* list_;
  QPushButton* choose_;
  Json items_ = Json::array();
  int fetch_no_ = 0;
  long long chosen_id_ = 0;
  QString chosen_name_;
};

class SaleDetailDialog : public QDialog {
  Q_OBJECT
 public:
  // `on_refund`: when set, Refund closes this dialog and hands it the sale
  // id; `on_change`: runs after a payment, refund or edit made from here.
  SaleDetailDialog(Ctx& ctx, long long sale_id, std::function<void(long long)> on_refund,
                   std::function<void()> on_change, QWidget* parent = nullptr);

  const Json& data() const { return data_; }
  QLabel* head() const { return head_; }
  QLabel* totals() const { return totals_; }
  QTableWidget* items_table() const { return items_; }
  QTableWidget* refunds_table() const { return refunds_; }
  QTableWidget* payments_table() const { return payments_; }
  QLabel* payments_label() const { return payments_label_; }
  QPushButton* collect_button() const { return collect_; }
  QPushButton* reprint_button() const { return reprint_; }
  QPushButton* refund_button() const { return refund_; }
  QPushButton* edit_button() const { return edit_; }

 public slots:
  void reload();
  void reprint();
  void collect();
  void refund();
  void edit();
 signals:
  void loaded();

 private:
  void fill();
  void changed();
  Ctx& ctx_;
  long long sale_id_;
  std::function<void(long long)> on_refund_;
  std::function<void()> on_change_;
  Json data_ = Json::object();
  int fetch_no_ = 0;
  QLabel* head_;
  QLabel* totals_;
  QTableWidget* items_;
  QTableWidget* refunds_;
  QLabel* payments_label_;
  QTableWidget* payments_;
  QPushButton* collect_;
  QPushButton* reprint_;
  QPushButton* refund_;
  QPushButton* edit_;
};

class SalesLedgerPage : public QWidget {
  Q_OBJECT
 public:
  // `on_refund` opens the refund dialog for a sale on the refunds page
  // (the main window's); empty when the user may not refund.
  SalesLedgerPage(Ctx& ctx, std::function<void(long long)> on_refund, QWidget* parent = nullptr);

  // The rows fetched so far (a page of 100 at a time, newest first).
  const Json& rows() const;
  Json visible_rows() const;
  // Whether the server holds more rows of the range than have come.
  bool has_more() const { return more_; }
  QDateEdit* from_field() const { return from_; }
  QDateEdit* to_field() const { return to_; }
  QTableView* table() const { return table_; }
  SalesLedgerModel* model() const { return model_; }
  QLabel* sums() const { return sums_; }
  QLabel* empty_label() const { return empty_; }
  QCheckBox* due_only() const { return due_only_; }
  QPushButton* customer_button() const { return customer_btn_; }
  long long customer_id() const { return customer_id_; }
  // Sets the customer filter and refreshes (what the picker does).
  void set_customer(long long id, const QString& name);

  Q_INVOKABLE void refresh();
  // Asks for the next page of the range (what scrolling to the end does);
  // nothing when one is on its way or none is left.
  void load_more();
 public slots:
  void open_detail();
  void pick_customer();
  void clear_customer();
 signals:
  // The first page of a refresh came (or the refresh failed).
  void loaded();
  // A further page came (or failed).
  void appended();

 private:
  Json query() const;
  void take_page(const Json& data);
  void show_sums();
  Ctx& ctx_;
  std::function<void(long long)> on_refund_;
  SalesLedgerModel* model_;
  Json range_sums_ = nullptr;      // the whole range's, from the server
  Json range_due_sums_ = nullptr;  // those of its sales with a due
  bool more_ = false;
  bool loading_more_ = false;
  long long next_after_ = 0;
  long long next_page_ = 0;
  int fetch_no_ = 0;
  long long customer_id_ = 0;
  QDateEdit* from_;
  QDateEdit* to_;
  QPushButton* customer_btn_;
  QCheckBox* due_only_;
  QTableView* table_;
  QLabel* sums_;
  QLabel* empty_;
};

}  // namespace kavelo
