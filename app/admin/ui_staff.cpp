/*
 * Shows the staff table with one member's attendance below it, and the dialogs that add, edit and
 * pay members. `members_` holds the loaded records; table rows and the member box carry only ids,
 * which are looked up in it. Choosing a row moves the member box, and a change of the box redraws
 * the shifts. The dialogs send their own requests and are accepted only after the server has
 * agreed, whereupon the page reloads the list. Owners see the page body, others a denial text.
 */
#include "admin/ui_staff.h"

#include "core/perms.h"
#include "widgets/call_lock.h"
#include "widgets/ctx.h"
#include "widgets/page_parts.h"
#include "widgets/number_fields.h"
#include "widgets/style.h"
#include "widgets/done_line.h"
#include "widgets/ui_common.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

#include <set>

namespace kavelo {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QPushButton* button(const QString& text, const QString& icon = {}, const char* role = nullptr) {
  auto* b = new QPushButton(icon.isEmpty() ? text : icon + QStringLiteral(" ") + text);
  b->setAccessibleName(text);
  if (role) b->setObjectName(QString::fromLatin1(role));
  b->setMinimumHeight(TOUCH_TARGET);
  return b;
}

// Only the first column is given a member's id; other cells carry 0. selected_member() therefore
// reads column 0, wherever in the row the user clicked.
QTableWidgetItem* cell(const QString& text, long long id = 0) {
  auto* it = new QTableWidgetItem(text);
  it->setData(Qt::UserRole, id);
  return it;
}

}  // namespace

// ---------------------------------------------------------------- page

StaffPage::StaffPage(Ctx& ctx, PageHooks hooks, QWidget* parent) : QWidget(parent), ctx_(ctx), hooks_(std::move(hooks)) {
  const I18n& i = ctx_.i18n();
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(24, 20, 24, 20);
  auto* title = page_title(QStringLiteral("🧑‍🤝‍🧑"), i.tq("nav_staff"));
  lay->addWidget(title);
  denial_ = new QLabel(i.tq("stf_owner_only"));
  denial_->setObjectName(QStringLiteral("muted"));
  denial_->setWordWrap(true);
  lay->addWidget(denial_);

  body_ = new QWidget;
  auto* b = new QVBoxLayout(body_);
  b->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  add_btn_ = button(i.tq("stf_add"), QStringLiteral("+"), "primary");
  edit_btn_ = button(i.tq("stf_edit"));
  toggle_btn_ = button(i.tq("stf_toggle"));
  pay_btn_ = button(i.tq("stf_salary_pay"), QStringLiteral("💰"));
  for (auto* w : {add_btn_, edit_btn_, toggle_btn_, pay_btn_}) row->addWidget(w);
  row->addStretch(1);
  b->addLayout(row);

  table_ = make_table({i.tq("stf_name"), i.tq("stf_mobile"), i.tq("stf_designation"), i.tq("stf_role"),
                       i.tq("stf_active"), i.tq("stf_salary")},
                      0, i.tq("stf_title"));
  table_->verticalHeader()->setDefaultSectionSize(TOUCH_TARGET);
  table_->setMinimumHeight(220);
  b->addWidget(table_, 2);
  empty_ = new QLabel(i.tq("stf_empty"));
  empty_->setObjectName(QStringLiteral("muted"));
  b->addWidget(empty_);

  auto* att = new QHBoxLayout;
  auto* att_label = new QLabel(i.tq("stf_attendance"));
  att_label->setObjectName(QStringLiteral("h2"));
  member_box_ = new QComboBox;
  member_box_->setAccessibleName(i.tq("stf_attendance"));
  member_box_->setMinimumHeight(TOUCH_TARGET);
  member_box_->setMinimumWidth(220);
  att->addWidget(att_label);
  att->addWidget(member_box_);
  att->addStretch(1);
  b->addLayout(att);
  shifts_ = make_table({i.tq("stf_check_in"), i.tq("stf_check_out"), i.tq("stf_loc_in"), i.tq("stf_loc_out")}, 3,
                        i.tq("stf_attendance"));
  shifts_->setMinimumHeight(160);
  b->addWidget(shifts_, 1);
  shifts_empty_ = new QLabel(i.tq("stf_att_empty"));
  shifts_empty_->setObjectName(QStringLiteral("muted"));
  b->addWidget(shifts_empty_);
  lay->addWidget(body_, 1);

  connect(add_btn_, &QPushButton::clicked, this, [this] { edit(true); });
  connect(edit_btn_, &QPushButton::clicked, this, [this] { edit(false); });
  connect(toggle_btn_, &QPushButton::clicked, this, [this] { toggle(); });
  connect(pay_btn_, &QPushButton::clicked, this, [this] { pay(); });
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { sync_attendance(); });
  // Also fires when the user picks a member in the box directly, so attendance can be viewed
  // without touching the table's selection.
  connect(member_box_, &QComboBox::currentIndexChanged, this, [this] { draw_shifts(); });
  apply_gate();
  // Draws the page from `members_` as it stands; the request is left to refresh().
  fill();
}

