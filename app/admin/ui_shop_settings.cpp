/*
 * Builds the owner's settings page and its profile, payments, points and tax sections. A list on
 * the left and a stack of scroll areas on the right share one row number, which is also the index
 * into `sections_`. Stored makers create the sections, the first in the constructor and the others
 * when they are chosen or asked for by key. A save posts one section's payload and, on success,
 * reloads the bootstrap record into the shared context, from which payments, points and tax fill
 * their fields. Server calls run through run_async, and sequence numbers drop the answers that a
 * newer request has overtaken.
 */
#include "admin/ui_shop_settings.h"

#include "admin/logic_staff.h"
#include "core/raw_transfer.h"
#include "widgets/ctx.h"
#include "widgets/page_parts.h"
#include "widgets/number_fields.h"
#include "widgets/style.h"
#include "widgets/done_line.h"
#include "widgets/ui_common.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kavelo {

// Sections of the shop's account (ui_account.cpp): each key with what builds it.
std::vector<std::pair<std::string, std::function<SettingsSection*()>>> account_section_makers(Ctx& ctx,
                                                                                              ShopSettingsPage* page);

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QLineEdit* line_edit(const QString& label) {
  auto* e = new QLineEdit;
  e->setAccessibleName(label);
  e->setMinimumHeight(TOUCH_TARGET);
  return e;
}

// The accessible name is the bare text, so a screen reader does not read out the icon. `role`
// becomes the object name, which a Qt style sheet can select by.
QPushButton* button(const QString& text, const QString& icon = {}, const char* role = nullptr) {
  auto* b = new QPushButton(icon.isEmpty() ? text : icon + QStringLiteral(" ") + text);
  b->setAccessibleName(text);
  if (role) b->setObjectName(QString::fromLatin1(role));
  b->setMinimumHeight(TOUCH_TARGET);
  return b;
}

}  // namespace

// ---------------------------------------------------------------- section base

SettingsSection::SettingsSection(Ctx& ctx, ShopSettingsPage* page) : ctx_(ctx), page_(page) {
  lay_ = new QVBoxLayout(this);
  // The page's scroll areas stretch their widget to the full height; without the top alignment the
  // controls of a short section would spread over it.
  lay_->setAlignment(Qt::AlignTop);
  lay_->setContentsMargins(16, 8, 16, 16);
}

// The status is accepted so that failure handlers can pass on both their arguments, but only the
// message is shown.
void SettingsSection::err(const std::string& message, int) { show_error(this, ctx_, message); }

void SettingsSection::ok_saved() { say_done(this, ctx_.i18n().tq("set_saved")); }

QPushButton* SettingsSection::make_save_button() { return button(ctx_.i18n().tq("set_save"), {}, "primary"); }

// Endpoint and body are copied into the worker, since the caller's references need not last as
// long as the request.
void SettingsSection::save_and_reload(QPushButton* btn, const std::string& endpoint, const Json& body) {
  btn->setEnabled(false);
  ApiClient* api = &ctx_.api();
  // Turns null if the button is destroyed before the answer comes, which is why both handlers test
  // it.
  QPointer<QPushButton> b(btn);
  run_async(
      this, [api, endpoint, body] { return api->post(endpoint, body); },
      [this, b](Json) {
        if (b) b->setEnabled(true);
        ok_saved();
        // The section does not refill itself here. The page fetches the new record and tells its
        // listeners.
        page_->refresh_bootstrap();
      },
      [this, b](const std::string& message, int status) {
        if (b) b->setEnabled(true);
        err(message, status);
      });
}

// ---------------------------------------------------------------- page

