// The POS page's checkout panel and the bill: customer, discount, tax,
// points, payment method, cash tendered, the live totals, the sale call and
// what follows it (receipt, printer, drawer).
#include "counter/ui_pos.h"

#include "widgets/print_errors.h"
#include "widgets/ctx.h"
#include "widgets/number_fields.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"
#include "widgets/call_lock.h"
#include "counter/outbox_sender.h"
#include "counter/ui_offline.h"
#include "counter/ui_receipt.h"
#include "printing/printer_io.h"
#include "printing/receipt_render.h"

#include <QAbstractButton>
#include <QEvent>
#include <QAbstractItemView>
#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTimer>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace kavelo {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

const QString AMOUNT_UNIT = QStringLiteral("৳");
const QString PERCENT_UNIT = QStringLiteral("%");
const QString JOIN = QStringLiteral("   •   ");
// A shop with many payment methods gets more rows, never a row wider than
// the panel.
constexpr int PAY_CHIPS_PER_ROW = 3;

QComboBox* unit_combo(const QString& name) {
  auto* c = new QComboBox;
  c->addItems({AMOUNT_UNIT, PERCENT_UNIT});
  c->setAccessibleName(name);
  c->setFixedWidth(64);
  return c;
}

QDoubleSpinBox* amount_spin(const QString& name, const std::string& lang) {
  auto* s = new DecimalField(lang);
  s->setRange(0, 10'000'000);
  s->setDecimals(2);
  s->setAccessibleName(name);
  s->setButtonSymbols(QAbstractSpinBox::NoButtons);
  return s;
}

// A tap on an editable combo box's text opens its list (the tables), as a
// tap on its arrow does; typing a table that is not listed still works.
class OpenListOnClick : public QObject {
 public:
  explicit OpenListOnClick(QComboBox* box) : QObject(box), box_(box) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease && box_->count() > 0 && !box_->view()->isVisible())
      box_->showPopup();
    return QObject::eventFilter(watched, event);
  }

 private:
  QComboBox* box_;
};

// A scroll area that asks for the whole height of what it holds (a plain
// one asks for a fixed guess), and asks again when that changes.
class FitScrollArea : public QScrollArea {
 public:
  FitScrollArea() {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMinimumHeight(TOUCH_TARGET * 2);
  }
  QSize sizeHint() const override {
    QSize s = QScrollArea::sizeHint();
    if (widget()) s.setHeight(widget()->sizeHint().height() + 2 * frameWidth());
    return s;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
  }
};

QLabel* row_label(const QString& text, QWidget* buddy) {
  auto* l = new QLabel(text);
  l->setMinimumWidth(96);
  l->setBuddy(buddy);
  return l;
}

}  // namespace

// ---------------------------------------------------------------- layout

QWidget* PosPage::build_restaurant_box() {
  const I18n& i = ctx_.i18n();
  auto* box = new QFrame;
  box->setObjectName(QStringLiteral("card"));
  auto* lay = new QVBoxLayout(box);
  lay->setContentsMargins(10, 8, 10, 8);
  lay->setSpacing(6);
  // The order type's title and the table share a line, so that the counter
  // keeps the height for the cart on a low screen.
  auto* head = new QHBoxLayout;
  head->addWidget(new QLabel(i.tq("order_type")), 1);
  table_combo_ = new QComboBox;
  table_combo_->setEditable(true);
  table_combo_->setInsertPolicy(QComboBox::NoInsert);
  table_combo_->setAccessibleName(i.tq("table_no"));
  table_combo_->setMinimumWidth(120);
  table_combo_->lineEdit()->installEventFilter(new OpenListOnClick(table_combo_));
  auto* table_label = new QLabel(i.tq("table_no"));
  table_label->setBuddy(table_combo_);
  head->addWidget(table_label);
  head->addWidget(table_combo_, 1);
  lay->addLayout(head);

  auto* types = new QHBoxLayout;
  types->setSpacing(6);
  order_types_ = new QButtonGroup(this);
  order_types_->setExclusive(true);
  for (const std::string& value : ORDER_TYPES) {
    auto* b = new QPushButton(i.tq(order_type_label_key(value)));
    b->setCheckable(true);
    b->setMinimumHeight(TOUCH_TARGET);
    b->setChecked(value == order_type_);
    b->setProperty("order_type", qs(value));
    order_types_->addButton(b);
    types->addWidget(b);
    connect(b, &QPushButton::toggled, this, [this, value](bool on) {
      if (on) order_type_ = value;
    });
  }
  types->addStretch(1);
  lay->addLayout(types);
  return box;
}

