/*
 * Lists sold items under warranty page by page and records claims against them. Filters and search
 * start a load, its reply goes into items_, and the table and the claims text are drawn from that
 * list. A claim starts either from the selected row or from a sale number, and both routes meet in
 * the same dialog. New claims and status changes go through one posting method that lets a single
 * request run at a time and reloads the list after success. Replies to list loads carry a sequence
 * number, so an overtaken one is ignored.
 */
#include "operations/ui_warranties.h"

#include "operations/logic_warranties.h"
#include "widgets/call_lock.h"
#include "widgets/ctx.h"
#include "widgets/page_parts.h"
#include "widgets/number_fields.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"

#include <QPointer>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kavelo {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// A plain character pointer: in a chain of + one neighbour must be a std::string, or the code
// won't compile.
const char* const DOT = " · ";

// The text doubles as the accessible name. Without a role the object name stays empty.
QPushButton* button(const QString& text, const char* role = nullptr) {
  auto* b = new QPushButton(text);
  b->setAccessibleName(text);
  if (role) b->setObjectName(QString::fromLatin1(role));
  b->setMinimumHeight(TOUCH_TARGET);
  return b;
}

// The server's label when it sent one, else ours, else the status as sent.
std::string claim_label(const I18n& i, const Json& claim) {
  const std::string label = text_of(field(claim, "status_label"));
  if (!label.empty()) return label;
  const std::string status = text_of(field(claim, "status"));
  const std::string key = claim_label_key(status);
  return key.empty() ? status : i.t(key);
}

// Shows the translated label and keeps the raw status as item data; the raw status is what gets
// posted, so it doesn't depend on the language.
QComboBox* status_combo(const I18n& i) {
  auto* box = new QComboBox;
  for (const char* s : CLAIM_STATUSES) box->addItem(q(i.t(claim_label_key(s))), QString::fromLatin1(s));
  box->setMinimumHeight(TOUCH_TARGET);
  return box;
}

// OK goes to the dialog's virtual accept(), so a dialog that overrides it, as ClaimNewDialog does,
// decides for itself whether OK closes it.
void ok_cancel(QDialog* d, QVBoxLayout* lay, const QString& ok_text, const I18n& i) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText(ok_text);
  buttons->button(QDialogButtonBox::Ok)->setAccessibleName(ok_text);
  buttons->button(QDialogButtonBox::Cancel)->setText(i.tq("ops_cancel"));
  buttons->button(QDialogButtonBox::Cancel)->setAccessibleName(i.tq("ops_cancel"));
  for (auto* b : buttons->buttons()) b->setMinimumHeight(TOUCH_TARGET);
  QObject::connect(buttons, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
  lay->addWidget(buttons);
}

}  // namespace

// ---------------------------------------------------------------- dialogs

void ClaimNewDialog::accept() {
  // With a callback set, OK leaves the dialog open and only submits; closing is then up to whoever
  // handles the reply.
  if (on_submit)
    on_submit();
  else
    QDialog::accept();
}

ClaimNewDialog::ClaimNewDialog(Ctx& ctx, QWidget* parent) : QDialog(parent) {
  const I18n& i = ctx.i18n();
  setWindowTitle(i.tq("ops_war_new_claim"));
  auto* lay = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  issue_ = new QLineEdit;
  issue_->setAccessibleName(i.tq("ops_war_issue"));
  issue_->setMinimumHeight(TOUCH_TARGET);
  // Starts at today, and as a date field it can't hold text that isn't a date.
  date_ = new QDateEdit(QDate::currentDate());
  date_->setCalendarPopup(true);
  date_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  date_->setAccessibleName(i.tq("ops_war_claim_date"));
  date_->setMinimumHeight(TOUCH_TARGET);
  status_ = status_combo(i);
  status_->setAccessibleName(i.tq("ops_war_start_status"));
  form->addRow(i.tq("ops_war_issue"), issue_);
  form->addRow(i.tq("ops_war_claim_date"), date_);
  form->addRow(i.tq("ops_war_start_status"), status_);
  lay->addLayout(form);
  ok_cancel(this, lay, i.tq("ops_save"), i);
  resize(420, sizeHint().height());
}