ShopSettingsPage::ShopSettingsPage(Ctx& ctx, PageHooks hooks, QWidget* parent)
    : QWidget(parent), ctx_(ctx), hooks_(std::move(hooks)) {
  const I18n& i = ctx_.i18n();
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(24, 20, 24, 20);
  auto* title = page_title(QStringLiteral("🏪"), i.tq("nav_shop_settings"));
  lay->addWidget(title);
  denial_ = new QLabel(i.tq("set_owner_only"));
  denial_->setObjectName(QStringLiteral("muted"));
  denial_->setWordWrap(true);
  lay->addWidget(denial_);

  body_ = new QWidget;
  auto* row = new QHBoxLayout(body_);
  row->setContentsMargins(0, 0, 0, 0);
  list_ = new QListWidget;
  list_->setMaximumWidth(220);
  list_->setAccessibleName(i.tq("set_title"));
  stack_ = new QStackedWidget;
  row->addWidget(list_);
  row->addWidget(stack_, 1);
  lay->addWidget(body_, 1);

  // This order is the order of the list and of the stack. Each key also names its caption: "tax"
  // takes the text "set_sec_tax".
  sections_ = {{"profile", [this] { return new ProfileSection(ctx_, this); }},
               {"payments", [this] { return new PaymentsSection(ctx_, this); }},
               {"points", [this] { return new PointsSection(ctx_, this); }},
               {"tax", [this] { return new TaxSection(ctx_, this); }}};
  // The sections from the other maker list come after the four above, in the order they are
  // returned. Like them they start without a widget or scroll area.
  for (auto& [key, make] : account_section_makers(ctx_, this)) sections_.push_back({key, std::move(make)});
  for (Section& sec : sections_) {
    auto* item = new QListWidgetItem(i.tq("set_sec_" + sec.key));
    item->setData(Qt::UserRole, q(sec.key));
    item->setSizeHint(QSize(0, TOUCH_TARGET));
    list_->addItem(item);
    // Each section gets its scroll area now, still empty, so that stack index and list row agree
    // before the section itself exists.
    sec.area = new QScrollArea;
    sec.area->setWidgetResizable(true);
    sec.area->setFrameShape(QFrame::NoFrame);
    stack_->addWidget(sec.area);
  }
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    // Qt reports row -1 when the list has no current entry.
    if (row < 0 || row >= static_cast<int>(sections_.size())) return;
    // Read before build_section(), which loads a new section by itself for the owner. The first
    // click on "tax" thus refreshes it once, inside the build; a later click finds it built and
    // refreshes it below. Without the flag a first opening would load twice.
    const bool fresh = !sections_[row].built;
    SettingsSection* sec = build_section(row);
    stack_->setCurrentIndex(row);
    if (ctx_.is_owner() && !fresh) sec->refresh();
  });
  // A screen reader picks a section by selecting its entry, which does not
  // move the current row by itself.
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
    const auto picked = list_->selectedItems();
    // The comparison with the current item leaves ordinary clicks alone, where selection and
    // current row already agree.
    if (picked.size() == 1 && picked.front() != list_->currentItem()) list_->setCurrentItem(picked.front());
  });
  {
    // The row handler is already connected. Unblocked, this call would build the first section
    // and, for the owner, load it during construction.
    QSignalBlocker block(list_);
    list_->setCurrentRow(0);
  }
  // The first section is loaded by the page's refresh.
  sections_[0].built = sections_[0].make();
  // The scroll area takes ownership of the widget; `built` is only a borrowed pointer to it.
  sections_[0].area->setWidget(sections_[0].built);
  bool owner = ctx_.is_owner();
  // Body and denial text take turns: exactly one of them is shown, here and after each refresh().
  body_->setVisible(owner);
  denial_->setVisible(!owner);
}

// Asks for the owner's rights anew each time, so a page built for someone else opens up once the
// context says owner. Sections not built yet are passed over, because build_section() loads them
// when they are first needed.
void ShopSettingsPage::refresh() {
  bool owner = ctx_.is_owner();
  body_->setVisible(owner);
  denial_->setVisible(!owner);
  if (!owner) return;
  for (const Section& sec : sections_)
    if (sec.built) sec.built->refresh();
}

// Gives back the existing widget when there is one, so repeated calls neither rebuild nor reload.
// The row must be a valid index: the list handler checks it, and section() takes it from its own
// loop. Without owner rights the section is built but left unloaded until a later refresh().
SettingsSection* ShopSettingsPage::build_section(int row) {
  Section& sec = sections_[static_cast<std::size_t>(row)];
  if (sec.built) return sec.built;
  sec.built = sec.make();
  sec.area->setWidget(sec.built);
  if (ctx_.is_owner()) sec.built->refresh();
  return sec.built;
}

// Only moves the list's current row; building, loading and switching the stack follow in the row
// handler. An unknown key changes nothing, and a row that is already current sends no signal and
// so causes no reload.
void ShopSettingsPage::show_section(const std::string& key) {
  for (int r = 0; r < static_cast<int>(sections_.size()); ++r)
    if (sections_[r].key == key) list_->setCurrentRow(r);
}

