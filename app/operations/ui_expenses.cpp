// The expenses page: one month of the shop's running costs, a category
// filter over the loaded rows, add and edit (expenses are never deleted).
#include "operations/logic_ops.h"
#include "operations/ui_ops.h"

#include "core/money.h"
#include "widgets/call_lock.h"
#include "widgets/ctx.h"
#include "widgets/page_parts.h"
#include "widgets/style.h"
#include "widgets/done_line.h"
#include "widgets/ui_common.h"

#include <QComboBox>
#include <QDate>
#include <algorithm>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kavelo {

namespace {

// Keeps the rows of one month in rows_ and derives the table, the totals and the category filter
// from them. A month change or a save goes through load(1), which replaces rows_, while "load
// more" asks for the next page and appends; a reply ends in redraw(), and changing the filter
// redraws without a call to the server. seq_ numbers the loads so that a late reply for an earlier
// month or page is dropped. The dialog only collects and returns values: the page posts them, and
// closes the dialog once the server has accepted.
const QString SEP = QStringLiteral("  •  ");
const QString DATE_FORMAT = QStringLiteral("yyyy-MM-dd");
QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// ---------------------------------------------------------------- dialog

ExpenseDialog::ExpenseDialog(Ctx& ctx, const std::vector<std::string>& categories, const Json& expense,
                             QWidget* parent)
    : QDialog(parent), ctx_(ctx) {
  // An id of 0 means a new expense: the title, the preselected category, the amount and the note
  // all hang on id_ != 0. The expense is read here and not kept, so the caller's row need not
  // outlive the constructor.
  const I18n& i = ctx_.i18n();
  id_ = whole_or(field(expense, "id"), 0);
  setWindowTitle(i.tq(id_ != 0 ? "ops_exp_edit" : "ops_exp_add"));
  const std::string current = text_of(field(expense, "category"));
  auto* form = new QFormLayout;
  category_ = new QComboBox;
  category_->setAccessibleName(i.tq("ops_category"));
  // The expense's own category stays offered and chosen, so an edit of its
  // note never files it under another one.
  add_categories(ctx_, category_, expense_dialog_categories(categories, id_ != 0 ? current : std::string()));
  // findData() gives -1 for a category that is not in the box; max() turns that into the first
  // entry rather than an empty choice.
  if (id_ != 0 && !current.empty()) category_->setCurrentIndex(std::max(0, category_->findData(q(current))));
  amount_ = amount_spin(ctx_);
  amount_->setAccessibleName(i.tq("ops_amount"));
  if (id_ != 0) amount_->setValue(decimal_or(field(expense, "amount"), 0));
  const std::string stored = text_of(field(expense, "expense_date"));
  const QDate d = QDate::fromString(q(stored), DATE_FORMAT);
  // A missing or unreadable date falls back to today in the field, since a QDateEdit cannot be
  // blank.
  date_ = new QDateEdit(d.isValid() ? d : QDate::currentDate());
  date_->setCalendarPopup(true);
  date_->setDisplayFormat(DATE_FORMAT);
  date_->setAccessibleName(i.tq("date"));
  // A stored date the field cannot show is kept unless the user picks one.
  if (id_ != 0 && !d.isValid()) stored_date_ = stored;
  // Connected after the field has its first value, so filling it in does not count as the user
  // touching the date.
  connect(date_, &QDateEdit::dateChanged, this, [this] { date_touched_ = true; });
  note_ = new QLineEdit(id_ != 0 ? q(text_of(field(expense, "note"))) : QString());
  note_->setAccessibleName(i.tq("ops_note"));
  form->addRow(i.tq("ops_category"), category_);
  form->addRow(i.tq("ops_amount"), amount_);
  form->addRow(i.tq("date"), date_);
  form->addRow(i.tq("ops_note"), note_);
  auto* root = new QVBoxLayout(this);
  root->addLayout(form);
  // The address of on_submit is passed, not its value: the page sets it after this constructor has
  // returned.
  ok_ = add_submit_row(ctx_, this, root, i.tq("ops_save"), &on_submit);
}

// Builds the save body from the fields as they are now, so a retry picks up later edits. If the
// stored date was "unknown", the field shows today but "unknown" is sent back until dateChanged
// has fired; after that the field's own date is used.
Json ExpenseDialog::payload() const {
  const std::string date =
      !stored_date_.empty() && !date_touched_ ? stored_date_ : date_->date().toString(DATE_FORMAT).toStdString();
  return build_expense_save(id_, chosen_category(category_), amount_->value(), date,
                            trim(note_->text().toStdString()));
}

void ExpenseDialog::set_busy(bool busy) { ok_->setEnabled(!busy); }

// ---------------------------------------------------------------- page

ExpensesPage::ExpensesPage(Ctx& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  const I18n& i = ctx_.i18n();
  // The month is held as text such as "2024-03", the same form set_month() takes, and is turned
  // into the interface's digits only for the label.
  month_ = QDate::currentDate().toString(QStringLiteral("yyyy-MM")).toStdString();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 20);
  root->setSpacing(10);
  auto* title = page_title(QStringLiteral("💸"), i.tq("nav_expenses"));
  root->addWidget(title);

