/*
 * Keeps a product's variant table in step with the shop server: after each successful change the
 * list is loaded again instead of patching rows. VariantsDialog loads the records into variants_,
 * whose order is the table's row order, and hands one record at a time to VariantEditDialog, which
 * posts it and accepts when the server's reply reports success. Add, edit, toggle and delete then
 * all go through changed_now, which reloads and tells the caller. Requests run through run_async
 * with one callback for success and one for failure, and busy_ stops a second action while a
 * toggle or delete is under way.
 */
#include "catalog/ui_variants.h"

#include "catalog/logic_catalog.h"
#include "widgets/ctx.h"
#include "widgets/done_line.h"
#include "widgets/page_parts.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kavelo {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// ---------------------------------------------------------------- editor

VariantEditDialog::VariantEditDialog(Ctx& ctx, long long product_id, const Json* variant, QWidget* parent)
    : QDialog(parent), ctx_(ctx), product_id_(product_id) {
  const I18n& i = ctx_.i18n();
  // A null or non-object record becomes an empty object, so one path below fills the form for both
  // adding and editing.
  const Json v = variant && variant->is_object() ? *variant : Json::object();
  // A missing or negative id ends as 0, and 0 means a new variant throughout this dialog: it picks
  // the title, ticks the active box, always sends the stock and adds a request id.
  id_ = std::max<long long>(0, whole_or(field(v, "id"), 0));
  setWindowTitle(i.tq(id_ > 0 ? "cat_edit_variant" : "cat_add_variant"));
  resize(440, 430);
  auto* root = new QVBoxLayout(this);
  auto* host = new QWidget;
  auto* form = new QFormLayout(host);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  // Rows appear in the order of the calls. The label text doubles as the accessible name, so a
  // screen reader says what the form shows.
  auto add = [&](const char* key, const std::string& text) {
    auto* e = new QLineEdit(qs(text));
    e->setAccessibleName(i.tq(key));
    e->setMinimumHeight(TOUCH_TARGET);
    form->addRow(i.tq(key), e);
    return e;
  };
  name_ = add("cat_variant_name", text_of(field(v, "name")));
  barcode_ = add("cat_barcode", text_of(field(v, "barcode")));
  purchase_ = add("cat_purchase", price_field_text(field(v, "purchase_price")));
  sale_ = add("cat_sale", price_field_text(field(v, "sell_price")));
  // Kept exactly as the field first shows it, because save() compares texts, not numbers, to tell
  // whether the user touched the stock.
  stock_shown_ = num_field_text(field(v, "stock"));
  stock_ = add("cat_stock", stock_shown_);
  active_ = new QCheckBox(i.tq("cat_active"));
  active_->setAccessibleName(i.tq("cat_active"));
  active_->setMinimumHeight(TOUCH_TARGET);
  // A new variant starts active. For an existing one only the value 1 ticks the box, so a record
  // without the field opens unticked.
  active_->setChecked(id_ == 0 || whole_or(field(v, "active"), 0) == 1);
  form->addRow(QString(), active_);

  // Only the fields scroll; the buttons are added to the outer layout and stay in view when the
  // window is low.
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(host);
  root->addWidget(scroll, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  save_btn_ = touch_button(QStringLiteral("💾 ") + i.tq("save"), i.tq("save"), "primary");
  save_btn_->setDefault(true);
  auto* cancel = touch_button(i.tq("cat_cancel"), i.tq("cat_cancel"));
  buttons->addWidget(save_btn_);
  buttons->addWidget(cancel);
  root->addLayout(buttons);
  connect(save_btn_, &QPushButton::clicked, this, &VariantEditDialog::save);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Gathers the fields as typed, lets validate_variant_form judge them and posts what
// build_variant_payload makes of them. The dialog stays open with its input on any error, so the
// user can correct it and save again. The disabled button also serves as the "request under way"
// flag, which matters because save() is public and can be called without a click.
void VariantEditDialog::save() {
  if (!save_btn_->isEnabled()) return;
  const I18n& i = ctx_.i18n();
  Json form = Json::object();
  form["id"] = id_;
  form["name"] = name_->text().toStdString();
  form["barcode"] = barcode_->text().toStdString();
  form["purchase_price"] = purchase_->text().toStdString();
  form["sell_price"] = sale_->text().toStdString();
  // An existing variant's stock goes only when the user changed it: sales
  // made meanwhile are not undone.
  const std::string stock = stock_->text().toStdString();
  // Example: the field opened with 12 and two were sold since. If only the name is edited, the
  // text is still 12 and no stock goes out, so the server keeps 10. Typing 15 sends 15; typing 15
  // and then 12 again counts as unchanged.
  if (id_ == 0 || stock != stock_shown_) form["stock"] = stock;
  form["active"] = active_->isChecked();
  const auto errors = validate_variant_form(form);
  // Only the first error is shown; the next one appears when the user saves again.
  if (!errors.empty()) return show_error(this, ctx_, i.t(errors.front()));
  Json body = build_variant_payload(product_id_, form);
  if (id_ == 0) {
    // A new variant sent again after a lost reply is created once.
    if (body != last_body_ || request_id_.empty()) {
      // The id belongs to the content. Saving the same form again after an error reuses it, while
      // a changed price makes a different body and so a new id. last_body_ is stored before
      // request_id is added; otherwise the comparison would differ every time and each retry would
      // look like a new variant.
      request_id_ = new_request_id();
      last_body_ = body;
    }
    body["request_id"] = request_id_;
  }
  // From here until one of the two callbacks runs, the guard at the top turns further saves away.
  // Both callbacks must enable the button again.
  save_btn_->setEnabled(false);
  ApiClient* api = &ctx_.api();
  // The request works on its own copy of the body and on the client pointer, so it reads no widget
  // or member of this dialog.
  run_async(
      this, [api, body] { return api->post("variant_save.php", body); },
      [this](Json) {
        save_btn_->setEnabled(true);
        accept();
      },
      [this](const std::string& message, int) {
        save_btn_->setEnabled(true);
        show_error(this, ctx_, message);
      });
}

// ---------------------------------------------------------------- manager

VariantsDialog::VariantsDialog(Ctx& ctx, const Json& product, std::function<void()> changed, QWidget* parent)
    : QDialog(parent), ctx_(ctx), product_(product), changed_(std::move(changed)) {
  const I18n& i = ctx_.i18n();
  product_id_ = whole_or(field(product_, "id"), 0);
  setWindowTitle(QStringLiteral("🧬 ") + i.tq("cat_variants") + QStringLiteral(" — ") +
                 qs(text_of(field(product_, "name"))));
  resize(680, 460);
  auto* root = new QVBoxLayout(this);
  // The six headers must keep the order of cells[] in show_variants, which fills the columns by
  // position.
  table_ = make_table({i.tq("cat_variant_name"), i.tq("cat_barcode"), i.tq("cat_col_purchase"), i.tq("cat_col_sale"),
                       i.tq("cat_col_stock"), i.tq("cat_active")},
                      0, i.tq("cat_variants_table"));
  root->addWidget(table_, 1);
  // Activating a row bypasses the buttons, so disabling them is not enough to block an edit;
  // edit_selected checks busy_ itself.
  on_row_activated(table_, this, [this](int, int) { edit_selected(); });
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &VariantsDialog::update_toggle);

  auto* buttons = new QHBoxLayout;
  add_btn_ = touch_button(QStringLiteral("➕ ") + i.tq("cat_add_variant"), i.tq("cat_add_variant"), "primary");
  edit_btn_ = touch_button(i.tq("cat_edit"), i.tq("cat_edit"));
  toggle_btn_ = touch_button(i.tq("cat_deactivate"), i.tq("cat_deactivate"));
  delete_btn_ = touch_button(i.tq("cat_delete_btn"), i.tq("cat_delete_btn"), "danger");
  auto* close = touch_button(i.tq("cat_close"), i.tq("cat_close"));
  // The four action buttons sit together on the left, and the stretch pushes Close to the right
  // edge.
  for (QPushButton* b : {add_btn_, edit_btn_, toggle_btn_, delete_btn_}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(close);
  root->addLayout(buttons);
  connect(add_btn_, &QPushButton::clicked, this, &VariantsDialog::add_variant);
  connect(edit_btn_, &QPushButton::clicked, this, &VariantsDialog::edit_selected);
  connect(toggle_btn_, &QPushButton::clicked, this, &VariantsDialog::toggle_selected);
  connect(delete_btn_, &QPushButton::clicked, this, &VariantsDialog::delete_selected);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  reload();
}

void VariantsDialog::reload() {
  ApiClient* api = &ctx_.api();
  const long long pid = product_id_;
  // Each load takes the next number, and a reply counts only if its number is still the latest.
  // With loads 1 and 2 under way, reply 1 is dropped whether it arrives before or after reply 2,
  // and so is its error.
  const int seq = ++load_seq_;
  run_async(
      this, [api, pid] { return api->get("variants.php", Json{{"product_id", pid}}); },
      [this, seq](Json data) {
        if (seq != load_seq_) return;  // a newer load is on its way
        const Json& items = field(data, "items");
        // variants_ stays an array whatever the reply holds; a reply without a list of items
        // empties the table.
        variants_ = items.is_array() ? items : Json::array();
        show_variants();
        emit loaded();
      },
      [this, seq](const std::string& message, int) {
        if (seq != load_seq_) return;
        show_error(this, ctx_, message);
      });
}

void VariantsDialog::show_variants() {
  const I18n& i = ctx_.i18n();
  const long long keep = selected() ? whole_or(field(*selected(), "id"), 0) : 0;
  table_->clearSelection();
  table_->setRowCount(static_cast<int>(variants_.size()));
  int keep_row = -1;
  for (int r = 0; r < static_cast<int>(variants_.size()); ++r) {
    const Json& v = variants_[static_cast<std::size_t>(r)];
    const std::string code = text_of(field(v, "barcode"));
    const double sell = to_float(field(v, "sell_price"), 0.0);
    // The same rule as in the editor and the toggle: 1 is active, anything else is not.
    const bool active = whole_or(field(v, "active"), 0) == 1;
    const QString cells[] = {qs(text_of(field(v, "name"))),
                             code.empty() ? QStringLiteral("—") : qs(code),
                             i.moneyq(to_float(field(v, "purchase_price"), 0.0)),
                             sell > 0 ? i.moneyq(sell) : i.tq("open_price"),
                             i.numq(to_float(field(v, "stock"), 0.0)),
                             i.tq(active ? "cat_active" : "cat_inactive")};
    for (int c = 0; c < 6; ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      // Columns 2 to 4 are purchase price, sale price and stock, aligned right so the figures can
      // be compared down the column.
      if (c >= 2 && c <= 4) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      table_->setItem(r, c, item);
    }
    if (keep > 0 && whole_or(field(v, "id"), 0) == keep) keep_row = r;
  }
  if (keep_row >= 0) table_->selectRow(keep_row);
  update_toggle();
}

// The record behind the selected row, or null when no row is selected or the row lies beyond the
// list. The pointer leads into variants_ and is good only until the next load replaces that array,
// so callers copy what they need before waiting for anything.
const Json* VariantsDialog::selected() const {
  const int row = selected_row(table_);
  if (row < 0 || row >= static_cast<int>(variants_.size())) return nullptr;
  return &variants_[static_cast<std::size_t>(row)];
}

// The toggle says what it does: Activate for a variant that is off.
void VariantsDialog::update_toggle() {
  const Json* v = selected();
  // With nothing selected the button reads Deactivate, as it does for an active variant.
  const bool off = v && whole_or(field(*v, "active"), 0) != 1;
  const QString text = ctx_.i18n().tq(off ? "cat_activate" : "cat_deactivate");
  toggle_btn_->setText(text);
  toggle_btn_->setAccessibleName(text);
}

// Sets both the flag and the buttons, since the actions can also be reached without a button.
// Close is left out and stays usable.
void VariantsDialog::set_busy(bool busy) {
  busy_ = busy;
  for (QPushButton* b : {add_btn_, edit_btn_, toggle_btn_, delete_btn_}) b->setEnabled(!busy);
}

void VariantsDialog::changed_now() {
  // Only starts the load, so changed_ runs before the new rows have arrived. changed_ may be
  // empty.
  reload();
  if (changed_) changed_();
}

void VariantsDialog::add_variant() {
  if (busy_) return;
  QPointer<VariantsDialog> self(this);
  VariantEditDialog dlg(ctx_, product_id_, nullptr, this);
  // A cancelled editor ends here: no message, no reload and no call of changed_.
  if (dlg.exec() != QDialog::Accepted || !self) return;
  say_done(this, ctx_.i18n().tq("cat_variant_saved"));  // the list below shows it
  changed_now();
}

void VariantsDialog::edit_selected() {
  if (busy_) return;
  const Json* v = selected();
  if (!v) return show_error(this, ctx_, ctx_.i18n().t("cat_pick_variant"));
  // A copy, because the editor's exec() runs an event loop in which a load may finish and replace
  // variants_, leaving v pointing at nothing.
  const Json variant = *v;
  QPointer<VariantsDialog> self(this);
  VariantEditDialog dlg(ctx_, product_id_, &variant, this);
  if (dlg.exec() != QDialog::Accepted || !self) return;
  say_done(this, ctx_.i18n().tq("cat_variant_saved"));
  changed_now();
}

void VariantsDialog::toggle_selected() {
  if (busy_) return;
  const Json* v = selected();
  if (!v) return show_error(this, ctx_, ctx_.i18n().t("cat_pick_variant"));
  // The variant's own record with `active` flipped; its stock is not sent.
  const Json body = build_variant_payload(product_id_, variant_toggle_form(*v));
  set_busy(true);
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, body] { return api->post("variant_save.php", body); },
      [this](Json) {
        set_busy(false);
        changed_now();
      },
      [this](const std::string& message, int) {
        // A failed switch leaves the rows and the button text as they were, since neither is
        // changed before the server agrees.
        set_busy(false);
        show_error(this, ctx_, message);
      });
}

void VariantsDialog::delete_selected() {
  if (busy_) return;
  const Json* v = selected();
  if (!v) return show_error(this, ctx_, ctx_.i18n().t("cat_pick_variant"));
  // The id is taken before the question is asked, as the list may be replaced while it is open.
  // self turns null if this dialog is destroyed meanwhile, and then no member may be touched.
  const long long id = whole_or(field(*v, "id"), 0);
  QPointer<VariantsDialog> self(this);
  if (!confirm(this, ctx_, ctx_.i18n().tq("cat_delete_variant_q")) || !self) return;
  set_busy(true);
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, id] { return api->post("variant_delete.php", Json{{"id", id}}); },
      [this](Json data) {
        set_busy(false);
        // The server decides between the two outcomes; a reply without a mode counts as deleted.
        const bool off = text_of(field(data, "mode")) == "deactivated";
        changed_now();
        // Which of the two happened, said where the list shows it.
        say_done(this, ctx_.i18n().tq(off ? "cat_variant_deactivated" : "cat_variant_deleted"));
      },
      [this](const std::string& message, int) {
        set_busy(false);
        show_error(this, ctx_, message);
      });
}

}  // namespace kavelo
