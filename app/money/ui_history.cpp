/*
 * Puts the sales ledger on screen, with a picker that narrows it to one customer and a dialog for
 * a single sale. Each window fetches through run_async and numbers its requests, so a reply to an
 * outdated request is dropped. The ledger page turns its dates and customer into a query and feeds
 * the pages that come to its model, which asks for the next one as the view reaches the end. A
 * payment, edit or refund made in the sale dialog reloads that sale and then tells the ledger to
 * refresh.
 */
#include "money/ui_history.h"

#include "counter/ui_receipt.h"
#include "money/logic_money.h"
#include "money/sales_ledger_model.h"
#include "money/ui_money_common.h"
#include "money/ui_refunds.h"
#include "money/ui_sale_edit.h"
#include "widgets/ctx.h"
#include "widgets/page_parts.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kavelo {

namespace {

// A name that is absent or only blanks reads as the walk-in text.
QString customer_or_walk_in(const Ctx& ctx, const Json& rec) {
  std::string n = trim(text_of(field(rec, "customer_name")));
  return n.empty() ? ctx.i18n().tq("walk_in") : qs(n);
}

QString or_dash(const Json& v) {
  std::string s = trim(text_of(v));
  return s.empty() ? QStringLiteral("—") : qs(s);
}

// The ledger's table: a column fits the rows in view and the model's widest
// row of it, so that measuring never walks the month and no amount that
// scrolls into view is cut.
class LedgerView : public QTableView {
 public:
  int sizeHintForColumn(int column) const override {
    // The base class measures the rows in view; the model's widest row is then measured by its
    // delegate and the larger width wins. With no such row (-1: no rows shown, or another kind of
    // model) the base width stands.
    int hint = QTableView::sizeHintForColumn(column);
    auto* m = qobject_cast<const SalesLedgerModel*>(model());
    const int r = m ? m->widest_row(column) : -1;
    if (r >= 0) {
      QStyleOptionViewItem option;
      // Fills in the view's font and style, so that the delegate measures the text as it will be
      // drawn.
      initViewItemOption(&option);
      const QModelIndex ix = m->index(r, column);
      // The stand-in is the largest amount, not always the widest text
      // (digits differ a little in width): a character's room to spare.
      hint = std::max(hint, itemDelegateForIndex(ix)->sizeHint(option, ix).width() + (showGrid() ? 1 : 0) +
                                fontMetrics().averageCharWidth());
    }
    return hint;
  }

 protected:
  // The header sizes its columns again on a reset, not when rows are added
  // at the end: a page that comes may hold a wider amount.
  void rowsInserted(const QModelIndex& parent, int start, int end) override {
    QTableView::rowsInserted(parent, start, end);
    // Called by name because resizeSections is a protected slot of the header. Queued, so that it
    // runs from the event loop after the model has finished its insertion, and not in the middle
    // of it.
    QMetaObject::invokeMethod(horizontalHeader(), "resizeSections", Qt::QueuedConnection);
  }
};

// A scroll area around `body` that resizes it, for dialog bodies.
QScrollArea* scrolled(QWidget* body) {
  // The area takes ownership of `body`; the area itself has no parent until the caller adds it to
  // a layout.
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(body);
  return area;
}

}  // namespace

// ---------------------------------------------------------------- customer picker

CustomerPickerDialog::CustomerPickerDialog(Ctx& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  const I18n& i = ctx_.i18n();
  setWindowTitle(i.tq("mon_pick_customer"));
  resize(520, 480);
  auto* root = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  search_ = new QLineEdit;
  search_->setPlaceholderText(QStringLiteral("🔍 ") + i.tq("mon_search_customer"));
  search_->setAccessibleName(i.tq("mon_search_customer"));
  connect(search_, &QLineEdit::returnPressed, this, &CustomerPickerDialog::search);
  row->addWidget(search_, 1);
  auto* show = money_button(ctx_, "", "show");
  connect(show, &QPushButton::clicked, this, &CustomerPickerDialog::search);
  row->addWidget(show);
  root->addLayout(row);
  list_ = new QListWidget;
  list_->setAccessibleName(i.tq("mon_pick_customer"));
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { choose(); });
  root->addWidget(list_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  choose_ = money_button(ctx_, "", "mon_detail_btn", true);
  choose_->setAccessibleName(i.tq("mon_pick_customer"));
  connect(choose_, &QPushButton::clicked, this, &CustomerPickerDialog::choose);
  buttons->addWidget(choose_);
  root->addLayout(buttons);
  // The first search runs with an empty field, so the dialog opens with the customers the server
  // lists when no `q` is sent.
  search();
}

