/*
 * Runs the supplier list, the form that adds or changes a supplier, and the ledger window where
 * payments to one are recorded. The page keeps the fetched records in rows_, draws them in the
 * same order, and uses the selected row's index to find the record a dialog is opened for. After a
 * saved form or a recorded payment the page fetches again instead of changing its rows, so the
 * balances shown come from the server. The page and the ledger number their fetches and drop
 * replies that a newer fetch has overtaken. Payments in cash first look up what the drawer holds,
 * and then take the same path as the others.
 */
#include "money/ui_suppliers.h"

#include "core/money.h"
#include "money/logic_money.h"
#include "money/ui_money_common.h"
#include "widgets/ctx.h"
#include "widgets/page_parts.h"
#include "widgets/number_fields.h"
#include "widgets/style.h"
#include "widgets/done_line.h"
#include "widgets/ui_common.h"

#include <QDate>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kavelo {

namespace {
// The payment method that takes money out of the cash drawer.
const char* const CASH_METHOD = "নগদ";
}  // namespace

namespace {

// A value that is empty or only spaces becomes a dash. `digits` passes the text through the
// language's digit conversion, which is used for mobile numbers but not for names, notes or
// addresses.
QString or_dash(const I18n& i, const Json& v, bool digits = false) {
  std::string s = trim(text_of(v));
  if (s.empty()) return QStringLiteral("—");
  return qs(digits ? i.digits(s) : s);
}

}  // namespace

// ---------------------------------------------------------------- editor

SupplierEditDialog::SupplierEditDialog(Ctx& ctx, const Json& supplier, QWidget* parent)
    : QDialog(parent), ctx_(ctx), id_(int_of(field(supplier, "id"))) {
  const I18n& i = ctx_.i18n();
  // An id of 0 or less means a new supplier, here and in save().
  setWindowTitle(QStringLiteral("🚚 ") + i.tq(id_ > 0 ? "mon_edit_supplier" : "mon_add_supplier"));
  resize(440, 300);
  auto* root = new QVBoxLayout(this);
  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);
  // Makes a label and a field filled from the record's `member`, with the label's text as its
  // accessible name. The order of the calls below is the order on screen.
  auto add_field = [&](const char* key, const char* member) {
    col->addWidget(new QLabel(i.tq(key)));
    auto* f = new QLineEdit(qs(text_of(field(supplier, member))));
    f->setAccessibleName(i.tq(key));
    col->addWidget(f);
    return f;
  };
  name_ = add_field("mon_supplier_name", "name");
  mobile_ = add_field("mon_mobile", "mobile");
  address_ = add_field("mon_address", "address");
  error_ = new QLabel;
  error_->setStyleSheet(error_label_style());
  error_->setWordWrap(true);
  col->addWidget(error_);
  col->addStretch(1);
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(body);
  root->addWidget(area, 1);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  save_ = money_button(ctx_, "💾 ", "save", true);
  connect(save_, &QPushButton::clicked, this, &SupplierEditDialog::save);
  actions->addWidget(save_);
  root->addLayout(actions);
}

// Saves a new or a changed supplier. A missing name is reported inside the form; a failed call
// gets its own message and leaves the form open with its text.
void SupplierEditDialog::save() {
  if (busy_) return;
  // Trimmed for the test, so a name of spaces only is refused too.
  if (trim(name_->text().toStdString()).empty()) {
    error_->setText(ctx_.i18n().tq("mon_name_required"));
    return;
  }
  // Takes away the message of an earlier refused try before the new one is sent.
  error_->clear();
  Json body = build_supplier_payload(name_->text().toStdString(), mobile_->text().toStdString(),
                                     address_->text().toStdString(), id_);
  // A new supplier sent again after a lost reply is created once.
  if (id_ <= 0) {
    // The stored body has no id in it, so an unchanged form compares equal and keeps its id. If a
    // field was edited between tries, the body differs and gets a new id. Changes to an existing
    // supplier skip this, since they already name the record by id_.
    if (request_id_.empty() || body != request_body_) {
      request_id_ = new_request_id();
      request_body_ = body;
    }
    body["request_id"] = request_id_;
  }
  busy_ = true;
  save_->setEnabled(false);
  Ctx* c = &ctx_;
  run_async(
      this, [c, body] { return c->api().post("supplier_save.php", body); },
      [this](Json) {
        busy_ = false;
        save_->setEnabled(true);
        emit finished_call();
        // Ends exec() with Accepted, which is what makes the page fetch its list again.
        accept();
      },
      [this](const std::string& m, int) {
        busy_ = false;
        save_->setEnabled(true);
        emit finished_call();
        show_error(this, ctx_, m);
      });
}

