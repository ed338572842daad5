// Two dialogs on one sale from its detail: collecting a payment towards its
// due, and the owner's correction of the sale.
#pragma once

#include "core/records.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace kavelo {

class Ctx;
// Only declared here, so accessors that return a DecimalField as a QDoubleSpinBox are defined in
// the .cpp.
class DecimalField;

class SalePaymentDialog : public QDialog {
  Q_OBJECT
 public:
  // `sale`: the detail's sale record (id, customer_id, customer_name, due, effective_due).
  SalePaymentDialog(Ctx& ctx, const Json& sale, QWidget* parent = nullptr);
  QDoubleSpinBox* amount_field() const;
  QComboBox* method() const { return method_; }
  QLineEdit* note() const { return note_; }
  QPushButton* collect_button() const { return collect_; }
 public slots:
  void collect();
 signals:
  // Emitted after a reply or a failure, but not when a check or the question stops the payment
  // first.
  void finished_call();

 private:
  Ctx& ctx_;
  Json sale_;
  bool busy_ = false;
  std::string request_id_;
  // The body request_id_ was made for, stored without the id so that the next body can be compared
  // with it.
  Json request_body_;
  DecimalField* amount_;
  QComboBox* method_;
  QLineEdit* note_;
  QPushButton* collect_;
};

class SaleEditDialog : public QDialog {
  Q_OBJECT
 public:
  // `detail`: the whole sale detail (sale, items, refunds, payments).
  SaleEditDialog(Ctx& ctx, const Json& detail, QWidget* parent = nullptr);

  Json lines() const;
  Json removed() const;
  Json totals() const;
  QComboBox* customer() const { return customer_; }
  QDateTimeEdit* date_field() const { return date_; }
  QTableWidget* lines_table() const { return table_; }
  QDoubleSpinBox* qty_field(int row) const;
  QDoubleSpinBox* price_field(int row) const;
  QCheckBox* remove_box(int row) const;
  QDoubleSpinBox* discount_field() const;
  QDoubleSpinBox* paid_field() const;
  QLabel* total_label() const { return total_; }
  QPushButton* save_button() const { return save_; }
 public slots:
  void save();
 signals:
  // Also emitted when the customer list could not be fetched.
  void customers_loaded();
  void finished_call();

 private:
  // The input widgets of one table line; the table owns them, so these pointers are valid only
  // while its rows stand.
  struct Row {
    DecimalField* qty;
    DecimalField* price;
    QSpinBox* warranty;
    QCheckBox* remove;
  };
  void recompute();
  Ctx& ctx_;
  Json detail_;
  Json sale_;
  // Left unchanged after the constructor, so that its indexes keep matching rows_.
  Json items_;
  // Payments plus the due taken off by refunds, added up once in the constructor.
  double settled_ = 0;
  bool busy_ = false;
  std::string request_id_;
  Json request_body_;
  QComboBox* customer_;
  QDateTimeEdit* date_;
  QTableWidget* table_;
  std::vector<Row> rows_;
  DecimalField* discount_;
  DecimalField* paid_;
  QLabel* total_;
  QLabel* note_;
  QPushButton* save_;
};

}  // namespace kavelo
