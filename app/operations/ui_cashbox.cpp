// The cashbox page: one day of the drawer with its figures, entries and the
// history of days; deposit, withdraw, close by notes and coins, the owner's
// reopen and the statement.
#include "operations/logic_ops.h"
#include "operations/print_ops.h"
#include "operations/ui_ops.h"

#include "core/money.h"
#include "widgets/call_lock.h"
#include "widgets/ctx.h"
#include "widgets/page_parts.h"
#include "widgets/number_fields.h"
#include "widgets/style.h"
#include "widgets/done_line.h"
#include "widgets/ui_common.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kavelo {

namespace {

const QString SEP = QStringLiteral("  •  ");
// One format serves the date pickers, the parsing of day strings and the days sent to the server,
// so a change here changes the requests as well.
const char* DATE_FORMAT = "yyyy-MM-dd";

QDateEdit* date_field(const QDate& start) {
  // A day string that did not parse arrives here as an invalid date and opens the picker on today.
  auto* d = new QDateEdit(start.isValid() ? start : QDate::currentDate());
  d->setCalendarPopup(true);
  d->setDisplayFormat(QString::fromLatin1(DATE_FORMAT));
  return d;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// Sends `body` to `endpoint` once per distinct body: a retry of the same
// body carries the same request id, so the server books it once.
struct RequestIds {
  Json last_body;
  std::string id;
  Json with_id(const Json& body) {
    // Compares bodies without their request_id. An amount of 50 that fails and is sent again keeps
    // its id; changing it to 60 draws a new one, and going back to 50 draws a third, since only
    // the last body is remembered. The empty id covers the first call.
    if (body != last_body || id.empty()) {
      last_body = body;
      id = new_request_id();
    }
    Json b = body;
    b["request_id"] = id;
    return b;
  }
};

QTableWidgetItem* cell(const QString& text, const QString& key = {}) {
  auto* it = new QTableWidgetItem(text);
  // The key travels beside the visible text, so a click handler can read the raw value even when
  // the text shows translated digits.
  if (!key.isEmpty()) it->setData(Qt::UserRole, key);
  return it;
}

}  // namespace

// ---------------------------------------------------------------- move dialog

CashboxMoveDialog::CashboxMoveDialog(Ctx& ctx, const std::string& direction, const std::string& day, QWidget* parent)
    : QDialog(parent), ctx_(ctx), direction_(direction == "out" ? "out" : "in") {
  const I18n& i = ctx_.i18n();
  // direction_ holds only "in" or "out", as anything other than "out" was turned into "in" above.
  // The title, the category list and the payload all branch on that one value.
  const QString title = i.tq(direction_ == "out" ? "ops_cb_withdraw" : "ops_cb_deposit");
  setWindowTitle(title);
  auto* form = new QFormLayout;
  amount_ = amount_spin(ctx_);
  amount_->setAccessibleName(i.tq("ops_amount"));
  category_ = new QComboBox;
  category_->setAccessibleName(i.tq("ops_category"));
  add_categories(ctx_, category_, direction_ == "out" ? CASHBOX_CATS_OUT : CASHBOX_CATS_IN);
  date_ = date_field(QDate::fromString(q(day), QString::fromLatin1(DATE_FORMAT)));
  date_->setAccessibleName(i.tq("date"));
  note_ = new QLineEdit;
  note_->setAccessibleName(i.tq("ops_note"));
  form->addRow(i.tq("ops_amount"), amount_);
  form->addRow(i.tq("ops_category"), category_);
  form->addRow(i.tq("date"), date_);
  form->addRow(i.tq("ops_note"), note_);
  auto* root = new QVBoxLayout(this);
  root->addLayout(form);
  // on_submit is passed by address because the page assigns it only after the dialog has been
  // built.
  ok_ = add_submit_row(ctx_, this, root, i.tq("ops_save"), &on_submit);
}

Json CashboxMoveDialog::payload() const {
  // Takes the date from the picker, so the entry can go to another day than the one the dialog was
  // opened for. The note is trimmed, so one made of spaces is sent empty.
  return build_cashbox_move(direction_, amount_->value(), chosen_category(category_),
                            trim(note_->text().toStdString()), date_->date().toString(QString::fromLatin1(DATE_FORMAT)).toStdString());
}

void CashboxMoveDialog::set_busy(bool busy) { ok_->setEnabled(!busy); }

// ---------------------------------------------------------------- close dialog

CashboxCloseDialog::CashboxCloseDialog(Ctx& ctx, const Json& expected, QWidget* parent)
    : QDialog(parent), ctx_(ctx), expected_(expected.is_null() ? Json(0) : expected) {
  const I18n& i = ctx_.i18n();
  setWindowTitle(i.tq("ops_cb_day_close"));
  resize(420, 560);
  auto* root = new QVBoxLayout(this);
  auto* inner = new QWidget;
  auto* col = new QVBoxLayout(inner);
  // A null expected figure was replaced by 0 in the initialiser list, and both this label and the
  // later difference work from that value.
  col->addWidget(new QLabel(i.tq("ops_cb_expected") + QStringLiteral(": ") +
                            i.moneyq(decimal_or(expected_, 0))));
  auto* heading = new QLabel(QStringLiteral("<b>") + i.tq("ops_cb_denom_title").toHtmlEscaped() + QStringLiteral("</b>"));
  col->addWidget(heading);
  auto* form = new QFormLayout;
  for (int denom : DENOMINATIONS) {
    auto* f = new WholeField(i.lang());
    f->setRange(0, 1000000);
    const QString label = QStringLiteral("৳") + i.numq(denom) + QStringLiteral(" ×");
    f->setAccessibleName(label);
    form->addRow(label, f);
    fields_.push_back({denom, f});
    // recompute also uses plain_, empty_ and the two result labels, which are created further
    // down. No field may be given a new value before those exist, or the signal would reach
    // widgets that are not there yet.
    connect(f, &QSpinBox::valueChanged, this, &CashboxCloseDialog::recompute);
  }
  plain_ = amount_spin(ctx_);
  plain_->setAccessibleName(i.tq("ops_cb_counted_plain"));
  form->addRow(i.tq("ops_cb_counted_plain"), plain_);
  connect(plain_, &QDoubleSpinBox::valueChanged, this, &CashboxCloseDialog::recompute);
  col->addLayout(form);
  // A drawer that truly holds nothing is closed with 0; an untouched total
  // field is not a count.
  empty_ = new QCheckBox(i.tq("ops_cb_empty_drawer"));
  empty_->setAccessibleName(i.tq("ops_cb_empty_drawer"));
  connect(empty_, &QCheckBox::toggled, this, &CashboxCloseDialog::recompute);
  col->addWidget(empty_);
  col->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setWidget(inner);
  scroll->setWidgetResizable(true);
  root->addWidget(scroll, 1);

  counted_label_ = new QLabel;
  counted_label_->setObjectName(QStringLiteral("h2"));
  difference_label_ = new QLabel;
  root->addWidget(counted_label_);
  root->addWidget(difference_label_);
  ok_ = add_submit_row(ctx_, this, root, i.tq("ops_cb_day_close"), &on_submit);
  // Gives the labels their first text, as no field has signalled a change yet.
  recompute();
}

QSpinBox* CashboxCloseDialog::count_field(int denomination) const {
  for (auto& [d, f] : fields_)
    if (d == denomination) return f;
  // A denomination that has no field yields null, so callers must check before use.
  return nullptr;
}

Json CashboxCloseDialog::counts() const {
  Json c = Json::object();
  // Fields at zero are left out, so an empty object means that no notes or coins were entered.
  // Three pieces of 100 become {"100": 3}, with the denomination as text because JSON keys are
  // strings.
  for (auto& [d, f] : fields_)
    if (f->value() > 0) c[std::to_string(d)] = f->value();
  return c;
}

std::optional<std::string> CashboxCloseDialog::plain_text() const {
  // A typed total goes before the empty-drawer tick. QString::number ignores the display language,
  // so 12.5 is sent as "12.50" with plain digits and a point. With neither a total nor a tick
  // there is no count at all, which is different from a count of 0.
  if (plain_->value() > 0) return QString::number(plain_->value(), 'f', 2).toStdString();
  if (empty_->isChecked()) return std::string("0");
  return std::nullopt;
}

// Reads the same counts() and plain_text() as payload(), so the figure the user confirms and the
// body that is sent rest on the same input.
std::optional<double> CashboxCloseDialog::counted() const { return counted_amount(counts(), plain_text()).value; }

Json CashboxCloseDialog::payload(const std::string& day) const { return build_cashbox_close(day, counts(), plain_text()); }

void CashboxCloseDialog::recompute() {
  const I18n& i = ctx_.i18n();
  const std::optional<double> value = counted();
  // Notes and coins win: the total field is then beside the point.
  plain_->setEnabled(!denomination_total(counts()).second);
  // No count shows dashes instead of 0, because 0 is a valid count for an empty drawer and would
  // show a difference nobody has counted.
  if (!value) {
    counted_label_->setText(i.tq("ops_cb_counted") + QStringLiteral(": —"));
    difference_label_->setText(i.tq("ops_cb_difference") + QStringLiteral(": —"));
    return;
  }
  counted_label_->setText(i.tq("ops_cb_counted") + QStringLiteral(": ") + i.moneyq(*value));
  difference_label_->setText(i.tq("ops_cb_difference") + QStringLiteral(": ") +
                             money_with_suffix(ctx_, difference(value, expected_)));
}

void CashboxCloseDialog::set_busy(bool busy) { ok_->setEnabled(!busy); }

// ---------------------------------------------------------------- page

CashboxPage::CashboxPage(Ctx& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  const I18n& i = ctx_.i18n();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 20);
  root->setSpacing(10);
  auto* title = page_title(QStringLiteral("💰"), i.tq("nav_cashbox"));
  root->addWidget(title);

