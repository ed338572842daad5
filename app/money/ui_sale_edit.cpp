/*
 * Fills two dialogs from a sale that has already been fetched: one posts a payment towards it, the
 * other posts corrected lines, customer, date, discount and paid sum. In both, the button's slot
 * checks and confirms the input, builds a JSON body and sends it through run_async, whose
 * callbacks either close the dialog or hand it back for another try. A busy flag stops a second
 * send while one is under way. A request id is kept beside the body it was made for, so pressing
 * again after a failure with nothing changed carries the same id. The edit dialog works out its
 * figures from the widgets through totals(), which feeds both the label on screen and the checks
 * made before saving.
 */
#include "money/ui_sale_edit.h"

#include "core/money.h"
#include "money/logic_money.h"
#include "money/ui_money_common.h"
#include "widgets/ctx.h"
#include "widgets/done_line.h"
#include "widgets/number_fields.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

#include <set>

#include <algorithm>

namespace kavelo {

namespace {

// The area takes ownership of `body`, and the caller's layout then takes the area, so neither is
// deleted by hand. The resizable flag lets the body widen with the dialog instead of staying at
// its own size.
QScrollArea* scrolled(QWidget* body) {
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(body);
  return area;
}

}  // namespace

// ---------------------------------------------------------------- payment

SalePaymentDialog::SalePaymentDialog(Ctx& ctx, const Json& sale, QWidget* parent)
    : QDialog(parent), ctx_(ctx), sale_(sale) {
  const I18n& i = ctx_.i18n();
  setWindowTitle(QStringLiteral("💰 ") + i.tq("mon_collect_payment"));
  resize(440, 300);
  auto* root = new QVBoxLayout(this);
  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);
  // Trimmed, so that a name of spaces only is shown as a walk-in customer.
  std::string name = trim(text_of(field(sale_, "customer_name")));
  auto* head = new QLabel(join_parts({labelled(i.tq("customer"), name.empty() ? i.tq("walk_in") : qs(name)),
                                      labelled(i.tq("due"), i.moneyq(sale_due_of(sale_)))}));
  head->setWordWrap(true);
  col->addWidget(head);
  col->addWidget(new QLabel(i.tq("mon_amount")));
  // The namespace is spelled out because this class has its own amount_field(), which would hide
  // the free function here.
  amount_ = kavelo::amount_field(ctx_, i.tq("mon_amount"));
  // The whole due is offered. A due of -50 is offered as 0, which collect() refuses until an
  // amount is typed.
  amount_->setValue(std::max(0.0, sale_due_of(sale_)));
  col->addWidget(amount_);
  col->addWidget(new QLabel(i.tq("payment_method")));
  method_ = method_combo(ctx_);
  col->addWidget(method_);
  note_ = new QLineEdit;
  note_->setPlaceholderText(i.tq("mon_note"));
  note_->setAccessibleName(i.tq("mon_note"));
  col->addWidget(note_);
  col->addStretch(1);
  root->addWidget(scrolled(body), 1);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  collect_ = money_button(ctx_, "💰 ", "mon_collect_payment", true);
  connect(collect_, &QPushButton::clicked, this, &SalePaymentDialog::collect);
  actions->addWidget(collect_);
  root->addLayout(actions);
}

// Defined here and not in the header, where DecimalField is only declared and could not be
// converted to its base class.
QDoubleSpinBox* SalePaymentDialog::amount_field() const { return amount_; }

// Sends one payment. The dialog closes only when the call succeeds; after a failure it stays open
// with its fields as they were.
void SalePaymentDialog::collect() {
  if (busy_) return;
  const I18n& i = ctx_.i18n();
  // Tested after rounding, so an amount that comes to zero is refused before the question is
  // asked.
  if (round2_of(amount_->value()) <= 0) {
    show_error(this, ctx_, i.t("mon_amount") + " *");
    return;
  }
  if (!confirm(this, ctx_, i.tq("mon_confirm_payment"))) return;
  Json body = build_sale_payment_payload(int_of(field(sale_, "customer_id")), amount_->value(),
                                         method_->currentText().toStdString(), note_->text().toStdString(),
                                         int_of(field(sale_, "id")));
  // The body is compared before the id is added to it; with the id inside, it would never equal
  // the stored one. A retry of an unchanged payment keeps its id, while a change of amount, method
  // or note makes a new one.
  if (request_id_.empty() || body != request_body_) {
    request_id_ = new_request_id();
    request_body_ = body;
  }
  body["request_id"] = request_id_;
  busy_ = true;
  collect_->setEnabled(false);
  // The request works on the context and its own copy of the body, so it reads no widget while the
  // call runs.
  Ctx* c = &ctx_;
  run_async(
      this, [c, body] { return c->api().post("sale_payment.php", body); },
      [this](Json data) {
        busy_ = false;
        collect_->setEnabled(true);
        request_id_.clear();
        const I18n& i = ctx_.i18n();
        QString text = i.tq("mon_payment_done");
        // The new balance is added to the message only when the reply has one.
        if (!field(data, "balance").is_null())
          text += QStringLiteral("\n") + labelled(i.tq("mon_balance_now"), i.moneyq(num_of(data["balance"])));
        info(this, text, i.tq("app_name"));
        emit finished_call();
        accept();
      },
      [this](const std::string& m, int) {
        // The dialog is made ready again before the signal and the error message. request_id_ is
        // kept on purpose, for the next try.
        busy_ = false;
        collect_->setEnabled(true);
        emit finished_call();
        show_error(this, ctx_, m);
      });
}