QWidget* PosPage::build_ticket_banner() {
  auto* banner = new QFrame;
  banner->setObjectName(QStringLiteral("ticket_banner"));
  banner->setStyleSheet(QStringLiteral(
      "QFrame#ticket_banner { background: #fff3cd; border: 1px solid #e0c36a; border-radius: 8px; }"));
  auto* lay = new QHBoxLayout(banner);
  lay->setContentsMargins(10, 6, 10, 6);
  banner_label_ = new QLabel;
  banner_label_->setWordWrap(true);
  banner_label_->setStyleSheet(QStringLiteral("font-weight: bold; background: transparent; border: none;"));
  lay->addWidget(banner_label_, 1);
  return banner;
}

void PosPage::build_checkout_panel() {
  const I18n& i = ctx_.i18n();
  // The fields below the cart ask for their whole height, so that a sale
  // needs no scrolling; they scroll only when the window is lower than
  // that, while the totals and the buttons stay in view.
  auto* fields_area = new FitScrollArea;
  fields_area->setFrameShape(QFrame::NoFrame);
  fields_area->setWidgetResizable(true);
  fields_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* fields = new QWidget;
  auto* lay = new QVBoxLayout(fields);
  lay->setContentsMargins(0, 0, 6, 0);
  lay->setSpacing(6);
  fields_area->setWidget(fields);
  checkout_layout_->addWidget(fields_area);

  // Customer box.
  auto* cust_box = new QFrame;
  cust_box->setObjectName(QStringLiteral("card"));
  auto* cust = new QVBoxLayout(cust_box);
  cust->setContentsMargins(10, 8, 10, 8);
  cust->setSpacing(6);
  // The title on a line of its own: the three choices beside it would not
  // fit the panel's width on a 1024 px screen.
  cust->addWidget(new QLabel(QStringLiteral("👤 ") + i.tq("customer")));
  auto* modes = new QHBoxLayout;
  walk_in_ = new QRadioButton(i.tq("walk_in"));
  from_list_ = new QRadioButton(i.tq("existing_customer"));
  new_cust_ = new QRadioButton(i.tq("new_customer"));
  walk_in_->setChecked(true);
  auto* mode_group = new QButtonGroup(this);
  for (QRadioButton* r : {walk_in_, from_list_, new_cust_}) {
    mode_group->addButton(r);
    modes->addWidget(r);
  }
  modes->addStretch(1);
  cust->addLayout(modes);
  connect(walk_in_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) set_customer_mode(CustomerMode::WalkIn);
  });
  connect(from_list_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) set_customer_mode(CustomerMode::FromList);
  });
  connect(new_cust_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) set_customer_mode(CustomerMode::New);
  });

  cust_search_ = new QLineEdit;
  cust_search_->setPlaceholderText(i.tq("cust_search"));
  cust_search_->setAccessibleName(i.tq("cust_search"));
  cust_search_->setClearButtonEnabled(true);
  connect(cust_search_, &QLineEdit::returnPressed, this, &PosPage::search_customers);
  // The list follows the typing, a moment after the last key; replies to
  // older texts are dropped (cust_seq_).
  auto* cust_timer = new QTimer(this);
  cust_timer->setSingleShot(true);
  cust_timer->setInterval(250);
  connect(cust_timer, &QTimer::timeout, this, &PosPage::search_customers);
  connect(cust_search_, &QLineEdit::textEdited, cust_timer, qOverload<>(&QTimer::start));
  cust->addWidget(cust_search_);
  cust_list_ = new QListWidget;
  cust_list_->setMaximumHeight(90);
  cust_list_->setAccessibleName(i.tq("customer"));
  connect(cust_list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    const int row = cust_list_->row(item);
    if (row >= 0 && row < static_cast<int>(cust_results_.size()))
      choose_customer(Json(cust_results_[static_cast<size_t>(row)]));
  });
  cust->addWidget(cust_list_);

  auto* new_row = new QHBoxLayout;
  cust_name_ = new QLineEdit;
  cust_name_->setPlaceholderText(i.tq("cust_name"));
  cust_name_->setAccessibleName(i.tq("cust_name"));
  cust_mobile_ = new QLineEdit;
  cust_mobile_->setPlaceholderText(i.tq("cust_mobile"));
  cust_mobile_->setAccessibleName(i.tq("cust_mobile"));
  new_row->addWidget(cust_name_, 3);
  new_row->addWidget(cust_mobile_, 2);
  cust->addLayout(new_row);

  cust_info_ = new QLabel;
  cust_info_->setObjectName(QStringLiteral("muted"));
  cust_info_->setWordWrap(true);
  cust_info_->hide();
  cust->addWidget(cust_info_);
  lay->addWidget(cust_box);

  // Discount and tax rows.
  auto amount_row = [&](const char* key, QDoubleSpinBox*& spin, QComboBox*& unit) {
    auto* row = new QHBoxLayout;
    spin = amount_spin(i.tq(key), i.lang());
    unit = unit_combo(i.tq(key));
    row->addWidget(row_label(i.tq(key), spin));
    row->addWidget(spin, 1);
    row->addWidget(unit);
    lay->addLayout(row);
    connect(spin, &QDoubleSpinBox::valueChanged, this, [this] { recompute_totals(); });
    connect(unit, &QComboBox::currentIndexChanged, this, [this] { recompute_totals(); });
  };
  amount_row("discount", discount_, discount_unit_);
  amount_row("tax", tax_, tax_unit_);

  // Points row.
  points_row_ = new QWidget;
  auto* pts = new QHBoxLayout(points_row_);
  pts->setContentsMargins(0, 0, 0, 0);
  points_ = new WholeField(i.lang());
  points_->setRange(0, 0);
  points_->setAccessibleName(i.tq("points_use"));
  points_->setButtonSymbols(QAbstractSpinBox::NoButtons);
  pts->addWidget(row_label(QStringLiteral("⭐ ") + i.tq("points_use"), points_));
  pts->addWidget(points_, 1);
  points_info_ = new QLabel;
  points_info_->setObjectName(QStringLiteral("muted"));
  points_info_->setWordWrap(true);
  pts->addWidget(points_info_, 2);
  connect(points_, &QSpinBox::valueChanged, this, [this] { recompute_totals(); });
  points_row_->hide();
  lay->addWidget(points_row_);

  // Payment method chips.
  lay->addWidget(new QLabel(i.tq("payment_method")));
  pay_layout_ = new QGridLayout;
  pay_layout_->setSpacing(6);
  pay_group_ = new QButtonGroup(this);
  pay_group_->setExclusive(true);
  lay->addLayout(pay_layout_);

  // Cash tendered.
  auto* tend_row = new QHBoxLayout;
  tendered_ = new QLineEdit;
  tendered_->setObjectName(QStringLiteral("tendered"));
  tendered_->setPlaceholderText(QStringLiteral("—"));
  tendered_->setAccessibleName(i.tq("tendered"));
  tend_row->addWidget(row_label(i.tq("tendered"), tendered_));
  tend_row->addWidget(tendered_, 1);
  lay->addLayout(tend_row);
  connect(tendered_, &QLineEdit::textChanged, this, [this] { recompute_totals(); });
  lay->addStretch(1);
  lay = checkout_layout_;

  totals_ = new QLabel;
  totals_->setObjectName(QStringLiteral("pos_totals"));
  totals_->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold;"));
  totals_->setWordWrap(true);
  lay->addWidget(totals_);

  // Buttons.
  auto* buttons = new QHBoxLayout;
  save_ticket_btn_ = new QPushButton(QStringLiteral("🎟 ") + i.tq("save_ticket"));
  save_ticket_btn_->setAccessibleName(i.tq("save_ticket"));
  save_ticket_btn_->hide();
  connect(save_ticket_btn_, &QPushButton::clicked, this, &PosPage::save_ticket);
  clear_btn_ = new QPushButton(i.tq("clear"));
  connect(clear_btn_, &QPushButton::clicked, this, [this] {
    if (!refuse_while_busy()) clear_panel(true);
  });
  bill_btn_ = new QPushButton(QStringLiteral("🧾 ") + i.tq("bill_btn"));
  bill_btn_->setObjectName(QStringLiteral("primary"));
  bill_btn_->setAccessibleName(i.tq("bill_btn"));
  connect(bill_btn_, &QPushButton::clicked, this, &PosPage::bill);
  for (QPushButton* b : {save_ticket_btn_, clear_btn_, bill_btn_}) b->setMinimumHeight(TOUCH_TARGET);
  buttons->addWidget(save_ticket_btn_);
  buttons->addWidget(clear_btn_);
  buttons->addWidget(bill_btn_, 1);
  lay->addLayout(buttons);

  show_receipt = [this](const QImage& image) {
    ReceiptDialog dlg(ctx_, image, this);
    dlg.exec();
    reactivate_window();
    // A code a scanner typed into the dialog (its Enter closed it) goes to
    // the next cart.
    if (!dlg.scanned_code().isEmpty()) pending_scans_.push_back(dlg.scanned_code());
  };
  show_ticket_saved = [this](const Json& ticket) { open_saved_dialog(ticket); };

  set_customer_mode(CustomerMode::WalkIn);
  rebuild_payment_chips();
  apply_tax_prefill();
}

