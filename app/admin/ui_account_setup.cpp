// Restaurant setup, menu offers and receipt print settings.
#include "admin/ui_account.h"
#include "widgets/page_parts.h"
#include "admin/ui_account_common.h"

#include "widgets/number_fields.h"
#include "widgets/ui_common.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kavelo {

using namespace account_ui;

// ---------------------------------------------------------------- restaurant

RestaurantSection::RestaurantSection(Ctx& ctx, ShopSettingsPage* page) : SettingsSection(ctx, page) {
  // The section keeps no separate copy of the form: the check boxes and the list widget hold the
  // only edited state. refresh() writes it, and tables() and payload() read it back, so adding or
  // removing a table stays local until Save.
  const I18n& i = ctx_.i18n();
  enabled_ = new QCheckBox(i.tq("set_rest_enabled"));
  qr_order_ = new QCheckBox(i.tq("set_rest_qr_order"));
  qr_auto_kot_ = new QCheckBox(i.tq("set_rest_qr_auto_kot"));
  for (QCheckBox* b : {enabled_, qr_order_, qr_auto_kot_}) {
    b->setMinimumHeight(TOUCH_TARGET);
    lay_->addWidget(b);
  }
  auto* tables_label = new QLabel(i.tq("set_rest_tables"));
  tables_label->setObjectName(QStringLiteral("h2"));
  lay_->addWidget(tables_label);
  list_ = new QListWidget;
  list_->setAccessibleName(i.tq("set_rest_tables"));
  list_->setMinimumHeight(200);
  lay_->addWidget(list_);
  auto* row = new QHBoxLayout;
  field_ = line_edit(i.tq("set_rest_table_ph"), i.tq("set_rest_table_ph"));
  auto* add_btn = button(i.tq("set_pay_add"));
  auto* remove_btn = button(i.tq("set_pay_remove"));
  row->addWidget(field_, 1);
  row->addWidget(add_btn);
  row->addWidget(remove_btn);
  lay_->addLayout(row);
  save_ = make_save_button();
  lay_->addWidget(save_, 0, Qt::AlignLeft);
  connect(add_btn, &QPushButton::clicked, this, [this] { add(); });
  connect(field_, &QLineEdit::returnPressed, this, [this] { add(); });
  connect(remove_btn, &QPushButton::clicked, this, [this] { remove_selected(); });
  // payload() runs inside the click handler, so it collects what the widgets hold at the moment of
  // the click, not what was loaded.
  connect(save_, &QPushButton::clicked, this, [this] { save_and_reload(save_, "restaurant_save.php", payload()); });
}

// Refills every control from the restaurant data held by the context, so edits that were not saved
// are replaced by what is there.
void RestaurantSection::refresh() {
  RestaurantForm f = restaurant_form(ctx_.restaurant());
  enabled_->setChecked(f.enabled);
  qr_order_->setChecked(f.qr_order);
  qr_auto_kot_->setChecked(f.qr_auto_kot);
  show_tables(f.tables);
}

// Reads the names back in row order. There is one entry per row, which lets remove_selected() use
// a list row directly as an index into this vector.
std::vector<std::string> RestaurantSection::tables() const {
  std::vector<std::string> out;
  for (int r = 0; r < list_->count(); ++r) out.push_back(list_->item(r)->text().toStdString());
  return out;
}

void RestaurantSection::show_tables(const std::vector<std::string>& tables) {
  // The row must be read before clear(), which drops the current item. After the refill the same
  // position is chosen again if it still exists: with three tables, removing row 1 leaves the
  // cursor on the former row 2, while removing row 2 restores nothing because only two rows
  // remain.
  int row = list_->currentRow();
  list_->clear();
  for (const auto& t : tables) list_->addItem(q(t));
  if (row >= 0 && row < list_->count()) list_->setCurrentRow(row);
}

void RestaurantSection::add() {
  std::string name = trim(field_->text().toStdString());
  if (name.empty()) return;
  // add_table() judges the trimmed name against the names now in the list and returns either a
  // text key in `error` or the full new list. The list widget is touched only in the second case.
  TablesOrError r = add_table(tables(), name);
  if (!r.error.empty()) {
    err(ctx_.i18n().t(r.error));
    return;  // the typing stays, to be corrected
  }
  show_tables(r.tables);
  // Must come after show_tables(), which restores the old row. It moves the cursor to the last
  // row, where the new name is expected.
  list_->setCurrentRow(list_->count() - 1);
  field_->clear();
}

void RestaurantSection::remove_selected() {
  int row = list_->currentRow();
  // No current row gives -1, which would put the erase below before the start of the vector.
  if (row < 0) return;
  std::vector<std::string> next = tables();
  next.erase(next.begin() + row);
  show_tables(next);
}