void CustomerPickerDialog::search() {
  // Two quick searches get numbers 1 and 2. The reply to 1 then finds 2 in fetch_no_ and is
  // dropped, even when it arrives last, so the list shows the answer to the latest text.
  const int no = ++fetch_no_;
  std::string q = trim(search_->text().toStdString());
  Json params = Json::object();
  if (!q.empty()) params["q"] = q;
  // The request captures the context and not the dialog, so it touches no widget; the context must
  // outlive the request.
  Ctx* ctx = &ctx_;
  run_async(
      this, [ctx, params] { return ctx->api().get("customers.php", params); },
      [this, no](Json data) {
        if (no != fetch_no_) return;
        // items_ and the list widget must keep the same order and length, because choose() uses
        // the list's row as an index into items_. A reply without an items array empties both.
        items_ = field(data, "items").is_array() ? field(data, "items") : Json::array();
        list_->clear();
        for (const auto& c : items_) {
          QString text = qs(text_of(field(c, "name")));
          std::string mobile = trim(text_of(field(c, "mobile")));
          if (!mobile.empty()) text += QStringLiteral(" • ") + qs(ctx_.i18n().digits(mobile));
          list_->addItem(text);
        }
        // The first customer is preselected, so the choose button works without a click in the
        // list.
        if (list_->count() > 0) list_->setCurrentRow(0);
        emit loaded();
      },
      [this, no](const std::string& m, int) {
        if (no != fetch_no_) return;
        show_error(this, ctx_, m);
        // Emitted after a failure too, so whoever waits for the end of a search hears of it either
        // way.
        emit loaded();
      });
}

void CustomerPickerDialog::choose() {
  int row = selected_row(list_);
  // With no valid row the dialog stays open and nothing is chosen.
  if (row < 0 || row >= static_cast<int>(items_.size())) return;
  // Both values are set before accept(), as the caller reads them once exec() returns.
  chosen_id_ = int_of(field(items_[row], "id"));
  chosen_name_ = qs(text_of(field(items_[row], "name")));
  accept();
}

// ---------------------------------------------------------------- sale detail

