// Small dialogs of the POS page: choosing a variant and typing an "Other
// Sale" line.
#pragma once

#include "core/records.h"

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kavelo {

class I18n;

// One button per offered variant (its `active`, read as a whole number, is
// 1; absent counts as 1). Clicking one chooses it and closes the dialog.
class VariantDialog : public QDialog {
  Q_OBJECT
 public:
  VariantDialog(const I18n& i18n, const std::string& product_name, const Json& variants, QWidget* parent = nullptr);

  // The chosen variant record, once a button was clicked.
  const std::optional<Json>& chosen() const { return chosen_; }
  const std::vector<QPushButton*>& buttons() const { return buttons_; }

  static bool offered(const Json& variant);

 private:
  std::optional<Json> chosen_;
  std::vector<QPushButton*> buttons_;
};

// Name, price and quantity of a hand-typed line.
class ManualLineDialog : public QDialog {
  Q_OBJECT
 public:
  ManualLineDialog(const I18n& i18n, QWidget* parent = nullptr);

  std::string name() const;  // trimmed
  double price() const;
  double qty() const;

  QLineEdit* name_edit() const { return name_; }
  QDoubleSpinBox* price_spin() const { return price_; }
  QDoubleSpinBox* qty_spin() const { return qty_; }
  QPushButton* add_button() const { return add_; }
  QLabel* error_label() const { return error_; }

 private:
  void try_accept();

  const I18n& i18n_;
  QLineEdit* name_;
  QDoubleSpinBox* price_;
  QDoubleSpinBox* qty_;
  QLabel* error_;
  QPushButton* add_;
};

// The price of an open-price product, typed at the counter (Bengali or
// Latin digits). Starts at 0, so that Enter on an untouched field adds
// nothing rather than a sale at the lowest price.
class OpenPriceDialog : public QDialog {
  Q_OBJECT
 public:
  OpenPriceDialog(const I18n& i18n, const QString& product, QWidget* parent = nullptr);
  double price() const;
  QDoubleSpinBox* price_spin() const { return price_; }

 private:
  QDoubleSpinBox* price_;
};

}  // namespace kavelo