// ---------------------------------------------------------------- ledger

SupplierDetailDialog::SupplierDetailDialog(Ctx& ctx, long long supplier_id, std::function<void()> changed,
                                           QWidget* parent)
    : QDialog(parent), ctx_(ctx), id_(supplier_id), changed_(std::move(changed)) {
  const I18n& i = ctx_.i18n();
  setWindowTitle(QStringLiteral("🚚 ") + i.tq("mon_supplier_detail"));
  resize(680, 620);
  auto* root = new QVBoxLayout(this);
  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);
  head_ = new QLabel;
  head_->setWordWrap(true);
  // The heading is read as HTML, so reload() has to escape every piece of server text it puts in.
  head_->setTextFormat(Qt::RichText);
  col->addWidget(head_);
  auto* ph = new QLabel(QStringLiteral("📦 ") + i.tq("mon_purchases"));
  ph->setObjectName(QStringLiteral("h3"));
  col->addWidget(ph);
  purchases_ = money_table(ctx_, {"memo_no", "date", "total", "paid", "due"}, 1, i.tq("mon_purchases"));
  purchases_->setMinimumHeight(140);
  col->addWidget(purchases_);
  auto* pay_h = new QLabel(QStringLiteral("💰 ") + i.tq("mon_payments"));
  pay_h->setObjectName(QStringLiteral("h3"));
  col->addWidget(pay_h);
  payments_ = money_table(ctx_, {"date", "mon_amount", "mon_note", "seller"}, 2, i.tq("mon_payments"));
  payments_->setMinimumHeight(120);
  col->addWidget(payments_);
  no_payments_ = new QLabel(i.tq("mon_no_payments"));
  no_payments_->setObjectName(QStringLiteral("muted"));
  no_payments_->hide();
  col->addWidget(no_payments_);
  auto* rec = new QLabel(QStringLiteral("💰 ") + i.tq("mon_payment_record"));
  rec->setObjectName(QStringLiteral("h3"));
  col->addWidget(rec);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(i.tq("mon_amount")));
  amount_ = kavelo::amount_field(ctx_, i.tq("mon_amount"));
  amount_->setValue(0);
  row->addWidget(amount_, 1);
  row->addWidget(new QLabel(i.tq("payment_method")));
  method_ = method_combo(ctx_);
  row->addWidget(method_, 1);
  col->addLayout(row);
  note_ = new QLineEdit;
  note_->setPlaceholderText(i.tq("mon_note"));
  note_->setAccessibleName(i.tq("mon_note"));
  col->addWidget(note_);
  col->addStretch(1);
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(body);
  root->addWidget(area, 1);
  auto* actions = new QHBoxLayout;
  pay_ = money_button(ctx_, "💰 ", "mon_record_payment", true);
  connect(pay_, &QPushButton::clicked, this, &SupplierDetailDialog::record_payment);
  actions->addWidget(pay_);
  actions->addStretch(1);
  auto* close = money_button(ctx_, "", "mon_close");
  // Closing reports a rejection even after payments were made. The page learns of those through
  // changed_, not through the dialog's result.
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  actions->addWidget(close);
  root->addLayout(actions);
  // This is fetch number 1, the one reload() treats as the opening of the ledger.
  reload();
}