SaleDetailDialog::SaleDetailDialog(Ctx& ctx, long long sale_id, std::function<void(long long)> on_refund,
                                   std::function<void()> on_change, QWidget* parent)
    : QDialog(parent), ctx_(ctx), sale_id_(sale_id), on_refund_(std::move(on_refund)), on_change_(std::move(on_change)) {
  const I18n& i = ctx_.i18n();
  setWindowTitle(QStringLiteral("🧾 ") + i.tq("mon_sale_detail") + QStringLiteral(" #") + i.numq(sale_id));
  resize(700, 640);
  auto* root = new QVBoxLayout(this);
  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);
  head_ = new QLabel;
  head_->setWordWrap(true);
  head_->setTextFormat(Qt::RichText);
  col->addWidget(head_);
  items_ = money_table(ctx_, {"mon_product", "qty", "price", "mon_line_total", "warranty"}, 0, i.tq("mon_sale_detail"));
  items_->setMinimumHeight(160);
  col->addWidget(items_, 2);
  totals_ = new QLabel;
  totals_->setWordWrap(true);
  totals_->setAccessibleName(i.tq("total"));
  col->addWidget(totals_);
  col->addWidget(new QLabel(QStringLiteral("↩️ ") + i.tq("mon_refunds")));
  refunds_ = money_table(ctx_, {"date", "mon_amount", "mon_due_adjusted", "mon_cash_returned", "mon_reason"}, 4,
                         i.tq("mon_refunds"));
  refunds_->setMinimumHeight(90);
  col->addWidget(refunds_, 1);
  payments_label_ = new QLabel(QStringLiteral("💰 ") + i.tq("mon_payments"));
  col->addWidget(payments_label_);
  payments_ = money_table(ctx_, {"date", "mon_amount", "payment_method", "mon_note"}, 3, i.tq("mon_payments"));
  payments_->setMinimumHeight(90);
  col->addWidget(payments_, 1);
  // The payments part stays hidden until a reply brings at least one payment; the refunds table is
  // shown even when empty.
  payments_label_->hide();
  payments_->hide();
  root->addWidget(scrolled(body), 1);

  auto* actions = new QHBoxLayout;
  collect_ = money_button(ctx_, "💰 ", "mon_collect_payment", true);
  reprint_ = money_button(ctx_, "🖨 ", "reprint");
  refund_ = money_button(ctx_, "↩️ ", "mon_refund_btn");
  edit_ = money_button(ctx_, "✏️ ", "mon_edit_sale");
  auto* close = money_button(ctx_, "", "mon_close");
  // Both stay off until fill() has a sale to judge them by. The refund button needs no loaded
  // sale, since refund() can fall back on the id given to the dialog.
  collect_->setEnabled(false);
  reprint_->setEnabled(false);
  edit_->setVisible(ctx_.is_owner());
  // Refunding needs the refunds permission; without it the button is not
  // offered at all rather than closing the detail for nothing.
  refund_->setVisible(ctx_.has_perm("refunds"));
  connect(collect_, &QPushButton::clicked, this, &SaleDetailDialog::collect);
  connect(reprint_, &QPushButton::clicked, this, &SaleDetailDialog::reprint);
  connect(refund_, &QPushButton::clicked, this, &SaleDetailDialog::refund);
  connect(edit_, &QPushButton::clicked, this, &SaleDetailDialog::edit);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  for (auto* b : {collect_, reprint_, refund_, edit_}) actions->addWidget(b);
  actions->addStretch(1);
  actions->addWidget(close);
  root->addLayout(actions);
  reload();
}

void SaleDetailDialog::reload() {
  // After a change a second load may start while the first is still out; only the newest reply may
  // fill the dialog.
  const int no = ++fetch_no_;
  Ctx* ctx = &ctx_;
  long long id = sale_id_;
  run_async(
      this, [ctx, id] { return ctx->api().get("sale.php", Json{{"id", id}}); },
      [this, no](Json data) {
        if (no != fetch_no_) return;
        // The whole reply is kept, not only the sale: reprint() needs its receipt, and edit()
        // passes all of it on.
        data_ = std::move(data);
        fill();
        emit loaded();
      },
      [this, no](const std::string& m, int) {
        if (no != fetch_no_) return;
        show_error(this, ctx_, m);
        emit loaded();
      });
}