  auto* dayrow = new QHBoxLayout;
  dayrow->addWidget(new QLabel(i.tq("date")));
  date_ = date_field(QDate::currentDate());
  date_->setAccessibleName(i.tq("date"));
  dayrow->addWidget(date_);
  show_ = new QPushButton(i.tq("ops_show"));
  show_->setObjectName(QStringLiteral("primary"));
  show_->setAccessibleName(i.tq("ops_show"));
  dayrow->addWidget(show_);
  dayrow->addStretch(1);
  statement_ = new QPushButton(QStringLiteral("🖨 ") + i.tq("ops_cb_statement_print"));
  statement_->setAccessibleName(i.tq("ops_cb_statement_print"));
  dayrow->addWidget(statement_);
  root->addLayout(dayrow);

  summary_ = new QLabel;
  summary_->setObjectName(QStringLiteral("h2"));
  summary_->setWordWrap(true);
  breakdown_ = new QLabel;
  breakdown_->setObjectName(QStringLiteral("muted"));
  breakdown_->setWordWrap(true);
  banner_ = new QLabel;
  banner_->setWordWrap(true);
  root->addWidget(summary_);
  root->addWidget(breakdown_);
  root->addWidget(banner_);

  auto* actions = new QHBoxLayout;
  deposit_ = new QPushButton(QStringLiteral("➕ ") + i.tq("ops_cb_deposit"));
  deposit_->setAccessibleName(i.tq("ops_cb_deposit"));
  withdraw_ = new QPushButton(QStringLiteral("➖ ") + i.tq("ops_cb_withdraw"));
  withdraw_->setAccessibleName(i.tq("ops_cb_withdraw"));
  close_ = new QPushButton(QStringLiteral("🔒 ") + i.tq("ops_cb_day_close"));
  close_->setObjectName(QStringLiteral("primary"));
  close_->setAccessibleName(i.tq("ops_cb_day_close"));
  reopen_ = new QPushButton(i.tq("ops_cb_reopen"));
  reopen_->setObjectName(QStringLiteral("danger"));
  reopen_->setAccessibleName(i.tq("ops_cb_reopen"));
  for (QPushButton* b : {deposit_, withdraw_, close_, reopen_}) {
    b->setMinimumHeight(TOUCH_TARGET);
    actions->addWidget(b);
  }
  actions->addStretch(1);
  root->addLayout(actions);