QList<QAbstractButton*> PosPage::order_type_buttons() const { return order_types_->buttons(); }
QList<QAbstractButton*> PosPage::payment_buttons() const { return pay_group_->buttons(); }

// ---------------------------------------------------------------- context

void PosPage::refresh_context() {
  const bool rest = ctx_.restaurant_on();
  restaurant_box_->setVisible(rest);
  save_ticket_btn_->setVisible(rest);
  ticket_strip_->setVisible(rest);
  if (rest) refresh_tickets_strip();

  const QString typed = table_combo_->currentText();
  table_combo_->clear();
  const Json restaurant = ctx_.restaurant();
  const Json& tables = field(restaurant, "tables");
  if (tables.is_array())
    for (const Json& t : tables) table_combo_->addItem(qs(text_of(t)));
  table_combo_->setEditText(typed);

  rebuild_payment_chips();
  apply_tax_prefill();
  update_points_row();
  recompute_totals();
}

void PosPage::rebuild_payment_chips() {
  for (QAbstractButton* b : pay_group_->buttons()) {
    pay_group_->removeButton(b);
    b->hide();
    b->deleteLater();
  }
  while (QLayoutItem* item = pay_layout_->takeAt(0)) delete item;
  payment_method_.clear();
  const std::vector<std::string> methods = ctx_.payment_methods();
  for (const std::string& m : methods) {
    auto* b = new QPushButton(qs(m));
    b->setCheckable(true);
    b->setMinimumHeight(TOUCH_TARGET);
    pay_group_->addButton(b);
    const int at = static_cast<int>(pay_group_->buttons().size()) - 1;
    pay_layout_->addWidget(b, at / PAY_CHIPS_PER_ROW, at % PAY_CHIPS_PER_ROW);
    connect(b, &QPushButton::toggled, this, [this, m](bool on) {
      if (on) payment_method_ = m;
    });
  }
  if (!methods.empty()) {
    pay_group_->buttons().first()->setChecked(true);
    payment_method_ = methods.front();
  }
}

