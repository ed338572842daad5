/*
 * Shows the installment plans in a table and opens dialogs to create a plan, read its schedule,
 * pay an entry and print the receipt. Control goes from the page to the detail, on to the pay
 * dialog and then the receipt, while callbacks bring changes back: after a payment the detail
 * reloads itself and the page fetches its list again. Loads take a number from seq_, so a reply
 * overtaken by a newer load is dropped. Rules on amounts and request bodies sit in the logic
 * functions, not in the widgets.
 */
#include "customers/ui_installments.h"

#include "core/money.h"
#include "customers/logic_installments.h"
#include "customers/logic_people.h"
#include "customers/print_installments.h"
#include "customers/ui_people.h"
#include "printing/printer_io.h"
#include "widgets/call_lock.h"
#include "widgets/ctx.h"
#include "widgets/page_parts.h"
#include "widgets/number_fields.h"
#include "widgets/style.h"
#include "widgets/done_line.h"
#include "widgets/ui_common.h"

#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kavelo {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

const char* const SEP = "  •  ";

// The accessible name is the text without its icon, so a screen reader does not read out the
// emoji. The role becomes the object name, by which style sheets can select the button. It has no
// parent until a layout takes it.
QPushButton* button(const QString& text, const char* role = nullptr, const QString& icon = {}) {
  auto* b = new QPushButton(icon.isEmpty() ? text : icon + QStringLiteral(" ") + text);
  b->setAccessibleName(text);
  if (role) b->setObjectName(QString::fromLatin1(role));
  b->setMinimumHeight(TOUCH_TARGET);
  return b;
}

// The text can be selected by mouse, so a mobile number or a note can be copied from a dialog.
QLabel* label(const QString& text, const char* role = nullptr) {
  auto* l = new QLabel(text);
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (role) l->setObjectName(QString::fromLatin1(role));
  return l;
}

// The plan's status as the list and the detail show it.
std::string status_mark(const I18n& i, const Json& plan) {
  const std::string s = plan_status(plan);
  if (s == "done") return "✅ " + i.t("ppl_status_completed");
  if (s == "overdue") return "🔴 " + i.t("ppl_status_overdue");
  return "🟢 " + i.t("ppl_status_active");
}

// Goes by the status word of the entry itself, while status_mark derives a plan's status from its
// flags. A partly paid entry shares the text of an active plan and differs by its colour; an
// unknown word is shown as it came.
std::string entry_mark(const I18n& i, const std::string& status) {
  if (status == "paid") return "✅ " + i.t("paid");
  if (status == "overdue") return "🔴 " + i.t("ppl_status_overdue");
  if (status == "partial") return "🟡 " + i.t("ppl_status_active");
  if (status == "due") return "⬜ " + i.t("due");
  return status;
}

}  // namespace

// ---------------------------------------------------------------- page