ClaimStatusDialog::ClaimStatusDialog(Ctx& ctx, const Json& claims, QWidget* parent) : QDialog(parent) {
  const I18n& i = ctx.i18n();
  setWindowTitle(i.tq("ops_war_change_status"));
  auto* lay = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  claim_ = new QComboBox;
  claim_->setAccessibleName(i.tq("ops_war_pick_claim"));
  claim_->setMinimumHeight(TOUCH_TARGET);
  // The claims are copied into the box as text and id, so the dialog doesn't depend on the
  // caller's list afterwards. Anything but an array leaves the box empty. An unreadable id is
  // stored as 0, which change_status() refuses to post.
  if (claims.is_array())
    for (const auto& c : claims)
      claim_->addItem(q("#" + text_of(field(c, "id")) + DOT + text_of(field(c, "claim_date")) + DOT + claim_label(i, c)),
                      static_cast<qlonglong>(whole_or(field(c, "id"), 0)));
  status_ = status_combo(i);
  status_->setAccessibleName(i.tq("ops_war_new_status"));
  form->addRow(i.tq("ops_war_pick_claim"), claim_);
  form->addRow(i.tq("ops_war_new_status"), status_);
  lay->addLayout(form);
  ok_cancel(this, lay, i.tq("ops_save"), i);
  resize(440, sizeHint().height());
}

PickItemDialog::PickItemDialog(Ctx& ctx, const Json& items, QWidget* parent) : QDialog(parent) {
  const I18n& i = ctx.i18n();
  setWindowTitle(i.tq("ops_war_pick_item"));
  auto* lay = new QVBoxLayout(this);
  item_ = new QComboBox;
  item_->setAccessibleName(i.tq("ops_war_pick_item"));
  item_->setMinimumHeight(TOUCH_TARGET);
  // The id travels as item data; find_by_sale() reads it back after the choice and skips an item
  // whose id is 0.
  for (const auto& it : items)
    item_->addItem(q(text_of(field(it, "name")) + " — " + i.num(field(it, "warranty_months")) + " " +
                     i.t("ops_war_months")),
                   static_cast<qlonglong>(whole_or(field(it, "id"), 0)));
  lay->addWidget(item_);
  ok_cancel(this, lay, i.tq("ops_war_new_claim"), i);
  resize(420, sizeHint().height());
}

// ---------------------------------------------------------------- page

WarrantiesPage::WarrantiesPage(Ctx& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  const I18n& i = ctx_.i18n();
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(24, 20, 24, 20);
  auto* title = page_title(QStringLiteral("🛡"), i.tq("nav_warranties"));
  lay->addWidget(title);

  auto* filters = new QHBoxLayout;
  search_ = new QLineEdit;
  search_->setPlaceholderText(i.tq("ops_war_search"));
  search_->setAccessibleName(i.tq("ops_war_search"));
  search_->setClearButtonEnabled(true);
  search_->setMinimumHeight(TOUCH_TARGET);
  filter_ = new QComboBox;
  // The label is translated, but load() sends the raw filter value kept as item data.
  for (const char* v : WARRANTY_FILTERS) filter_->addItem(q(i.t(warranty_filter_key(v))), QString::fromLatin1(v));
  filter_->setAccessibleName(i.tq("ops_status"));
  filter_->setMinimumHeight(TOUCH_TARGET);
  auto* show = button(i.tq("ops_show"), "primary");
  filters->addWidget(search_, 1);
  filters->addWidget(filter_);
  filters->addWidget(show);
  lay->addLayout(filters);

  auto* memo = new QHBoxLayout;
  auto* memo_label = new QLabel(i.tq("ops_war_find_by_sale"));
  sale_ = new WholeField(i.lang());
  // The lowest value, 0, stands for no sale number: find_by_sale() does nothing with it.
  sale_->setRange(0, 999999999);
  sale_->setAccessibleName(i.tq("ops_war_sale_no"));
  sale_->setMinimumHeight(TOUCH_TARGET);
  sale_->setMinimumWidth(140);
  memo_label->setBuddy(sale_);
  auto* find = button(i.tq("ops_war_find"));
  memo->addWidget(memo_label);
  memo->addWidget(sale_);
  memo->addWidget(find);
  memo->addStretch(1);
  lay->addLayout(memo);

  table_ = make_table({i.tq("customer"), i.tq("ops_war_product"), i.tq("ops_war_sale"), i.tq("ops_war_expiry"),
                       i.tq("ops_status"), i.tq("ops_war_claim")},
                      1, i.tq("ops_warranties"));
  table_->verticalHeader()->setDefaultSectionSize(TOUCH_TARGET);
  lay->addWidget(table_, 1);
  empty_ = new QLabel(i.tq("ops_war_no_warranties"));
  empty_->setObjectName(QStringLiteral("muted"));
  lay->addWidget(empty_);
  claims_ = new QLabel;
  claims_->setWordWrap(true);
  claims_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lay->addWidget(claims_);
  more_ = button(i.tq("ops_load_more"));
  // Hidden until a reply says that there are more pages.
  more_->hide();
  lay->addWidget(more_);
  auto* actions = new QHBoxLayout;
  new_claim_ = button(i.tq("ops_war_new_claim"), "primary");
  status_btn_ = button(i.tq("ops_war_change_status"));
  actions->addWidget(new_claim_);
  actions->addWidget(status_btn_);
  actions->addStretch(1);
  lay->addLayout(actions);

  connect(search_, &QLineEdit::returnPressed, this, &WarrantiesPage::refresh);
  // activated fires only when the user picks an entry, so a change of the box made from code
  // doesn't start a load.
  connect(filter_, &QComboBox::activated, this, &WarrantiesPage::refresh);
  connect(show, &QPushButton::clicked, this, &WarrantiesPage::refresh);
  connect(find, &QPushButton::clicked, this, &WarrantiesPage::find_by_sale);
  connect(more_, &QPushButton::clicked, this, &WarrantiesPage::load_more);
  connect(new_claim_, &QPushButton::clicked, this, &WarrantiesPage::new_claim);
  connect(status_btn_, &QPushButton::clicked, this, &WarrantiesPage::change_status);
  connect(table_, &QTableWidget::itemSelectionChanged, this, &WarrantiesPage::show_claims);
  // Draws the empty list once; the first rows arrive when refresh() is called.
  draw();
}