  auto* entries_title = new QLabel(QStringLiteral("<b>") + i.tq("ops_cb_entries").toHtmlEscaped() + QStringLiteral("</b>"));
  root->addWidget(entries_title);
  entries_table_ = make_table({i.tq("ops_cb_time"), i.tq("ops_cb_description"), i.tq("ops_note"), i.tq("ops_amount"),
                               i.tq("ops_by")},
                              1, i.tq("ops_cb_entries"));
  root->addWidget(entries_table_, 2);
  no_entries_ = new QLabel(i.tq("ops_cb_no_entries"));
  no_entries_->setObjectName(QStringLiteral("muted"));
  root->addWidget(no_entries_);
  more_ = new QPushButton(i.tq("ops_load_more"));
  more_->setAccessibleName(i.tq("ops_load_more"));
  more_->setVisible(false);
  root->addWidget(more_, 0, Qt::AlignLeft);

  auto* history_title = new QLabel(QStringLiteral("<b>") + i.tq("ops_cb_history").toHtmlEscaped() + QStringLiteral("</b>"));
  root->addWidget(history_title);
  history_table_ = make_table({i.tq("ops_cb_day"), i.tq("ops_cb_opening"), i.tq("ops_cb_total_in"),
                               i.tq("ops_cb_total_out"), i.tq("ops_cb_closing"), i.tq("ops_cb_difference"),
                               i.tq("ops_status")},
                              0, i.tq("ops_cb_history"));
  root->addWidget(history_table_, 1);