InstallmentsPage::InstallmentsPage(Ctx& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  // Builds the page and draws it once without asking the server: the plans arrive when refresh()
  // is called.
  const I18n& i = ctx_.i18n();
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(24, 20, 24, 20);
  auto* head = new QHBoxLayout;
  auto* title = page_title(QStringLiteral("🗓"), i.tq("nav_installments"));
  head->addWidget(title);
  head->addStretch(1);
  auto* status_label = new QLabel(i.tq("ppl_status"));
  filter_ = new QComboBox;
  // The item's data is the word filter_installments compares, so the filter does not depend on the
  // language of the shown text.
  filter_->addItem(i.tq("ppl_status_all"), QStringLiteral("all"));
  filter_->addItem(i.tq("ppl_status_active"), QStringLiteral("active"));
  filter_->addItem(i.tq("ppl_status_completed"), QStringLiteral("completed"));
  filter_->setAccessibleName(i.tq("ppl_status"));
  filter_->setMinimumHeight(TOUCH_TARGET);
  status_label->setBuddy(filter_);
  new_btn_ = button(i.tq("ppl_inst_new"), "primary", QStringLiteral("➕"));
  auto* refresh_btn = button(i.tq("refresh"), nullptr, QStringLiteral("↻"));
  head->addWidget(status_label);
  head->addWidget(filter_);
  // The selected plan's detail, for the keyboard and screen readers as
  // well as the double-click.
  open_btn_ = button(i.tq("ppl_open_plan"), nullptr, QStringLiteral("📂"));
  head->addWidget(open_btn_);
  head->addWidget(new_btn_);
  head->addWidget(refresh_btn);
  lay->addLayout(head);

  // Eight columns, in the order in which draw() lists its texts; a column added here needs its
  // text there and a higher loop bound.
  table_ = make_table({i.tq("customer"), i.tq("ppl_mobile"), i.tq("ppl_sale_ref"), i.tq("total"), i.tq("paid"),
                       i.tq("ppl_remaining"), i.tq("ppl_next_due"), i.tq("ppl_status")},
                      0, i.tq("ppl_installments_title"));
  table_->verticalHeader()->setDefaultSectionSize(TOUCH_TARGET);
  lay->addWidget(table_, 1);
  empty_ = new QLabel(i.tq("ppl_no_installments"));
  empty_->setObjectName(QStringLiteral("muted"));
  lay->addWidget(empty_);

  connect(refresh_btn, &QPushButton::clicked, this, &InstallmentsPage::refresh);
  connect(open_btn_, &QPushButton::clicked, this, [this] {
    // The table's selection is asked at the click, so a plan deselected in the meantime gives the
    // hint instead of a stale dialog.
    const auto rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty())
      info(this, ctx_.i18n().tq("ppl_select_plan"), ctx_.i18n().tq("app_name"));
    else
      open_row(rows.first().row());
  });
  // A changed filter redraws from plans_ and sends no request.
  connect(filter_, &QComboBox::currentIndexChanged, this, &InstallmentsPage::draw);
  on_row_activated(table_, this, [this](int row, int) { open_row(row); });
  connect(new_btn_, &QPushButton::clicked, this, [this] {
    // open() returns at once, so the dialog must live on the heap and delete itself when closed.
    // The callback fetches the list again, which brings in the new plan.
    auto* dlg = new InstallmentCreateDialog(ctx_, this, [this](const Json&) { refresh(); });
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->open();
  });
  draw();
}

// Fetches the plans and redraws. With two loads under way, numbered 4 and 5, the reply to 4 finds
// seq_ at 5 and leaves without drawing or emitting loaded, so a late old list cannot replace a
// newer one.
void InstallmentsPage::refresh() {
  const long long seq = ++seq_;
  ApiClient* api = &ctx_.api();
  // The request function takes the client's address and not `this`, so it touches no widget or
  // member of the page.
  run_async(
      this, [api] { return api->get("installments.php", Json::object()); },
      [this, seq](Json data) {
        if (seq != seq_) return;  // a newer load has started
        const Json& items = field(data, "items");
        // A reply without a list of items counts as an empty list, which draw() shows as the "no
        // installments" text.
        plans_ = items.is_array() ? items : Json::array();
        draw();
        emit loaded(true);
      },
      [this, seq](const std::string& message, int) {
        // A failed load leaves plans_ and the table as they were, and an overtaken one does not
        // even report its error.
        if (seq != seq_) return;
        show_error(this, ctx_, message);
        emit loaded(false);
      });
}

void InstallmentsPage::draw() {
  const I18n& i = ctx_.i18n();
  // Filtered anew on each draw while plans_ keeps the full list, so going back to "all" needs no
  // load.
  const Json rows = filter_installments(plans_, filter_->currentData().toString().toStdString());
  table_->clearContents();
  TableFill fill_table(table_);
  table_->setRowCount(static_cast<int>(rows.size()));
  int r = 0;
  for (const auto& row : rows) {
    const long long id = whole_or(field(row, "id"), 0);
    const bool done = plan_status(row) == "done";
    const long long sale = whole_or(field(row, "sale_id"), 0);
    // A done plan shows a dash here, even when its row still carries a next_due.
    const std::string next = done ? std::string() : text_of(field(row, "next_due"));
    const std::string texts[] = {text_of(field(row, "customer_name")),
                                 i.digits(text_of(field(row, "customer_mobile"))),
                                 sale ? "#" + i.num(sale) : std::string("—"),
                                 i.money(decimal_or(field(row, "total"), 0)),
                                 i.money(decimal_or(field(row, "paid"), 0)),
                                 i.money(decimal_or(field(row, "remaining"), 0)),
                                 next.empty() ? std::string("—") : i.digits(next),
                                 status_mark(i, row)};
    for (int c = 0; c < 8; ++c) {
      auto* it = new QTableWidgetItem(q(texts[c]));
      // Without ItemIsEditable, so a double-click opens the plan instead of an editor in the cell.
      it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      // The plan's id travels with the cell: under a filter, table row 2 need not be the third
      // plan of plans_. The table owns the item once it is set.
      it->setData(Qt::UserRole, id);
      table_->setItem(r, c, it);
    }
    ++r;
  }
  empty_->setVisible(rows.empty());
}