// Goes back to the first page, so rows added by load_more() are replaced.
void WarrantiesPage::refresh() { load(1); }

// page_ moves only when a reply is accepted. With 2 pages shown this asks for page 3, and after a
// failure page_ is still 2, so the next press asks for 3 again.
void WarrantiesPage::load_more() { load(page_ + 1); }

void WarrantiesPage::load(long long page) {
  // Both handlers compare their number with the newest. Without this, a slow reply to an old
  // search could replace the result of a newer one, or add its rows to it.
  const long long seq = ++seq_;
  // The widgets are read here on the interface thread; the job works on the finished query alone.
  const Json query = warranties_params(search_->text().toStdString(),
                                       filter_->currentData().toString().toStdString(), page);
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, query] { return api->get("warranties.php", query); },
      [this, seq, page](Json data) {
        if (seq != seq_) return;  // a newer load has started
        const Json& rows = field(data, "items");
        // Page 1 replaces the list and later pages are added to it. The old rows are dropped only
        // now, so a failed load leaves them on screen.
        if (page <= 1) items_ = Json::array();
        if (rows.is_array())
          for (const auto& r : rows) items_.push_back(r);
        page_ = page;
        has_more_ = truthy(field(data, "has_more"));
        draw();
        emit loaded(true);
      },
      [this, seq](const std::string& message, int) {
        // The failure of an overtaken load is dropped without a message or a signal.
        if (seq != seq_) return;
        show_error(this, ctx_, message);
        emit loaded(false);
      });
}