// ---------------------------------------------------------------- edit

SaleEditDialog::SaleEditDialog(Ctx& ctx, const Json& detail, QWidget* parent)
    : QDialog(parent), ctx_(ctx), detail_(detail) {
  const I18n& i = ctx_.i18n();
  sale_ = record_of(detail_, "sale");
  // Anything but an array becomes an empty one, so the table is built with no rows.
  items_ = field(detail_, "items").is_array() ? field(detail_, "items") : Json::array();
  // What settled the sale since the counter: payments on it and the due
  // its refunds took off.
  if (field(detail_, "payments").is_array())
    for (const auto& p : detail_["payments"]) settled_ += num_of(field(p, "amount"));
  if (field(detail_, "refunds").is_array())
    for (const auto& r : detail_["refunds"]) settled_ += num_of(field(r, "due_adjusted"));
  // Payments of 100 and 50 and a refund that took 30 off the due give 180. Rounding drops the
  // noise that adding doubles leaves. totals() passes this sum on with the figures being edited.
  settled_ = round2(settled_);

  setWindowTitle(QStringLiteral("✏️ ") + i.tq("mon_edit_sale") + QStringLiteral(" #") + i.numq(int_of(field(sale_, "id"))));
  resize(720, 640);
  auto* root = new QVBoxLayout(this);
  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);

  col->addWidget(new QLabel(i.tq("customer")));
  customer_ = new QComboBox;
  customer_->setAccessibleName(i.tq("customer"));
  // The item data is the customer id that save() reads back; 0 stands for the walk-in customer.
  // This entry is at index 0, which is why the sale's own customer, added next, is selected as
  // index 1.
  customer_->addItem(QStringLiteral("— ") + i.tq("walk_in") + QStringLiteral(" —"), QVariant::fromValue<qlonglong>(0));
  const long long own = int_of(field(sale_, "customer_id"));
  if (own > 0) {
    customer_->addItem(qs(text_of(field(sale_, "customer_name"))), QVariant::fromValue<qlonglong>(own));
    customer_->setCurrentIndex(1);
  }
  col->addWidget(customer_);

  col->addWidget(new QLabel(i.tq("mon_sale_date")));
  date_ = new QDateTimeEdit;
  date_->setCalendarPopup(true);
  date_->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
  date_->setAccessibleName(i.tq("mon_sale_date"));
  // The full form is tried first. If it fails, the first 16 characters are read without seconds,
  // so "2024-03-05 14:30:00.000" still gives 14:30.
  QDateTime when = QDateTime::fromString(qs(text_of(field(sale_, "sale_date"))), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  if (!when.isValid())
    when = QDateTime::fromString(qs(text_of(field(sale_, "sale_date"))).left(16), QStringLiteral("yyyy-MM-dd HH:mm"));
  date_->setDateTime(when.isValid() ? when : QDateTime::currentDateTime());
  // A date that could not be read is not sent: the sale keeps its own
  // rather than taking today's.
  date_->setProperty("unread", !when.isValid());
  connect(date_, &QDateTimeEdit::dateTimeChanged, this, [this] { date_->setProperty("touched", true); });
  col->addWidget(date_);

  table_ = money_table(ctx_, {"mon_product", "qty", "price", "warranty", "mon_remove"}, 0, i.tq("mon_edit_sale"));
  TableFill fill_table(table_);
  table_->setRowCount(static_cast<int>(items_.size()));
  table_->setMinimumHeight(200);
  for (int r = 0; r < table_->rowCount(); ++r) {
    const Json& it = items_[r];
    const QString name = qs(text_of(field(it, "name")));
    double returned = num_of(field(it, "returned_qty"));
    QString label = name;
    if (returned > 0) label += QStringLiteral(" (") + labelled(i.tq("mon_returned_qty"), i.numq(returned)) + QStringLiteral(")");
    set_cell(table_, r, 0, label);
    Row row;
    row.qty = amount_field(ctx_, i.tq("qty") + QStringLiteral(" ") + name);
    // Set before the minimum and the value, because the spin box rounds both to the decimals in
    // force: at two decimals, 1.255 could not be held.
    row.qty->setDecimals(3);  // weighed goods, to the gram
    // What was refunded is already back on the shelves: the line cannot go below it.
    row.qty->setMinimum(returned);
    row.qty->setValue(num_of(field(it, "qty")));
    row.price = amount_field(ctx_, i.tq("price") + QStringLiteral(" ") + name);
    row.price->setValue(num_of(field(it, "price")));
    row.warranty = new WholeField(i.lang());
    row.warranty->setRange(0, 600);
    // Clamped while still a long long, so a huge stored number ends as 600 and does not wrap when
    // narrowed to int.
    row.warranty->setValue(static_cast<int>(std::clamp<long long>(int_of(field(it, "warranty_months")), 0, 600)));
    row.warranty->setAccessibleName(i.tq("warranty") + QStringLiteral(" ") + name);
    row.remove = new QCheckBox;
    row.remove->setAccessibleName(i.tq("mon_remove") + QStringLiteral(" ") + name);
    // Removing the line would get round the minimum set above, so a line with any returned
    // quantity cannot be ticked.
    row.remove->setEnabled(returned <= 0);
    table_->setCellWidget(r, 1, row.qty);
    table_->setCellWidget(r, 2, row.price);
    table_->setCellWidget(r, 3, row.warranty);
    table_->setCellWidget(r, 4, row.remove);
    // Connected only after the values are set. recompute() uses the discount, paid, label and
    // button widgets, which do not exist yet while the rows are being built.
    connect(row.qty, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this] { recompute(); });
    connect(row.price, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this] { recompute(); });
    connect(row.remove, &QCheckBox::toggled, this, [this] { recompute(); });
    // Row r here, items_[r] and table row r are the same line. lines() and removed() depend on
    // that, so no row may be skipped or reordered.
    rows_.push_back(row);
  }
  col->addWidget(table_, 1);

  auto* money_row = new QHBoxLayout;
  money_row->addWidget(new QLabel(i.tq("discount")));
  discount_ = amount_field(ctx_, i.tq("discount"));
  discount_->setValue(num_of(field(sale_, "discount")));
  money_row->addWidget(discount_);
  money_row->addWidget(new QLabel(i.tq("paid")));
  paid_ = amount_field(ctx_, i.tq("paid"));
  paid_->setValue(num_of(field(sale_, "paid")));
  money_row->addWidget(paid_);
  money_row->addStretch(1);
  col->addLayout(money_row);
  connect(discount_, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this] { recompute(); });
  connect(paid_, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this] { recompute(); });

  total_ = new QLabel;
  total_->setObjectName(QStringLiteral("h2"));
  total_->setWordWrap(true);
  total_->setAccessibleName(i.tq("total"));
  total_->setVisible(!items_.empty());
  col->addWidget(total_);
  note_ = new QLabel;
  note_->setWordWrap(true);
  note_->setStyleSheet(error_label_style());
  col->addWidget(note_);
  root->addWidget(scrolled(body), 1);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  save_ = money_button(ctx_, "💾 ", "save", true);
  connect(save_, &QPushButton::clicked, this, &SaleEditDialog::save);
  actions->addWidget(save_);
  root->addLayout(actions);
  // The first run has to wait until here, when every widget it reads or writes has been made.
  recompute();

  // Every customer, appended as they come; the choice is left alone.
  Ctx* c = &ctx_;
  // The dialog can be used while this runs, and also if it fails: the walk-in entry and the sale's
  // own customer are already in the list.
  run_async(
      this, [c] { return fetch_all(c->api(), "customers.php"); },
      [this, own](Json data) {
        // Starts with the entries already in the box, so they are not added twice. If the sale's
        // customer is 7 and the reply holds 3, 7, 3, only one entry for 3 is appended.
        std::set<long long> seen = {0, own};
        for (const auto& cu : field(data, "items")) {
          long long id = int_of(field(cu, "id"));
          if (!seen.insert(id).second) continue;
          QString text = qs(text_of(field(cu, "name")));
          std::string mobile = trim(text_of(field(cu, "mobile")));
          if (!mobile.empty()) text += QStringLiteral(" (") + qs(ctx_.i18n().digits(mobile)) + QStringLiteral(")");
          customer_->addItem(text, QVariant::fromValue<qlonglong>(id));
        }
        emit customers_loaded();
      },
      [this](const std::string& m, int) {
        show_error(this, ctx_, m);
        emit customers_loaded();
      });
}