// Opens the plan by the id kept in the row's first cell. A row that has no item, or a plan whose
// id could not be read, gives 0 and opens nothing.
void InstallmentsPage::open_row(int row) {
  QTableWidgetItem* it = table_->item(row, 0);
  const long long id = it ? it->data(Qt::UserRole).toLongLong() : 0;
  if (id <= 0) return;
  auto* dlg = new InstallmentDetailDialog(ctx_, id, this, [this] { refresh(); });
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->open();
}

// ---------------------------------------------------------------- detail

InstallmentDetailDialog::InstallmentDetailDialog(Ctx& ctx, long long plan_id, QWidget* parent,
                                                 std::function<void()> on_changed)
    : QDialog(parent), ctx_(ctx), id_(plan_id), on_changed_(std::move(on_changed)) {
  // The dialog starts with a placeholder and loads the plan itself at the end of the constructor,
  // so the caller has just to open it.
  const I18n& i = ctx_.i18n();
  setWindowTitle(QStringLiteral("💳 ") + i.tq("ppl_installments_title"));
  resize(640, 720);
  auto* lay = new QVBoxLayout(this);
  // The content sits in a widget of its own, so rebuild() can empty it without touching the row
  // with the done button.
  body_ = new QWidget;
  body_lay_ = new QVBoxLayout(body_);
  body_lay_->addWidget(new QLabel(QStringLiteral("…")));
  lay->addWidget(scroll_wrap(body_), 1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* done = button(i.tq("done"));
  row->addWidget(done);
  lay->addLayout(row);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  reload();
}

// Loads the plan again and rebuilds the body; it runs at the start and after a payment. The
// numbering by seq_ works as on the page.
void InstallmentDetailDialog::reload() {
  const long long seq = ++seq_;
  ApiClient* api = &ctx_.api();
  const long long id = id_;
  run_async(
      this, [api, id] { return api->get("installment.php", Json{{"id", id}}); },
      [this, seq](Json data) {
        if (seq != seq_) return;
        // A reply that is no record becomes an empty one, so rebuild() has something to read
        // fields from.
        detail_ = data.is_object() ? std::move(data) : Json::object();
        rebuild();
        emit loaded(true);
      },
      [this, seq](const std::string& message, int) {
        if (seq != seq_) return;
        // While no plan has been shown yet, the placeholder is removed so that it does not promise
        // a result any longer. After a failed later load the last good detail stays on view.
        if (detail_.empty()) {
          while (QLayoutItem* item = body_lay_->takeAt(0)) {
            delete item->widget();
            delete item;
          }
        }
        show_error(this, ctx_, message);
        emit loaded(false);
      });
}

// Throws the body away and builds it again from detail_, so pointers to its widgets, such as one
// from pay_button(), do not outlive a reload.
void InstallmentDetailDialog::rebuild() {
  const I18n& i = ctx_.i18n();
  // takeAt hands over the layout item but not its widget, so both are deleted. For the stretch at
  // the end widget() is null, and deleting null does nothing; a card takes its labels and button
  // with it.
  while (QLayoutItem* item = body_lay_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const Json plan = record_of(detail_, "plan");
  const Json customer = record_of(detail_, "customer");
  const Json totals = record_of(detail_, "totals");
  auto* name = label(QStringLiteral("👤 ") + q(text_of(field(customer, "name"))), "h2");
  body_lay_->addWidget(name);
  const std::string mobile = text_of(field(customer, "mobile"));
  if (!mobile.empty()) body_lay_->addWidget(label(q("📱 " + i.digits(mobile)), "muted"));

  std::string line1 = i.t("ppl_plan") + " #" + i.num(field(plan, "id"));
  if (whole_or(field(plan, "sale_id"), 0) != 0) line1 += SEP + i.t("ppl_sale_ref") + " #" + i.num(field(plan, "sale_id"));
  // The status is read from the totals, not from the plan record, and so is the test for the next
  // due date below.
  line1 += SEP + status_mark(i, totals);
  body_lay_->addWidget(label(q(line1)));
  body_lay_->addWidget(label(q(i.t("ppl_plan_total") + ": " + i.money(decimal_or(field(plan, "total"), 0)) + SEP +
                               i.t("ppl_count") + ": " + i.num(field(plan, "installments_count")) + SEP +
                               i.t("ppl_interval") + ": " + i.num(field(plan, "interval_days")) + " " +
                               i.t("ppl_days"))));
  body_lay_->addWidget(label(q(i.t("ppl_start_date") + ": " + i.digits(text_of(field(plan, "start_date"))) + SEP +
                               i.t("paid") + ": " + i.money(decimal_or(field(totals, "paid"), 0)) + SEP +
                               i.t("ppl_remaining") + ": " + i.money(decimal_or(field(totals, "remaining"), 0)))));
  const std::string next = text_of(field(totals, "next_due"));
  // A next due date is shown just for a plan that still has something to pay.
  if (!next.empty() && plan_status(totals) != "done")
    body_lay_->addWidget(label(q(i.t("ppl_next_due") + ": " + i.digits(next))));
  const std::string note = text_of(field(plan, "note"));
  if (!note.empty()) body_lay_->addWidget(label(q(i.t("ppl_note") + ": " + note)));

  body_lay_->addWidget(label(QStringLiteral("🗓 ") + i.tq("ppl_schedule"), "h2"));
  const Json& entries = field(detail_, "entries");
  if (entries.is_array())
    for (const auto& e : entries) {
      if (!e.is_object()) continue;
      auto* card = new QFrame;
      card->setObjectName(QStringLiteral("card"));
      auto* cl = new QVBoxLayout(card);
      const long long seq = whole_or(field(e, "seq"), 0);
      cl->addWidget(label(q(i.t("ppl_entry") + " " + i.num(seq) + SEP + i.digits(text_of(field(e, "due_date"))) +
                            SEP + entry_mark(i, text_of(field(e, "status"))))));
      cl->addWidget(label(q(i.t("ppl_entry_amount") + ": " + i.money(decimal_or(field(e, "amount"), 0)) + SEP +
                            i.t("paid") + ": " + i.money(decimal_or(field(e, "paid_amount"), 0)) + SEP +
                            i.t("ppl_remaining") + ": " + i.money(decimal_or(field(e, "remaining"), 0)))));
      // An entry with nothing left gets no pay button, so pay_button() finds none for it.
      if (decimal_or(field(e, "remaining"), 0) > 0) {
        auto* pay = button(i.tq("ppl_pay_entry") + QStringLiteral(" ") + i.numq(seq), "primary", QStringLiteral("💰"));
        // The mark by which pay_button() finds this button again.
        pay->setProperty("seq", seq);
        // Copied for the click handler: detail_ is replaced by a reload, and a reference into it
        // would then dangle.
        const Json entry = e;
        connect(pay, &QPushButton::clicked, this, [this, entry] { pay_entry(entry); });
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(pay);
        cl->addLayout(row);
      }
      body_lay_->addWidget(card);
    }
  // Takes up the spare height, so a short schedule stays at the top instead of being spread out.
  body_lay_->addStretch(1);
}

// The isValid test matters for seq 0: a button without the property would convert to 0 and match
// it. Returns nullptr when the entry is paid or unknown.
QPushButton* InstallmentDetailDialog::pay_button(long long seq) const {
  for (auto* b : body_->findChildren<QPushButton*>())
    if (b->property("seq").isValid() && b->property("seq").toLongLong() == seq) return b;
  return nullptr;
}

// Opens the pay dialog for one entry. Once the payment is booked, the callback tells the page,
// reloads this detail, names what was not booked and opens the receipt, in that order.
void InstallmentDetailDialog::pay_entry(const Json& entry) {
  auto* dlg = new InstallmentPayDialog(ctx_, id_, entry, this, [this](const Json& reply, double sent) {
    if (on_changed_) on_changed_();
    reload();
    const I18n& i = ctx_.i18n();
    // The server books no more than the entry lacked: say plainly what
    // was not booked, so the rest is handed back or taken on another entry.
    const double left = unbooked_part(sent, reply);
    // With 500 sent and a paid_now of 300, the message names 300 applied, 500 sent and 200 left.
    if (left > 0) {
      const double applied = decimal_or(field(reply, "paid_now"), 0);
      info(this,
           i.tq("ppl_applied_part").arg(i.moneyq(applied), i.moneyq(sent), i.moneyq(left)),
           i.tq("app_name"));
    }
    // A reply without a receipt record still counts as a payment; there is just nothing to show or
    // print.
    if (field(reply, "receipt").is_object()) {
      auto* receipt = new InstallmentReceiptDialog(ctx_, reply, this);
      receipt->setAttribute(Qt::WA_DeleteOnClose);
      receipt->open();
      emit receipt_opened(receipt);
    }
  });
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->open();
}

// ---------------------------------------------------------------- pay

InstallmentPayDialog::InstallmentPayDialog(Ctx& ctx, long long plan_id, const Json& entry, QWidget* parent,
                                           std::function<void(const Json&, double)> on_paid)
    : QDialog(parent), ctx_(ctx), plan_id_(plan_id), entry_(entry), on_paid_(std::move(on_paid)),
      request_id_(new_request_id()) {
  // The request id is made with the dialog, so it stays the same for as long as this dialog is
  // open, and a dialog opened anew gets another.
  const I18n& i = ctx_.i18n();
  setWindowTitle(i.tq("ppl_pay_entry") + QStringLiteral(" — ") + i.tq("ppl_entry") + QStringLiteral(" ") +
                 i.numq(field(entry, "seq")));
  auto* lay = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  // An entry lacking 250 gives a field from 0.01 to 250 that starts at 250. One lacking nothing
  // still gets the valid range 0.01 to 0.01, as the upper bound must not fall below the lower.
  const double remaining = decimal_or(field(entry, "remaining"), 0);
  amount_ = new DecimalField(i.lang());
  amount_->setDecimals(2);
  // No more than the entry lacks: the server would not book the rest.
  amount_->setRange(0.01, std::max(0.01, round2(remaining)));
  amount_->setValue(std::max(0.01, remaining));
  amount_->setAccessibleName(i.tq("ppl_amount"));
  method_ = new QComboBox;
  for (const auto& m : ctx_.payment_methods()) method_->addItem(q(m));
  method_->setAccessibleName(i.tq("ppl_method"));
  for (QWidget* f : std::initializer_list<QWidget*>{amount_, method_}) f->setMinimumHeight(TOUCH_TARGET);
  form->addRow(i.tq("ppl_amount"), amount_);
  form->addRow(i.tq("ppl_method"), method_);
  lay->addLayout(form);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* cancel = button(i.tq("ppl_cancel"));
  pay_ = button(i.tq("ppl_pay_entry"), "primary");
  row->addWidget(cancel);
  row->addWidget(pay_);
  lay->addLayout(row);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(pay_, &QPushButton::clicked, this, &InstallmentPayDialog::pay);
  resize(420, sizeHint().height());
  // Focused and selected, so that typing replaces the proposed amount at once.
  amount_->setFocus();
  amount_->selectAll();
}

void InstallmentPayDialog::pay() {
  if (!pay_->isEnabled()) return;  // a payment is on its way
  const I18n& i = ctx_.i18n();
  // Rounded before the question, so the amount confirmed, the one sent and the one handed to
  // on_paid_ are the same.
  const double amount = round2(amount_->value());
  // The amount starts at the whole entry: asked before anything is booked.
  const QString question = i.tq("ppl_pay_confirm") + QStringLiteral("\n") + i.tq("ppl_entry") + QStringLiteral(" ") +
                           i.numq(field(entry_, "seq")) + QStringLiteral(": ") + i.moneyq(amount);
  // `ask`, when set, answers in place of the confirmation dialog. A no returns before anything is
  // disabled or sent.
  if (!(ask ? ask(question) : confirm(this, ctx_, question))) return;
  Json body = build_installment_pay_payload(plan_id_, field(entry_, "id"), amount, method_->currentText().toStdString());
  // The same id for every attempt of this payment: a retry after a lost
  // reply is answered with the first booking, never booked again.
  body["request_id"] = request_id_;
  // Disabled only after the yes, and enabled again on both outcomes; the test at the top relies on
  // it to keep a second payment from starting.
  pay_->setEnabled(false);
  // The dialog stays until the server has answered.
  QPointer<CallLock> lock = CallLock::hold(this);
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, body] { return api->post("installment_pay.php", body); },
      [this, amount, lock](Json data) {
        // The lock goes first, since it is there to hold the dialog open and accept() is about to
        // close it. Being a QPointer, it reads as null if the lock object is already gone.
        if (lock) lock->end();
        pay_->setEnabled(true);
        // With WA_DeleteOnClose Qt deletes the closed dialog later, from the event loop, so
        // on_paid_ can still be called on the next line.
        accept();
        if (on_paid_) on_paid_(data, amount);
      },
      [this, lock](const std::string& message, int) {
        // On failure the dialog stays open with its entries, ready for another attempt under the
        // same request id.
        if (lock) lock->end();
        pay_->setEnabled(true);
        show_error(this, ctx_, message);
      });
}