// Builds the section without bringing it to the front; show_section() does that. An unknown key
// gives nullptr.
SettingsSection* ShopSettingsPage::section(const std::string& key) {
  for (int r = 0; r < static_cast<int>(sections_.size()); ++r)
    if (sections_[r].key == key) return build_section(r);
  return nullptr;
}

void ShopSettingsPage::refresh_bootstrap() {
  // Numbers each reload. If two saves start reloads 1 and 2, answer 1 finds the counter at 2 and
  // is dropped without a signal, whichever arrives first, so an older record cannot overwrite a
  // newer one.
  const long long seq = ++bootstrap_seq_;
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api] { return api->bootstrap(); },
      [this, seq](Json record) {
        if (seq != bootstrap_seq_) return;  // a newer reload follows
        if (record.is_object() && !record.empty()) {
          // Stored before the hook is called, so that whoever follows the hook reads the new
          // record from the context.
          ctx_.set_bootstrap(std::move(record));
          PageHooks::call(hooks_.context_refreshed);
        }
        // Tells that the newest reload has ended, not that the data changed: it is also sent after
        // an empty answer or a failure.
        emit bootstrap_refreshed();
      },
      [this, seq](const std::string&, int) {
        // The context keeps its record until the next reload.
        if (seq == bootstrap_seq_) emit bootstrap_refreshed();
      });
}

// ---------------------------------------------------------------- profile

ProfileSection::ProfileSection(Ctx& ctx, ShopSettingsPage* page) : SettingsSection(ctx, page) {
  const I18n& i = ctx_.i18n();
  auto* form = new QFormLayout;
  name_ = line_edit(i.tq("set_shop_name"));
  address_ = line_edit(i.tq("set_address"));
  mobile_ = line_edit(i.tq("set_mobile"));
  category_ = line_edit(i.tq("set_category"));
  form->addRow(i.tq("set_shop_name"), name_);
  form->addRow(i.tq("set_address"), address_);
  form->addRow(i.tq("set_mobile"), mobile_);
  form->addRow(i.tq("set_category"), category_);
  lay_->addLayout(form);
  save_ = make_save_button();
  // Until the profile was read the fields hold nothing of the shop's, and a
  // save would blank its name, address and mobile (a login key).
  save_->setEnabled(false);
  lay_->addWidget(save_, 0, Qt::AlignLeft);
  auto* logo_label = new QLabel(i.tq("set_logo"));
  logo_label->setObjectName(QStringLiteral("h2"));
  lay_->addWidget(logo_label);
  logo_ = button(i.tq("set_logo_pick"), QStringLiteral("🖼"));
  lay_->addWidget(logo_, 0, Qt::AlignLeft);
  connect(save_, &QPushButton::clicked, this, [this] {
    // The arguments go name, mobile, address, category, while the form shows the address before
    // the mobile. All four are plain strings, so a swap would compile unnoticed.
    save_and_reload(save_, "profile_save.php",
                    build_profile_payload(name_->text().toStdString(), mobile_->text().toStdString(),
                                          address_->text().toStdString(), category_->text().toStdString()));
  });
  connect(logo_, &QPushButton::clicked, this, [this] {
    QString path = QFileDialog::getOpenFileName(this, ctx_.i18n().tq("set_logo_pick"), QString(),
                                                QStringLiteral("Images (*.png *.jpg *.jpeg *.webp)"));
    // A cancelled file dialog returns an empty path, and nothing is sent.
    if (!path.isEmpty()) upload_logo(path);
  });
}

void ProfileSection::fill(const Json& shop) {
  name_->setText(q(text_of(field(shop, "name"))));
  address_->setText(q(text_of(field(shop, "address"))));
  mobile_->setText(q(text_of(field(shop, "mobile"))));
  category_->setText(q(text_of(field(shop, "category"))));
}

// Unlike the other three sections this one asks the server for its data. The answer overwrites
// whatever is typed in the fields, and only the newest request may do so.
void ProfileSection::refresh() {
  const long long seq = ++seq_;
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api] { return api->get("profile.php"); },
      [this, seq](Json data) {
        if (seq != seq_) return;
        Json shop = record_of(data, "shop");
        // An answer without a shop record falls back to the one in the context, so the fields are
        // filled before saving is allowed.
        fill(shop.empty() ? ctx_.shop() : shop);
        // Only a successful read gets here. A failed first load leaves the button off; a failed
        // later one leaves it as it was.
        save_->setEnabled(true);
      },
      [this, seq](const std::string& message, int status) {
        if (seq == seq_) err(message, status);
      });
}