// at() throws for a row out of range. A negative row becomes a very large index in the cast and
// throws as well.
QDoubleSpinBox* SaleEditDialog::qty_field(int row) const { return rows_.at(static_cast<std::size_t>(row)).qty; }
QDoubleSpinBox* SaleEditDialog::price_field(int row) const { return rows_.at(static_cast<std::size_t>(row)).price; }
QCheckBox* SaleEditDialog::remove_box(int row) const { return rows_.at(static_cast<std::size_t>(row)).remove; }
QDoubleSpinBox* SaleEditDialog::discount_field() const { return discount_; }
QDoubleSpinBox* SaleEditDialog::paid_field() const { return paid_; }

// Returns every line, those ticked for removal too, because removed() names lines by their
// position in this list. Ids and names come from the loaded items; quantity, price and warranty
// come from the widgets.
Json SaleEditDialog::lines() const {
  Json out = Json::array();
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const Json& it = items_[r];
    out.push_back(Json{{"product_id", int_of(field(it, "product_id"))},
                       {"variant_id", int_of(field(it, "variant_id"))},
                       {"name", text_of(field(it, "name"))},
                       {"qty", rows_[r].qty->value()},
                       {"price", rows_[r].price->value()},
                       {"warranty_months", rows_[r].warranty->value()}});
  }
  return out;
}