void PosPage::apply_tax_prefill() {
  const Json tc = ctx_.tax_config();
  if (!truthy(field(tc, "enabled"))) return;
  if (auto v = decimal_of(field(tc, "value"))) tax_->setValue(*v);
  tax_unit_->setCurrentText(text_of(field(tc, "mode")) == "percent" ? PERCENT_UNIT : AMOUNT_UNIT);
}

void PosPage::set_order_type(const std::string& value) {
  order_type_ = value;
  for (QAbstractButton* b : order_types_->buttons())
    if (b->property("order_type").toString().toStdString() == value) b->setChecked(true);
}

// ---------------------------------------------------------------- customer

// The customer's line takes room only when it says something.
void PosPage::set_customer_info(const QString& text) {
  cust_info_->setText(text);
  cust_info_->setVisible(!text.isEmpty());
}

void PosPage::set_customer_mode(CustomerMode mode) {
  const CustomerMode was = cust_mode_;
  cust_mode_ = mode;
  QRadioButton* radio = mode == CustomerMode::WalkIn ? walk_in_ : mode == CustomerMode::FromList ? from_list_ : new_cust_;
  if (!radio->isChecked()) radio->setChecked(true);  // comes back here once, with the same mode
  cust_search_->setVisible(mode == CustomerMode::FromList);
  cust_list_->setVisible(mode == CustomerMode::FromList && !cust_results_.empty());
  cust_name_->setVisible(mode == CustomerMode::New);
  cust_mobile_->setVisible(mode == CustomerMode::New);
  if (was == CustomerMode::FromList && mode != CustomerMode::FromList) {
    customer_.reset();
    set_customer_info({});
  }
  update_points_row();
  recompute_totals();
}

void PosPage::search_customers() {
  ApiClient* api = &ctx_.api();
  // A mobile typed with Bengali digits finds the customer stored with Latin ones.
  const std::string q = latin_digits(trim(cust_search_->text().toStdString()));
  const int seq = ++cust_seq_;
  run_async(
      this, [api, q] { return api->customers(q); },
      [this, seq](Json list) {
        if (seq != cust_seq_) return;  // an answer to an older search
        cust_results_ = list.is_array() ? std::move(list) : Json::array();
        cust_list_->clear();
        const I18n& i = ctx_.i18n();
        for (const Json& c : cust_results_) {
          QString text = qs(text_of(field(c, "name"))) + QStringLiteral("  •  ") + qs(i.digits(text_of(field(c, "mobile"))));
          const long long pts = whole_or(field(c, "points_balance"), 0);
          if (pts != 0) text += QStringLiteral("  •  ⭐") + i.numq(pts);
          cust_list_->addItem(text);
        }
        cust_list_->setVisible(cust_mode_ == CustomerMode::FromList && !cust_results_.empty());
        // The line of a chosen customer stays; the notice goes to the status.
        if (cust_results_.empty()) {
          if (customer_)
            set_status(i.tq("cust_not_found"));
          else
            set_customer_info(i.tq("cust_not_found"));
        }
        emit customers_loaded();
      },
      [this, seq](const std::string& message, int) {
        if (seq != cust_seq_) return;
        if (customer_)
          set_status(qs(friendly_error(ctx_, message)));
        else
          set_customer_info(qs(friendly_error(ctx_, message)));
        emit customers_loaded();
      });
}

