/*
 * Lets the user edit the ingredient list of one product and sends it to the server. The dialog
 * puts the listed products into one item model that every row's box shares, then fetches the
 * product and its recipe in the background and builds a row per recipe item. Saving reads the rows
 * back as plain JSON, validates them together and posts them. Save stays disabled until a load has
 * succeeded, so a recipe that could not be read is not overwritten. A load counter makes a late
 * reply to an older request harmless.
 */
#include "catalog/ui_recipe.h"

#include "catalog/logic_catalog.h"
#include "widgets/ctx.h"
#include "widgets/done_line.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"

#include <QComboBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

namespace kavelo {

namespace {

// Each choice carries its product id under this role. add_choice writes it, choose and form_row
// read it, so rows are matched by id and not by name.
constexpr int ID_ROLE = Qt::UserRole + 1;

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// ---------------------------------------------------------------- row

RecipeRow::RecipeRow(const I18n& i, QStandardItemModel* choices, int number, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  const QString n = QStringLiteral(" ") + i.numq(number);
  // A shop may list thousands of products: the box takes typing and offers
  // the products whose name holds what was typed.
  ingredient = new QComboBox;
  // The model belongs to the dialog, so a choice added later shows up in the boxes of rows that
  // already exist.
  ingredient->setModel(choices);
  ingredient->setEditable(true);
  // Without this, pressing Enter would add the typed text to the shared model as an entry with no
  // product id, visible in every row.
  ingredient->setInsertPolicy(QComboBox::NoInsert);
  // The completer exists only once the box is editable, so these two calls must come after
  // setEditable(true).
  ingredient->completer()->setFilterMode(Qt::MatchContains);
  ingredient->completer()->setCompletionMode(QCompleter::PopupCompletion);
  ingredient->setAccessibleName(i.tq("cat_recipe_ingredient") + n);
  ingredient->lineEdit()->setAccessibleName(i.tq("cat_recipe_ingredient") + n);
  ingredient->setMinimumHeight(TOUCH_TARGET);
  ingredient->setMinimumWidth(200);
  qty = new QLineEdit;
  qty->setPlaceholderText(i.tq("cat_recipe_qty_hint"));
  qty->setAccessibleName(i.tq("cat_recipe_qty_hint") + n);
  qty->setMinimumHeight(TOUCH_TARGET);
  remove = touch_button(QStringLiteral("✕"), i.tq("cat_remove_row") + n);
  remove->setFixedWidth(TOUCH_TARGET);
  row->addWidget(ingredient, 3);
  row->addWidget(qty, 1);
  row->addWidget(remove);
  // The row does not delete itself: the dialog has to drop it from its list first.
  connect(remove, &QPushButton::clicked, this, [this] { emit remove_requested(this); });
}

void RecipeRow::choose(long long ingredient_id) {
  // findData gives -1 for an id that is not listed, which clears the choice. The key has the same
  // type that add_choice stores.
  const int at = ingredient->findData(QVariant::fromValue<qlonglong>(ingredient_id), ID_ROLE);
  ingredient->setCurrentIndex(at);
}

Json RecipeRow::form_row() const {
  long long id = 0;
  // The current index can lag behind the typed text. With "Rice" chosen and "Sugar" typed over it,
  // the texts differ and "Sugar" is looked up; "Sug" matches nothing exactly and the id stays 0.
  // While the texts agree the index is kept, so of two products with the same name the picked one
  // counts.
  int at = ingredient->currentIndex();
  // Typed text that names no product chooses none.
  if (at < 0 || ingredient->itemText(at) != ingredient->currentText()) at = ingredient->findText(ingredient->currentText());
  if (at >= 0) id = ingredient->itemData(at, ID_ROLE).toLongLong();
  return Json{{"ingredient_id", id}, {"qty", qty->text().toStdString()}};
}

// ---------------------------------------------------------------- dialog

RecipeDialog::RecipeDialog(Ctx& ctx, const Json& product, const Json& products, QWidget* parent)
    : QDialog(parent), ctx_(ctx) {
  const I18n& i = ctx_.i18n();
  product_id_ = whole_or(field(product, "id"), 0);
  setWindowTitle(QStringLiteral("🍳 ") + i.tq("cat_recipe") + QStringLiteral(" — ") + qs(text_of(field(product, "name"))));
  resize(560, 480);
  choices_ = new QStandardItemModel(this);
  if (products.is_array())
    for (const Json& p : products) {
      const long long id = whole_or(field(p, "id"), 0);
      // A dish cannot be its own ingredient, and a record without a positive id cannot be saved.
      // For product 7, a list with ids 7, 0 and 9 offers only 9.
      if (id > 0 && id != product_id_) add_choice(id, qs(text_of(field(p, "name"))));
    }

  auto* root = new QVBoxLayout(this);
  auto* hint = new QLabel(i.tq("cat_recipe_hint"));
  hint->setObjectName(QStringLiteral("muted"));
  hint->setWordWrap(true);
  root->addWidget(hint);
  auto* host = new QWidget;
  auto* host_lay = new QVBoxLayout(host);
  // The rows have a layout of their own, so new ones land above the add button.
  rows_box_ = new QVBoxLayout;
  host_lay->addLayout(rows_box_);
  add_btn_ = touch_button(QStringLiteral("➕ ") + i.tq("cat_recipe_add"), i.tq("cat_recipe_add"));
  auto* add_row_lay = new QHBoxLayout;
  add_row_lay->addWidget(add_btn_);
  add_row_lay->addStretch(1);
  host_lay->addLayout(add_row_lay);
  host_lay->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(host);
  root->addWidget(scroll, 1);

  status_ = new QLabel;
  status_->setWordWrap(true);
  status_->setObjectName(QStringLiteral("muted"));
  root->addWidget(status_);
  auto* buttons = new QHBoxLayout;
  retry_btn_ = touch_button(i.tq("cat_retry"), i.tq("cat_retry"));
  retry_btn_->hide();
  buttons->addWidget(retry_btn_);
  buttons->addStretch(1);
  save_btn_ = touch_button(QStringLiteral("💾 ") + i.tq("save"), i.tq("save"), "primary");
  save_btn_->setDefault(true);
  auto* cancel = touch_button(i.tq("cat_cancel"), i.tq("cat_cancel"));
  buttons->addWidget(save_btn_);
  buttons->addWidget(cancel);
  root->addLayout(buttons);
  connect(add_btn_, &QPushButton::clicked, this, [this] {
    RecipeRow* r = add_row();
    r->ingredient->setFocus();
  });
  connect(save_btn_, &QPushButton::clicked, this, &RecipeDialog::save);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(retry_btn_, &QPushButton::clicked, this, &RecipeDialog::load);
  // Last, because load() uses the status line and the retry and save buttons made above.
  load();
}

void RecipeDialog::add_choice(long long id, const QString& name) {
  auto* item = new QStandardItem(name);
  item->setData(QVariant::fromValue<qlonglong>(id), ID_ROLE);
  choices_->appendRow(item);
}

// Also called with the flag unchanged, to bring the button in line with a new value of loaded_.
void RecipeDialog::set_busy(bool busy) {
  busy_ = busy;
  save_btn_->setEnabled(!busy_ && loaded_);
}

RecipeRow* RecipeDialog::add_row() {
  auto* row = new RecipeRow(ctx_.i18n(), choices_, ++row_numbers_);  // numbers are not reused
  // A new row starts on the first choice; load() then replaces it through choose().
  if (choices_->rowCount() > 0) row->ingredient->setCurrentIndex(0);
  rows_.push_back(row);
  rows_box_->addWidget(row);
  connect(row, &RecipeRow::remove_requested, this, [this](RecipeRow* r) {
    // Out of the list first, so that save() no longer reads the row. It is deleted later because
    // its own button's click is still being handled here.
    rows_.erase(std::remove(rows_.begin(), rows_.end(), r), rows_.end());
    r->hide();
    r->deleteLater();
  });
  return row;
}

void RecipeDialog::load() {
  const I18n& i = ctx_.i18n();
  // Cleared before set_busy below, which thereby disables Save for as long as the load runs.
  loaded_ = false;
  retry_btn_->hide();
  status_->setText(i.tq("cat_recipe_loading"));
  status_->setStyleSheet(QString());
  status_->show();
  set_busy(busy_);
  ApiClient* api = &ctx_.api();
  const long long id = product_id_;
  // If a second load starts before the first has answered, the first reply carries 1 while
  // load_seq_ is 2, and it is dropped.
  const int seq = ++load_seq_;
  // The product first, then its recipe, one after the other.
  run_async(
      this,
      [api, id] {
        Json out = Json::object();
        out["product"] = field(api->get("product.php", Json{{"id", id}}), "product");
        out["items"] = field(api->get("recipe.php", Json{{"product_id", id}}), "items");
        return out;
      },
      [this, seq](Json data) {
        if (seq != load_seq_) return;
        const Json& p = field(data, "product");
        record_ = p.is_object() ? p : Json::object();
        // The old rows go only when a reply is in, so a repeated load does not double them. Rows
        // added by hand while waiting go too.
        for (RecipeRow* r : rows_) {
          r->hide();
          r->deleteLater();
        }
        rows_.clear();
        row_numbers_ = 0;
        const Json& items = field(data, "items");
        const Json rows = recipe_rows_from_api(items.is_array() ? items : Json::array());
        for (const Json& r : rows) {
          const long long ing = whole_or(field(r, "ingredient_id"), 0);
          // An ingredient the page does not list (another search or
          // category) keeps its row under its own name.
          const QVariant key = QVariant::fromValue<qlonglong>(ing);
          if (ing > 0 && choices_->match(choices_->index(0, 0), ID_ROLE, key, 1, Qt::MatchExactly).isEmpty())
            add_choice(ing, qs(text_of(field(r, "name"))));
          // choose() needs the ingredient in the model, so a missing one has been added just
          // above.
          RecipeRow* row = add_row();
          row->choose(ing);
          const double q = to_float(field(r, "qty"), 0.0);
          // A zero or unreadable quantity is shown as an empty field, not as "0".
          row->qty->setText(q != 0 ? qs(num_field_text(q)) : QString());
        }
        // The product record decides, not the items: a dish without ingredients loads fine with no
        // rows.
        loaded_ = !record_.empty();
        status_->setVisible(!loaded_);
        if (!loaded_) {
          status_->setText(ctx_.i18n().tq("cat_recipe_load_failed"));
          status_->setStyleSheet(error_label_style());
          retry_btn_->show();
        }
        set_busy(busy_);
        emit loaded(loaded_);
      },
      [this, seq](const std::string& message, int) {
        // loaded_ is still false from the start of load(), so Save stays off and the way on is
        // Retry.
        if (seq != load_seq_) return;
        status_->setText(ctx_.i18n().tq("cat_recipe_load_failed"));
        status_->setStyleSheet(error_label_style());
        status_->show();
        retry_btn_->show();
        set_busy(busy_);
        emit loaded(false);
        show_error(this, ctx_, message);
      });
}

void RecipeDialog::save() {
  if (busy_) return;
  const I18n& i = ctx_.i18n();
  // save() can be called without the button, so the button's disabled state is checked again here.
  if (!loaded_ || record_.empty()) return show_error(this, ctx_, GENERIC_ERROR);
  Json rows = Json::array();
  for (const RecipeRow* r : rows_) rows.push_back(r->form_row());
  // The product's own id goes along with the rows, and nothing is sent unless the whole set
  // passes.
  const int code = validate_recipe(product_id_, rows);
  if (code != RECIPE_OK) return show_error(this, ctx_, i.t(recipe_error_key(code)));
  // Only the recipe is written: the product's other fields, its stock
  // above all, stay as the server has them.
  const Json body = build_recipe_save_payload(product_id_, rows);
  set_busy(true);
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, body] { return api->post("product_save.php", body); },
      [this](Json) {
        set_busy(false);
        // Shown on the parent, since this dialog closes right after.
        say_done(parentWidget(), ctx_.i18n().tq("cat_recipe_saved"));
        accept();
      },
      [this](const std::string& message, int) {
        // The dialog stays open with its rows, so the user can save again without typing them
        // anew.
        set_busy(false);
        show_error(this, ctx_, message);
      });
}

}  // namespace kavelo