// ---------------------------------------------------------------- receipt

InstallmentReceiptDialog::InstallmentReceiptDialog(Ctx& ctx, const Json& pay_response, QWidget* parent)
    : QDialog(parent), ctx_(ctx), model_(installment_receipt_model(pay_response)) {
  // The model is fixed when the dialog is made, so preview and print show the figures of this
  // payment, whatever is booked afterwards.
  const I18n& i = ctx_.i18n();
  setWindowTitle(QStringLiteral("💳 ") + i.tq("ppl_receipt_title"));
  resize(460, 700);
  auto* lay = new QVBoxLayout(this);
  preview_ = new QLabel(QStringLiteral("…"));
  preview_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  preview_->setAccessibleName(i.tq("ppl_receipt_title"));
  lay->addWidget(scroll_wrap(preview_), 1);
  auto* row = new QHBoxLayout;
  print_btn_ = button(i.tq("ppl_print_receipt"), "primary", QStringLiteral("🖨"));
  // Enabled once the image exists: print() sends that image and has nothing to send before.
  print_btn_->setEnabled(false);
  auto* done = button(i.tq("done"));
  row->addWidget(print_btn_);
  row->addStretch(1);
  row->addWidget(done);
  lay->addLayout(row);
  connect(print_btn_, &QPushButton::clicked, this, &InstallmentReceiptDialog::print);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);

  Json paper = ctx_.settings().get("paper_mm");
  // A paper width that is missing, unreadable or 0 becomes 58.
  if (whole_or(paper, 0) == 0) paper = 58;
  // The drawing gets copies of the model, language and paper width, so it does not read the
  // dialog's members while it runs.
  const Json model = model_;
  const std::string lang = i.lang();
  run_bg(
      this, [model, lang, paper] { return render_installment_receipt(model, lang, paper); },
      [this](std::optional<QImage> img) {
        // No result and a null image are treated alike: the error text replaces the preview, and
        // the print button stays disabled.
        if (!img || img->isNull()) {
          preview_->setText(ctx_.i18n().tq("error_generic"));
          return;
        }
        // Kept at full size for the printer; the scaled copy below is for the screen. An image 560
        // pixels wide is shown at 420, while a narrower one than 420 is not blown up.
        image_ = std::move(*img);
        const QImage shown = image_.width() > 420 ? image_.scaledToWidth(420, Qt::SmoothTransformation) : image_;
        preview_->setPixmap(QPixmap::fromImage(shown));
        print_btn_->setEnabled(true);
        emit rendered();
      });
}