void PosPage::choose_customer(const Json& customer) {
  if (cust_mode_ != CustomerMode::FromList) set_customer_mode(CustomerMode::FromList);
  customer_ = customer;
  const I18n& i = ctx_.i18n();
  set_customer_info(QStringLiteral("✓ ") + qs(text_of(field(customer, "name"))) + QStringLiteral(" — ") +
                      i.tq("due") + QStringLiteral(": ") + i.moneyq(decimal_or(field(customer, "balance"), 0)));
  update_points_row();
  recompute_totals();
}

void PosPage::update_points_row() {
  const Json pc = ctx_.points_config();
  const long long balance = customer_ ? whole_or(field(*customer_, "points_balance"), 0) : 0;
  const bool show = truthy(field(pc, "enabled")) && customer_ && balance > 0;
  if (show) {
    points_->setRange(0, static_cast<int>(std::min<long long>(balance, INT_MAX)));
    const I18n& i = ctx_.i18n();
    points_info_->setText(i.tq("points_balance") + QStringLiteral(": ") + i.numq(balance) + QStringLiteral(" (1 = ") +
                          i.moneyq(decimal_or(field(pc, "redeem_rate"), 0)) + QStringLiteral(")"));
  } else {
    points_->setValue(0);
    points_info_->clear();
  }
  points_row_->setVisible(show);
}

// ---------------------------------------------------------------- arithmetic


CheckoutResult PosPage::current_math() const {
  const double subtotal = cart_.subtotal();
  const double discount = compute_amount(discount_->value(), discount_unit_->currentText() == PERCENT_UNIT, subtotal);
  const double tax =
      compute_amount(tax_->value(), tax_unit_->currentText() == PERCENT_UNIT, std::max(0.0, subtotal - discount));
  const Json pc = ctx_.points_config();
  const double rate = truthy(field(pc, "enabled")) ? decimal_or(field(pc, "redeem_rate"), 0) : 0;
  const double balance = customer_ ? static_cast<double>(whole_or(field(*customer_, "points_balance"), 0)) : 0;
  CheckoutResult m = checkout_math(subtotal, discount, tax, points_->value(), balance, rate,
                                   Json(tendered_->text().toStdString()));
  return m;
}

void PosPage::cap_points_field(const CheckoutResult& m) {
  // The field offers no more points than the bill can use.
  const Json pc = ctx_.points_config();
  const double rate = truthy(field(pc, "enabled")) ? decimal_or(field(pc, "redeem_rate"), 0) : 0;
  const long long balance = customer_ ? whole_or(field(*customer_, "points_balance"), 0) : 0;
  long long cap = balance;
  if (rate > 0) cap = std::min<long long>(cap, static_cast<long long>(std::ceil(std::max(0.0, m.gross) / rate - 1e-9)));
  cap = std::clamp<long long>(cap, 0, INT_MAX);
  if (points_->maximum() != cap) points_->setMaximum(static_cast<int>(cap));
}

void PosPage::recompute_totals() {
  if (!totals_) return;
  CheckoutResult m = current_math();
  if (points_row_->isVisible() || points_->value() > 0) {
    const int before = points_->value();
    cap_points_field(m);
    if (points_->value() != before) m = current_math();
  }
  const I18n& i = ctx_.i18n();
  QStringList parts;
  parts << i.tq("subtotal") + QStringLiteral(": ") + i.moneyq(m.subtotal);
  parts << i.tq("total") + QStringLiteral(": ") + i.moneyq(m.payable);
  if (m.points_value > 0) parts << i.tq("points_value") + QStringLiteral(": −") + i.moneyq(m.points_value);
  if (m.change > 0) parts << i.tq("change") + QStringLiteral(": ") + i.moneyq(m.change);
  if (m.due > 0) parts << i.tq("due") + QStringLiteral(": ") + i.moneyq(m.due);
  totals_->setText(parts.join(JOIN));
}