// Fetches the ledger and rebuilds the heading and both tables from it. Runs once on opening and
// again after each recorded payment.
void SupplierDetailDialog::reload() {
  const int no = ++fetch_no_;
  // Only the opening fetch may fill in the amount, and only if the field still holds 0, so a
  // figure typed while waiting is kept.
  const bool first = no == 1;
  Ctx* c = &ctx_;
  const long long id = id_;
  run_async(
      this, [c, id] { return c->api().get("supplier.php", Json{{"id", id}}); },
      [this, no, first](Json data) {
        // If fetch 2 starts before the reply to fetch 1 arrives, 1 no longer equals fetch_no_ and
        // that older reply is dropped, without a loaded() signal.
        if (no != fetch_no_) return;
        const I18n& i = ctx_.i18n();
        // A reply that is not an object is taken as an empty ledger, which leaves both tables
        // without rows.
        ledger_ = data.is_object() ? data : Json::object();
        const Json s = record_of(ledger_, "supplier");
        const double balance = num_of(field(ledger_, "balance"));
        head_->setText(QStringLiteral("<b>") + or_dash(i, field(s, "name")).toHtmlEscaped() + QStringLiteral("</b>  •  ") +
                       labelled(i.tq("mon_mobile"), or_dash(i, field(s, "mobile"), true)).toHtmlEscaped() +
                       QStringLiteral("  •  ") +
                       labelled(i.tq("mon_address"), or_dash(i, field(s, "address"))).toHtmlEscaped() +
                       QStringLiteral("<br>") + labelled(i.tq("mon_balance_due"), i.moneyq(balance)).toHtmlEscaped());
        const Json& ps = field(ledger_, "purchases");
        TableFill fill_purchases(purchases_);
        // The rows of the previous fetch are dropped first; otherwise each reload would add the
        // purchases again below the old ones.
        purchases_->setRowCount(0);
        if (ps.is_array())
          for (const auto& p : ps) {
            const int r = purchases_->rowCount();
            purchases_->insertRow(r);
            set_cell(purchases_, r, 0, QStringLiteral("#") + i.numq(int_of(field(p, "id"))));
            set_cell(purchases_, r, 1, qs(i.digits(text_of(field(p, "purchase_date")))));
            set_cell(purchases_, r, 2, i.moneyq(num_of(field(p, "total"))), true);
            set_cell(purchases_, r, 3, i.moneyq(num_of(field(p, "paid"))), true);
            set_cell(purchases_, r, 4, i.moneyq(num_of(field(p, "due"))), true);
          }
        const Json& pays = field(ledger_, "payments");
        TableFill fill_payments(payments_);
        payments_->setRowCount(0);
        if (pays.is_array())
          for (const auto& p : pays) {
            const int r = payments_->rowCount();
            payments_->insertRow(r);
            set_cell(payments_, r, 0, qs(i.digits(text_of(field(p, "payment_date")))));
            set_cell(payments_, r, 1, i.moneyq(num_of(field(p, "amount"))), true);
            set_cell(payments_, r, 2, or_dash(i, field(p, "note")));
            set_cell(payments_, r, 3, or_dash(i, field(p, "by_name")));
          }
        no_payments_->setVisible(payments_->rowCount() == 0);
        // The whole balance is offered when the ledger first opens; after a
        // payment the field stays empty, so a second press does not pay the
        // same sum again.
        if (first && balance > 0 && amount_->value() == 0) amount_->setValue(balance);
        emit loaded();
      },
      [this, no](const std::string& m, int) {
        // A failure of an overtaken fetch is dropped silently, as the newer one will report for
        // itself.
        if (no != fetch_no_) return;
        show_error(this, ctx_, m);
        emit loaded();
      });
}

// Has to be called after each change of busy_, as nothing else updates the button.
void SupplierDetailDialog::refresh_buttons() { pay_->setEnabled(!busy_); }