void InstallmentReceiptDialog::print() {
  if (!print_btn_->isEnabled() || image_.isNull()) return;  // one job at a time
  const I18n& i = ctx_.i18n();
  print_btn_->setEnabled(false);
  // The label changes at the first click, before the outcome is known, so it offers a reprint
  // after a failed job too.
  print_btn_->setText(QStringLiteral("🖨 ") + i.tq("reprint"));
  print_btn_->setAccessibleName(i.tq("reprint"));
  // The settings are copied for the job, so a change made in the meantime does not reach a print
  // under way.
  Json settings = ctx_.settings().snapshot();
  const QImage img = image_;
  run_bg(
      this,
      [settings = std::move(settings), img] {
        return print_receipt_image(settings, img, "Kavelo Installment Receipt");
      },
      [this](std::optional<PrintResult> result) {
        print_btn_->setEnabled(true);
        // A job that returned nothing is treated as a failed one with the error "unknown".
        const PrintResult r = result.value_or(PrintResult{false, "unknown"});
        if (!r.ok)
          show_error(this, ctx_, ctx_.i18n().t("print_failed") + ": " + print_error_text(ctx_.i18n(), r.error));
        emit printed(r.ok);
      });
}

// ---------------------------------------------------------------- create

InstallmentCreateDialog::InstallmentCreateDialog(Ctx& ctx, QWidget* parent, std::function<void(const Json&)> on_done)
    : QDialog(parent), ctx_(ctx), on_done_(std::move(on_done)), request_id_(new_request_id()) {
  // Builds the form and loads the first customers at once. The request id is made with the dialog,
  // so saving again after an error repeats the same request.
  const I18n& i = ctx_.i18n();
  setWindowTitle(i.tq("ppl_inst_new"));
  auto* lay = new QVBoxLayout(this);
  auto* holder = new QWidget;
  auto* form = new QFormLayout(holder);
  search_ = new QLineEdit;
  search_->setPlaceholderText(QStringLiteral("🔍 ") + i.tq("ppl_find_customer"));
  search_->setAccessibleName(i.tq("ppl_find_customer"));
  search_->setClearButtonEnabled(true);
  customer_ = new QComboBox;
  customer_->setAccessibleName(i.tq("customer"));
  // The id 0 stands for "none chosen"; installment_create_payload refuses it, so a plan cannot be
  // saved on this entry.
  customer_->addItem(i.tq("ppl_choose_customer"), 0LL);
  more_ = label(i.tq("ppl_customers_more"), "muted");
  more_->hide();
  total_ = new DecimalField(i.lang());
  total_->setDecimals(2);
  total_->setRange(0.01, 100000000);
  total_->setAccessibleName(i.tq("total"));
  count_ = new WholeField(i.lang());
  // The same 2 to 24 to which installment_create_payload clamps the count, so what the user sees
  // is what is sent.
  count_->setRange(2, 24);
  count_->setValue(6);
  count_->setAccessibleName(i.tq("ppl_count"));
  interval_ = new QComboBox;
  for (int d : {7, 15, 30})
    interval_->addItem(i.tq("ppl_every") + QStringLiteral(" ") + i.numq(d) + QStringLiteral(" ") + i.tq("ppl_days"), d);
  // Index 2 is the 30 days, the value installment_create_payload also falls back on.
  interval_->setCurrentIndex(2);
  interval_->setAccessibleName(i.tq("ppl_interval"));
  start_ = new QDateEdit(QDate::currentDate());
  start_->setCalendarPopup(true);
  start_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  start_->setAccessibleName(i.tq("ppl_start_date"));
  note_ = new QLineEdit;
  note_->setAccessibleName(i.tq("ppl_note"));
  for (QWidget* f : std::initializer_list<QWidget*>{search_, customer_, total_, count_, interval_, start_, note_})
    f->setMinimumHeight(TOUCH_TARGET);
  form->addRow(i.tq("ppl_find_customer"), search_);
  form->addRow(i.tq("customer"), customer_);
  form->addRow(QString(), more_);
  form->addRow(i.tq("total"), total_);
  form->addRow(i.tq("ppl_count"), count_);
  form->addRow(i.tq("ppl_interval"), interval_);
  form->addRow(i.tq("ppl_start_date"), start_);
  form->addRow(i.tq("ppl_note"), note_);
  lay->addWidget(scroll_wrap(holder), 1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* cancel = button(i.tq("ppl_cancel"));
  save_ = button(i.tq("save"), "primary", QStringLiteral("💾"));
  // Enter in the customer search searches: no button is pressed by it (the
  // dialog would otherwise press its first button, Cancel, and lose the form).
  for (QPushButton* b : {cancel, save_}) b->setAutoDefault(false);
  row->addWidget(cancel);
  row->addWidget(save_);
  lay->addLayout(row);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, &InstallmentCreateDialog::save);
  // The search runs on Enter and not with each letter, which saves a request per keystroke.
  connect(search_, &QLineEdit::returnPressed, this, &InstallmentCreateDialog::load_customers);
  resize(480, 560);
  load_customers();
}