  auto* monthrow = new QHBoxLayout;
  prev_ = new QPushButton(i.tq("ops_exp_prev_month"));
  prev_->setAccessibleName(i.tq("ops_exp_prev_month"));
  month_label_ = new QLabel;
  month_label_->setObjectName(QStringLiteral("h2"));
  month_label_->setAccessibleName(i.tq("ops_exp_month"));
  next_ = new QPushButton(i.tq("ops_exp_next_month"));
  next_->setAccessibleName(i.tq("ops_exp_next_month"));
  monthrow->addWidget(prev_);
  monthrow->addWidget(month_label_);
  monthrow->addWidget(next_);
  monthrow->addStretch(1);
  monthrow->addWidget(new QLabel(i.tq("ops_category")));
  filter_ = new QComboBox;
  filter_->setAccessibleName(i.tq("ops_category"));
  filter_->setMinimumContentsLength(14);
  monthrow->addWidget(filter_);
  root->addLayout(monthrow);

  totals_ = new QLabel;
  totals_->setObjectName(QStringLiteral("muted"));
  totals_->setWordWrap(true);
  root->addWidget(totals_);

  table_ = make_table({i.tq("date"), i.tq("ops_category"), i.tq("ops_note"), i.tq("ops_amount"), i.tq("ops_exp_by")}, 2,
                      i.tq("ops_expenses"));
  root->addWidget(table_, 1);
  empty_ = new QLabel(i.tq("ops_exp_no_expenses"));
  empty_->setObjectName(QStringLiteral("muted"));
  root->addWidget(empty_);
  more_ = new QPushButton(i.tq("ops_load_more"));
  more_->setAccessibleName(i.tq("ops_load_more"));
  more_->setVisible(false);
  root->addWidget(more_, 0, Qt::AlignLeft);

  auto* actions = new QHBoxLayout;
  add_ = new QPushButton(QStringLiteral("➕ ") + i.tq("ops_exp_add"));
  add_->setObjectName(QStringLiteral("primary"));
  add_->setAccessibleName(i.tq("ops_exp_add"));
  edit_ = new QPushButton(QStringLiteral("✏️ ") + i.tq("ops_exp_edit"));
  edit_->setAccessibleName(i.tq("ops_exp_edit"));
  for (QPushButton* b : {add_, edit_}) {
    b->setMinimumHeight(TOUCH_TARGET);
    actions->addWidget(b);
  }
  actions->addStretch(1);
  root->addLayout(actions);
  auto* note = new QLabel(i.tq("ops_exp_no_delete_note"));
  note->setObjectName(QStringLiteral("muted"));
  note->setWordWrap(true);
  root->addWidget(note);

  connect(prev_, &QPushButton::clicked, this, [this] { set_month(shift_month(month_, -1)); });
  connect(next_, &QPushButton::clicked, this, [this] { set_month(shift_month(month_, 1)); });
  // page_ is the last page that arrived, so the next one is page_ + 1. With nothing further to
  // load the click is ignored.
  connect(more_, &QPushButton::clicked, this, [this] {
    if (has_more_) load(page_ + 1);
  });
  connect(filter_, &QComboBox::currentIndexChanged, this, [this] { redraw(); });
  connect(add_, &QPushButton::clicked, this, [this] { edit(Json::object()); });
  connect(edit_, &QPushButton::clicked, this, &ExpensesPage::edit_selected);
  on_row_activated(table_, this, [this](int, int) { edit_selected(); });
  // The filter is filled before the first redraw(), which reads the chosen category from it. No
  // data is requested here: the page stays empty until refresh() or set_month() is called.
  rebuild_filter();
  redraw();
}