Json RestaurantSection::payload() const {
  RestaurantForm f;
  f.enabled = enabled_->isChecked();
  f.tables = tables();
  f.qr_order = qr_order_->isChecked();
  f.qr_auto_kot = qr_auto_kot_->isChecked();
  return build_restaurant_payload(f);
}

// ---------------------------------------------------------------- offer dialog

OfferDialog::OfferDialog(Ctx& ctx, const MenuOffer& offer, QWidget* parent)
    : QDialog(parent), ctx_(ctx), id_(offer.id) {
  const I18n& i = ctx_.i18n();
  // An offer without an id is a new one. The same optional id goes back out through offer(), so it
  // also decides whether the payload describes an addition or an edit.
  setWindowTitle(i.tq(id_ ? "set_offer_edit" : "set_offer_add"));
  setMinimumWidth(420);
  auto* lay = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  title_ = line_edit(i.tq("set_offer_title"));
  subtitle_ = line_edit(i.tq("set_offer_subtitle"));
  price_ = line_edit(i.tq("set_offer_price"));
  title_->setText(q(offer.title));
  subtitle_->setText(q(offer.subtitle));
  price_->setText(q(offer.price_text));
  active_ = new QCheckBox(i.tq("set_offer_active"));
  active_->setChecked(offer.active);
  auto* sort = new WholeField(i.lang());
  sort->setRange(0, 9999);
  // The stored order is a long long and the field takes an int from 0 to 9999, so it is clamped
  // before the cast. A stored 12000 shows as 9999, and saving the dialog then sends 9999.
  sort->setValue(static_cast<int>(std::clamp<long long>(offer.sort_order, 0, 9999)));
  sort->setAccessibleName(i.tq("set_offer_sort"));
  sort->setMinimumHeight(TOUCH_TARGET);
  sort_ = sort;
  form->addRow(i.tq("set_offer_title"), title_);
  form->addRow(i.tq("set_offer_subtitle"), subtitle_);
  form->addRow(i.tq("set_offer_price"), price_);
  form->addRow(active_);
  form->addRow(i.tq("set_offer_sort"), sort_);
  lay->addLayout(form);
  auto* buttons = new QDialogButtonBox;
  save_ = button(i.tq("set_save"), {}, "primary");
  auto* cancel = button(i.tq("stf_cancel"));
  buttons->addButton(save_, QDialogButtonBox::AcceptRole);
  buttons->addButton(cancel, QDialogButtonBox::RejectRole);
  lay->addWidget(buttons);
  // The buttons' roles do not close the dialog by themselves: Save closes
  // it only after the server took the offer.
  connect(save_, &QPushButton::clicked, this, [this] { save(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

MenuOffer OfferDialog::offer() const {
  MenuOffer o;
  o.id = id_;
  o.title = title_->text().toStdString();
  o.subtitle = subtitle_->text().toStdString();
  // The price travels as the typed text; the dialog neither parses nor checks it.
  o.price_text = price_->text().toStdString();
  o.active = active_->isChecked();
  o.sort_order = sort_->value();
  return o;
}

void OfferDialog::save() {
  // save() is public and can be called without the button, so the button's enabled state doubles
  // as the "request running" flag. It is turned off before sending and on again only after a
  // failure, since success closes the dialog.
  if (!save_->isEnabled()) return;
  save_->setEnabled(false);
  ApiClient* api = &ctx_.api();
  // A new offer sent again after a lost reply is answered with the first.
  Json body = ids_.stamped(build_menu_offer_payload(offer()));
  // The body is built from the widgets before the request starts, and the request itself captures
  // only the client and that body. accept() ends the exec() in open_dialog(), which then reloads
  // the list; a failure leaves the fields as typed for another try.
  run_async(
      this, [api, body] { return api->post("menu_offer_save.php", body); },
      [this](Json) { accept(); },
      [this](const std::string& message, int) {
        save_->setEnabled(true);
        show_error(this, ctx_, message);
      });
}

// ---------------------------------------------------------------- offers

OffersSection::OffersSection(Ctx& ctx, ShopSettingsPage* page) : SettingsSection(ctx, page) {
  const I18n& i = ctx_.i18n();
  auto* row = new QHBoxLayout;
  auto* add_btn = button(i.tq("set_offer_add"), QStringLiteral("+"), "primary");
  auto* edit_btn = button(i.tq("set_offer_edit"));
  delete_ = button(i.tq("set_offer_delete"));
  row->addWidget(add_btn);
  row->addWidget(edit_btn);
  row->addWidget(delete_);
  row->addStretch(1);
  lay_->addLayout(row);
  status_ = load_status();
  lay_->addWidget(status_);
  table_ = make_table({i.tq("set_offer_title"), i.tq("set_offer_subtitle"), i.tq("set_offer_price"),
                       i.tq("set_offer_active")},
                      1, i.tq("set_sec_offers"));
  table_->setMinimumHeight(260);
  lay_->addWidget(table_);
  empty_ = muted(i.tq("set_offer_empty"));
  empty_->hide();
  lay_->addWidget(empty_);
  connect(add_btn, &QPushButton::clicked, this, [this] { add(); });
  connect(edit_btn, &QPushButton::clicked, this, [this] { edit_selected(); });
  connect(delete_, &QPushButton::clicked, this, [this] { delete_selected(); });
  on_row_activated(table_, this, [this](int, int) { edit_selected(); });
}

void OffersSection::refresh() {
  // Each refresh takes a new number and its reply counts only while that number is the latest. If
  // refresh 4 answers after refresh 5 has started, both of its handlers return at once, so old
  // rows cannot overwrite newer ones and loaded() is not emitted for it.
  const long long seq = ++seq_;
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api] { return api->get("menu_offers.php"); },
      [this, seq](Json data) {
        if (seq != seq_) return;
        status_->hide();
        offers_ = menu_offers(data);
        const I18n& i = ctx_.i18n();
        // Dropping to zero rows first discards the old items and the selection with them, so no
        // earlier choice carries over to a different offer at the same row.
        table_->setRowCount(0);
        TableFill fill_table(table_);
        table_->setRowCount(static_cast<int>(offers_.size()));
        // Table row r always shows offers_[r]. selected() relies on this match, so rows must not
        // be sorted or filtered in the table alone.
        for (int r = 0; r < static_cast<int>(offers_.size()); ++r) {
          const MenuOffer& o = offers_[static_cast<size_t>(r)];
          const QString cells[] = {q(o.title), q(o.subtitle), q(o.price_text),
                                   i.tq(o.active ? "stf_active_yes" : "stf_active_no")};
          for (int c = 0; c < 4; ++c) table_->setItem(r, c, new QTableWidgetItem(cells[c]));
        }
        // Set only after a successful read, so a failed one never claims that the shop has no
        // offers.
        empty_->setVisible(offers_.empty());
        emit loaded(true);
      },
      [this, seq](const std::string& message, int) {
        if (seq != seq_) return;
        // The rows shown stay; the line says they may be old.
        show_load_status(status_, ctx_, message);
        emit loaded(false);
      });
}

const MenuOffer* OffersSection::selected() const {
  int row = table_->currentRow();
  // A table can have a current cell with nothing selected, so the selection is checked as well as
  // the range. The pointer returned leads into offers_ and is good only until the next successful
  // refresh replaces that vector.
  if (row < 0 || row >= static_cast<int>(offers_.size()) || table_->selectedItems().isEmpty()) return nullptr;
  return &offers_[static_cast<size_t>(row)];
}

void OffersSection::open_dialog(const MenuOffer& offer) {
  OfferDialog d(ctx_, offer, this);
  // exec() returns Accepted only through the dialog's successful save, so a cancelled dialog
  // causes no reload.
  if (d.exec() == QDialog::Accepted) refresh();
}

void OffersSection::add() { open_dialog(MenuOffer{}); }

void OffersSection::edit_selected() {
  const MenuOffer* o = selected();
  if (!o || !o->id) return;
  // The dialog runs its own event loop, in which a refresh reply may replace offers_. The copy
  // keeps the offer valid for as long as the dialog is open.
  MenuOffer copy = *o;
  open_dialog(copy);
}

void OffersSection::delete_selected() {
  const MenuOffer* o = selected();
  if (!o || !o->id) return;
  // The id is taken by value before the question is asked, because the pointer into offers_ may
  // not outlive a refresh that finishes meanwhile.
  const long long id = *o->id;
  if (!confirm(this, ctx_, ctx_.i18n().tq("set_offer_delete_q"))) return;
  // Blocks a second delete from the button while this one runs; both outcomes below must turn it
  // on again.
  delete_->setEnabled(false);
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, id] { return api->post("menu_offer_save.php", build_menu_offer_delete_payload(id)); },
      [this](Json) {
        delete_->setEnabled(true);
        refresh();
      },
      [this](const std::string& message, int status) {
        delete_->setEnabled(true);
        err(message, status);
        refresh();  // another device may have removed it already
      });
}

