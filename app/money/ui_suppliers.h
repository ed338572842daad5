// Suppliers: the page of the shop's suppliers with what the shop owes each,
// the supplier editor, and a supplier's ledger with the payment form.
#pragma once

#include "core/records.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <string>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace kavelo {

class Ctx;

class SupplierEditDialog : public QDialog {
  Q_OBJECT
 public:
  // `supplier` is a list row, or an empty record for a new supplier.
  SupplierEditDialog(Ctx& ctx, const Json& supplier, QWidget* parent = nullptr);

  QLineEdit* name_field() const { return name_; }
  QLineEdit* mobile_field() const { return mobile_; }
  QLineEdit* address_field() const { return address_; }
  QLabel* error_label() const { return error_; }
  QPushButton* save_button() const { return save_; }

 public slots:
  void save();
 signals:
  void finished_call();

 private:
  Ctx& ctx_;
  long long id_ = 0;
  bool busy_ = false;
  std::string request_id_;
  Json request_body_;
  QLineEdit* name_;
  QLineEdit* mobile_;
  QLineEdit* address_;
  QLabel* error_;
  QPushButton* save_;
};

class SupplierDetailDialog : public QDialog {
  Q_OBJECT
 public:
  // `changed` runs after a recorded payment (the page refreshes).
  SupplierDetailDialog(Ctx& ctx, long long supplier_id, std::function<void()> changed, QWidget* parent = nullptr);

  const Json& ledger() const { return ledger_; }
  QLabel* head() const { return head_; }
  QTableWidget* purchases_table() const { return purchases_; }
  QTableWidget* payments_table() const { return payments_; }
  QLabel* no_payments() const { return no_payments_; }
  QDoubleSpinBox* amount_field() const { return amount_; }
  QComboBox* method_box() const { return method_; }
  QLineEdit* note_field() const { return note_; }
  QPushButton* pay_button() const { return pay_; }

 public slots:
  void reload();
  void record_payment();
 signals:
  void loaded();
  void finished_call();

 private:
  void refresh_buttons();
  Ctx& ctx_;
  long long id_;
  std::function<void()> changed_;
  Json ledger_ = Json::object();
  int fetch_no_ = 0;
  bool busy_ = false;
  std::string request_id_;
  Json request_body_;
  QLabel* head_;
  QTableWidget* purchases_;
  QTableWidget* payments_;
  QLabel* no_payments_;
  QDoubleSpinBox* amount_;
  QComboBox* method_;
  QLineEdit* note_;
  QPushButton* pay_;
};

class SuppliersPage : public QWidget {
  Q_OBJECT
 public:
  explicit SuppliersPage(Ctx& ctx, QWidget* parent = nullptr);

  const Json& rows() const { return rows_; }
  QLineEdit* search_field() const { return search_; }
  QTableWidget* table() const { return table_; }
  QLabel* empty_label() const { return empty_; }

  Q_INVOKABLE void refresh();
  // Selects the row of a supplier once the list holds it (the global search).
  Q_INVOKABLE void show_record(qlonglong id);
 public slots:
  void add_supplier();
  void edit_supplier();
  void open_detail();
 signals:
  void loaded();

 private:
  void fill();
  int current_index();
  Ctx& ctx_;
  Json rows_ = Json::array();
  int fetch_no_ = 0;
  long long pending_select_ = 0;
  QLineEdit* search_;
  QTableWidget* table_;
  QLabel* empty_;
};

}  // namespace kavelo
