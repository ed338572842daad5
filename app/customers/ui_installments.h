// The installments page: every plan with its progress, a plan's schedule,
// paying one entry, the installment receipt and a new plan for a customer.
#pragma once

#include "core/records.h"

#include <QDialog>
#include <QImage>
#include <QWidget>

#include <functional>
#include <string>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QVBoxLayout;

namespace kavelo {

class Ctx;
class DecimalField;

class InstallmentsPage : public QWidget {
  Q_OBJECT
 public:
  explicit InstallmentsPage(Ctx& ctx, QWidget* parent = nullptr);
  Q_INVOKABLE void refresh();

  const Json& plans() const { return plans_; }
  QComboBox* filter_box() const { return filter_; }
  QTableWidget* table() const { return table_; }
  QLabel* empty_label() const { return empty_; }
  QPushButton* new_button() const { return new_btn_; }
  QPushButton* open_button() const { return open_btn_; }
  // The plan on a table row (as a double-click does); null without one.
  void open_row(int row);

 signals:
  void loaded(bool ok);

 private:
  void draw();

  Ctx& ctx_;
  Json plans_ = Json::array();
  long long seq_ = 0;  // number of the newest load; older replies are dropped
  QComboBox* filter_ = nullptr;
  QTableWidget* table_ = nullptr;
  QLabel* empty_ = nullptr;
  QPushButton* new_btn_ = nullptr;
  QPushButton* open_btn_ = nullptr;
};

class InstallmentDetailDialog : public QDialog {
  Q_OBJECT
 public:
  InstallmentDetailDialog(Ctx& ctx, long long plan_id, QWidget* parent, std::function<void()> on_changed);
  void reload();
  const Json& detail() const { return detail_; }
  // The pay button of the entry with this seq, or null.
  QPushButton* pay_button(long long seq) const;
  // Opens the pay dialog of an entry of the loaded schedule.
  void pay_entry(const Json& entry);

 signals:
  void loaded(bool ok);
  void receipt_opened(QDialog* receipt);

 private:
  void rebuild();

  Ctx& ctx_;
  long long id_;
  std::function<void()> on_changed_;
  Json detail_ = Json::object();
  long long seq_ = 0;
  QWidget* body_ = nullptr;
  QVBoxLayout* body_lay_ = nullptr;
};

class InstallmentPayDialog : public QDialog {
  Q_OBJECT
 public:
  InstallmentPayDialog(Ctx& ctx, long long plan_id, const Json& entry, QWidget* parent,
                       std::function<void(const Json& reply, double sent)> on_paid);
  DecimalField* amount_field() const { return amount_; }
  QComboBox* method_box() const { return method_; }
  QPushButton* pay_button() const { return pay_; }
  // Set by tests: the Yes/No question is answered without a window.
  std::function<bool(const QString&)> ask;
 public slots:
  void pay();

 private:
  Ctx& ctx_;
  long long plan_id_;
  Json entry_;
  std::function<void(const Json&, double)> on_paid_;
  DecimalField* amount_ = nullptr;
  QComboBox* method_ = nullptr;
  QPushButton* pay_ = nullptr;
  std::string request_id_;  // one per payment: a retry is never booked twice
};

class InstallmentReceiptDialog : public QDialog {
  Q_OBJECT
 public:
  InstallmentReceiptDialog(Ctx& ctx, const Json& pay_response, QWidget* parent);
  const Json& model() const { return model_; }
  const QImage& image() const { return image_; }  // null until rendered
  QPushButton* print_button() const { return print_btn_; }
 public slots:
  void print();

 signals:
  void rendered();
  void printed(bool ok);

 private:
  Ctx& ctx_;
  Json model_;
  QImage image_;
  QLabel* preview_ = nullptr;
  QPushButton* print_btn_ = nullptr;
};

class InstallmentCreateDialog : public QDialog {
  Q_OBJECT
 public:
  InstallmentCreateDialog(Ctx& ctx, QWidget* parent, std::function<void(const Json&)> on_done);
  QLineEdit* search_field() const { return search_; }
  QComboBox* customer_box() const { return customer_; }
  QLabel* customers_note() const { return more_; }
  DecimalField* total_field() const { return total_; }
  QSpinBox* count_field() const { return count_; }
  QComboBox* interval_box() const { return interval_; }
  QDateEdit* start_field() const { return start_; }
  QLineEdit* note_field() const { return note_; }
  QPushButton* save_button() const { return save_; }
  // Loads the customers matching the search field (the server's first page).
  void load_customers();
 public slots:
  void save();

 signals:
  void customers_loaded();

 private:
  Ctx& ctx_;
  std::function<void(const Json&)> on_done_;
  long long seq_ = 0;
  QLineEdit* search_ = nullptr;
  QComboBox* customer_ = nullptr;
  QLabel* more_ = nullptr;
  DecimalField* total_ = nullptr;
  QSpinBox* count_ = nullptr;
  QComboBox* interval_ = nullptr;
  QDateEdit* start_ = nullptr;
  QLineEdit* note_ = nullptr;
  QPushButton* save_ = nullptr;
  std::string request_id_;  // one per plan: a retried save makes one plan
};

}  // namespace kavelo
