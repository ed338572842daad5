// Refunds: the dialog that takes back part of an earlier sale, and the
// page of one day's refunds.
#pragma once

#include "core/records.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace kavelo {

class Ctx;

class RefundCreateDialog : public QDialog {
  Q_OBJECT
 public:
  RefundCreateDialog(Ctx& ctx, long long sale_id, QWidget* parent = nullptr);

  // The refund selections of the loaded lines, in the sale's order.
  Json selections() const;
  const Json& sale() const { return sale_; }
  QListWidget* recent_list() const { return recent_; }
  QSpinBox* sale_id_field() const { return sale_id_; }
  QLabel* summary() const { return summary_; }
  QTableWidget* lines_table() const { return table_; }
  QDoubleSpinBox* qty_field(int row) const { return qty_fields_.at(static_cast<std::size_t>(row)); }
  // The refund quantity of the selected line (the same value as its cell's
  // box), where a keyboard or screen-reader user types it.
  QDoubleSpinBox* line_qty_field() const { return line_qty_; }
  QLineEdit* reason_field() const { return reason_; }
  QLabel* total_label() const { return total_; }
  QPushButton* refund_button() const { return refund_btn_; }
  // The amounts of the refund the server booked (after success).
  const Json& result() const { return result_; }

 public slots:
  void load_sale(long long id);
  void submit();
 signals:
  void sale_loaded();
  void recent_loaded();
  void finished_call();

 private:
  void recompute();
  void line_selected();
  Ctx& ctx_;
  Json recent_rows_ = Json::array();
  Json sale_ = Json::object();
  Json items_ = Json::array();
  double already_refunded_ = 0;
  Json result_ = Json::object();
  int fetch_no_ = 0;
  bool busy_ = false;
  std::string request_id_;
  Json request_body_;
  QListWidget* recent_;
  QSpinBox* sale_id_;
  QLabel* summary_;
  QTableWidget* table_;
  std::vector<QDoubleSpinBox*> qty_fields_;
  int line_row_ = -1;  // the line line_qty_ stands for
  QLabel* line_name_;
  QDoubleSpinBox* line_qty_;
  QLineEdit* reason_;
  QLabel* total_;
  QPushButton* refund_btn_;
};

// Opens the refund dialog modally; `done` runs after a completed refund.
void open_refund_dialog(Ctx& ctx, QWidget* parent, long long sale_id, const std::function<void()>& done);

class RefundsPage : public QWidget {
  Q_OBJECT
 public:
  RefundsPage(Ctx& ctx, std::function<void()> after_refund, QWidget* parent = nullptr);

  const Json& rows() const { return rows_; }
  QDateEdit* date_field() const { return date_; }
  QTableWidget* table() const { return table_; }
  QLabel* sums() const { return sums_; }
  QLabel* empty_label() const { return empty_; }

  Q_INVOKABLE void refresh();
  // The refund dialog for a sale, from the sales ledger (through the main window).
  Q_INVOKABLE void open_refund_for(qlonglong sale_id);
 public slots:
  void new_refund();
 signals:
  void loaded();

 private:
  void fill();
  Ctx& ctx_;
  std::function<void()> after_refund_;
  Json rows_ = Json::array();
  Json sum_amount_ = 0;
  bool truncated_ = false;
  int fetch_no_ = 0;
  QDateEdit* date_;
  QTableWidget* table_;
  QLabel* sums_;
  QLabel* empty_;
};

}  // namespace kavelo