// Starts again at page 1, as rows of two months must not be mixed in rows_. The text is not
// checked here.
void ExpensesPage::set_month(const std::string& month) {
  month_ = month;
  refresh();
}

void ExpensesPage::refresh() { load(1); }

// Asks for one page and merges the reply into rows_. Raising seq_ makes the replies of earlier
// loads stale: if loads 4 and 5 are both running, reply 4 is ignored even when it comes last. The
// month and page are copied into the request, so later clicks cannot alter it.
void ExpensesPage::load(int page) {
  const int seq = ++seq_;
  const std::string month = month_;
  ApiClient* api = &ctx_.api();
  const Json params = expenses_params(month, page);
  // Stays off until the newest load answers, so a second click cannot ask for the same page and
  // append its rows twice. A stale reply returns before switching it back on.
  more_->setEnabled(false);
  month_label_->setText(q(ctx_.i18n().digits(month_)));
  run_async(
      this, [api, params] { return api->get("expenses.php", params); },
      [this, seq, page](Json reply) {
        if (seq != seq_) return;  // another month or page was asked for since
        more_->setEnabled(true);
        const Json& items = field(reply, "items");
        // Page 1 starts the list anew and later pages add to it. The old rows are dropped when the
        // reply arrives, not when the request is sent.
        if (page == 1) rows_ = Json::array();
        if (items.is_array())
          for (const Json& e : items) rows_.push_back(e);
        // Moves on only after success: if page 3 fails, page_ is still 2 and the next click asks
        // for page 3 again.
        page_ = page;
        has_more_ = truthy(field(reply, "has_more"));
        // The server's total for the month, kept apart from the filtered total, which redraw()
        // adds up from the loaded rows.
        month_total_ = decimal_or(field(reply, "month_total"), 0);
        const Json& cats = field(reply, "categories");
        // A reply without categories leaves the known ones in place, so the filter and the dialog
        // keep their choices.
        if (cats.is_array() && !cats.empty()) {
          categories_.clear();
          for (const Json& c : cats)
            if (std::string s = text_of(c); !s.empty()) categories_.push_back(s);
          rebuild_filter();
        }
        redraw();
        emit loaded();
      },
      [this, seq](const std::string& message, int) {
        if (seq != seq_) return;
        more_->setEnabled(true);
        show_error(this, ctx_, message);
      });
}

// Refills the box while keeping the user's choice, which is read before clear() wipes it. Signals
// are blocked because each index change would otherwise run redraw() against a half-filled box;
// callers redraw afterwards themselves.
void ExpensesPage::rebuild_filter() {
  const QSignalBlocker block(filter_);
  const QString chosen = filter_->currentData().toString();
  filter_->clear();
  // "All categories" holds an empty string as its data, and redraw() passes that to
  // filter_expenses() as the chosen category. It must stay first, since index 0 is also the
  // fallback when the earlier choice is gone from the list.
  filter_->addItem(ctx_.i18n().tq("ops_exp_all_categories"), QString());
  add_categories(ctx_, filter_, categories_);
  const int at = chosen.isEmpty() ? 0 : filter_->findData(chosen);
  filter_->setCurrentIndex(at < 0 ? 0 : at);
}