// ---------------------------------------------------------------- bill

void PosPage::bill() {
  if (sale_busy_) return;
  if (refuse_while_busy()) return;  // a ticket save is running
  if (cart_.empty()) {
    set_status(ctx_.i18n().tq("cart_empty"));
    focus_scan();
    return;
  }
  const CheckoutResult m = current_math();
  if (m.tendered_invalid) {
    // "৳500" or "500 tk" must never pass for exact payment.
    set_status(ctx_.i18n().tq("invalid_number"));
    tendered_->setFocus();
    tendered_->selectAll();
    return;
  }
  if (!kept_items_.empty()) {
    // Items of the loaded ticket that could not be read stay on the ticket;
    // a sale would settle the ticket without them.
    set_status(ctx_.i18n().tq("ticket_items_unreadable"));
    return;
  }
  const double subtotal = cart_.subtotal();
  const double discount = compute_amount(discount_->value(), discount_unit_->currentText() == PERCENT_UNIT, subtotal);
  const double tax =
      compute_amount(tax_->value(), tax_unit_->currentText() == PERCENT_UNIT, std::max(0.0, subtotal - discount));

  long long customer_id = 0;
  std::string new_name, new_mobile;
  if (cust_mode_ == CustomerMode::FromList) {
    customer_id = customer_ ? whole_or(field(*customer_, "id"), 0) : 0;
  } else if (cust_mode_ == CustomerMode::New) {
    new_name = trim(cust_name_->text().toStdString());
    // A mobile number alone makes no customer.
    if (!new_name.empty()) new_mobile = trim(cust_mobile_->text().toStdString());
  }
  if (m.due > 0 && customer_id <= 0 && new_name.empty()) {
    show_error(this, ctx_, ctx_.i18n().t("due_needs_customer"));
    return;
  }

  const bool rest = ctx_.restaurant_on();
  Json payload = build_sale_payload(cart_, discount, tax, payment_method_, m.paid, m.tendered, m.points_used,
                                    customer_id, new_name, new_mobile, rest ? order_type_ : RETAIL_ORDER_TYPE,
                                    rest ? trim(table_combo_->currentText().toStdString()) : std::string(),
                                    rest ? ticket_id_ : 0);

  // One id per sale: the server answers a repeated id with the first
  // sale's reply, so a retry after a lost reply never books it twice. The
  // id stays while the same sale is retried and changes with the sale.
  if (request_id_.empty() || payload != request_payload_) {
    request_id_ = new_request_id();
    request_payload_ = payload;
  }
  payload["request_id"] = request_id_;

  // A sale that needs nothing from the server's state may be billed on this
  // counter while the server is away; one made while earlier offline sales
  // wait follows them, so that the server gets them in the order of sale.
  const bool may_go_offline = outbox_ && may_sell_offline(payload, m.due);
  if (may_go_offline && (outbox_->offline() || outbox_->outbox().waiting_count() > 0)) {
    bill_offline(payload, m);
    return;
  }

  sale_busy_ = true;
  bill_btn_->setEnabled(false);
  save_ticket_btn_->setEnabled(false);
  // Counted while on its way: a logout waits for it.
  QPointer<CallLock> call = CallLock::count(this);
  emit sale_sent(payload);
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, payload] { return api->sale_create(payload); },
      [this, call](Json reply) {
        if (call) call->end();
        bill_btn_->setEnabled(true);
        save_ticket_btn_->setEnabled(true);
        after_sale(reply);
        sale_busy_ = false;
        clear_panel(true);
        load_products();
        if (on_sale_done_) on_sale_done_();
        emit sale_completed(reply);
        run_pending_scans(true);
      },
      [this, call, payload, m, may_go_offline](const std::string& message, int status) {
        if (call) call->end();
        if (outbox_ && server_unreachable(message, status)) {
          outbox_->set_offline(true);
          // No server, or one failing on its side: the sale is billed here
          // and sent with the same id later (a server that did book it
          // answers with that sale).
          if (may_go_offline) {
            end_sale_call();
            bill_offline(payload, m);
            return;
          }
        }
        emit sale_failed(qs(friendly_error(ctx_, message)));
        if (message == NETWORK_ERROR && status == 0) {
          // No reply: the server may have booked it. Billing again sends the
          // same id, which the server answers without booking twice; the
          // cart stays locked until the question is answered, so that a
          // scan meanwhile cannot make it another sale with another id.
          QPointer<PosPage> self(this);
          const bool again = confirm(this, ctx_, ctx_.i18n().tq("sale_maybe_done"));
          if (!self) return;
          end_sale_call();
          run_pending_scans(false);
          if (again) bill();
          return;
        }
        end_sale_call();
        if (outbox_ && outbox_->offline())
          show_error(this, ctx_, ctx_.i18n().t("offline_not_allowed"));
        else
          show_error(this, ctx_, message);
        run_pending_scans(false);
      });
}