void SaleDetailDialog::fill() {
  const I18n& i = ctx_.i18n();
  const Json sale = record_of(data_, "sale");
  // The label shows rich text, so text from the record is escaped; a customer name with a < in it
  // would otherwise be read as markup.
  head_->setText(join_parts({QStringLiteral("<b>#") + i.numq(field(sale, "id")) + QStringLiteral("</b>"),
                             qs(i.digits(text_of(field(sale, "sale_date")))).toHtmlEscaped(),
                             labelled(i.tq("customer"), customer_or_walk_in(ctx_, sale)).toHtmlEscaped(),
                             labelled(i.tq("seller"), or_dash(field(sale, "seller_name"))).toHtmlEscaped()}));

  const Json& items = field(data_, "items");
  TableFill fill_items(items_);
  items_->setRowCount(items.is_array() ? static_cast<int>(items.size()) : 0);
  for (int r = 0; r < items_->rowCount(); ++r) {
    const Json& it = items[r];
    set_cell(items_, r, 0, qs(text_of(field(it, "name"))));
    set_cell(items_, r, 1, i.numq(num_of(field(it, "qty"))), true);
    set_cell(items_, r, 2, i.moneyq(num_of(field(it, "price"))), true);
    set_cell(items_, r, 3, i.moneyq(num_of(field(it, "line_total"))), true);
    // No warranty, whether absent or 0 months, shows a dash instead of a zero.
    long long w = int_of(field(it, "warranty_months"));
    set_cell(items_, r, 4, w > 0 ? i.numq(w) : QStringLiteral("—"), true);
  }

  QStringList t;
  auto money_part = [&](const char* key, const Json& v) { t << labelled(i.tq(key), i.moneyq(num_of(v))); };
  money_part("subtotal", field(sale, "subtotal"));
  money_part("discount", field(sale, "discount"));
  money_part("tax", field(sale, "tax_amount"));
  t << labelled(i.tq("mon_points_used"), i.numq(num_of(field(sale, "points_used"))) + QStringLiteral(" (") +
                                             i.moneyq(num_of(field(sale, "points_value"))) + QStringLiteral(")"));
  money_part("total", field(sale, "total"));
  money_part("paid", field(sale, "paid"));
  // A sale without a tendered amount shows neither of these two parts. For a total of 480 with 500
  // tendered, the change shown is 20.
  if (auto change = sale_change(field(sale, "total"), field(sale, "tendered"))) {
    money_part("tendered", field(sale, "tendered"));
    t << labelled(i.tq("change"), i.moneyq(*change));
  }
  // The due comes from sale_due_of, the same reading that enables the collect button below, so the
  // figure and the button agree.
  t << labelled(i.tq("due"), i.moneyq(sale_due_of(sale)));
  std::string method = trim(text_of(field(sale, "payment_method")));
  if (!method.empty()) t << labelled(i.tq("payment_method"), qs(method));
  totals_->setText(join_parts(t));

  const Json& refunds = field(data_, "refunds");
  TableFill fill_refunds(refunds_);
  refunds_->setRowCount(refunds.is_array() ? static_cast<int>(refunds.size()) : 0);
  for (int r = 0; r < refunds_->rowCount(); ++r) {
    const Json& f = refunds[r];
    set_cell(refunds_, r, 0, qs(i.digits(text_of(field(f, "refund_date")))));
    set_cell(refunds_, r, 1, i.moneyq(num_of(field(f, "amount"))), true);
    set_cell(refunds_, r, 2, i.moneyq(num_of(field(f, "due_adjusted"))), true);
    set_cell(refunds_, r, 3, i.moneyq(num_of(field(f, "cash_returned"))), true);
    set_cell(refunds_, r, 4, or_dash(field(f, "reason")));
  }

  const Json& payments = field(data_, "payments");
  // Anything but a filled array counts as no payments, which also sets the row count to 0 and
  // clears what an earlier load left.
  bool has_payments = payments.is_array() && !payments.empty();
  payments_label_->setVisible(has_payments);
  payments_->setVisible(has_payments);
  TableFill fill_payments(payments_);
  payments_->setRowCount(has_payments ? static_cast<int>(payments.size()) : 0);
  for (int r = 0; r < payments_->rowCount(); ++r) {
    const Json& p = payments[r];
    // The date and the method may each come under either of two keys. The second is read only when
    // the first is null; an empty text in the first is kept.
    const Json& date = field(p, "payment_date").is_null() ? field(p, "date") : field(p, "payment_date");
    const Json& m = field(p, "payment_method").is_null() ? field(p, "method") : field(p, "payment_method");
    set_cell(payments_, r, 0, qs(i.digits(text_of(date))));
    set_cell(payments_, r, 1, i.moneyq(num_of(field(p, "amount"))), true);
    set_cell(payments_, r, 2, or_dash(m));
    set_cell(payments_, r, 3, or_dash(field(p, "note")));
  }

  // Collecting needs both a customer to book the payment on and something left to pay, so a
  // walk-in sale keeps the button off even with a due.
  collect_->setEnabled(int_of(field(sale, "customer_id")) > 0 && sale_due_of(sale) > 0);
  reprint_->setEnabled(field(data_, "receipt").is_object());
}

// Runs after a payment, an edit or a refund made from this dialog. The dialog reloads itself, and
// the callback lets its opener bring its own rows up to date.
void SaleDetailDialog::changed() {
  reload();
  if (on_change_) on_change_();
}

void SaleDetailDialog::reprint() {
  const Json& receipt = field(data_, "receipt");
  // Covers the time before the first reply as well as a sale that came without a receipt.
  if (!receipt.is_object()) return;
  ReceiptDialog dlg(ctx_, receipt, this);
  dlg.exec();
}