// Rebuilds every row from items_, whose order gives the row numbers; selected() relies on row r
// showing items_[r], so the table must not be sorted on its own.
void WarrantiesPage::draw() {
  const I18n& i = ctx_.i18n();
  const long long keep = selected() ? warranty_row_id(*selected()) : 0;
  table_->clearContents();
  TableFill fill_table(table_);
  table_->setRowCount(static_cast<int>(items_.size()));
  int r = 0;
  for (const auto& it : items_) {
    const long long id = warranty_row_id(it);
    std::string who = text_of(field(it, "customer_name"));
    // A sale without a customer name is shown as a walk-in.
    if (who.empty()) who = i.t("walk_in");
    const std::string mobile = text_of(field(it, "customer_mobile"));
    if (!mobile.empty()) who += DOT + i.digits(mobile);
    std::string sale = "#" + i.num(field(it, "sale_id"));
    // Keeps the date and drops a time after it: "2024-05-07 14:30:00" becomes "2024-05-07". An
    // empty or shorter text passes through unharmed.
    const std::string date = text_of(field(it, "sale_date")).substr(0, 10);
    if (!date.empty()) sale += DOT + i.digits(date);
    const std::optional<Json> claim = latest_claim(it);
    // The order must match the six column headers set in the constructor, and the loop below
    // counts on exactly six texts.
    const std::string texts[] = {who,
                                 text_of(field(it, "product_name")) + " ×" + i.num(field(it, "qty")),
                                 sale,
                                 i.digits(text_of(field(it, "expiry_date"))),
                                 i.t(truthy(field(it, "active")) ? "ops_war_active" : "ops_war_expired"),
                                 claim ? claim_label(i, *claim) : i.t("ops_war_no_claim")};
    for (int c = 0; c < 6; ++c) {
      auto* cell = new QTableWidgetItem(q(texts[c]));
      cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      cell->setData(Qt::UserRole, static_cast<qlonglong>(id));
      table_->setItem(r, c, cell);
    }
    // 0 stands for no selection, so a row without a usable id is not selected by accident.
    if (id == keep && keep != 0) table_->selectRow(r);
    ++r;
  }
  empty_->setVisible(items_.empty());
  more_->setVisible(has_more_);
  // Called directly because the claims of a row can change without any change of selection, and
  // then no signal would arrive.
  show_claims();
}

// Returns a pointer into items_, or null without a selection. It is valid only until the list
// changes, so callers take what they need from it before waiting for a dialog or a reply.
const Json* WarrantiesPage::selected() const {
  const auto rows = table_->selectionModel() ? table_->selectionModel()->selectedRows() : QModelIndexList();
  if (rows.isEmpty()) return nullptr;
  const int r = rows.first().row();
  // load() changes items_ before draw() rebuilds the table, so for a moment the selected row can
  // lie past the end, as with row 30 selected and 10 new items.
  if (r < 0 || r >= static_cast<int>(items_.size())) return nullptr;
  return &items_[static_cast<size_t>(r)];
}

// Without a selection the text is cleared; a selected row without claims says so, which keeps the
// two cases apart.
void WarrantiesPage::show_claims() {
  const I18n& i = ctx_.i18n();
  const Json* row = selected();
  if (!row) {
    claims_->clear();
    return;
  }
  const Json& claims = field(*row, "claims");
  if (!claims.is_array() || claims.empty()) {
    claims_->setText(i.tq("ops_war_claims") + QStringLiteral(": ") + i.tq("ops_war_no_claim"));
    return;
  }
  std::string text = i.t("ops_war_claims") + ":";
  for (const auto& c : claims) {
    text += "\n• #" + i.num(field(c, "id")) + DOT + i.digits(text_of(field(c, "claim_date"))) + DOT + claim_label(i, c);
    const std::string note = text_of(field(c, "note"));
    // The separator is added only with a note, so a claim without one doesn't end in a dangling
    // dot.
    if (!note.empty()) text += DOT + note;
  }
  claims_->setText(q(text));
}

void WarrantiesPage::new_claim() {
  const Json* row = selected();
  if (!row) {
    info(this, ctx_.i18n().tq("ops_war_select_first"), QStringLiteral("Kavelo"));
    return;
  }
  // The id is passed by value, so a reload while the dialog is open can't change which item the
  // claim is for.
  open_claim(warranty_row_id(*row));
}

void WarrantiesPage::open_claim(long long sale_item_id) {
  // The dialog is shown with open(), which returns at once, so it lives on the heap and deletes
  // itself when closed.
  auto* dlg = new ClaimNewDialog(ctx_, this);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  // The dialog stays open until the server took the claim: a refusal or a
  // lost reply never loses the typed fault, and a retry carries the same id.
  dlg->on_submit = [this, dlg, sale_item_id] {
    // Built from the fields on each press of OK, so corrections made after a refusal are sent.
    const Json body = dlg->ids.stamped(
        build_claim_new(sale_item_id, trim(dlg->issue_field()->text().toStdString()),
                        dlg->date_field()->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString(),
                        dlg->status_box()->currentData().toString().toStdString()));
    post_claim(body, "ops_war_claim_saved", dlg);
  };
  dlg->open();
}