void StaffPage::apply_gate() {
  bool owner = ctx_.is_owner();
  body_->setVisible(owner);
  denial_->setVisible(!owner);
}

// Sets the visibility anew and stops there for anyone but the owner, so no staff request goes out
// for them.
void StaffPage::refresh() {
  apply_gate();
  if (!ctx_.is_owner()) return;
  // Numbers each load. If a second starts while the first runs, answer 1 finds the counter at 2
  // and does nothing: `loading_` stays true and `loaded` is not sent until answer 2 arrives.
  const long long seq = ++seq_;
  loading_ = true;
  QPointer<StaffPage> self(this);
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api] { return staff_items(api->get("staff.php")); },
      [this, seq](Json items) {
        if (seq != seq_) return;  // a newer load is on its way
        loading_ = false;
        members_ = std::move(items);
        fill();
        emit loaded();
      },
      [this, seq](const std::string& message, int) {
        if (seq != seq_) return;
        loading_ = false;
        // `members_` is left alone, so after a failed load the table still shows the list it had.
        show_error(this, ctx_, message);
        emit loaded();
      });
}

void StaffPage::fill() {
  const I18n& i = ctx_.i18n();
  long long keep = 0;
  // Must run before the rows are cleared, as the selection goes with them. `members_` is already
  // the new list, so a selected member who is no longer in it gives 0.
  if (const Json* m = selected_member()) keep = whole_or(field(*m, "id"), 0);
  TableFill fill_table(table_);
  table_->setRowCount(0);
  for (const auto& m : members_) {
    int r = table_->rowCount();
    table_->insertRow(r);
    long long id = whole_or(field(m, "id"), 0);
    std::string role = text_of(field(m, "role"));
    // Absent when the record has no salary; the cell then stays blank, which sets it apart from a
    // salary of zero.
    auto salary = member_salary(m);
    table_->setItem(r, 0, cell(q(text_of(field(m, "name"))), id));
    table_->setItem(r, 1, cell(q(ctx_.i18n().digits(text_of(field(m, "mobile"))))));
    table_->setItem(r, 2, cell(q(text_of(field(m, "designation")))));
    // The role is a code: its word where the program knows it.
    const std::string role_key = "stf_role_" + (role.empty() ? std::string("staff") : role);
    // A key that comes back unchanged has no text. A role "cook" without one gives "stf_role_cook"
    // again, and the cell shows plain "cook". An empty role takes the word for staff.
    table_->setItem(r, 3, cell(i.t(role_key) == role_key ? q(role) : i.tq(role_key)));
    table_->setItem(r, 4, cell(member_active(m) ? i.tq("stf_active_yes") : i.tq("stf_active_no")));
    table_->setItem(r, 5, cell(salary ? q(i.money(*salary)) : QString()));
    // Selects by id, since the member may now sit in another row. The second test keeps 0, meaning
    // no selection, from matching a record without an id.
    if (id == keep && keep) table_->selectRow(r);
  }
  empty_->setVisible(members_.empty());
  // Clearing and refilling the box would otherwise fire its change signal while the entries are
  // still incomplete.
  QSignalBlocker block(member_box_);
  // Read before the clear, so that the same member can be found again by id. If that member is
  // gone, the box keeps the entry it chose itself.
  long long current = member_box_->currentData().toLongLong();
  member_box_->clear();
  for (const auto& m : members_) member_box_->addItem(q(text_of(field(m, "name"))), whole_or(field(m, "id"), 0));
  int at = member_box_->findData(current);
  if (at >= 0) member_box_->setCurrentIndex(at);
  sync_attendance();
}