  connect(show_, &QPushButton::clicked, this, &CashboxPage::refresh);
  // Picking a date loads nothing. It only disables the day's actions until the shown book and the
  // picked day agree again, which takes a press of the show button.
  connect(date_, &QDateEdit::dateChanged, this, [this] { update_actions(); });
  connect(more_, &QPushButton::clicked, this, [this] {
    // Asks for the next page of the day on screen, not of the picked day; otherwise rows of two
    // days would end up in one list. The loading check stops a second click from asking for
    // another page too early.
    if (has_more_ && !loading_) load_day(loaded_day_, page_ + 1);
  });
  connect(deposit_, &QPushButton::clicked, this, [this] { move("in"); });
  connect(withdraw_, &QPushButton::clicked, this, [this] { move("out"); });
  connect(close_, &QPushButton::clicked, this, &CashboxPage::close_day);
  connect(reopen_, &QPushButton::clicked, this, &CashboxPage::reopen);
  connect(statement_, &QPushButton::clicked, this, &CashboxPage::statement);
  connect(history_table_, &QTableWidget::cellClicked, this, [this](int row, int col) {
    QTableWidgetItem* it = history_table_->item(row, col);
    if (!it) return;
    // load_history puts the raw day on each cell of a row, so a click in any column works. The
    // visible text cannot be parsed back, as its digits follow the language.
    const QDate d = QDate::fromString(it->data(Qt::UserRole).toString(), QString::fromLatin1(DATE_FORMAT));
    if (!d.isValid()) return;
    // The picker must be set before refresh(), which reads the day from it.
    date_->setDate(d);
    refresh();
  });
  // Draws the page with no book yet: figures at 0 and the day's actions disabled because
  // loaded_day_ is empty. No request goes out until refresh() is called.
  redraw();
}

std::string CashboxPage::selected_day() const {
  return date_->date().toString(QString::fromLatin1(DATE_FORMAT)).toStdString();
}

void CashboxPage::refresh() {
  // The day and the history are separate requests that may finish in either order. Each has its
  // own counter, so a newer load of one does not cancel the other.
  load_day(selected_day(), 1);
  load_history();
}