// Zero-based positions in lines(): ticks on the first and third rows give [0, 2].
Json SaleEditDialog::removed() const {
  Json out = Json::array();
  for (std::size_t r = 0; r < rows_.size(); ++r)
    if (rows_[r].remove->isChecked()) out.push_back(static_cast<long long>(r));
  return out;
}

// Tax and points value cannot be edited here, so they are taken from the sale as loaded, while the
// rest follows the widgets.
Json SaleEditDialog::totals() const {
  return sale_edit_totals(lines(), discount_->value(), paid_->value(), field(sale_, "tax_amount"),
                          field(sale_, "points_value"), removed(), settled_);
}

void SaleEditDialog::recompute() {
  const I18n& i = ctx_.i18n();
  Json t = totals();
  total_->setText(join_parts({labelled(i.tq("subtotal"), i.moneyq(t["subtotal"])), labelled(i.tq("total"), i.moneyq(t["total"])),
                              labelled(i.tq("paid"), i.moneyq(t["paid"])), labelled(i.tq("due"), i.moneyq(t["due"]))}));
  // Money already in beyond the new total is said before saving.
  double excess = num_of(t["excess"]);
  note_->setText(excess > 0 ? labelled(i.tq("mon_edit_excess"), i.moneyq(excess)) : QString());
  // A field can still change while a save is running; testing busy_ keeps that from enabling the
  // button early.
  save_->setEnabled(!busy_);
}

// Checks run from cheapest to last: owner, at least one kept line, a customer for any due, then
// the question. Until the question is confirmed nothing is sent and no state changes.
void SaleEditDialog::save() {
  if (busy_ || !ctx_.is_owner()) return;
  const I18n& i = ctx_.i18n();
  Json t = totals();
  if (int_of(t["kept"]) <= 0) {
    show_error(this, ctx_, i.t("mon_no_items"));
    return;
  }
  const long long customer_id = customer_->currentData().toLongLong();
  // A walk-in sale with a due of 200 is refused, as there is nobody to owe it; with a due of 0 it
  // passes.
  if (customer_id <= 0 && num_of(t["due"]) > 0) {
    show_error(this, ctx_, i.t("due_needs_customer"));
    return;
  }
  if (!confirm(this, ctx_, i.tq("mon_confirm_sale_edit"))) return;
  // An empty date is sent only if the stored one was unreadable and the user left the field alone.
  // Once the field is changed, its value is sent.
  std::string when = date_->property("unread").toBool() && !date_->property("touched").toBool()
                         ? std::string()
                         : date_->dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
  Json body = build_sale_edit_payload(int_of(field(sale_, "id")), customer_id, when, discount_->value(),
                                      paid_->value(), lines(), removed());
  // Same rule as in collect(): the id lasts as long as the body stays the same, and a success
  // clears it.
  if (request_id_.empty() || body != request_body_) {
    request_id_ = new_request_id();
    request_body_ = body;
  }
  body["request_id"] = request_id_;
  busy_ = true;
  save_->setEnabled(false);
  Ctx* c = &ctx_;
  run_async(
      this, [c, body] { return c->api().post("sale_edit.php", body); },
      [this](Json) {
        busy_ = false;
        save_->setEnabled(true);
        request_id_.clear();
        // The sale's window below shows the edited figures: said there.
        say_done(parentWidget(), ctx_.i18n().tq("mon_sale_edited"));
        emit finished_call();
        accept();
      },
      [this](const std::string& m, int) {
        busy_ = false;
        save_->setEnabled(true);
        emit finished_call();
        show_error(this, ctx_, m);
      });
}

}  // namespace kavelo