// Returns a pointer into `members_`, good only until the next load replaces the list. toggle()
// copies the id, name and state it needs before it asks its question. No selection, or an id that
// is not in the list, gives nullptr.
const Json* StaffPage::selected_member() const {
  auto rows = table_->selectionModel() ? table_->selectionModel()->selectedRows() : QModelIndexList();
  if (rows.isEmpty()) return nullptr;
  QTableWidgetItem* it = table_->item(rows.first().row(), 0);
  if (!it) return nullptr;
  long long id = it->data(Qt::UserRole).toLongLong();
  for (const auto& m : members_)
    if (whole_or(field(m, "id"), 0) == id) return &m;
  return nullptr;
}

void StaffPage::sync_attendance() {
  if (const Json* m = selected_member()) {
    int at = member_box_->findData(static_cast<qlonglong>(whole_or(field(*m, "id"), 0)));
    // Setting the index it already has would send no signal, so that case goes on to the direct
    // redraw below, as does a page with no row selected.
    if (at >= 0 && at != member_box_->currentIndex()) {
      member_box_->setCurrentIndex(at);  // redraws through the signal
      return;
    }
  }
  draw_shifts();
}

// Follows the member box, not the table: the box may show someone other than the selected row.
void StaffPage::draw_shifts() {
  const I18n& i = ctx_.i18n();
  long long id = member_box_->currentData().toLongLong();
  Json shifts;
  for (const auto& m : members_)
    if (whole_or(field(m, "id"), 0) == id) shifts = field(field(m, "attendance"), "shifts");
  // An empty box stands for no member, so nothing is read from `shifts`.
  std::vector<ShiftRow> rows = member_box_->count() ? shift_rows(shifts) : std::vector<ShiftRow>{};
  TableFill fill_shifts(shifts_);
  shifts_->setRowCount(0);
  for (const auto& s : rows) {
    int r = shifts_->rowCount();
    shifts_->insertRow(r);
    shifts_->setItem(r, 0, cell(q(digits(s.check_in, i.lang()))));
    // A shift without a check-out is still running and gets the word for open instead of a blank.
    shifts_->setItem(r, 1, cell(s.check_out.empty() ? i.tq("stf_att_open") : q(digits(s.check_out, i.lang()))));
    shifts_->setItem(r, 2, cell(s.in_loc ? q(i.digits(*s.in_loc)) : i.tq("stf_loc_none")));
    shifts_->setItem(r, 3, cell(s.out_loc ? q(i.digits(*s.out_loc)) : i.tq("stf_loc_none")));
  }
  shifts_empty_->setVisible(rows.empty());
}

// One dialog serves both buttons. Adding ignores the selection and needs no row; editing without
// one only shows a hint.
void StaffPage::edit(bool adding) {
  const Json* m = selected_member();
  if (!adding && !m) {
    info(this, ctx_.i18n().tq("stf_select_first"));
    return;
  }
  // An empty object marks a new member: the dialog tells the two cases apart by whether the record
  // has an "id".
  StaffEditDialog dlg(ctx_, adding ? Json::object() : *m, this);
  // The dialog has already saved by the time it is accepted, so all that is left is the message
  // and a reload.
  if (dlg.exec() == QDialog::Accepted) {
    say_done(this, ctx_.i18n().tq("stf_saved"));
    refresh();
  }
}

void StaffPage::toggle() {
  const Json* m = selected_member();
  if (!m) {
    info(this, ctx_.i18n().tq("stf_select_first"));
    return;
  }
  long long id = whole_or(field(*m, "id"), 0);
  // The question names the member and the state the press sets; the request
  // carries that state, so a second press or a retry cannot undo the first.
  const bool target = !member_active(*m);
  const QString name = QString::fromStdString(text_of(field(*m, "name")));
  // For an active member the target is false, the "off" question is asked, and the payload carries
  // the id with false.
  const QString question = ctx_.i18n().tq(target ? "stf_toggle_q_on" : "stf_toggle_q_off").arg(name);
  if (!confirm(this, ctx_, question)) return;
  toggle_btn_->setEnabled(false);
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, id, target] { return api->post("staff_action.php", build_toggle_active_payload(id, target)); },
      [this](Json) {
        toggle_btn_->setEnabled(true);
        // The new state is read back from the server, not flipped in the local list.
        refresh();
      },
      [this](const std::string& message, int) {
        toggle_btn_->setEnabled(true);
        show_error(this, ctx_, message);
        // The server may have acted before the reply was lost: show its state.
        refresh();
      });
}