// Fills the customer list from the search text, with archived customers left out and the first
// page alone; more_ appears when the server has further ones, so the user can narrow the search.
void InstallmentCreateDialog::load_customers() {
  const long long seq = ++seq_;
  ApiClient* api = &ctx_.api();
  const Json query = customers_params(search_->text().toStdString(), false, 1);
  run_async(
      this, [api, query] { return api->get("customers.php", query); },
      [this, seq](Json data) {
        if (seq != seq_) return;
        // Read before clear(), which would lose it. If customer 12 was chosen and is in the new
        // list, the choice is restored; otherwise it falls back to the empty first entry.
        const long long chosen = customer_->currentData().toLongLong();
        customer_->clear();
        // An empty first entry: no customer is chosen until the user does.
        customer_->addItem(ctx_.i18n().tq("ppl_choose_customer"), 0LL);
        const Json& items = field(data, "items");
        if (items.is_array())
          for (const auto& c : items) {
            const long long id = whole_or(field(c, "id"), 0);
            // Without a usable id a customer could not be told from the "none chosen" entry, so it
            // is left out.
            if (id <= 0) continue;
            std::string text = text_of(field(c, "name"));
            const std::string mobile = text_of(field(c, "mobile"));
            if (!mobile.empty()) text += " (" + ctx_.i18n().digits(mobile) + ")";
            customer_->addItem(q(text), id);
            if (id == chosen) customer_->setCurrentIndex(customer_->count() - 1);
          }
        more_->setVisible(truthy(field(data, "has_more")));
        emit customers_loaded();
      },
      [this, seq](const std::string& message, int) {
        // After a failed search the former customers and the choice stay. The signal is emitted
        // here too, so a listener learns of the end of the load either way.
        if (seq != seq_) return;
        show_error(this, ctx_, message);
        emit customers_loaded();
      });
}

