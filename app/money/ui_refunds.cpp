/*
 * Takes back goods from one sale in a dialog and lists a day's refunds on a page. In the dialog,
 * load_sale fills sale_, items_ and one quantity box per line; a changed quantity runs recompute,
 * and submit builds the request from selections(). The quantities live in the table's boxes, while
 * a second box under the table mirrors the selected line, so the two have to stay in step. Replies
 * to the sale and list fetches carry a counter value, and outdated ones are dropped. After an
 * accepted refund the page fetches its list again and calls after_refund_.
 */
#include "money/ui_refunds.h"

#include "money/logic_money.h"
#include "money/ui_money_common.h"
#include "widgets/ctx.h"
#include "widgets/page_parts.h"
#include "widgets/number_fields.h"
#include "widgets/ui_common.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kavelo {

namespace {

// A name that is missing or just spaces shows as the translated walk-in text, because the name is
// trimmed before the test.
QString customer_text(const Ctx& ctx, const Json& rec) {
  std::string n = trim(text_of(field(rec, "customer_name")));
  return n.empty() ? ctx.i18n().tq("walk_in") : qs(n);
}

}  // namespace

// ---------------------------------------------------------------- dialog

RefundCreateDialog::RefundCreateDialog(Ctx& ctx, long long sale_id, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  // Everything is built before the first line_selected() and recompute(), since those two write to
  // the line box, the total and the refund button. The fetches come last for the same reason:
  // their callbacks fill these widgets.
  const I18n& i = ctx_.i18n();
  setWindowTitle(QStringLiteral("↩️ ") + i.tq("mon_new_refund"));
  resize(680, 620);
  auto* root = new QVBoxLayout(this);
  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);
  col->addWidget(new QLabel(i.tq("mon_recent_sales")));
  recent_ = new QListWidget;
  recent_->setAccessibleName(i.tq("mon_recent_sales"));
  recent_->setMinimumHeight(110);
  on_row_activated(recent_, this, [this](int r, int) {
    // The list row is used directly as an index into recent_rows_, so the list items must stay in
    // the order of that array.
    if (r >= 0 && r < static_cast<int>(recent_rows_.size())) load_sale(int_of(field(recent_rows_[r], "id")));
  });
  col->addWidget(recent_);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(i.tq("mon_sale_id")));
  sale_id_ = new WholeField(i.lang());
  sale_id_->setRange(0, 2'000'000'000);
  // The clamp comes before the cast so that a 64-bit id cannot wrap in the int field:
  // 3,000,000,000 becomes 2,000,000,000, which still fits.
  sale_id_->setValue(static_cast<int>(std::clamp<long long>(sale_id, 0, 2'000'000'000)));
  sale_id_->setAccessibleName(i.tq("mon_sale_id"));
  row->addWidget(sale_id_, 1);
  auto* load = money_button(ctx_, "", "mon_load_sale");
  connect(load, &QPushButton::clicked, this, [this] { load_sale(sale_id_->value()); });
  row->addWidget(load);
  col->addLayout(row);
  summary_ = new QLabel;
  summary_->setWordWrap(true);
  col->addWidget(summary_);
  table_ = money_table(ctx_, {"mon_product", "mon_sold_qty", "mon_returned_qty", "mon_refund_qty", "price", "mon_line_total"},
                       0, i.tq("mon_refund_btn"));
  table_->setMinimumHeight(180);
  col->addWidget(table_, 1);
  // The selected line's quantity, outside the table: the boxes in the cells
  // are out of reach of the keyboard's tab order and of screen readers.
  auto* line_row = new QHBoxLayout;
  line_name_ = new QLabel;
  line_name_->setWordWrap(true);
  line_row->addWidget(line_name_, 1);
  auto* line_qty = new DecimalField(i.lang());
  line_qty->setDecimals(3);
  line_qty->setAccessibleName(i.tq("mon_refund_qty"));
  line_qty_ = line_qty;
  line_row->addWidget(line_qty_);
  col->addLayout(line_row);
  connect(table_, &QTableWidget::itemSelectionChanged, this, &RefundCreateDialog::line_selected);
  connect(line_qty_, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double v) {
    // Passes the edit on to the table's box, which holds the real quantity. That box's own
    // valueChanged then runs recompute, so there is no need to call it here. With line_row_ at -1
    // the edit goes nowhere.
    if (line_row_ >= 0 && line_row_ < static_cast<int>(qty_fields_.size())) qty_fields_[line_row_]->setValue(v);
  });
  reason_ = new QLineEdit;
  reason_->setPlaceholderText(i.tq("mon_reason"));
  reason_->setAccessibleName(i.tq("mon_reason"));
  col->addWidget(reason_);
  total_ = new QLabel;
  total_->setObjectName(QStringLiteral("h2"));
  total_->setAccessibleName(i.tq("total"));
  col->addWidget(total_);
  // The form scrolls, but the action row is added to the outer layout, so the refund button stays
  // in view on a low window.
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(body);
  root->addWidget(area, 1);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  refund_btn_ = money_button(ctx_, "↩️ ", "mon_refund_btn", true);
  connect(refund_btn_, &QPushButton::clicked, this, &RefundCreateDialog::submit);
  actions->addWidget(refund_btn_);
  root->addLayout(actions);
  line_selected();
  recompute();

  // The recent sales: the first page of the 60 days up to today.
  Ctx* c = &ctx_;
  Json params = build_sales_params(QDate::currentDate().addDays(-60).toString(Qt::ISODate).toStdString(),
                                   QDate::currentDate().toString(Qt::ISODate).toStdString(), 0, "", 1);
  run_async(
      this, [c, params] { return c->api().get("sales.php", params); },
      [this](Json data) {
        // Anything but an array becomes an empty one, so the loop and the row lookup above can
        // rely on recent_rows_ being an array.
        recent_rows_ = field(data, "items").is_array() ? field(data, "items") : Json::array();
        const I18n& i = ctx_.i18n();
        for (const auto& s : recent_rows_)
          recent_->addItem(join_parts({QStringLiteral("#") + i.numq(int_of(field(s, "id"))),
                                       qs(i.digits(text_of(field(s, "sale_date")))), customer_text(ctx_, s),
                                       i.moneyq(num_of(field(s, "total")))}));
        emit recent_loaded();
      },
      [this](const std::string& m, int) {
        show_error(this, ctx_, m);
        // recent_loaded is emitted on failure too, so a listener waiting for the end of the call
        // is not left hanging.
        emit recent_loaded();
      });
  // An id of 0 means no sale was chosen beforehand; the dialog then waits for a pick or a typed
  // number.
  if (sale_id > 0) load_sale(sale_id);
}

// Fetches a sale and replaces the lines in the dialog with its own. An id of 0 or less is ignored
// quietly, without a request or a sale_loaded signal.
void RefundCreateDialog::load_sale(long long id) {
  if (id <= 0) return;
  sale_id_->setValue(static_cast<int>(std::min<long long>(id, 2'000'000'000)));
  // Each load takes the next number. If sale 12 is requested as 1 and sale 15 as 2, a late reply
  // for 12 finds 1 != 2 and returns before touching the dialog or emitting sale_loaded.
  const int no = ++fetch_no_;
  Ctx* c = &ctx_;
  run_async(
      this, [c, id] { return c->api().get("sale.php", Json{{"id", id}}); },
      [this, no](Json data) {
        if (no != fetch_no_) return;
        const I18n& i = ctx_.i18n();
        sale_ = record_of(data, "sale");
        items_ = field(data, "items").is_array() ? field(data, "items") : Json::array();
        // Summed afresh for each loaded sale: earlier refunds of 100 and 50 give 150. recompute
        // hands this to refund_preview together with the new selection.
        already_refunded_ = 0;
        if (field(data, "refunds").is_array())
          for (const auto& r : data["refunds"]) already_refunded_ += num_of(field(r, "amount"));
        summary_->setText(join_parts({QStringLiteral("#") + i.numq(int_of(field(sale_, "id"))),
                                      qs(i.digits(text_of(field(sale_, "sale_date")))), customer_text(ctx_, sale_),
                                      labelled(i.tq("total"), i.moneyq(num_of(field(sale_, "total")))),
                                      labelled(i.tq("due"), i.moneyq(sale_due_of(sale_)))}));
        // items_ already holds the new lines while qty_fields_ still points at the old boxes.
        // Dropping the selected row first keeps the box under the table from writing into widgets
        // the table is about to delete.
        line_row_ = -1;
        table_->clearSelection();
        TableFill fill_table(table_);
        table_->setRowCount(static_cast<int>(items_.size()));
        // The table owns the boxes set as cell widgets; this vector just borrows pointers to them,
        // so it must be rebuilt whenever the rows are. Index r here is table row r and items_[r].
        qty_fields_.clear();
        for (int r = 0; r < table_->rowCount(); ++r) {
          const Json& it = items_[r];
          set_cell(table_, r, 0, qs(text_of(field(it, "name"))));
          set_cell(table_, r, 1, i.numq(num_of(field(it, "qty"))), true);
          set_cell(table_, r, 2, i.numq(num_of(field(it, "returned_qty"))), true);
          auto* q = new DecimalField(i.lang());
          q->setDecimals(3);
          // The range is set from the sold and already returned quantities, so the box itself
          // stops a larger number from being typed. It comes before the connect below, so setting
          // up a row does not run recompute on a half-filled table.
          q->setRange(0, refund_max_qty(field(it, "qty"), field(it, "returned_qty")));
          q->setValue(0);
          q->setAccessibleName(i.tq("mon_refund_qty") + QStringLiteral(" ") + qs(text_of(field(it, "name"))));
          connect(q, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this, r](double v) {
            // Mirrors an edit made in the cell to the box below. When the edit began there, say
            // with 2, that box already holds 2 and is left alone. The blocker stops the copy from
            // being sent back to the cell.
            if (r == line_row_ && line_qty_->value() != v) {
              const QSignalBlocker hold(line_qty_);
              line_qty_->setValue(v);
            }
            recompute();
          });
          table_->setCellWidget(r, 3, q);
          qty_fields_.push_back(q);
          set_cell(table_, r, 4, i.moneyq(num_of(field(it, "price"))), true);
          // Creates the empty item that recompute later writes the line total into; it skips a row
          // that has no item in this column.
          set_cell(table_, r, 5, QString(), true);
        }
        // Ends any retry of an earlier refund: the next submit gets a new request id even if its
        // body equals the last one.
        request_id_.clear();
        if (table_->rowCount() > 0) table_->selectRow(0);
        // Called directly as well, because a sale without lines selects no row and the box below
        // must still be reset and disabled.
        line_selected();
        recompute();
        emit sale_loaded();
      },
      [this, no](const std::string& m, int) {
        if (no != fetch_no_) return;
        show_error(this, ctx_, m);  // what was loaded before stays
        emit sale_loaded();
      });
}

// Points the box under the table at the selected line, or empties and disables it when there is
// none.
void RefundCreateDialog::line_selected() {
  const int r = selected_row(table_);
  line_row_ = r >= 0 && r < static_cast<int>(qty_fields_.size()) ? r : -1;
  // line_row_ already names the new line, so signals must be held. Going from a box at 4 to a line
  // with a maximum of 2, setRange would cut 4 to 2 and the valueChanged handler would write that 2
  // into the new line's cell.
  const QSignalBlocker hold(line_qty_);
  if (line_row_ < 0) {
    line_name_->setText(ctx_.i18n().tq("mon_refund_qty"));
    line_qty_->setRange(0, 0);
    line_qty_->setEnabled(false);
    return;
  }
  const QDoubleSpinBox* cell = qty_fields_[line_row_];
  line_name_->setText(ctx_.i18n().tq("mon_refund_qty") + QStringLiteral(": ") +
                      qs(text_of(field(items_[line_row_], "name"))));
  line_qty_->setRange(cell->minimum(), cell->maximum());
  line_qty_->setValue(cell->value());
  // A line with nothing left to return has a maximum of 0, so its box is shown but cannot be
  // edited.
  line_qty_->setEnabled(cell->maximum() > 0);
  line_qty_->setAccessibleDescription(qs(text_of(field(items_[line_row_], "name"))));
}

// Returns one entry per line, including those with quantity 0, so that entry r matches table row
// r; recompute depends on this. The sold and returned quantities and the price travel along for
// the preview and the payload builder.
Json RefundCreateDialog::selections() const {
  Json out = Json::array();
  for (std::size_t r = 0; r < qty_fields_.size() && r < items_.size(); ++r) {
    const Json& it = items_[r];
    out.push_back(Json{{"sale_item_id", int_of(field(it, "id"))},
                       {"qty", qty_fields_[r]->value()},
                       {"sold_qty", num_of(field(it, "qty"))},
                       {"returned_qty", num_of(field(it, "returned_qty"))},
                       {"price", num_of(field(it, "price"))}});
  }
  return out;
}

// Refreshes the line totals and the refund amount from the current quantities. A line with
// quantity 0 gets an empty cell rather than a zero amount.
void RefundCreateDialog::recompute() {
  const I18n& i = ctx_.i18n();
  Json sel = selections();
  for (int r = 0; r < static_cast<int>(sel.size()); ++r) {
    double qty = num_of(sel[r]["qty"]);
    if (auto* item = table_->item(r, 5))
      item->setText(qty > 0 ? i.moneyq(line_total(qty, sel[r]["price"])) : QString());
  }
  total_->setText(labelled(i.tq("mon_refund_btn"), i.moneyq(refund_preview(sel, sale_, already_refunded_)["amount"])));
  // Tied to busy_ so that editing a quantity while a refund is being sent does not switch the
  // button back on.
  refund_btn_->setEnabled(!busy_);
}

// Checks the selection, asks for confirmation and posts the refund. busy_ blocks a second submit
// until the reply or the error arrives.
void RefundCreateDialog::submit() {
  if (busy_) return;
  const I18n& i = ctx_.i18n();
  long long id = int_of(field(sale_, "id"));
  // The loaded sale's id wins over the number field, so typing another number without loading it
  // does not change which sale is refunded. The field is used just when the loaded record has no
  // usable id.
  if (id <= 0) id = sale_id_->value();
  if (id <= 0 || items_.empty()) {
    show_error(this, ctx_, GENERIC_ERROR);
    return;
  }
  auto [body, err] = build_refund_payload(id, selections(), reason_->text().toStdString());
  if (err == "no_items") {
    show_error(this, ctx_, i.t("mon_pick_at_least_one"));
    return;
  }
  if (!err.empty()) {
    show_error(this, ctx_, GENERIC_ERROR);
    return;
  }
  if (!confirm(this, ctx_, i.tq("mon_confirm_refund"))) return;
  // The same refund sent again (after a lost reply) carries the same id, so
  // the server books it once; a changed refund gets a new id.
  if (request_id_.empty() || body != request_body_) {
    request_id_ = new_request_id();
    request_body_ = body;
  }
  // Added after the comparison above, so request_body_ stays without an id. If it were added
  // earlier, the bodies would differ on each retry and the same refund would get a new id.
  body["request_id"] = request_id_;
  busy_ = true;
  refund_btn_->setEnabled(false);
  Ctx* c = &ctx_;
  run_async(
      this, [c, body] { return c->api().post("sale_refund.php", body); },
      [this](Json data) {
        busy_ = false;
        refund_btn_->setEnabled(true);
        // The refund is booked, so its id must not be reused. The error path below keeps
        // request_id_, which lets an unchanged retry carry the same one.
        request_id_.clear();
        result_ = std::move(data);
        const I18n& i = ctx_.i18n();
        info(this,
             labelled(i.tq("mon_refund_done"), i.moneyq(num_of(field(result_, "amount")))) + QStringLiteral("\n") +
                 labelled(i.tq("mon_due_adjusted"), i.moneyq(num_of(field(result_, "due_adjusted")))) +
                 QStringLiteral("\n") +
                 labelled(i.tq("mon_cash_returned"), i.moneyq(num_of(field(result_, "cash_returned")))),
             i.tq("app_name"));
        emit finished_call();
        accept();
      },
      [this](const std::string& m, int) {
        busy_ = false;
        refund_btn_->setEnabled(true);
        emit finished_call();
        show_error(this, ctx_, m);
      });
}

// Blocks until the dialog closes. done runs after an accepted refund and may be empty; a cancelled
// dialog skips it.
void open_refund_dialog(Ctx& ctx, QWidget* parent, long long sale_id, const std::function<void()>& done) {
  RefundCreateDialog dlg(ctx, sale_id, parent);
  if (dlg.exec() == QDialog::Accepted && done) done();
}

// ---------------------------------------------------------------- page

RefundsPage::RefundsPage(Ctx& ctx, std::function<void()> after_refund, QWidget* parent)
    : QWidget(parent), ctx_(ctx), after_refund_(std::move(after_refund)) {
  // Builds the page without fetching: fill() at the end shows an empty list until refresh is
  // called. Changing the date does not reload by itself either; the new date is read when refresh
  // runs.
  const I18n& i = ctx_.i18n();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 20);
  root->setSpacing(10);
  auto* header = new QHBoxLayout;
  auto* title = page_title(QStringLiteral("↩"), i.tq("nav_refunds"));
  header->addWidget(title, 1);
  auto* add = money_button(ctx_, "➕ ", "mon_new_refund", true);
  connect(add, &QPushButton::clicked, this, &RefundsPage::new_refund);
  auto* refresh_btn = money_button(ctx_, "↻ ", "refresh");
  connect(refresh_btn, &QPushButton::clicked, this, &RefundsPage::refresh);
  header->addWidget(add);
  header->addWidget(refresh_btn);
  root->addLayout(header);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(i.tq("date")));
  date_ = money_date_field(0, i.tq("date"));
  row->addWidget(date_);
  auto* show = money_button(ctx_, "", "show");
  connect(show, &QPushButton::clicked, this, &RefundsPage::refresh);
  row->addWidget(show);
  row->addStretch(1);
  sums_ = new QLabel;
  sums_->setObjectName(QStringLiteral("muted"));
  sums_->setAccessibleName(i.tq("mon_total_refund"));
  row->addWidget(sums_);
  root->addLayout(row);
  table_ = money_table(ctx_, {"date", "mon_memo", "customer", "mon_amount", "mon_due_adjusted", "mon_cash_returned", "mon_reason"},
                       2, i.tq("mon_refunds"));
  root->addWidget(table_, 1);
  empty_ = new QLabel(i.tq("mon_no_refunds"));
  empty_->setObjectName(QStringLiteral("muted"));
  root->addWidget(empty_);
  fill();
}

void RefundsPage::refresh() {
  const int no = ++fetch_no_;
  Json params = {{"date", date_->date().toString(Qt::ISODate).toStdString()}};
  Ctx* c = &ctx_;
  run_async(
      this, [c, params] { return fetch_all(c->api(), "refunds.php", params); },
      [this, no](Json data) {
        // Pressing Show twice quickly starts two fetches; just the reply to the later one is used,
        // so the rows match the last date asked for.
        if (no != fetch_no_) return;
        rows_ = field(data, "items").is_array() ? field(data, "items") : Json::array();
        // The total is taken from the reply, not added up from the rows; a missing one counts as
        // 0.
        sum_amount_ = field(data, "sum_amount").is_null() ? Json(0) : field(data, "sum_amount");
        truncated_ = truthy(field(data, "truncated"));
        fill();
        emit loaded();
      },
      [this, no](const std::string& m, int) {
        if (no != fetch_no_) return;
        // rows_ and the sum are left as they were, so the previous list stays on screen after a
        // failed fetch.
        show_error(this, ctx_, m);
        emit loaded();
      });
}

// Redraws the table, the sums line and the empty notice from the members alone, so it also works
// before the first fetch.
void RefundsPage::fill() {
  const I18n& i = ctx_.i18n();
  TableFill fill_table(table_);
  table_->setRowCount(static_cast<int>(rows_.size()));
  for (int r = 0; r < table_->rowCount(); ++r) {
    const Json& f = rows_[r];
    // The date may come under either of two keys; refund_date is read when date is missing or
    // null.
    const Json& date = field(f, "date").is_null() ? field(f, "refund_date") : field(f, "date");
    set_cell(table_, r, 0, qs(i.digits(text_of(date))));
    set_cell(table_, r, 1, QStringLiteral("#") + i.numq(int_of(field(f, "sale_id"))));
    set_cell(table_, r, 2, customer_text(ctx_, f));
    set_cell(table_, r, 3, i.moneyq(num_of(field(f, "amount"))), true);
    set_cell(table_, r, 4, i.moneyq(num_of(field(f, "due_adjusted"))), true);
    set_cell(table_, r, 5, i.moneyq(num_of(field(f, "cash_returned"))), true);
    std::string reason = trim(text_of(field(f, "reason")));
    set_cell(table_, r, 6, reason.empty() ? QStringLiteral("—") : qs(reason));
  }
  QString sums = join_parts({labelled(i.tq("mon_total_refund"), i.moneyq(num_of(sum_amount_))),
                             labelled(i.tq("mon_count"), i.numq(static_cast<long long>(rows_.size())))});
  // Tells the user that the list was cut short, since the count beside it covers just the rows
  // held here.
  if (truncated_) sums += QStringLiteral("  —  ") + i.tq("mon_list_cut");
  sums_->setText(sums);
  empty_->setVisible(rows_.empty());
}

void RefundsPage::new_refund() { open_refund_for(0); }

// Opens the dialog for the given sale, with 0 meaning none chosen. After an accepted refund,
// refresh starts first and the owner's callback follows if one was set.
void RefundsPage::open_refund_for(qlonglong sale_id) {
  open_refund_dialog(ctx_, this, sale_id, [this] {
    refresh();
    if (after_refund_) after_refund_();
  });
}

}  // namespace kavelo