// Works like edit() for a selected member: the dialog sends the payment itself, and the reload
// brings the figures that follow from it.
void StaffPage::pay() {
  const Json* m = selected_member();
  if (!m) {
    info(this, ctx_.i18n().tq("stf_select_first"));
    return;
  }
  SalaryPayDialog dlg(ctx_, *m, this);
  if (dlg.exec() == QDialog::Accepted) {
    say_done(this, ctx_.i18n().tq("stf_salary_paid"));
    refresh();
  }
}

// ---------------------------------------------------------------- edit dialog

StaffEditDialog::StaffEditDialog(Ctx& ctx, const Json& member, QWidget* parent)
    : QDialog(parent), ctx_(ctx), member_(member) {
  const I18n& i = ctx_.i18n();
  // The presence of an id decides the title, the PIN label and whether payload() sends an id.
  const bool editing = member_.contains("id");
  setWindowTitle(editing ? i.tq("stf_edit") : i.tq("stf_add"));
  setMinimumWidth(460);
  auto* outer = new QVBoxLayout(this);
  auto* inner = new QWidget;
  auto* form = new QFormLayout(inner);
  auto line = [&](const char* key, const Json& value) {
    auto* e = new QLineEdit(q(text_of(value)));
    e->setAccessibleName(i.tq(key));
    e->setMinimumHeight(TOUCH_TARGET);
    form->addRow(i.tq(key), e);
    return e;
  };
  name_ = line("stf_name", field(member_, "name"));
  mobile_ = line("stf_mobile", field(member_, "mobile"));
  designation_ = line("stf_designation", field(member_, "designation"));
  const char* pin_key = editing ? "stf_pin_keep" : "stf_pin";
  // Filled from a null value, not from the record, so the dialog never shows a PIN that the record
  // might hold.
  pin_ = line(pin_key, Json());
  pin_->setEchoMode(QLineEdit::Password);
  // Asks on-screen keyboards not to suggest the digits or keep them in their dictionary.
  pin_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  salary_ = new DecimalField(i.lang());
  salary_->setRange(0, 100'000'000);
  salary_->setDecimals(2);
  salary_->setAccessibleName(i.tq("stf_salary"));
  // Without a salary on record the field keeps its starting value; payload() reports that
  // difference separately.
  if (auto s = member_salary(member_)) salary_->setValue(*s);
  form->addRow(i.tq("stf_salary"), salary_);
  form->addRow(new QLabel(i.tq("stf_permissions")));
  auto* grid = new QGridLayout;
  std::set<std::string> held;
  // Entries that are not text are passed over, as they could match no key. They stay in `member_`,
  // which payload() hands on.
  for (const auto& p : field(member_, "permissions"))
    if (p.is_string()) held.insert(p.get<std::string>());
  int n = 0;
  // Boxes come from the program's own keys, so a held permission outside that list gets no box.
  for (const auto& key : PERMISSION_KEYS) {
    auto* box = new QCheckBox(i.tq("stf_perm_" + key));
    box->setChecked(held.count(key) > 0);
    // Two columns, filled row by row: box 3 lands in row 1, column 1.
    grid->addWidget(box, n / 2, n % 2);
    perms_.emplace_back(key, box);
    ++n;
  }
  form->addRow(grid);
  // Only the form scrolls. The buttons are added to the outer layout and stay in reach on a low
  // window.
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(inner);
  outer->addWidget(area, 1);
  auto* buttons = new QDialogButtonBox;
  save_ = button(ctx_.i18n().tq("save"), {}, "primary");
  auto* cancel = button(ctx_.i18n().tq("stf_cancel"));
  // The button box's own accepted signal is not connected. A click runs save(), and the dialog
  // closes only when the reply calls accept().
  buttons->addButton(save_, QDialogButtonBox::AcceptRole);
  buttons->addButton(cancel, QDialogButtonBox::RejectRole);
  outer->addWidget(buttons);
  connect(save_, &QPushButton::clicked, this, [this] { save(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  resize(520, 620);
}

// Gives nullptr for a key that has no box.
QCheckBox* StaffEditDialog::permission_box(const std::string& key) const {
  for (const auto& [k, box] : perms_)
    if (k == key) return box;
  return nullptr;
}

Json StaffEditDialog::payload() const {
  StaffForm f;
  // The id is set only when editing; for a new member the form keeps its default.
  if (member_.contains("id")) f.id = whole_or(field(member_, "id"), 0);
  f.name = name_->text().toStdString();
  f.mobile = mobile_->text().toStdString();
  f.designation = designation_->text().toStdString();
  f.pin = pin_->text().toStdString();
  for (const auto& [k, box] : perms_)
    if (box->isChecked()) f.ticked.push_back(k);
  // The original list goes along with the ticks, so the payload builder can also see permissions
  // that have no box here.
  f.held_permissions = field(member_, "permissions");
  f.salary = salary_->value();
  // A field showing 0 may mean a salary of zero or none at all; this flag lets the payload builder
  // tell them apart.
  f.had_salary = member_salary(member_).has_value();
  return build_staff_save_payload(f);
}

void StaffEditDialog::save() {
  // The body is built once, before the request, so typing during the call does not change what is
  // sent.
  Json body = payload();
  save_->setEnabled(false);
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, body] { return api->post("staff_save.php", body); },
      [this](Json) {
        // The PIN is wiped from the field once it has served. After a failure it stays with the
        // other entries, so the user can correct and press again.
        pin_->clear();
        accept();
      },
      [this](const std::string& message, int) {
        save_->setEnabled(true);
        show_error(this, ctx_, message);
      });
}

// ---------------------------------------------------------------- salary dialog

SalaryPayDialog::SalaryPayDialog(Ctx& ctx, const Json& member, QWidget* parent)
    : QDialog(parent),
      ctx_(ctx),
      user_id_(whole_or(field(member, "id"), 0)),
      name_(QString::fromStdString(text_of(field(member, "name")))) {
  const I18n& i = ctx_.i18n();
  // Made once per dialog, so each press in it sends the same id. A further payment needs a new
  // dialog and gets an id of its own.
  request_id_ = new_request_id();
  setWindowTitle(i.tq("stf_salary_pay"));
  auto* form = new QFormLayout(this);
  amount_ = new DecimalField(i.lang());
  amount_->setRange(0, 100'000'000);
  amount_->setDecimals(2);
  amount_->setAccessibleName(i.tq("stf_salary_amount"));
  auto remaining = decimal_of(field(member, "salary_remaining"));
  // With no readable amount remaining, or 0, the field is not prefilled and keeps its starting
  // value.
  if (remaining && *remaining != 0) amount_->setValue(*remaining);
  note_ = new QLineEdit;
  note_->setAccessibleName(i.tq("stf_salary_note"));
  form->addRow(i.tq("stf_salary_amount"), amount_);
  form->addRow(i.tq("stf_salary_note"), note_);
  auto* buttons = new QDialogButtonBox;
  ok_ = button(i.tq("stf_ok"), {}, "primary");
  auto* cancel = button(i.tq("stf_cancel"));
  buttons->addButton(ok_, QDialogButtonBox::AcceptRole);
  buttons->addButton(cancel, QDialogButtonBox::RejectRole);
  form->addRow(buttons);
  connect(ok_, &QPushButton::clicked, this, [this] { pay(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void SalaryPayDialog::pay() {
  if (!ok_->isEnabled()) return;  // a payment is on its way
  const double amount = amount_->value();
  const I18n& i = ctx_.i18n();
  // Written as a negation so that a value that is not a number is refused along with zero.
  if (!(amount > 0)) {
    show_error(this, ctx_, i.t("stf_salary_zero"));
    return;
  }
  // Money leaves the drawer: the owner sees the amount and the name first.
  if (!confirm(this, ctx_, i.tq("stf_salary_pay_q").arg(i.moneyq(amount), name_))) return;
  // Uses the amount read at the top, the same one the question showed, without reading the field
  // again. It travels as text: 1500.5 becomes "1500.500000".
  Json body = build_salary_pay_payload(user_id_, std::to_string(amount), note_->text().toStdString(), request_id_);
  ok_->setEnabled(false);  // sent once; a retry carries the same request id
  // The dialog stays until the server has answered.
  QPointer<CallLock> lock = CallLock::hold(this);
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, body] { return api->post("staff_action.php", body); },
      [this, lock](Json) {
        // Released before accept(), since the lock is what keeps the dialog open.
        if (lock) lock->end();
        accept();
      },
      [this, lock](const std::string& message, int) {
        if (lock) lock->end();
        // The dialog stays open with its entries, and the next press goes through the question
        // again.
        ok_->setEnabled(true);
        show_error(this, ctx_, message);
      });
}

}  // namespace kavelo