// ---------------------------------------------------------------- print

PrintSection::PrintSection(Ctx& ctx, ShopSettingsPage* page) : SettingsSection(ctx, page) {
  const I18n& i = ctx_.i18n();
  status_ = load_status();
  lay_->addWidget(status_);
  auto* form = new QFormLayout;
  footer_ = new QPlainTextEdit;
  footer_->setAccessibleName(i.tq("set_print_footer"));
  footer_->setFixedHeight(70);
  // Tab moves on to the next field instead of being typed into the footer.
  footer_->setTabChangesFocus(true);
  header_note_ = line_edit(i.tq("set_header_note"));
  receipt_note_ = line_edit(i.tq("set_receipt_note"));
  form->addRow(i.tq("set_print_footer"), footer_);
  form->addRow(i.tq("set_header_note"), header_note_);
  form->addRow(i.tq("set_receipt_note"), receipt_note_);
  show_logo_ = new QCheckBox(i.tq("set_show_logo"));
  show_address_ = new QCheckBox(i.tq("set_show_address"));
  show_mobile_ = new QCheckBox(i.tq("set_show_mobile"));
  for (QCheckBox* b : {show_logo_, show_address_, show_mobile_}) {
    b->setChecked(true);
    form->addRow(b);
  }
  thermal_ = new QRadioButton(i.tq("set_format_thermal"));
  a4_ = new QRadioButton(i.tq("set_format_a4"));
  thermal_->setChecked(true);
  auto* group = new QButtonGroup(this);
  group->addButton(thermal_);
  group->addButton(a4_);
  auto* formats = new QHBoxLayout;
  formats->addWidget(thermal_);
  formats->addWidget(a4_);
  formats->addStretch(1);
  form->addRow(i.tq("set_format"), formats);
  template_ = new QComboBox;
  template_->setAccessibleName(i.tq("set_template"));
  template_->setMinimumHeight(TOUCH_TARGET);
  // The template's number is stored as item data, and fill() and shown() work with that number,
  // not the position: template 7 sits at index 6.
  for (int n = 1; n <= 20; ++n)
    template_->addItem(i.numq(n) + QStringLiteral(". ") + i.tq("set_tpl_" + std::to_string(n)), n);
  form->addRow(i.tq("set_template"), template_);
  lay_->addLayout(form);
  save_ = make_save_button();
  save_->setEnabled(false);  // until the stored settings are shown
  lay_->addWidget(save_, 0, Qt::AlignLeft);
  connect(save_, &QPushButton::clicked, this, [this] {
    // Set by the first successful read and not cleared by a later failed one, so Save keeps
    // working on values that were once loaded.
    if (!have_stored_) return;
    save_and_reload(save_, "print_settings_save.php", build_print_settings_payload(shown()));
  });
}