void SaleDetailDialog::collect() {
  // A copy, because exec() runs an event loop in which a pending reload can replace data_.
  Json sale = record_of(data_, "sale");
  // Empty until a load has succeeded, and then there is nothing to collect on.
  if (sale.empty()) return;
  SalePaymentDialog dlg(ctx_, sale, this);
  if (dlg.exec() == QDialog::Accepted) changed();
}

void SaleDetailDialog::refund() {
  long long id = int_of(field(record_of(data_, "sale"), "id"));
  // Before the sale has loaded, or after its load failed, the record gives 0 and the id the dialog
  // was opened with is used.
  if (id <= 0) id = sale_id_;
  if (on_refund_) {
    // The detail closes before the callback runs, so that what it opens is not blocked by this
    // modal dialog. The local copy no longer depends on the member by then.
    auto cb = on_refund_;
    accept();
    cb(id);
    return;
  }
  // With no callback the refund is made in a dialog on top of this one, which stays open and
  // reloads afterwards.
  open_refund_dialog(ctx_, this, id, [this] { changed(); });
}

void SaleDetailDialog::edit() {
  // The button is hidden from others already; the slot checks again for itself.
  if (!ctx_.is_owner()) return;
  if (record_of(data_, "sale").empty()) return;
  SaleEditDialog dlg(ctx_, data_, this);
  if (dlg.exec() == QDialog::Accepted) changed();
}

// ---------------------------------------------------------------- ledger page

SalesLedgerPage::SalesLedgerPage(Ctx& ctx, std::function<void(long long)> on_refund, QWidget* parent)
    : QWidget(parent), ctx_(ctx), on_refund_(std::move(on_refund)) {
  const I18n& i = ctx_.i18n();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 20);
  root->setSpacing(10);

  auto* header = new QHBoxLayout;
  auto* title = page_title(QStringLiteral("📜"), i.tq("nav_history"));
  header->addWidget(title, 1);
  auto* detail = money_button(ctx_, "", "mon_detail_btn");
  connect(detail, &QPushButton::clicked, this, &SalesLedgerPage::open_detail);
  auto* refresh_btn = money_button(ctx_, "↻ ", "refresh");
  connect(refresh_btn, &QPushButton::clicked, this, &SalesLedgerPage::refresh);
  header->addWidget(detail);
  header->addWidget(refresh_btn);
  root->addLayout(header);

  auto* filters = new QHBoxLayout;
  filters->addWidget(new QLabel(i.tq("from_date")));
  from_ = money_date_field(0, i.tq("from_date"));
  filters->addWidget(from_);
  filters->addWidget(new QLabel(i.tq("to_date")));
  to_ = money_date_field(0, i.tq("to_date"));
  filters->addWidget(to_);
  auto* show = money_button(ctx_, "", "show");
  connect(show, &QPushButton::clicked, this, &SalesLedgerPage::refresh);
  filters->addWidget(show);
  customer_btn_ = money_button(ctx_, "👤 ", "mon_all_customers");
  connect(customer_btn_, &QPushButton::clicked, this, &SalesLedgerPage::pick_customer);
  filters->addWidget(customer_btn_);
  auto* clear = money_button(ctx_, "", "mon_clear_filter");
  connect(clear, &QPushButton::clicked, this, &SalesLedgerPage::clear_customer);
  filters->addWidget(clear);
  due_only_ = new QCheckBox(i.tq("mon_due_only"));
  due_only_->setAccessibleName(i.tq("mon_due_only"));
  // The toggle filters the rows already held and sends no request of its own; the sums line then
  // switches between the two sets of sums.
  connect(due_only_, &QCheckBox::toggled, this, [this](bool on) {
    model_->set_due_only(on);
    show_sums();
  });
  filters->addWidget(due_only_);
  filters->addStretch(1);
  root->addLayout(filters);

  // The headers must stand in the order of the model's Column enum, since the model looks them up
  // by column number.
  QStringList headers;
  for (const char* k : {"memo_no", "date", "customer", "total", "paid", "due", "payment_method", "seller"})
    headers << i.tq(k);
  model_ = new SalesLedgerModel(i, headers, this);
  // Capturing the page is sound because the model is its child and goes with it.
  model_->set_fetch_more([this] { load_more(); });
  table_ = new LedgerView;
  table_->setModel(model_);
  table_->verticalHeader()->setVisible(false);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setAccessibleName(i.tq("mon_sales_ledger"));
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // Columns fit the first rows in view and the model's widest row (above):
  // measuring the month, or even a screenful, at every page that comes
  // would hold the window.
  table_->horizontalHeader()->setResizeContentsPrecision(10);
  // Must follow the call that sets the mode of all columns, which would overwrite it. The customer
  // column takes the width the others leave.
  table_->horizontalHeader()->setSectionResizeMode(SalesLedgerModel::CUSTOMER, QHeaderView::Stretch);
  on_row_activated(table_, this, [this](int, int) { open_detail(); });
  root->addWidget(table_, 1);
  sums_ = new QLabel;
  sums_->setObjectName(QStringLiteral("muted"));
  sums_->setWordWrap(true);
  sums_->setAccessibleName(i.tq("total"));
  root->addWidget(sums_);
  empty_ = new QLabel(i.tq("no_sales"));
  empty_->setObjectName(QStringLiteral("muted"));
  root->addWidget(empty_);
  // The constructor fetches nothing; this fills the sums line and the empty notice for a page
  // without rows until refresh() is called.
  show_sums();
}