void WarrantiesPage::change_status() {
  const I18n& i = ctx_.i18n();
  const Json* row = selected();
  if (!row) {
    info(this, i.tq("ops_war_select_first"), QStringLiteral("Kavelo"));
    return;
  }
  const Json& claims = field(*row, "claims");
  // Checked before the dialog is made, since without a claim there would be nothing to pick in it.
  if (!claims.is_array() || claims.empty()) {
    info(this, i.tq("ops_war_no_claims_yet"), QStringLiteral("Kavelo"));
    return;
  }
  auto* dlg = new ClaimStatusDialog(ctx_, claims, this);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  // This dialog closes on OK and the post follows, so no dialog is handed to post_claim() and an
  // error appears over the page instead.
  connect(dlg, &QDialog::accepted, this, [this, dlg] {
    const long long claim = dlg->claim_box()->currentData().toLongLong();
    // 0 comes from an empty box or an unreadable id; nothing is posted then.
    if (claim <= 0) return;
    post_claim(build_claim_status(claim, dlg->status_box()->currentData().toString().toStdString()),
               "ops_war_status_saved");
  });
  dlg->open();
}

// Shared by new claims, which pass their dialog, and status changes, which pass none. A call made
// while another is running returns without posting or signalling. Otherwise both outcomes release
// the lock, the flag and the buttons, and then emit saved.
void WarrantiesPage::post_claim(const Json& body, const char* done_key, ClaimNewDialog* dialog) {
  if (busy_) return;  // one claim at a time
  busy_ = true;
  new_claim_->setEnabled(false);
  status_btn_->setEnabled(false);
  // The dialog may be destroyed while the request runs. The guarded pointer turns null then, and
  // the handlers test it before use.
  QPointer<ClaimNewDialog> dlg(dialog);
  QPointer<CallLock> lock = dialog ? CallLock::hold(dialog) : nullptr;
  ApiClient* api = &ctx_.api();
  // Copied because the handler runs later, when the caller's pointer need not be valid any more.
  const std::string key = done_key;
  run_async(
      this, [api, body] { return api->post("warranty_claim.php", body); },
      [this, key, dlg, lock](Json) {
        if (lock) lock->end();
        // Reached only after success; after a refusal the dialog keeps its fields for another try.
        if (dlg) dlg->taken();
        // Released before the message and the signal, so a listener of saved can post again
        // straight away.
        busy_ = false;
        new_claim_->setEnabled(true);
        status_btn_->setEnabled(true);
        info(this, ctx_.i18n().tq(key), QStringLiteral("Kavelo"));
        emit saved(true);
        // The row's claims and latest status come from the server, so the list is loaded again
        // instead of being patched here.
        refresh();
      },
      [this, dlg, lock](const std::string& message, int) {
        if (lock) lock->end();
        busy_ = false;
        new_claim_->setEnabled(true);
        status_btn_->setEnabled(true);
        // Shown over the open dialog, where the user can correct and retry, or over the page if
        // there is none.
        if (dlg)
          show_error(dlg, ctx_, message);
        else
          show_error(this, ctx_, message);
        emit saved(false);
      });
}

// Lets a claim start from a sale number, without the item being in the loaded list. The number of
// warranty items decides what follows: none gives a message, one opens the claim dialog directly,
// and with three the user picks first.
void WarrantiesPage::find_by_sale() {
  const long long sale = sale_->value();
  if (sale <= 0) return;
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, sale] { return api->get("sale.php", Json{{"id", sale}}); },
      [this](Json data) {
        const Json items = warranty_items_from_sale(data);
        if (items.empty()) {
          info(this, ctx_.i18n().tq("ops_war_no_warranties"), QStringLiteral("Kavelo"));
          return;
        }
        if (items.size() == 1) {
          open_claim(whole_or(field(items[0], "id"), 0));
          return;
        }
        auto* pick = new PickItemDialog(ctx_, items, this);
        pick->setAttribute(Qt::WA_DeleteOnClose);
        // The claim dialog opens only after a choice was accepted; cancelling ends the search
        // without a trace.
        connect(pick, &QDialog::accepted, this, [this, pick] {
          const long long id = pick->item_box()->currentData().toLongLong();
          if (id > 0) open_claim(id);
        });
        pick->open();
      },
      [this](const std::string& message, int) { show_error(this, ctx_, message); });
}

}  // namespace kavelo