void PosPage::bill_offline(const Json& payload, const CheckoutResult& m) {
  sale_busy_ = true;
  bill_btn_->setEnabled(false);
  save_ticket_btn_->setEnabled(false);
  QPointer<CallLock> call = CallLock::count(this);
  const long long sold_at = QDateTime::currentSecsSinceEpoch();
  const Json receipt = offline_receipt(m, sold_at);
  // On the disk before the receipt prints: a sale that was not kept is not
  // billed.
  outbox_->book(request_id_, sold_at, payload, m.payable, this,
                [this, call, receipt](std::optional<OutboxEntry> entry, const std::string& error) {
                  if (call) call->end();
                  if (!entry) {
                    end_sale_call();
                    show_error(this, ctx_, ctx_.i18n().t("offline_not_saved") + " (" + error + ")");
                    run_pending_scans(false);
                    return;
                  }
                  const I18n& i = ctx_.i18n();
                  const QString number = provisional_number(i, entry->counter, entry->number);
                  Json printed = receipt;
                  printed["sale"]["id"] = number.toStdString();
                  lower_stock_shown();
                  after_sale(Json{{"receipt", printed}});
                  end_sale_call();
                  clear_panel(true);
                  set_status(i.tq("offline_booked").replace(QStringLiteral("{no}"), number));
                  emit sale_booked_offline(printed);
                  run_pending_scans(true);
                });
}

Json PosPage::offline_receipt(const CheckoutResult& m, long long sold_at) const {
  const Json shop = ctx_.shop();
  Json r = Json::object();
  r["shop"] = shop;
  r["header_note"] = field(shop, "header_note");
  r["receipt_note"] = field(shop, "receipt_note");
  r["footer_is_default"] = true;
  const bool rest = ctx_.restaurant_on();
  Json sale = Json::object();
  sale["id"] = "";
  // As the server writes it ("18 Dec 2026, 03:10 PM"), in the C locale.
  sale["date"] = QLocale::c().toString(QDateTime::fromSecsSinceEpoch(sold_at), QStringLiteral("dd MMM yyyy, hh:mm AP")).toStdString();
  sale["customer_name"] = "";
  sale["seller_name"] = text_of(field(ctx_.user(), "name"));
  sale["subtotal"] = m.subtotal;
  sale["discount"] = m.discount;
  sale["tax_amount"] = m.tax;
  sale["total"] = m.payable;
  sale["paid"] = m.paid;
  sale["tendered"] = m.tendered > 0 ? Json(m.tendered) : Json(nullptr);
  sale["due"] = 0;
  sale["payment_method"] = payment_method_;
  sale["points_used"] = 0;
  sale["points_value"] = 0;
  sale["points_earned"] = 0;
  sale["points_balance"] = nullptr;
  sale["order_type"] = rest ? order_type_ : std::string(RETAIL_ORDER_TYPE);
  sale["table_no"] = rest ? trim(table_combo_->currentText().toStdString()) : std::string();
  r["sale"] = std::move(sale);
  Json items = Json::array();
  for (const CartLine& l : cart_.lines()) {
    Json it = Json::object();
    it["name"] = l.display_name();
    it["qty"] = l.qty;
    it["price"] = round2(l.price);
    it["line_total"] = l.line_total();
    it["warranty_months"] = ctx_.warranty_on() ? l.warranty_months : 0;
    items.push_back(std::move(it));
  }
  r["items"] = std::move(items);
  return r;
}

void PosPage::lower_stock_shown() {
  // The goods have left: the grid and the cart's caps follow until the
  // server's list comes again.
  const I18n& i = ctx_.i18n();
  bool changed = false;
  for (const CartLine& l : cart_.lines()) {
    if (l.manual || l.product_id <= 0) continue;
    for (PosProduct& p : catalogue_.products) {
      if (p.id != l.product_id || p.has_recipe) continue;
      if (l.variant_id != 0 && p.variants.is_array()) {
        for (Json& v : p.variants)
          if (whole_or(field(v, "id"), 0) == l.variant_id) v["stock"] = decimal_or(field(v, "stock"), 0) - l.qty;
      }
      p.stock -= l.qty;
      const std::string price = p.sale_price > 0 ? i.money(p.sale_price) : i.t("open_price");
      const bool out = p.stock <= 0 && !p.has_variants;
      p.detail = QString::fromStdString(price + "  •  " + (out ? i.t("pos_out_of_stock") : i.num(p.stock)));
      changed = true;
    }
  }
  if (!changed) return;
  grid_model_->set_products(nullptr);
  grid_model_->set_products(&products_);
  shown_valid_ = false;
  refilter();
}