const Json& SalesLedgerPage::rows() const { return model_->rows(); }

Json SalesLedgerPage::visible_rows() const { return model_->visible_rows(); }

Json SalesLedgerPage::query() const {
  // ISO dates are YYYY-MM-DD, just the ten characters that build_sales_params keeps.
  Json params = build_sales_params(from_->date().toString(Qt::ISODate).toStdString(),
                                   to_->date().toString(Qt::ISODate).toStdString(), customer_id_, "", 1);
  // The page number is left to the callers: refresh() sends none, and load_more() adds either
  // `after` or `page`.
  params.erase("page");
  return params;
}

// The rows come a page at a time: the first on refresh, each further one
// when the table is scrolled to its end, keyed on the last sale that came so
// that a sale booked meanwhile is neither shown twice nor skipped. The sums
// line reads the server's sums of the whole range, however few rows came.
void SalesLedgerPage::refresh() {
  // The new number also outdates a further page still on its way, since load_more() keeps the
  // number it started under.
  const int no = ++fetch_no_;
  // The rows held belong to the old query: no further page of it is asked for.
  loading_more_ = false;
  // Cleared in both places: more_ holds back load_more(), and the model's flag stops the view from
  // asking.
  more_ = false;
  model_->set_more(false);
  const Json params = query();
  Ctx* ctx = &ctx_;
  run_async(
      this, [ctx, params] { return ctx->api().get("sales.php", params); },
      [this, no](Json data) {
        if (no != fetch_no_) return;  // a newer request is on its way
        // Sums that are no object become null, which tells show_sums() to add up the held rows
        // instead. Further pages leave these sums alone, as they cover the whole range.
        range_sums_ = field(data, "sums").is_object() ? field(data, "sums") : Json(nullptr);
        range_due_sums_ = field(data, "due_sums").is_object() ? field(data, "due_sums") : Json(nullptr);
        // The old rows are let go only now, so they stay on screen while the request runs and also
        // when it fails.
        model_->set_rows(Json::array());
        // The paging state is set back before take_page(), which stores the new cursor from this
        // reply.
        next_page_ = 1;
        next_after_ = 0;
        take_page(data);
        emit loaded();
      },
      [this, no](const std::string& m, int) {
        if (no != fetch_no_) return;
        show_error(this, ctx_, m);
        emit loaded();
      });
}

