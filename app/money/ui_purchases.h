// Purchases: the page of deliveries bought from suppliers (filtered here by
// dates and supplier name), one purchase's detail, the new-purchase dialog and
// its product picker.
#pragma once

#include "core/records.h"

#include <QDialog>
#include <QWidget>

#include <string>
#include <vector>

class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace kavelo {

class Ctx;

// Chooses a product and, where it has variants, one of them.
class ProductPickerDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ProductPickerDialog(Ctx& ctx, QWidget* parent = nullptr);

  const Json& product() const { return product_; }
  const Json& variant() const { return variant_; }  // null when none
  QLineEdit* search_field() const { return search_; }
  QListWidget* list() const { return list_; }
  QComboBox* variant_combo() const { return variants_; }
  QLabel* error_label() const { return error_; }
  QPushButton* add_button() const { return add_; }
  // Stays open after a pick (for the next line), with a Done button;
  // every pick is announced by `picked`.
  void set_keep_open(bool on);

 public slots:
  void search();
  void pick();
 signals:
  void searched();
  void variants_loaded();
  void picked(const Json& product, const Json& variant);

 private:
  void current_changed(int row);
  Ctx& ctx_;
  Json products_ = Json::array();
  Json shown_variants_ = Json::array();
  Json product_ = Json();
  Json variant_ = Json();
  int search_no_ = 0;
  int variant_no_ = 0;
  QLineEdit* search_;
  QListWidget* list_;
  QComboBox* variants_;
  QLabel* error_;
  bool keep_open_ = false;
  QPushButton* done_ = nullptr;
  QPushButton* add_;
};

class PurchaseCreateDialog : public QDialog {
  Q_OBJECT
 public:
  explicit PurchaseCreateDialog(Ctx& ctx, QWidget* parent = nullptr);

  struct Line {
    long long product_id = 0;
    long long variant_id = 0;
    std::string name, variant_name;
    double qty = 1, cost = 0;
  };
  // Appends a line for a picked product (and variant, or null).
  void add_line(const Json& product, const Json& variant);
  void remove_line(int row);
  // The lines as shown, with the quantities and costs typed so far.
  Json lines() const;
  long long purchase_id() const { return purchase_id_; }
  bool busy() const { return busy_; }

  QComboBox* supplier_combo() const { return supplier_; }
  QLabel* suppliers_cut() const { return cut_; }
  QLineEdit* name_field() const { return name_; }
  QLineEdit* mobile_field() const { return mobile_; }
  QTableWidget* lines_table() const { return table_; }
  QDoubleSpinBox* qty_field(int row) const;
  QDoubleSpinBox* cost_field(int row) const;
  QDoubleSpinBox* paid_field() const { return paid_; }
  QComboBox* method_box() const { return method_; }
  QLineEdit* note_field() const { return note_; }
  QLabel* total_label() const { return total_; }
  QLabel* error_label() const { return error_; }
  QPushButton* add_button() const { return add_; }
  QPushButton* save_button() const { return save_; }

 public slots:
  void pick_product();
  void save();
 signals:
  void suppliers_loaded();
  void finished_call();

 private:
  void read_fields();
  void rebuild();
  void recompute();
  Ctx& ctx_;
  std::vector<Line> lines_;
  bool busy_ = false;
  long long purchase_id_ = 0;
  std::string request_id_;
  Json request_body_;
  QComboBox* supplier_;
  QLabel* cut_;
  QLineEdit* name_;
  QLineEdit* mobile_;
  QTableWidget* table_;
  QDoubleSpinBox* paid_;
  QComboBox* method_;
  QLineEdit* note_;
  QLabel* total_;
  QLabel* error_;
  QPushButton* add_;
  QPushButton* save_;
};

class PurchaseDetailDialog : public QDialog {
  Q_OBJECT
 public:
  PurchaseDetailDialog(Ctx& ctx, const Json& row, QWidget* parent = nullptr);

  QLabel* head() const { return head_; }
  QTableWidget* lines_table() const { return table_; }
  QLabel* note() const { return note_; }
 signals:
  void loaded();

 private:
  void show_detail(const Json& detail);
  Ctx& ctx_;
  QLabel* head_;
  QTableWidget* table_;
  QLabel* note_;
};

class PurchasesPage : public QWidget {
  Q_OBJECT
 public:
  explicit PurchasesPage(Ctx& ctx, QWidget* parent = nullptr);

  const Json& rows() const { return rows_; }
  const Json& visible() const { return visible_; }
  QDateEdit* from_field() const { return from_; }
  QDateEdit* to_field() const { return to_; }
  QLineEdit* search_field() const { return search_; }
  QTableWidget* table() const { return table_; }
  QLabel* sums() const { return sums_; }
  QLabel* empty_label() const { return empty_; }
  QLabel* cut_label() const { return cut_; }

  Q_INVOKABLE void refresh();
 public slots:
  // Applies the two dates and the search text to the rows held.
  void show_range();
  void new_purchase();
  void open_detail();
 signals:
  void loaded();

 private:
  void fill();
  Ctx& ctx_;
  Json rows_ = Json::array();
  Json visible_ = Json::array();
  std::string from_text_, to_text_;
  int fetch_no_ = 0;
  QDateEdit* from_;
  QDateEdit* to_;
  QLineEdit* search_;
  QTableWidget* table_;
  QLabel* sums_;
  QLabel* empty_;
  QLabel* cut_;
};

}  // namespace kavelo