// The file is opened and read in the worker, so a large image does not hold up the window. The
// button stays disabled until the answer, which keeps a second upload from starting meanwhile, and
// either outcome ends with logo_finished.
void ProfileSection::upload_logo(const QString& path) {
  logo_->setEnabled(false);
  ApiClient* api = &ctx_.api();
  std::string local = path.toStdString();
  std::string name = QFileInfo(path).fileName().toStdString();
  run_async(
      this,
      [api, local, name] {
        QFile f(QString::fromStdString(local));
        // An unreadable file ends the worker here, before any request is made.
        if (!f.open(QIODevice::ReadOnly)) throw ApiError{GENERIC_ERROR, 0};
        QByteArray bytes = f.readAll();
        return upload_multipart(*api, "logo_upload.php", "logo", name, bytes.toStdString());
      },
      [this](Json) {
        logo_->setEnabled(true);
        info(this, ctx_.i18n().tq("set_logo_done"));
        page_->refresh_bootstrap();
        // Sent when the upload is done; the bootstrap reload has only been started by then.
        emit logo_finished(true);
      },
      [this](const std::string& message, int status) {
        logo_->setEnabled(true);
        err(message, status);
        emit logo_finished(false);
      });
}

// ---------------------------------------------------------------- payment methods

PaymentsSection::PaymentsSection(Ctx& ctx, ShopSettingsPage* page) : SettingsSection(ctx, page) {
  const I18n& i = ctx_.i18n();
  auto* hint = new QLabel(i.tq("set_pay_hint"));
  hint->setObjectName(QStringLiteral("muted"));
  hint->setWordWrap(true);
  lay_->addWidget(hint);
  list_ = new QListWidget;
  list_->setAccessibleName(i.tq("set_sec_payments"));
  list_->setMinimumHeight(200);
  lay_->addWidget(list_);
  auto* row = new QHBoxLayout;
  field_ = line_edit(i.tq("set_pay_add_ph"));
  field_->setPlaceholderText(i.tq("set_pay_add_ph"));
  auto* add_btn = button(i.tq("set_pay_add"));
  auto* rename_btn = button(i.tq("set_pay_rename"));
  auto* remove_btn = button(i.tq("set_pay_remove"));
  row->addWidget(field_, 1);
  row->addWidget(add_btn);
  row->addWidget(rename_btn);
  row->addWidget(remove_btn);
  lay_->addLayout(row);
  save_ = make_save_button();
  lay_->addWidget(save_, 0, Qt::AlignLeft);
  connect(add_btn, &QPushButton::clicked, this, [this] { add(); });
  connect(field_, &QLineEdit::returnPressed, this, [this] { add(); });
  connect(rename_btn, &QPushButton::clicked, this, [this] { rename_selected(); });
  connect(remove_btn, &QPushButton::clicked, this, [this] { remove_selected(); });
  connect(save_, &QPushButton::clicked, this, [this] {
    // The payload is built from the rows as they stand at the click. An error comes back as a text
    // key, and nothing is posted.
    PayloadOrError p = build_payment_methods_payload(names());
    if (!p.error.empty()) {
      err(ctx_.i18n().t(p.error));
      return;
    }
    save_and_reload(save_, "payment_methods_save.php", p.payload);
  });
}

// The list widget is the only store of unsaved names. Add, rename and remove read it through this
// method, change the copy and write it back with show_names(); the server learns of it only on
// save.
std::vector<std::string> PaymentsSection::names() const {
  std::vector<std::string> out;
  for (int r = 0; r < list_->count(); ++r) out.push_back(list_->item(r)->text().toStdString());
  return out;
}

void PaymentsSection::show_names(const std::vector<std::string>& names) {
  // Clearing the list loses the current row, so it is noted first and set again if it still
  // exists. With row 3 current and three names left, rows 0 to 2 remain and no row is chosen
  // again.
  int row = list_->currentRow();
  list_->clear();
  for (const auto& n : names) list_->addItem(q(n));
  if (row >= 0 && row < list_->count()) list_->setCurrentRow(row);
}

// Takes the names from the context without a request, replacing edits that were not saved.
void PaymentsSection::refresh() { show_names(ctx_.payment_methods()); }