void PrintSection::fill(const PrintSettings& p) {
  footer_->setPlainText(q(p.footer));
  header_note_->setText(q(p.header_note));
  receipt_note_->setText(q(p.receipt_note));
  show_logo_->setChecked(p.show_logo);
  show_address_->setChecked(p.show_address);
  show_mobile_->setChecked(p.show_mobile);
  (p.format == "a4" ? a4_ : thermal_)->setChecked(true);
  // An id that is not in the list gives -1 and falls back to the first entry. A stored 25 is
  // therefore shown as template 1, and the next save sends 1. In the same way, any format other
  // than "a4" is shown as thermal.
  int at = template_->findData(p.template_id);
  template_->setCurrentIndex(at < 0 ? 0 : at);
}

void PrintSection::refresh() {
  // Works like the offers' counter: a reply that a newer refresh has overtaken is dropped before
  // it can touch the form.
  const long long seq = ++seq_;
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api] { return api->get("profile.php"); },
      [this, seq](Json data) {
        if (seq != seq_) return;
        Json shop = record_of(data, "shop");
        // The shop record comes from the reply, or from the context when the reply has none; the
        // settings record comes from the reply in both cases. The form is filled before Save is
        // enabled, so shown() cannot send the constructor's defaults. Typing that was not saved is
        // replaced.
        fill(print_settings_of(shop.empty() ? ctx_.shop() : shop, record_of(data, "settings")));
        have_stored_ = true;
        status_->hide();
        save_->setEnabled(true);
        emit loaded(true);
      },
      [this, seq](const std::string& message, int) {
        if (seq != seq_) return;
        // What is shown may no longer be what is stored; Save waits for a
        // successful read unless one was already shown.
        show_load_status(status_, ctx_, message);
        emit loaded(false);
      });
}

PrintSettings PrintSection::shown() const {
  PrintSettings p;
  p.footer = footer_->toPlainText().toStdString();
  p.header_note = header_note_->text().toStdString();
  p.receipt_note = receipt_note_->text().toStdString();
  p.show_logo = show_logo_->isChecked();
  p.show_address = show_address_->isChecked();
  p.show_mobile = show_mobile_->isChecked();
  p.format = a4_->isChecked() ? "a4" : "thermal";
  // With no current entry there is no item data to read, so template 1 is sent, matching the
  // fallback in fill().
  p.template_id = template_->currentIndex() < 0 ? 1 : template_->currentData().toInt();
  return p;
}

}  // namespace kavelo