void InstallmentCreateDialog::save() {
  if (!save_->isEnabled()) return;  // a save is on its way
  // The note is trimmed here because the payload takes it as given; the date goes out in the same
  // form as it is shown.
  const std::optional<Json> body =
      installment_create_payload(customer_->currentData().toLongLong(), total_->value(), count_->value(),
                                 interval_->currentData().toInt(),
                                 start_->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString(),
                                 trim(note_->text().toStdString()));
  // The total field starts at 0.01, so in practice this is a save without a chosen customer. The
  // form stays open and nothing is sent.
  if (!body) {
    show_error(this, ctx_, "");
    return;
  }
  // A copy to which the request id can be added, as the body is const; the request function then
  // holds its own copy.
  Json sent = *body;
  sent["request_id"] = request_id_;  // a retried save makes one plan
  // Disabled while the call runs: a second click would make two plans.
  save_->setEnabled(false);
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, sent] { return api->post("installment_create.php", sent); },
      [this](Json data) {
        save_->setEnabled(true);
        // Shown on the parent, since this dialog closes a moment later and would take the message
        // with it.
        say_done(parentWidget(), ctx_.i18n().tq("ppl_saved"));  // the list shows the plan
        if (on_done_) on_done_(data);
        accept();
      },
      [this](const std::string& message, int) {
        // The form keeps its contents, so the user can save again without typing them anew.
        save_->setEnabled(true);
        show_error(this, ctx_, message);
      });
}

}  // namespace kavelo