bool PaymentsSection::selected_is_cash() const {
  QListWidgetItem* it = list_->currentItem();
  // An exact comparison, case included. With no current row the answer is false, so callers test
  // for the item themselves.
  return it && it->text().toStdString() == CASH_METHOD;
}

void PaymentsSection::add() {
  std::string name = trim(field_->text().toStdString());
  if (name.empty()) return;
  std::vector<std::string> next = names();
  next.push_back(name);
  // The whole list is checked with the new name in it. On an error the typed text stays in the
  // field to be corrected.
  if (auto e = validate_payment_methods(next)) {
    err(ctx_.i18n().t(*e));
    return;
  }
  show_names(clean_payment_methods(next));
  field_->clear();
}

void PaymentsSection::rename_selected() {
  QListWidgetItem* it = list_->currentItem();
  if (!it) return;
  // Tested before the dialog opens, so nobody types a new name for the locked entry only to have
  // it refused.
  if (selected_is_cash()) {
    err(ctx_.i18n().t("set_pay_locked"));
    return;
  }
  bool ok = false;
  QString answer = QInputDialog::getText(this, QStringLiteral("Kavelo"), ctx_.i18n().tq("set_pay_rename"),
                                         QLineEdit::Normal, it->text(), &ok);
  std::string name = trim(answer.toStdString());
  // Cancelling and a name of blanks both leave the list as it is.
  if (!ok || name.empty()) return;
  std::vector<std::string> next = names();
  // names() reads the rows in order, so the item's row is also its index in the copy.
  next[static_cast<size_t>(list_->row(it))] = name;
  if (auto e = validate_payment_methods(next)) {
    err(ctx_.i18n().t(*e));
    return;
  }
  show_names(clean_payment_methods(next));
}

void PaymentsSection::remove_selected() {
  QListWidgetItem* it = list_->currentItem();
  if (!it) return;
  if (selected_is_cash()) {
    err(ctx_.i18n().t("set_pay_locked"));
    return;
  }
  std::vector<std::string> next = names();
  next.erase(next.begin() + list_->row(it));
  show_names(clean_payment_methods(next));
}

// ---------------------------------------------------------------- points