void CashboxPage::load_day(const std::string& day, int page, std::function<void()> then) {
  // Each load takes the next number, and a reply counts only while its number is the latest. If
  // day A takes 5 and day B takes 6, A's late reply is dropped and cannot overwrite B. It also
  // leaves loading_ set, since B is still under way.
  const int seq = ++day_seq_;
  loading_ = true;
  update_actions();
  ApiClient* api = &ctx_.api();
  // Built here and copied into the background call, which touches neither the page nor its
  // widgets; those are updated in the reply handlers.
  const Json params = cashbox_params(day, page);
  run_async(
      this, [api, params] { return api->get("cashbox.php", params); },
      [this, seq, day, page, then](Json reply) {
        if (seq != day_seq_) return;  // a newer load is on its way
        loading_ = false;
        // Who closed the day is fetched only with page 1, so later pages of the same day keep the
        // text already there. Without the check, loading more rows would wipe it from the banner.
        if (day != loaded_day_ || page == 1) closed_by_.clear();
        loaded_day_ = day;
        // Each reply replaces the whole book, so the figures come from the latest page, while the
        // rows gather in entries_.
        book_ = std::move(reply);
        const Json& items = field(book_, "items");
        // Page 1 starts the list afresh and later pages add to it.
        if (page == 1) entries_ = Json::array();
        if (items.is_array())
          for (const Json& e : items) entries_.push_back(e);
        page_ = page;
        has_more_ = truthy(field(book_, "has_more"));
        redraw();
        if (truthy(field(book_, "closed")) && page == 1) load_closed_by();
        emit loaded();
        // Runs last and only after a current, successful load, so it can rely on book_ being
        // fresh. A stale or failed load drops it; close_day() depends on this.
        if (then) then();
      },
      [this, seq](const std::string& message, int) {
        if (seq != day_seq_) return;
        // loaded_day_ and book_ are left alone, so after a failure the page still shows the day it
        // had, and actions stay off if another day is picked.
        loading_ = false;
        update_actions();
        show_error(this, ctx_, message);
      });
}

void CashboxPage::load_closed_by() {
  const int seq = ++closed_by_seq_;
  const std::string day = loaded_day_;
  const int day_seq = day_seq_;
  ApiClient* api = &ctx_.api();
  const Json params = cashbox_statement_params(day, ctx_.i18n().lang());
  run_async(
      this, [api, params] { return api->get("cashbox_statement.php", params); },
      [this, seq, day, day_seq](Json stmt) {
        // The day's own counter is checked too, so a reload of the same day also makes this answer
        // stale: the day may have been reopened in the meantime.
        if (seq != closed_by_seq_ || day_seq != day_seq_ || day != loaded_day_) return;
        const I18n& i = ctx_.i18n();
        std::string name = text_of(field(stmt, "closed_by_name"));
        QString part = i.tq("ops_cb_closed_by") + QStringLiteral(": ") + (name.empty() ? QStringLiteral("—") : q(name));
        if (std::string at = text_of(field(stmt, "closed_at")); !at.empty()) part += SEP + q(i.digits(at));
        closed_by_ = part.toStdString();
        // Rebuilds the page from what is already in memory. It sends no request, so this cannot
        // start another round of loading.
        redraw();
      },
      [](const std::string&, int) {});  // the banner simply goes without it
}

void CashboxPage::load_history() {
  const int seq = ++history_seq_;
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api] { return api->get("cashbox.php", Json{{"view", "history"}}); },
      [this, seq](Json reply) {
        if (seq != history_seq_) return;
        const I18n& i = ctx_.i18n();
        const Json& days = field(reply, "days");
        TableFill fill_history_table(history_table_);
        history_table_->setRowCount(0);
        if (days.is_array()) {
          for (const Json& d : days) {
            const int r = history_table_->rowCount();
            history_table_->insertRow(r);
            const QString key = q(text_of(field(d, "day")));
            // A null difference shows as a dash, while a difference of 0 shows as money.
            const Json& diff = field(d, "difference");
            const QString cells[] = {q(i.digits(text_of(field(d, "day")))),
                                     i.moneyq(decimal_or(field(d, "opening"), 0)),
                                     i.moneyq(decimal_or(field(d, "total_in"), 0)),
                                     i.moneyq(decimal_or(field(d, "total_out"), 0)),
                                     i.moneyq(decimal_or(field(d, "closing"), 0)),
                                     diff.is_null() ? QStringLiteral("—") : i.moneyq(decimal_or(diff, 0)),
                                     i.tq(truthy(field(d, "closed")) ? "ops_cb_closed" : "ops_cb_running")};
            // The 7 must match both the cells array and the column headings. The untranslated day
            // goes on every cell as the key for the click handler.
            for (int c = 0; c < 7; ++c) history_table_->setItem(r, c, cell(cells[c], key));
          }
        }
        emit history_loaded();
      },
      [](const std::string&, int) {});
}