// Records a payment in up to three steps: for cash, a look at today's drawer; then a question;
// then the post. Other methods start at the question.
void SupplierDetailDialog::record_payment() {
  if (busy_) return;
  const I18n& i = ctx_.i18n();
  // Amount and method are read once, at the press. A change made while the drawer is being looked
  // up does not alter the payment asked about; the note is read later, after the question.
  const double amount = amount_->value();
  if (round2(amount) <= 0) {
    show_error(this, ctx_, i.t("mon_amount") + " *");
    return;
  }
  const std::string method = method_->currentText().toStdString();
  // Captures by value because the cash path calls it from a reply, after this method has returned.
  // Both paths call it with busy_ false, so answering no leaves the button usable.
  auto pay = [this, amount, method](const QString& question) {
    if (!confirm(this, ctx_, question)) return;
    Json body = build_supplier_payment_payload(id_, amount, method, note_->text().toStdString());
    // Compared before the id goes in, so only a retry of the same payment keeps the id.
    if (request_id_.empty() || body != request_body_) {
      request_id_ = new_request_id();
      request_body_ = body;
    }
    body["request_id"] = request_id_;
    busy_ = true;
    refresh_buttons();
    Ctx* c = &ctx_;
    run_async(
        this, [c, body] { return c->api().post("supplier_payment.php", body); },
        [this](Json) {
          busy_ = false;
          // Without this, a second payment with the same amount, method and note would go out
          // under the id of the first.
          request_id_.clear();
          refresh_buttons();
          note_->clear();
          // Emptied before reload(), whose fetch number is by now above 1, so the balance is not
          // offered again.
          amount_->setValue(0);
          emit finished_call();
          say_done(this, ctx_.i18n().tq("mon_payment_done"));  // the balance below is reloaded
          reload();
          if (changed_) changed_();
        },
        [this](const std::string& m, int) {
          busy_ = false;
          refresh_buttons();
          emit finished_call();
          show_error(this, ctx_, m);
        });
  };
  // Compares the text shown in the combo box, so the drawer is looked up only when that text is
  // exactly the constant's.
  if (method != CASH_METHOD) {
    pay(i.tq("mon_confirm_payment"));
    return;
  }
  // Cash leaves the drawer: more than today's drawer holds is said before
  // the payment, not found later as a negative expected cash.
  busy_ = true;
  refresh_buttons();
  ApiClient* api = &ctx_.api();
  // The day comes from this computer's local clock.
  const std::string today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  run_async(
      this, [api, today] { return api->get("cashbox.php", Json{{"day", today}}); },
      [this, amount, pay](Json book) {
        busy_ = false;
        refresh_buttons();
        const I18n& tr = ctx_.i18n();
        const double held = decimal_or(field(book, "expected"), 0);
        // Both sides are rounded, so a tiny difference between doubles does not count as more.
        // With 300 in the drawer, 500 brings the question that names both sums, while 300 brings
        // the plain one. The payment can be confirmed either way.
        if (round2(amount) > round2(held))
          pay(tr.tq("mon_cash_above_drawer").arg(tr.moneyq(amount), tr.moneyq(held)));
        else
          pay(tr.tq("mon_confirm_payment"));
      },
      [this, pay](const std::string&, int) {
        // The drawer could not be read: the payment is still asked for.
        busy_ = false;
        refresh_buttons();
        pay(ctx_.i18n().tq("mon_confirm_payment"));
      });
}

// ---------------------------------------------------------------- page

SuppliersPage::SuppliersPage(Ctx& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  const I18n& i = ctx_.i18n();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 20);
  root->setSpacing(10);
  auto* header = new QHBoxLayout;
  auto* title = page_title(QStringLiteral("🚚"), i.tq("nav_suppliers"));
  header->addWidget(title, 1);
  auto* add = money_button(ctx_, "➕ ", "mon_add_supplier", true);
  connect(add, &QPushButton::clicked, this, &SuppliersPage::add_supplier);
  header->addWidget(add);
  auto* edit = money_button(ctx_, "✏️ ", "mon_edit_btn");
  connect(edit, &QPushButton::clicked, this, &SuppliersPage::edit_supplier);
  header->addWidget(edit);
  auto* detail = money_button(ctx_, "", "mon_detail_btn");
  connect(detail, &QPushButton::clicked, this, &SuppliersPage::open_detail);
  header->addWidget(detail);
  auto* refresh_btn = money_button(ctx_, "↻ ", "refresh");
  connect(refresh_btn, &QPushButton::clicked, this, &SuppliersPage::refresh);
  header->addWidget(refresh_btn);
  root->addLayout(header);
  search_ = new QLineEdit;
  search_->setPlaceholderText(QStringLiteral("🔍 ") + i.tq("mon_search_supplier"));
  search_->setAccessibleName(i.tq("mon_search_supplier"));
  // Each change of the text starts a fetch at once; the fetch number in refresh() makes sure that
  // only the reply to the latest text is shown.
  connect(search_, &QLineEdit::textChanged, this, &SuppliersPage::refresh);
  root->addWidget(search_);
  table_ = money_table(ctx_, {"mon_supplier_name", "mon_mobile", "mon_balance_due"}, 0, i.tq("mon_suppliers"));
  // The row and column passed in are ignored, as open_detail() goes by the table's selection.
  on_row_activated(table_, this, [this](int, int) { open_detail(); });
  root->addWidget(table_, 1);
  empty_ = new QLabel(i.tq("mon_no_suppliers"));
  empty_->setObjectName(QStringLiteral("muted"));
  root->addWidget(empty_);
  // Draws the empty list only. The page does not fetch by itself here; the records come with the
  // first refresh().
  fill();
}