PointsSection::PointsSection(Ctx& ctx, ShopSettingsPage* page) : SettingsSection(ctx, page) {
  const I18n& i = ctx_.i18n();
  enabled_ = new QCheckBox(i.tq("set_points_enabled"));
  percent_mode_ = new QRadioButton(i.tq("set_earn_percent_mode"));
  per_amount_mode_ = new QRadioButton(i.tq("set_earn_per_amount_mode"));
  // One button of the exclusive group is checked from the start, so a mode is chosen before any
  // data arrives.
  percent_mode_->setChecked(true);
  auto* group = new QButtonGroup(this);
  group->addButton(percent_mode_);
  group->addButton(per_amount_mode_);
  percent_ = new DecimalField(i.lang());
  percent_->setRange(0, 100);
  percent_->setDecimals(2);
  per_amount_ = new WholeField(i.lang());
  // The range excludes 0, which is why refresh() shows a stored 0 as 100 here and as 1 in the rate
  // field.
  per_amount_->setRange(1, 1'000'000);
  per_amount_->setValue(100);
  points_ = new WholeField(i.lang());
  points_->setRange(0, 100'000);
  rate_ = new DecimalField(i.lang());
  rate_->setRange(0.01, 100'000);
  rate_->setDecimals(2);
  rate_->setValue(1);
  auto* form = new QFormLayout;
  form->addRow(enabled_);
  form->addRow(percent_mode_);
  form->addRow(per_amount_mode_);
  const std::pair<const char*, QWidget*> rows[] = {{"set_earn_percent", percent_},
                                                   {"set_earn_per_amount", per_amount_},
                                                   {"set_earn_points", points_},
                                                   {"set_redeem_rate", rate_}};
  for (const auto& [key, w] : rows) {
    w->setAccessibleName(i.tq(key));
    w->setMinimumHeight(TOUCH_TARGET);
    form->addRow(i.tq(key), w);
  }
  lay_->addLayout(form);
  save_ = make_save_button();
  lay_->addWidget(save_, 0, Qt::AlignLeft);
  connect(save_, &QPushButton::clicked, this, [this] { save_and_reload(save_, "points_config_save.php", payload()); });
}

void PointsSection::refresh() {
  Json cfg = ctx_.points_config();
  // The mode below is percent for anything but "per_amount", a missing or unknown value included.
  enabled_->setChecked(truthy(field(cfg, "enabled")));
  (text_of(field(cfg, "earn_mode")) == "per_amount" ? per_amount_mode_ : percent_mode_)->setChecked(true);
  // In order; an unreadable value stops the filling there.
  auto pct = field(cfg, "earn_percent").is_null() ? std::optional<double>(0) : decimal_of(field(cfg, "earn_percent"));
  // A null counts as 0 and goes on; only a value that cannot be converted stops here. The three
  // fields after it then keep what they showed before.
  if (!pct) return;
  percent_->setValue(*pct);
  auto per = field(cfg, "earn_per_amount").is_null() ? std::optional<double>(0) : decimal_of(field(cfg, "earn_per_amount"));
  if (!per) return;
  // Null and 0 both become 100. Other values lose their fraction: 250.9 shows as 250.
  per_amount_->setValue(*per == 0 ? 100 : static_cast<int>(*per));
  auto pts = field(cfg, "earn_points").is_null() ? std::optional<double>(0) : decimal_of(field(cfg, "earn_points"));
  if (!pts) return;
  points_->setValue(static_cast<int>(*pts));
  auto rate = field(cfg, "redeem_rate").is_null() ? std::optional<double>(0) : decimal_of(field(cfg, "redeem_rate"));
  if (!rate) return;
  // Null and 0 become 1; a rate of 0.5 stays as it is.
  rate_->setValue(*rate == 0 ? 1 : *rate);
}

// The fields of both modes go into the form, whichever is chosen. Numbers travel as text, decimals
// with six places: 2.5 becomes "2.500000", a whole 100 becomes "100".
Json PointsSection::payload() const {
  PointsForm f;
  f.enabled = enabled_->isChecked();
  f.earn_mode = per_amount_mode_->isChecked() ? "per_amount" : "percent";
  f.earn_percent = std::to_string(percent_->value());
  f.earn_per_amount = std::to_string(per_amount_->value());
  f.earn_points = std::to_string(points_->value());
  f.redeem_rate = std::to_string(rate_->value());
  return build_points_payload(f);
}

// ---------------------------------------------------------------- tax

TaxSection::TaxSection(Ctx& ctx, ShopSettingsPage* page) : SettingsSection(ctx, page) {
  const I18n& i = ctx_.i18n();
  enabled_ = new QCheckBox(i.tq("set_tax_enabled"));
  percent_mode_ = new QRadioButton(i.tq("set_tax_mode_percent"));
  amount_mode_ = new QRadioButton(i.tq("set_tax_mode_amount"));
  percent_mode_->setChecked(true);
  auto* group = new QButtonGroup(this);
  group->addButton(percent_mode_);
  group->addButton(amount_mode_);
  value_ = new DecimalField(i.lang());
  // One field holds either a percentage or an amount, and this range applies in both modes.
  value_->setRange(0, 1'000'000);
  value_->setDecimals(2);
  value_->setAccessibleName(i.tq("set_tax_value"));
  value_->setMinimumHeight(TOUCH_TARGET);
  auto* form = new QFormLayout;
  form->addRow(enabled_);
  form->addRow(percent_mode_);
  form->addRow(amount_mode_);
  form->addRow(i.tq("set_tax_value"), value_);
  lay_->addLayout(form);
  save_ = make_save_button();
  lay_->addWidget(save_, 0, Qt::AlignLeft);
  connect(save_, &QPushButton::clicked, this, [this] { save_and_reload(save_, "tax_config_save.php", payload()); });
}

void TaxSection::refresh() {
  // Read from the context, so a save shows here once the reloaded record is stored and the section
  // is refreshed.
  Json cfg = ctx_.tax_config();
  enabled_->setChecked(truthy(field(cfg, "enabled")));
  (text_of(field(cfg, "mode")) == "amount" ? amount_mode_ : percent_mode_)->setChecked(true);
  // A value that cannot be read shows as 0; the field does not keep its old number as the points
  // fields do.
  value_->setValue(decimal_or(field(cfg, "value"), 0));
}

Json TaxSection::payload() const {
  return build_tax_payload(enabled_->isChecked(), amount_mode_->isChecked() ? "amount" : "percent",
                           std::to_string(value_->value()));
}

}  // namespace kavelo