// Rebuilds the whole view from month_, rows_, the filter and the server's total. It makes no
// request, so it can be called after any change to those.
void ExpensesPage::redraw() {
  const I18n& i = ctx_.i18n();
  month_label_->setText(q(i.digits(month_)));
  const std::string chosen = filter_->currentData().toString().toStdString();
  const Json shown = filter_expenses(rows_, chosen);
  QString totals = i.tq("ops_exp_month_total") + QStringLiteral(": ") + i.moneyq(month_total_) + SEP +
                   i.tq("ops_exp_filtered_total") + QStringLiteral(": ") + i.moneyq(expenses_total(shown));
  // Rows of pages not loaded yet are not in the filtered total: say so.
  if (has_more_) totals += QStringLiteral(" (") + i.tq("ops_exp_loaded_only") + QStringLiteral(")");
  totals_->setText(totals);
  TableFill fill_table(table_);
  table_->setRowCount(0);
  for (const Json& e : shown) {
    const int r = table_->rowCount();
    table_->insertRow(r);
    // The id is stored on the cells as text, because a table row number says nothing about the
    // place in rows_ once a filter is on.
    const QString id = QString::number(whole_or(field(e, "id"), 0));
    const std::string note = text_of(field(e, "note"));
    const std::string by = text_of(field(e, "by_name"));
    const QString cells[] = {q(i.digits(text_of(field(e, "expense_date")))), category_label(ctx_, text_of(field(e, "category"))),
                             note.empty() ? QStringLiteral("—") : q(note), i.moneyq(decimal_or(field(e, "amount"), 0)),
                             by.empty() ? QStringLiteral("—") : q(by)};
    for (int c = 0; c < 5; ++c) {
      auto* it = new QTableWidgetItem(cells[c]);
      it->setData(Qt::UserRole, id);
      table_->setItem(r, c, it);
    }
  }
  empty_->setVisible(shown.empty());
  more_->setVisible(has_more_);
}

// Finds the expense by its id, not by row number: with a filter that shows rows_[2] and rows_[5],
// table row 1 is rows_[5]. The search runs over rows_, which holds the full record the dialog
// needs.
void ExpensesPage::edit_selected() {
  const int row = selected_row(table_);
  if (row < 0 || !table_->item(row, 0)) return;
  const long long id = table_->item(row, 0)->data(Qt::UserRole).toLongLong();
  for (const Json& e : rows_)
    if (whole_or(field(e, "id"), 0) == id) {
      edit(e);
      return;
    }
}

// Runs the dialog for a new expense (an empty object) or a loaded one, and reloads the month after
// a save. last_body and request_id are captured by reference and must live as long as the dialog
// can submit, which holds because exec() does not return before it closes.
void ExpensesPage::edit(const Json& expense) {
  ExpenseDialog dlg(ctx_, categories_, expense, this);
  QPointer<ExpenseDialog> d(&dlg);
  Json last_body;
  std::string request_id;
  dlg.on_submit = [this, d, &last_body, &request_id] {
    Json body = d->payload();
    // Checked before a request id is made or a button is switched off, so a rejected entry leaves
    // the dialog as it was.
    if (decimal_or(field(body, "amount"), 0) <= 0 || text_of(field(body, "category")).empty()) {
      show_error(d, ctx_, GENERIC_ERROR);
      return;
    }
    // One id per distinct expense: a retry after a lost reply is booked once.
    if (body != last_body || request_id.empty()) {
      // Compared and remembered without the request_id, which is added to the body afterwards;
      // with it inside, no retry would ever match. Saving 50 twice sends one id, changing it to 60
      // makes a new one, and going back to 50 makes a third, as only the last body is remembered.
      last_body = body;
      request_id = new_request_id();
    }
    body["request_id"] = request_id;
    // Switched off before the call starts, so a second press cannot send the entry again while the
    // first is running. After a failure it comes back on for a retry.
    d->set_busy(true);
    add_->setEnabled(false);
    edit_->setEnabled(false);
    // The dialog stays until the server has answered.
    QPointer<CallLock> lock = CallLock::hold(d);
    ApiClient* api = &ctx_.api();
    run_async(
        d, [api, body] { return api->post("expense_save.php", body); },
        [d, lock](Json) {
          // The hold is ended before accept(), so it is no longer on the dialog when that closes.
          if (lock) lock->end();
          d->accept();
        },
        [this, d, lock](const std::string& message, int) {
          if (lock) lock->end();
          d->set_busy(false);
          show_error(d, ctx_, message);  // the dialog keeps what was typed
        });
  };
  const int result = dlg.exec();
  // Switched on again here, not in the callbacks: this point is reached after a save as well as
  // after a cancel that follows a failed one.
  add_->setEnabled(true);
  edit_->setEnabled(true);
  if (result == QDialog::Accepted) {
    say_done(this, ctx_.i18n().tq("ops_saved"));
    // Loads page 1 again instead of patching the row, so the totals, the order and the categories
    // come from the server. Further pages loaded before have to be asked for again.
    refresh();
  }
}

}  // namespace kavelo