void CashboxPage::redraw() {
  const I18n& i = ctx_.i18n();
  // A missing figure reads as 0, which lets redraw() run before any book has arrived.
  auto m = [&](const char* k) { return i.moneyq(decimal_or(field(book_, k), 0)); };
  summary_->setText(i.tq("ops_cb_opening") + QStringLiteral(": ") + m("opening") + SEP + i.tq("ops_cb_total_in") +
                    QStringLiteral(": ") + m("total_in") + SEP + i.tq("ops_cb_total_out") + QStringLiteral(": ") +
                    m("total_out") + SEP + i.tq("ops_cb_expected") + QStringLiteral(": ") + m("expected"));
  QStringList parts;
  for (const BreakdownRow& r : breakdown_rows(book_))
    if (r.amount != 0) parts << i.tq(r.label_key) + QStringLiteral(": ") + i.moneyq(r.amount);
  breakdown_->setText(parts.isEmpty() ? QString() : i.tq("ops_cb_breakdown") + QStringLiteral(" — ") + parts.join(SEP));

  if (truthy(field(book_, "closed"))) {
    const double diff = decimal_or(field(book_, "difference"), 0);
    QString b = QStringLiteral("🔒 ") + i.tq("ops_cb_closed") + SEP + i.tq("ops_cb_counted") + QStringLiteral(": ") +
                m("counted") + SEP + i.tq("ops_cb_difference") + QStringLiteral(": ") + money_with_suffix(ctx_, diff);
    if (!closed_by_.empty()) b += SEP + q(closed_by_);
    banner_->setText(b);
  } else {
    banner_->setText(QStringLiteral("🟢 ") + i.tq("ops_cb_running"));
  }

  TableFill fill_entries_table(entries_table_);
  entries_table_->setRowCount(0);
  // Rows are rebuilt from all gathered entries, not only from the newest page, so the table can be
  // redrawn at any time without losing earlier pages.
  for (const Json& e : entries_) {
    const int r = entries_table_->rowCount();
    entries_table_->insertRow(r);
    // Keeps the first 16 characters, which cuts "yyyy-MM-dd HH:mm:ss" down to the minute. A
    // shorter or empty text passes unchanged, since substr from 0 does not throw.
    const std::string when = text_of(field(e, "entry_date")).substr(0, 16);
    const std::string note = text_of(field(e, "note"));
    const std::string by = text_of(field(e, "by_name"));
    const QString sign = text_of(field(e, "type")) == "in" ? QStringLiteral("+") : QStringLiteral("\u2212");
    entries_table_->setItem(r, 0, cell(q(i.digits(when))));
    entries_table_->setItem(r, 1, cell(q(text_of(field(e, "label")))));
    entries_table_->setItem(r, 2, cell(note.empty() ? QStringLiteral("—") : q(note)));
    entries_table_->setItem(r, 3, cell(sign + i.moneyq(decimal_or(field(e, "amount"), 0))));
    entries_table_->setItem(r, 4, cell(by.empty() ? QStringLiteral("—") : q(by)));
  }
  no_entries_->setVisible(entries_.empty());
  more_->setVisible(has_more_);
  // Goes last because the buttons depend on the book, the loading state and the shown day, all of
  // which may just have changed.
  update_actions();
}