void PosPage::update_offline_controls() {
  const bool offline = outbox_ && outbox_->offline();
  // Back: the list the server has now (stock moved meanwhile).
  if (was_offline_ && !offline) load_products();
  was_offline_ = offline;
  const QString reason = offline ? ctx_.i18n().tq("offline_reason") : QString();
  // A customer from the list (dues, points), a new customer and a saved
  // ticket all need the server.
  for (QWidget* w : {static_cast<QWidget*>(from_list_), static_cast<QWidget*>(new_cust_),
                     static_cast<QWidget*>(save_ticket_btn_)}) {
    w->setEnabled(!offline && !(w == save_ticket_btn_ && sale_busy_));
    w->setToolTip(reason);
    w->setAccessibleDescription(reason);
  }
}

void PosPage::end_sale_call() {
  bill_btn_->setEnabled(true);
  save_ticket_btn_->setEnabled(true);
  sale_busy_ = false;
  if (outbox_) update_offline_controls();
}

void PosPage::after_sale(const Json& reply) {
  auto drawer_done = std::make_shared<bool>(false);
  const Json& receipt = field(reply, "receipt");
  const bool has_receipt = receipt.is_object() && !receipt.empty();
  QImage image;
  if (has_receipt) {
    Json paper = ctx_.settings().get("paper_mm");
    if (!truthy(paper)) paper = 58;
    image = render_receipt(receipt, ctx_.i18n().lang(), paper);
  }
  if (!image.isNull() && truthy(ctx_.settings().get("auto_print"))) {
    Json settings = ctx_.settings().snapshot();
    run_bg(
        this, [settings, image] { return print_receipt_image(settings, image, "Kavelo Receipt"); },
        [this, drawer_done](std::optional<PrintResult> r) {
          const PrintResult res = r ? *r : PrintResult{false, "unknown"};
          if (res.ok) {
            // nothing to say
          } else if (printer_not_set_up(res.error)) {
            // A shop without a printer: said once where to choose one, not
            // as a failure of every sale.
            if (!printer_hint_shown_) {
              printer_hint_shown_ = true;
              set_status(ctx_.i18n().tq("prn_setup_hint"));
            }
          } else {
            set_status(ctx_.i18n().tq("print_failed") + QStringLiteral(": ") + printer_error_text(ctx_.i18n(), res.error));
          }
          emit receipt_printed(res.ok, qs(res.error));
          drawer_step(drawer_done);
        });
  } else {
    drawer_step(drawer_done);
  }
  if (has_receipt && show_receipt) show_receipt(image);
}

void PosPage::drawer_step(const std::shared_ptr<bool>& done) {
  if (*done) return;
  *done = true;
  const Settings& s = ctx_.settings();
  if (!truthy(s.get("drawer_connected")) || !truthy(s.get("drawer_auto"))) return;
  Json settings = s.snapshot();
  run_bg(
      this, [settings] { return kick_drawer(settings); },
      [this](std::optional<PrintResult> r) {
        const PrintResult res = r ? *r : PrintResult{false, "unknown"};
        if (!res.ok)
          set_status(ctx_.i18n().tq("drawer_failed") + QStringLiteral(": ") + printer_error_text(ctx_.i18n(), res.error));
        emit drawer_result(res.ok, qs(res.error));
      });
}

// ---------------------------------------------------------------- clear

void PosPage::clear_panel(bool focus) {
  cart_.clear();
  kept_items_ = Json::array();
  request_id_.clear();
  ticket_id_ = 0;
  // The table of a dine-in order goes with it unless the next one is
  // dine-in too.
  if (order_type_ != "dine_in") table_combo_->setEditText(QString());
  hide_banner();
  discount_->setValue(0);
  points_->setValue(0);
  tendered_->clear();
  customer_.reset();
  // The typed customer goes with the sale, so that the next one does not
  // book a due on it by mistake.
  cust_name_->clear();
  cust_mobile_->clear();
  cust_search_->clear();
  cust_list_->clear();
  cust_results_ = Json::array();
  set_customer_mode(CustomerMode::WalkIn);
  set_customer_info({});
  rebuild_cart_table();
  if (focus) focus_scan();
}

void PosPage::hide_banner() {
  banner_label_->clear();
  ticket_banner_->hide();
}

}  // namespace kavelo
