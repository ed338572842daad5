/*
 * Builds three small Qt dialogs that each collect one answer and hand it back through accessors.
 * In the variant dialog, a click stores the record and accepts at once. The two typing dialogs
 * keep their answer in the input fields, and the accessors read those fields directly. The
 * accessors therefore return something after a cancel too, so the dialog result has to be checked
 * first.
 */
#include "counter/ui_pos_dialogs.h"

#include "l10n/i18n.h"
#include "widgets/number_fields.h"
#include "widgets/style.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kavelo {

// ---------------------------------------------------------------- variants

bool VariantDialog::offered(const Json& variant) {
  // A value that cannot be read as a whole number hides the variant, just as 0 or 2 does; only a
  // null `active` gets the benefit of the doubt.
  const Json& active = field(variant, "active");
  if (active.is_null()) return true;
  auto w = whole_of(active);
  return w && *w == 1;
}

VariantDialog::VariantDialog(const I18n& i18n, const std::string& product_name, const Json& variants,
                             QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(i18n.tq("choose_variant"));
  setObjectName(QStringLiteral("variant_dialog"));
  auto* lay = new QVBoxLayout(this);
  lay->setSpacing(8);

  auto* title = new QLabel(QString::fromStdString(product_name));
  title->setObjectName(QStringLiteral("h2"));
  title->setWordWrap(true);
  lay->addWidget(title);

  // Many sizes or colours still fit: the buttons scroll.
  auto* list = new QWidget;
  auto* list_lay = new QVBoxLayout(list);
  list_lay->setContentsMargins(0, 0, 0, 0);
  list_lay->setSpacing(6);
  if (variants.is_array()) {
    for (const Json& v : variants) {
      if (!v.is_object() || !offered(v)) continue;
      // A missing price falls back to 0 and so shows the open-price text, as do zero and negative
      // prices.
      double price = decimal_or(field(v, "sell_price"), 0.0);
      std::string text = text_of(field(v, "name")) + "  •  " +
                         (price > 0 ? i18n.money(price) : i18n.t("open_price")) + "  •  " + i18n.t("stock") + ": " +
                         i18n.num(field(v, "stock"));
      auto* b = new QPushButton(QString::fromStdString(text));
      b->setObjectName(QStringLiteral("product"));
      b->setMinimumHeight(48);
      // Buttons in a QDialog are auto-default, so without this Enter could choose a variant by
      // accident.
      b->setAutoDefault(false);
      // The record is captured by value, because the click comes after the constructor has
      // returned and the caller's array may be gone by then.
      connect(b, &QPushButton::clicked, this, [this, v] {
        chosen_ = v;
        accept();
      });
      list_lay->addWidget(b);
      // Positions here count offered variants only: with the second of three switched off,
      // buttons_[1] stands for variants[2]. The pointers do not own; the list widget does.
      buttons_.push_back(b);
    }
  }
  list_lay->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setWidget(list);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  // Each button takes 54 pixels, its minimum height of 48 plus the spacing of 6. Three buttons ask
  // for 170; eight would ask for 440 and are held at 420, so the rest scrolls.
  int wanted = static_cast<int>(buttons_.size()) * 54 + 8;
  scroll->setMinimumHeight(std::min(wanted, 420));
  lay->addWidget(scroll, 1);
  setMinimumWidth(380);
}

// ---------------------------------------------------------------- hand-typed line

ManualLineDialog::ManualLineDialog(const I18n& i18n, QWidget* parent) : QDialog(parent), i18n_(i18n) {
  setWindowTitle(QStringLiteral("✏️ ") + i18n.tq("manual_sale"));
  setObjectName(QStringLiteral("manual_line_dialog"));
  auto* lay = new QVBoxLayout(this);

  auto* name_label = new QLabel(i18n.tq("item_name"));
  name_ = new QLineEdit;
  name_->setAccessibleName(i18n.tq("item_name"));
  name_label->setBuddy(name_);
  lay->addWidget(name_label);
  lay->addWidget(name_);

  auto* row = new QHBoxLayout;
  auto* price_box = new QVBoxLayout;
  auto* price_label = new QLabel(i18n.tq("price"));
  price_ = new DecimalField(i18n.lang());
  price_->setRange(0, 10'000'000);
  price_->setDecimals(2);
  price_->setValue(0);
  price_->setAccessibleName(i18n.tq("price"));
  price_label->setBuddy(price_);
  price_box->addWidget(price_label);
  price_box->addWidget(price_);
  auto* qty_box = new QVBoxLayout;
  auto* qty_label = new QLabel(i18n.tq("qty"));
  qty_ = new DecimalField(i18n.lang());
  // The lower bound keeps a zero quantity from being entered. It depends on the two decimals set
  // next: with one decimal, 0.01 would round to 0.
  qty_->setRange(0.01, 100'000);
  qty_->setDecimals(2);
  qty_->setValue(1);
  qty_->setAccessibleName(i18n.tq("qty"));
  qty_label->setBuddy(qty_);
  qty_box->addWidget(qty_label);
  qty_box->addWidget(qty_);
  row->addLayout(price_box, 1);
  row->addLayout(qty_box, 1);
  // Joining the dialog's own layout is what gives the dialog ownership of the price and quantity
  // widgets.
  lay->addLayout(row);

  error_ = new QLabel;
  error_->setStyleSheet(error_label_style());
  error_->setWordWrap(true);
  lay->addWidget(error_);

  add_ = new QPushButton(QStringLiteral("➕ ") + i18n.tq("add"));
  add_->setObjectName(QStringLiteral("primary"));
  // Enter in the name field presses this button, so it passes through the same name check as a
  // click.
  add_->setDefault(true);
  lay->addWidget(add_);
  connect(add_, &QPushButton::clicked, this, &ManualLineDialog::try_accept);

  setMinimumWidth(380);
  name_->setFocus();
}

// Trimming here makes a name of nothing but spaces fail the check in try_accept().
std::string ManualLineDialog::name() const { return trim(name_->text().toStdString()); }
double ManualLineDialog::price() const { return price_->value(); }
double ManualLineDialog::qty() const { return qty_->value(); }

// Only the name is checked; a price of 0 is accepted, and the field ranges bound the numbers. A
// failed check leaves the dialog open with the typed values intact. The message is translated at
// this point, so the I18n object must outlive the dialog.
void ManualLineDialog::try_accept() {
  if (name().empty()) {
    error_->setText(i18n_.tq("item_name") + QStringLiteral(" *"));
    name_->setFocus();
    return;
  }
  error_->clear();
  accept();
}

OpenPriceDialog::OpenPriceDialog(const I18n& i18n, const QString& product, QWidget* parent) : QDialog(parent) {
  setWindowTitle(i18n.tq("enter_price"));
  setObjectName(QStringLiteral("open_price_dialog"));
  auto* lay = new QVBoxLayout(this);
  auto* label = new QLabel(product);
  label->setWordWrap(true);
  price_ = new DecimalField(i18n.lang());
  price_->setRange(0, 10'000'000);
  price_->setDecimals(2);
  price_->setValue(0);
  price_->setAccessibleName(i18n.tq("price"));
  label->setBuddy(price_);
  lay->addWidget(label);
  lay->addWidget(price_);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  // OK accepts without a check, so the caller can receive a price of 0.
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  lay->addWidget(box);
  price_->setFocus();
  // With the initial zero selected, the first digit typed replaces it instead of being inserted
  // beside it.
  price_->selectAll();
}

double OpenPriceDialog::price() const { return price_->value(); }

}  // namespace kavelo