void CashboxPage::update_actions() {
  // Actions work on the day whose book is on screen; while another day is
  // picked but not shown, or a load or an action runs, they wait.
  const bool ready = !loading_ && !busy_ && !loaded_day_.empty() && loaded_day_ == selected_day();
  const bool closed = truthy(field(book_, "closed"));
  // A closed day takes no more money moves and no second close; only reopening is left, and that
  // is offered to the owner alone.
  deposit_->setEnabled(ready && !closed);
  withdraw_->setEnabled(ready && !closed);
  close_->setEnabled(ready && !closed);
  reopen_->setVisible(closed && ctx_.is_owner());
  reopen_->setEnabled(ready);
  statement_->setEnabled(!busy_);
  more_->setEnabled(!loading_);
}

void CashboxPage::move(const std::string& direction) {
  if (loaded_day_.empty()) return;
  CashboxMoveDialog dlg(ctx_, direction, loaded_day_, this);
  // Lives outside the handler so that repeated submits from this dialog share it, while a new
  // dialog starts with a new id. The handler may hold it by reference because exec() below does
  // not return before the dialog is done.
  RequestIds ids;
  QPointer<CashboxMoveDialog> d(&dlg);
  dlg.on_submit = [this, d, &ids] {
    Json body = d->payload();
    // Refused before an id is drawn or the page turns busy, so there is nothing to undo.
    if (decimal_or(field(body, "amount"), 0) <= 0) {
      show_error(d, ctx_, GENERIC_ERROR);
      return;
    }
    body = ids.with_id(body);
    d->set_busy(true);
    busy_ = true;
    update_actions();
    // The dialog stays until the server has answered.
    QPointer<CallLock> lock = CallLock::hold(d);
    ApiClient* api = &ctx_.api();
    run_async(
        d, [api, body] { return api->post("cashbox_save.php", body); },
        [this, d, lock](Json) {
          // The lock keeps the dialog open while the call runs, so it has to end before accept()
          // can close it.
          if (lock) lock->end();
          busy_ = false;
          d->accept();
        },
        [this, d, lock](const std::string& message, int) {
          if (lock) lock->end();
          busy_ = false;
          // Submitting is possible again, and an unchanged body then goes out under the same
          // request id, so an entry that was saved although its answer got lost is not booked
          // twice.
          d->set_busy(false);
          show_error(d, ctx_, message);  // the dialog keeps what was typed
        });
  };
  const int result = dlg.exec();
  // exec() can also return without a reply handler having run, for example on cancel, so the flag
  // is cleared here for every way out.
  busy_ = false;
  if (result == QDialog::Accepted) {
    say_done(this, ctx_.i18n().tq("ops_saved"));
    // Loading the day updates the buttons by itself; the branch without a load has to call
    // update_actions() directly.
    refresh();
  } else {
    update_actions();
  }
}

void CashboxPage::close_day() {
  if (loaded_day_.empty()) return;
  // The count is checked against the drawer as it is now: the day's book is
  // loaded afresh before the dialog opens.
  load_day(loaded_day_, 1, [this] {
    // The fresh book may show that the day was closed in the meantime. The page has then already
    // been redrawn as closed, and no dialog opens. If the load fails, the error is shown and
    // closing stops there.
    if (!truthy(field(book_, "closed"))) open_close_dialog();
  });
}

