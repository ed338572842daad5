// A product's variants (colour, size, model): the manager lists them all,
// active or not, and adds, edits, switches on or off and deletes them; the
// editor saves one.
#pragma once

#include "core/records.h"

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace kavelo {

class Ctx;

class VariantEditDialog : public QDialog {
  Q_OBJECT
 public:
  // `variant`: the record to edit, or null for a new variant.
  VariantEditDialog(Ctx& ctx, long long product_id, const Json* variant, QWidget* parent = nullptr);

  // Checks and saves; accepted on success.
  void save();

  QLineEdit* name_field() const { return name_; }
  QLineEdit* barcode_field() const { return barcode_; }
  QLineEdit* purchase_field() const { return purchase_; }
  QLineEdit* sale_field() const { return sale_; }
  QLineEdit* stock_field() const { return stock_; }
  QCheckBox* active_box() const { return active_; }
  QPushButton* save_button() const { return save_btn_; }

 private:
  Ctx& ctx_;
  long long product_id_ = 0;
  long long id_ = 0;
  std::string stock_shown_;  // unchanged, the stock is not sent
  Json last_body_;
  std::string request_id_;
  QLineEdit* name_ = nullptr;
  QLineEdit* barcode_ = nullptr;
  QLineEdit* purchase_ = nullptr;
  QLineEdit* sale_ = nullptr;
  QLineEdit* stock_ = nullptr;
  QCheckBox* active_ = nullptr;
  QPushButton* save_btn_ = nullptr;
};

class VariantsDialog : public QDialog {
  Q_OBJECT
 public:
  VariantsDialog(Ctx& ctx, const Json& product, std::function<void()> changed, QWidget* parent = nullptr);

  // Reads the variants again (older replies are dropped).
  void reload();
  void add_variant();
  void edit_selected();
  void toggle_selected();
  void delete_selected();

  const Json& variants() const { return variants_; }
  QTableWidget* table() const { return table_; }
  QPushButton* add_button() const { return add_btn_; }
  QPushButton* edit_button() const { return edit_btn_; }
  QPushButton* toggle_button() const { return toggle_btn_; }
  QPushButton* delete_button() const { return delete_btn_; }

 signals:
  void loaded();

 private:
  const Json* selected() const;
  void show_variants();
  void update_toggle();
  void set_busy(bool busy);
  void changed_now();

  Ctx& ctx_;
  Json product_;
  long long product_id_ = 0;
  std::function<void()> changed_;
  Json variants_ = Json::array();
  int load_seq_ = 0;
  bool busy_ = false;
  QTableWidget* table_ = nullptr;
  QPushButton* add_btn_ = nullptr;
  QPushButton* edit_btn_ = nullptr;
  QPushButton* toggle_btn_ = nullptr;
  QPushButton* delete_btn_ = nullptr;
};

}  // namespace kavelo