void SalesLedgerPage::load_more() {
  // One further page at a time: the view can ask again while a request is out, and a second one
  // would fetch the same page twice.
  if (!more_ || loading_more_) return;
  loading_more_ = true;
  // Read but not raised, because a further page belongs to the query that is current; a refresh()
  // meanwhile raises it and this reply is dropped.
  const int no = fetch_no_;
  Json params = query();
  // A reply with next_after 812 makes the next request ask for `after` 812. With no such cursor
  // the pages are counted: after page 1 it asks for page 2.
  if (next_after_ > 0)
    params["after"] = next_after_;
  else
    params["page"] = next_page_ + 1;
  Ctx* ctx = &ctx_;
  run_async(
      this, [ctx, params] { return ctx->api().get("sales.php", params); },
      [this, no](Json data) {
        if (no != fetch_no_) return;  // the range changed meanwhile
        // Must be cleared before the call to load_more() below, which would otherwise return at
        // once.
        loading_more_ = false;
        // Counted before the page is added. With the due filter on and 12 rows shown, a page of
        // fully paid sales leaves 12, and that is what triggers the next request.
        const int shown = model_->shown_count();
        ++next_page_;
        take_page(data);
        emit appended();
        // Rows with a due may be few and far apart: while a page adds none
        // to the table, the next one is asked for at once.
        if (more_ && model_->shown_count() == shown) load_more();
      },
      [this, no](const std::string& m, int) {
        if (no != fetch_no_) return;
        // more_ and the page position stay as they were, so reaching the end of the table again
        // retries the same page.
        loading_more_ = false;
        show_error(this, ctx_, m);
        emit appended();
      });
}

void SalesLedgerPage::take_page(const Json& data) {
  const Json& items = field(data, "items");
  model_->append_rows(items.is_array() ? items : Json::array());
  // An absent or negative cursor becomes 0, which sends load_more() back to page numbers.
  next_after_ = std::max<long long>(0, int_of(field(data, "next_after")));
  // A page without items ends the list even if it claims more; otherwise the repeated asking in
  // load_more() might never stop.
  more_ = truthy(field(data, "has_more")) && items.is_array() && !items.empty();
  // Set before show_sums(), which reads more_ for its note and for the empty notice.
  model_->set_more(more_);
  show_sums();
}

void SalesLedgerPage::show_sums() {
  const I18n& i = ctx_.i18n();
  const bool due_only = due_only_->isChecked();
  Json t = due_only ? range_due_sums_ : range_sums_;
  // A server that sends no sums: those of the rows that came, said to be so
  // while more are left.
  const bool partial = !t.is_object();
  // The visible rows are summed, not all held ones, so the figures follow the due filter here as
  // well.
  if (partial) t = rows_totals(visible_rows());
  QString sums = join_parts({labelled(i.tq("mon_count"), i.numq(field(t, "count"))),
                             labelled(i.tq("total"), i.moneyq(num_of(field(t, "total")))),
                             labelled(i.tq("paid"), i.moneyq(num_of(field(t, "paid")))),
                             labelled(i.tq("due"), i.moneyq(num_of(field(t, "due"))))});
  // The note is added only to sums of held rows: sums from the server are complete however few
  // pages have come.
  if (partial && more_) sums += QStringLiteral("  —  ") + i.tq("mon_list_cut");
  sums_->setText(sums);
  // With pages left the notice stays hidden even when no row is shown, as a later page may still
  // bring a sale with a due.
  empty_->setVisible(model_->shown_count() == 0 && !more_);
}

void SalesLedgerPage::open_detail() {
  const Json* row = model_->row_at(selected_row(table_));
  if (!row) {
    info(this, ctx_.i18n().tq("mon_select_row"), ctx_.i18n().tq("app_name"));
    return;
  }
  // The id is taken out before the dialog opens: its callback refreshes the ledger, which replaces
  // the rows `row` points into.
  long long id = int_of(field(*row, "id"));
  SaleDetailDialog dlg(ctx_, id, on_refund_, [this] { refresh(); }, this);
  dlg.exec();
}

void SalesLedgerPage::set_customer(long long id, const QString& name) {
  // The id must be set before refresh(), which builds its query from it.
  customer_id_ = id;
  customer_btn_->setText(QStringLiteral("👤 ") + name);
  refresh();
}

void SalesLedgerPage::pick_customer() {
  CustomerPickerDialog dlg(ctx_, this);
  // An id of 0 stands for all customers in the query, so only a positive one may be set as a
  // filter.
  if (dlg.exec() == QDialog::Accepted && dlg.chosen_id() > 0) set_customer(dlg.chosen_id(), dlg.chosen_name());
}

void SalesLedgerPage::clear_customer() {
  // With 0 build_sales_params leaves customer_id out, and the next fetch covers all customers
  // again.
  customer_id_ = 0;
  customer_btn_->setText(QStringLiteral("👤 ") + ctx_.i18n().tq("mon_all_customers"));
  refresh();
}

}  // namespace kavelo