void CashboxPage::open_close_dialog() {
  // The day and the expected figure are copied, so the confirmation and the body stay with the
  // book the dialog was opened on, even if book_ is replaced while it is open.
  const std::string day = loaded_day_;
  const Json expected = field(book_, "expected");
  CashboxCloseDialog dlg(ctx_, expected, this);
  RequestIds ids;
  QPointer<CashboxCloseDialog> d(&dlg);
  dlg.on_submit = [this, d, day, expected, &ids] {
    const I18n& i = ctx_.i18n();
    const std::optional<double> value = d->counted();
    if (!value) {
      show_error(d, ctx_, GENERIC_ERROR);
      return;
    }
    const QString question = i.tq("ops_cb_close_confirm") + QStringLiteral("\n") + i.tq("ops_cb_counted") +
                             QStringLiteral(": ") + i.moneyq(*value) + SEP + i.tq("ops_cb_difference") +
                             QStringLiteral(": ") + money_with_suffix(ctx_, difference(value, expected));
    // The question runs its own event loop, during which the dialog can be destroyed; the second
    // test catches that before d is used again.
    if (!confirm(d, ctx_, question) || !d) return;
    Json body;
    // Building the body can throw on a count it does not accept. This happens before the dialog
    // and the page turn busy, so the user can correct the count and submit again.
    try {
      body = ids.with_id(d->payload(day));
    } catch (const std::invalid_argument&) {
      show_error(d, ctx_, GENERIC_ERROR);
      return;
    }
    d->set_busy(true);
    busy_ = true;
    // From here the dialog stays open until the answer is in; both handlers release the lock
    // first.
    QPointer<CallLock> lock = CallLock::hold(d);
    ApiClient* api = &ctx_.api();
    run_async(
        d, [api, body] { return api->post("cashbox_close.php", body); },
        [this, d, lock](Json) {
          if (lock) lock->end();
          busy_ = false;
          d->accept();
        },
        [this, d, lock](const std::string& message, int) {
          if (lock) lock->end();
          busy_ = false;
          d->set_busy(false);
          show_error(d, ctx_, message);
        });
  };
  const int result = dlg.exec();
  busy_ = false;
  if (result == QDialog::Accepted) {
    say_done(this, ctx_.i18n().tq("ops_saved"));
    refresh();
  } else {
    update_actions();
  }
}

void CashboxPage::reopen() {
  // The day is tested first, so without a loaded book the question is not even asked.
  if (loaded_day_.empty() || !confirm(this, ctx_, ctx_.i18n().tq("ops_cb_reopen_confirm"))) return;
  busy_ = true;
  update_actions();
  ApiClient* api = &ctx_.api();
  const Json body = build_cashbox_reopen(loaded_day_);
  run_async(
      this, [api, body] { return api->post("cashbox_reopen.php", body); },
      [this](Json) {
        // Cleared before refresh(), since update_actions() keeps the buttons off for as long as
        // busy_ is set.
        busy_ = false;
        refresh();
      },
      [this](const std::string& message, int) {
        busy_ = false;
        update_actions();
        show_error(this, ctx_, message);
      });
}

void CashboxPage::statement() {
  // Prints the day on screen even if another one has been picked since. The picker counts only
  // while no book has been loaded.
  const std::string day = loaded_day_.empty() ? selected_day() : loaded_day_;
  ApiClient* api = &ctx_.api();
  const Json params = cashbox_statement_params(day, ctx_.i18n().lang());
  Json shop = ctx_.shop();
  Json paper = ctx_.settings().get("paper_mm");
  // A missing or zero width falls back to 58 mm.
  if (!truthy(paper)) paper = 58;
  const std::string lang = ctx_.i18n().lang();
  statement_->setEnabled(false);
  // Fetched and drawn in the background; only the preview opens here.
  run_async(
      this,
      [api, params, shop, paper, lang] {
        Json stmt = api->get("cashbox_statement.php", params);
        // The server's shop record is kept only if it has a name. Otherwise the whole local record
        // replaces it, address and mobile included, so the two are not mixed.
        if (!truthy(field(stmt, "shop")) || text_of(field(field(stmt, "shop"), "name")).empty()) stmt["shop"] = shop;
        return render_cashbox_statement(stmt, lang, paper);
      },
      [this](QImage image) {
        // Enabled before the preview opens, because exec() blocks until it is closed.
        // statement_shown is therefore emitted after the user has closed the preview.
        statement_->setEnabled(!busy_);
        StatementPreviewDialog dlg(ctx_, image, this);
        dlg.exec();
        emit statement_shown();
      },
      [this](const std::string& message, int) {
        statement_->setEnabled(!busy_);
        show_error(this, ctx_, message);
      });
}

}  // namespace kavelo