// Fetches the suppliers that match the search text, or asks without a filter when the text is
// blank. After a failure the rows already shown stay.
void SuppliersPage::refresh() {
  const int no = ++fetch_no_;
  Json params = Json::object();
  std::string q = trim(search_->text().toStdString());
  if (!q.empty()) params["q"] = q;
  Ctx* c = &ctx_;
  run_async(
      this, [c, params] { return c->api().get("suppliers.php", params); },
      [this, no](Json data) {
        if (no != fetch_no_) return;  // the reply to an older search text
        // Replaced as a whole, and entries that are not objects are left out, so fill() and the
        // dialogs can treat each row as a record.
        rows_ = Json::array();
        if (field(data, "items").is_array())
          for (const auto& s : data["items"])
            if (s.is_object()) rows_.push_back(s);
        fill();
        emit loaded();
      },
      [this, no](const std::string& m, int) {
        if (no != fetch_no_) return;
        show_error(this, ctx_, m);
        emit loaded();
      });
}

// Table row r always shows rows_[r]; current_index() and its callers depend on this order.
void SuppliersPage::fill() {
  const I18n& i = ctx_.i18n();
  TableFill fill_table(table_);
  table_->setRowCount(static_cast<int>(rows_.size()));
  for (int r = 0; r < table_->rowCount(); ++r) {
    const Json& s = rows_[r];
    set_cell(table_, r, 0, qs(text_of(field(s, "name"))));
    set_cell(table_, r, 1, or_dash(i, field(s, "mobile"), true));
    set_cell(table_, r, 2, i.moneyq(num_of(field(s, "balance"))), true);
    // A record asked for by show_record() is selected once and then forgotten, so later refreshes
    // do not move the selection back. If it is not among the rows, the wish stays for the next
    // fill.
    if (pending_select_ > 0 && int_of(field(s, "id")) == pending_select_) {
      table_->selectRow(r);
      pending_select_ = 0;
    }
  }
  empty_->setVisible(rows_.empty());
}

// Selects a supplier by id. The id is stored first because clearing the search only starts a
// fetch, and the selection happens when its reply is drawn. With no search text the present rows
// are tried at once.
void SuppliersPage::show_record(qlonglong id) {
  pending_select_ = id;
  if (!search_->text().isEmpty())
    search_->clear();  // refreshes
  else
    fill();
}

// Returns an index that is valid in rows_, or -1 after telling the user to select a row. Callers
// must stop on -1.
int SuppliersPage::current_index() {
  const int r = selected_row(table_);
  if (r < 0 || r >= static_cast<int>(rows_.size())) {
    info(this, ctx_.i18n().tq("mon_select_row"), ctx_.i18n().tq("app_name"));
    return -1;
  }
  return r;
}

void SuppliersPage::add_supplier() {
  // An empty record has no id, which puts the form in its adding mode.
  SupplierEditDialog dlg(ctx_, Json::object(), this);
  if (dlg.exec() == QDialog::Accepted) refresh();
}

void SuppliersPage::edit_supplier() {
  const int r = current_index();
  if (r < 0) return;
  SupplierEditDialog dlg(ctx_, rows_[r], this);
  if (dlg.exec() == QDialog::Accepted) refresh();
}

void SuppliersPage::open_detail() {
  const int r = current_index();
  if (r < 0) return;
  // The callback runs after each recorded payment, while the ledger is still open, so the list
  // behind it is already being fetched again before it closes.
  SupplierDetailDialog dlg(ctx_, int_of(field(rows_[r], "id")), [this] { refresh(); }, this);
  dlg.exec();
}

}  // namespace kavelo
