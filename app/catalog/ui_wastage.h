// The wastage page (page key "wastage"): one month's entries of stock that
// left the shop without a sale (spoiled, broken, expired, stolen, lost),
// with the month's loss, and the dialog that records a new entry. Entries
// cannot be changed or deleted.
#pragma once

#include "core/records.h"

#include <QDialog>
#include <QWidget>

#include <optional>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace kavelo {

class Ctx;

class WastageAddDialog : public QDialog {
  Q_OBJECT
 public:
  // `products`: the shop's product records (with their variants); `cut`:
  // the list stopped at its page bound.
  WastageAddDialog(Ctx& ctx, Json products, bool cut, QWidget* parent = nullptr);

  // Checks the form and posts the entry; accepts on success.
  void save();

  QComboBox* product_box() const { return product_; }
  QComboBox* variant_box() const { return variant_; }
  QLineEdit* qty_field() const { return qty_; }
  QComboBox* reason_box() const { return reason_; }
  QDateEdit* date_field() const { return date_; }
  QLineEdit* note_field() const { return note_; }
  QPushButton* save_button() const { return save_btn_; }

 private:
  void fill_variants();
  const Json* chosen_product() const;

  Ctx& ctx_;
  Json products_;
  Json variants_ = Json::array();  // active variants of the chosen product
  QComboBox* product_ = nullptr;
  QComboBox* variant_ = nullptr;
  QLineEdit* qty_ = nullptr;
  QComboBox* reason_ = nullptr;
  QDateEdit* date_ = nullptr;
  QLineEdit* note_ = nullptr;
  QPushButton* save_btn_ = nullptr;
  // A save sent again after a lost reply carries the same id, so the server
  // books it once; a changed entry gets a new id.
  Json last_body_;
  std::string request_id_;
};

class WastagePage : public QWidget {
  Q_OBJECT
 public:
  explicit WastagePage(Ctx& ctx, QWidget* parent = nullptr);

  // Reloads the month shown in the month field.
  Q_INVOKABLE void refresh();
  // Reads every product, then opens the add dialog.
  void add_entry();

  // ---- state and widgets, for tests
  const Json& entries() const { return entries_; }
  QTableWidget* table() const { return table_; }
  QDateEdit* month_field() const { return month_; }
  QLabel* totals_label() const { return totals_; }
  QLabel* empty_label() const { return empty_; }
  QPushButton* add_button() const { return add_btn_; }

 signals:
  void loaded();

 private:
  void show_entries(const Json& data);

  Ctx& ctx_;
  Json entries_ = Json::array();
  QTableWidget* table_ = nullptr;
  QDateEdit* month_ = nullptr;
  QLabel* totals_ = nullptr;
  QLabel* empty_ = nullptr;
  QPushButton* add_btn_ = nullptr;
  int refresh_seq_ = 0;
};

}  // namespace kavelo
