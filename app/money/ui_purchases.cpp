/*
 * Lets the user browse purchases, open one and enter a new one. The page fetches the list, filters
 * it in memory and hands a row to the detail dialog, which shows it at once and asks the server
 * for the rest. The entry dialog gets its lines from the product picker's signal and keeps them in
 * step with the editable cells of its table. Requests run through run_async, and where a newer one
 * can overtake an older one, a counter compared on arrival drops the late reply. A saved purchase
 * closes the entry dialog, which makes the page fetch again.
 */
#include "money/ui_purchases.h"

#include "money/logic_money.h"
#include "money/ui_money_common.h"
#include "widgets/ctx.h"
#include "widgets/done_line.h"
#include "widgets/page_parts.h"
#include "widgets/number_fields.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kavelo {

namespace {

// The text is trimmed before the test, so a name made of spaces shows as a dash too.
QString or_dash(const Json& v) {
  std::string s = trim(text_of(v));
  return s.empty() ? QStringLiteral("—") : qs(s);
}

QScrollArea* scroll_of(QWidget* body) {
  auto* area = new QScrollArea;
  // Lets the body grow and shrink with the dialog; without it the body would keep its own size and
  // the wrapped labels would not follow the window's width.
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(body);
  return area;
}

QLabel* error_line() {
  auto* l = new QLabel;
  l->setStyleSheet(error_label_style());
  l->setWordWrap(true);
  return l;
}

// A variant counts as offered unless its `active` says 0.
bool active_variant(const Json& v) {
  const Json& a = field(v, "active");
  return a.is_null() || truthy(a);
}

}  // namespace

// ---------------------------------------------------------------- product picker

ProductPickerDialog::ProductPickerDialog(Ctx& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  const I18n& i = ctx_.i18n();
  setWindowTitle(i.tq("mon_pick_product"));
  resize(560, 520);
  auto* root = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  search_ = new QLineEdit;
  search_->setPlaceholderText(QStringLiteral("🔍 ") + i.tq("search_product"));
  search_->setAccessibleName(i.tq("search_product"));
  connect(search_, &QLineEdit::returnPressed, this, &ProductPickerDialog::search);
  top->addWidget(search_, 1);
  auto* show = money_button(ctx_, "", "show");
  connect(show, &QPushButton::clicked, this, &ProductPickerDialog::search);
  top->addWidget(show);
  root->addLayout(top);
  list_ = new QListWidget;
  list_->setAccessibleName(i.tq("mon_pick_product"));
  connect(list_, &QListWidget::currentRowChanged, this, &ProductPickerDialog::current_changed);
  connect(list_, &QListWidget::itemDoubleClicked, this, &ProductPickerDialog::pick);
  root->addWidget(list_, 1);
  auto* vrow = new QHBoxLayout;
  vrow->addWidget(new QLabel(i.tq("mon_variant")));
  variants_ = new QComboBox;
  variants_->setAccessibleName(i.tq("mon_variant"));
  vrow->addWidget(variants_, 1);
  root->addLayout(vrow);
  error_ = error_line();
  root->addWidget(error_);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  add_ = money_button(ctx_, "➕ ", "add", true);
  connect(add_, &QPushButton::clicked, this, &ProductPickerDialog::pick);
  actions->addWidget(add_);
  done_ = money_button(ctx_, "", "done");
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);
  done_->hide();
  actions->addWidget(done_);
  root->addLayout(actions);
  // Runs while the search field is still empty, so the dialog opens on the first page of
  // unfiltered products.
  search();
}

void ProductPickerDialog::set_keep_open(bool on) {
  keep_open_ = on;
  done_->setVisible(on);
}

void ProductPickerDialog::search() {
  // Each search takes the next number and its reply is compared with the latest. If search 2
  // starts while 1 is on its way, the reply carrying 1 is dropped, and searched() is emitted for 2
  // but not for 1.
  const int no = ++search_no_;
  Json params = Json{{"page", 1}};
  std::string q = trim(search_->text().toStdString());
  if (!q.empty()) params["q"] = q;
  // The request lambda holds a pointer to the context and a copy of the parameters, not the
  // dialog, so it touches no widget. The context has to outlive the request.
  Ctx* c = &ctx_;
  run_async(
      this, [c, params] { return c->api().get("products.php", params); },
      [this, no](Json data) {
        if (no != search_no_) return;  // a newer search is on its way
        const I18n& i = ctx_.i18n();
        // Entries that are not objects are left out here, and the list gets one row per kept
        // product. A list row is therefore also the index into products_, which current_changed
        // and pick depend on.
        products_ = Json::array();
        if (field(data, "items").is_array())
          for (const auto& p : data["items"])
            if (p.is_object()) products_.push_back(p);
        // Clearing and refilling would otherwise signal row changes halfway through, and
        // current_changed would start variant requests for a list that is still being built.
        list_->blockSignals(true);
        list_->clear();
        for (const auto& p : products_) {
          QString line = qs(text_of(field(p, "name")));
          if (truthy(field(p, "has_variants")))
            line = join_parts({line, i.tq("mon_variant") + QStringLiteral(": ") + i.numq(num_of(field(p, "variant_count")))});
          list_->addItem(line);
        }
        list_->blockSignals(false);
        if (!products_.empty()) list_->setCurrentRow(0);
        // An empty result selects no row, so no change is signalled; this call then passes -1 and
        // clears the variants left from the search before.
        current_changed(list_->currentRow());
        emit searched();
      },
      [this, no](const std::string& m, int) {
        if (no != search_no_) return;
        show_error(this, ctx_, m);
        emit searched();
      });
}

// Fills the variant drop-down for the product in `row`. Variants that came with the product are
// used directly; the server is asked when the product is flagged as having variants but brought no
// active one.
void ProductPickerDialog::current_changed(int row) {
  ++variant_no_;  // a late reply for the product before is not shown for this one
  variants_->clear();
  // The drop-down and shown_variants_ are emptied and filled together, so an index in one is the
  // index in the other. pick relies on this.
  shown_variants_ = Json::array();
  // In keep-open mode this line may be saying which product was just added, and that text should
  // outlast a new search or row change. It stays until the next pick replaces it.
  if (!keep_open_) error_->clear();
  if (row < 0 || row >= static_cast<int>(products_.size())) return;
  const Json& p = products_[row];
  if (field(p, "variants").is_array())
    for (const auto& v : p["variants"])
      if (v.is_object() && active_variant(v)) shown_variants_.push_back(v);
  for (const auto& v : shown_variants_) variants_->addItem(qs(text_of(field(v, "name"))));
  if (!shown_variants_.empty() || !truthy(field(p, "has_variants"))) return;
  const int no = variant_no_;
  // The id is copied out because a new search can replace products_ before the reply comes.
  const long long pid = int_of(field(p, "id"));
  Ctx* c = &ctx_;
  run_async(
      this, [c, pid] { return c->api().get("variants.php", Json{{"product_id", pid}}); },
      [this, no](Json data) {
        // Moving to another product raised variant_no_, so a late reply cannot append its variants
        // to the wrong drop-down.
        if (no != variant_no_) return;
        if (field(data, "items").is_array())
          for (const auto& v : data["items"])
            if (v.is_object() && active_variant(v)) {
              shown_variants_.push_back(v);
              variants_->addItem(qs(text_of(field(v, "name"))));
            }
        emit variants_loaded();
      },
      [this, no](const std::string& m, int) {
        if (no != variant_no_) return;
        show_error(this, ctx_, m);
        emit variants_loaded();
      });
}

void ProductPickerDialog::pick() {
  const int row = list_->currentRow();
  if (row < 0 || row >= static_cast<int>(products_.size())) return;
  const Json& p = products_[row];
  const int v = variants_->currentIndex();
  // The flag alone is enough to demand a variant. While the variants are still loading the
  // drop-down is empty and its index is -1, so the pick is refused instead of going through
  // without one. The count covers a product that brought variants but lacks the flag.
  const bool needs_variant = truthy(field(p, "has_variants")) || variants_->count() > 0;
  if (needs_variant && (v < 0 || v >= static_cast<int>(shown_variants_.size()))) {
    error_->setStyleSheet(error_label_style());
    error_->setText(ctx_.i18n().tq("mon_variant") + QStringLiteral(" *"));
    return;
  }
  product_ = p;
  // A null variant means the product has none; add_line tests for an object and then takes the
  // product's own price.
  variant_ = needs_variant ? shown_variants_[v] : Json();
  emit picked(product_, variant_);
  if (!keep_open_) {
    accept();
    return;
  }
  // Ready for the next line: what was added is said, the search is cleared.
  error_->setStyleSheet(QString());
  error_->setText(ctx_.i18n().tq("mon_line_added") + QStringLiteral(": ") + list_->item(row)->text());
  // The old text is selected, not deleted: the next key typed replaces it, while Enter repeats the
  // same search.
  search_->selectAll();
  search_->setFocus();
}

// ---------------------------------------------------------------- new purchase

PurchaseCreateDialog::PurchaseCreateDialog(Ctx& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  const I18n& i = ctx_.i18n();
  setWindowTitle(QStringLiteral("📦 ") + i.tq("mon_new_purchase"));
  resize(720, 640);
  auto* root = new QVBoxLayout(this);
  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);

  col->addWidget(new QLabel(i.tq("mon_existing_supplier")));
  supplier_ = new QComboBox;
  supplier_->setAccessibleName(i.tq("mon_existing_supplier"));
  // The value 0 stands for a new supplier and is what save reads from currentData(). Suppliers
  // from the server are listed only with an id above 0, so none of them can be mistaken for this
  // entry.
  supplier_->addItem(QStringLiteral("— ") + i.tq("mon_new_supplier") + QStringLiteral(" —"), QVariant::fromValue<qlonglong>(0));
  col->addWidget(supplier_);
  cut_ = new QLabel(i.tq("mon_suppliers_cut"));
  cut_->setObjectName(QStringLiteral("muted"));
  cut_->setWordWrap(true);
  cut_->hide();
  col->addWidget(cut_);
  auto* who = new QHBoxLayout;
  name_ = new QLineEdit;
  name_->setPlaceholderText(i.tq("mon_new_supplier_name"));
  name_->setAccessibleName(i.tq("mon_new_supplier_name"));
  mobile_ = new QLineEdit;
  mobile_->setPlaceholderText(i.tq("mon_new_supplier_mobile"));
  mobile_->setAccessibleName(i.tq("mon_new_supplier_mobile"));
  who->addWidget(name_, 1);
  who->addWidget(mobile_, 1);
  col->addLayout(who);

  table_ = money_table(ctx_, {"mon_product", "mon_variant", "qty", "mon_purchase_price", "mon_line_total"}, 0,
                       i.tq("mon_new_purchase"));
  // The five translated headings leave out the column of remove buttons, so a sixth is added here
  // with an empty heading. rebuild puts the buttons in column 5.
  table_->setColumnCount(6);
  table_->setHorizontalHeaderItem(5, new QTableWidgetItem(QString()));
  table_->setMinimumHeight(200);
  col->addWidget(table_, 1);
  add_ = money_button(ctx_, "➕ ", "mon_add_product");
  connect(add_, &QPushButton::clicked, this, &PurchaseCreateDialog::pick_product);
  auto* add_row = new QHBoxLayout;
  add_row->addWidget(add_);
  add_row->addStretch(1);
  col->addLayout(add_row);

  auto* pay = new QHBoxLayout;
  pay->addWidget(new QLabel(i.tq("paid")));
  paid_ = amount_field(ctx_, i.tq("paid"));
  paid_->setValue(0);
  // Connected after the starting value is set, because recompute writes to total_ and save_, which
  // are created further down.
  connect(paid_, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this] { recompute(); });
  pay->addWidget(paid_, 1);
  pay->addWidget(new QLabel(i.tq("payment_method")));
  method_ = method_combo(ctx_);
  pay->addWidget(method_, 1);
  col->addLayout(pay);
  note_ = new QLineEdit;
  note_->setPlaceholderText(i.tq("mon_note"));
  note_->setAccessibleName(i.tq("mon_note"));
  col->addWidget(note_);
  total_ = new QLabel;
  total_->setObjectName(QStringLiteral("h2"));
  total_->setAccessibleName(i.tq("total"));
  total_->setWordWrap(true);
  col->addWidget(total_);
  error_ = error_line();
  error_->setAccessibleName(i.tq("mon_new_purchase"));
  col->addWidget(error_);
  root->addWidget(scroll_of(body), 1);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = money_button(ctx_, "", "btn_cancel");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  actions->addWidget(cancel);
  save_ = money_button(ctx_, "💾 ", "save", true);
  connect(save_, &QPushButton::clicked, this, &PurchaseCreateDialog::save);
  actions->addWidget(save_);
  root->addLayout(actions);
  recompute();

  // Every supplier on file, so that one beyond a first page is not typed in
  // again as a new supplier; a list cut at the server's bound says so.
  Ctx* c = &ctx_;
  run_async(
      this, [c] { return c->api().get("suppliers.php"); },
      [this](Json data) {
        // The form can be used before this reply comes. Suppliers are appended behind the
        // new-supplier entry, so the current choice does not shift, and if the request fails a new
        // supplier can still be typed in.
        if (field(data, "items").is_array())
          for (const auto& s : data["items"])
            if (s.is_object() && int_of(field(s, "id")) > 0)
              supplier_->addItem(qs(text_of(field(s, "name"))), QVariant::fromValue<qlonglong>(int_of(field(s, "id"))));
        cut_->setVisible(truthy(field(data, "has_more")));
        emit suppliers_loaded();
      },
      [this](const std::string& m, int) {
        show_error(this, ctx_, m);
        emit suppliers_loaded();
      });
}

// Gives null when the cell holds no such widget, and callers test for that. The column numbers
// here and in cost_field must match those rebuild fills.
QDoubleSpinBox* PurchaseCreateDialog::qty_field(int row) const {
  return qobject_cast<QDoubleSpinBox*>(table_->cellWidget(row, 2));
}
QDoubleSpinBox* PurchaseCreateDialog::cost_field(int row) const {
  return qobject_cast<QDoubleSpinBox*>(table_->cellWidget(row, 3));
}

// Copies the typed quantities and prices back into lines_. Rows and lines are paired by index, so
// this has to run before lines_ changes; rebuild then creates new fields from lines_, and whatever
// was not copied would be lost.
void PurchaseCreateDialog::read_fields() {
  for (int r = 0; r < static_cast<int>(lines_.size()); ++r) {
    if (auto* q = qty_field(r)) lines_[r].qty = q->value();
    if (auto* c = cost_field(r)) lines_[r].cost = c->value();
  }
}

void PurchaseCreateDialog::add_line(const Json& product, const Json& variant) {
  read_fields();
  Line l;
  l.product_id = int_of(field(product, "id"));
  l.name = text_of(field(product, "name"));
  if (variant.is_object()) {
    l.variant_id = int_of(field(variant, "id"));
    l.variant_name = text_of(field(variant, "name"));
    // The purchase price on file is a starting value for the cost; the user can change it in the
    // table. A chosen variant's price takes the place of the product's.
    l.cost = round2_of(field(variant, "purchase_price"));
  } else {
    l.cost = round2_of(field(product, "purchase_price"));
  }
  // Lines are not merged: picking the same product twice gives two rows with their own quantity
  // and price.
  lines_.push_back(l);
  rebuild();
}

void PurchaseCreateDialog::remove_line(int row) {
  // Must come before the erase. With two lines, erasing the first moves the second to index 0
  // while row 0 still shows the old fields, so reading afterwards would give the remaining line
  // the removed one's quantity and price.
  read_fields();
  if (row < 0 || row >= static_cast<int>(lines_.size())) return;
  lines_.erase(lines_.begin() + row);
  rebuild();
}

// Recreates the table's cells from lines_. Callers run read_fields first, since the old input
// fields are replaced here along with what was typed in them.
void PurchaseCreateDialog::rebuild() {
  const I18n& i = ctx_.i18n();
  TableFill fill_table(table_);
  table_->setRowCount(static_cast<int>(lines_.size()));
  for (int r = 0; r < table_->rowCount(); ++r) {
    const Line& l = lines_[r];
    set_cell(table_, r, 0, qs(l.name));
    set_cell(table_, r, 1, l.variant_id > 0 ? qs(l.variant_name) : i.tq("mon_no_variant"));
    auto* q = new DecimalField(i.lang());
    // Set before the value because a spin box rounds to the decimals in force: with two, a
    // quantity of 1.236 would be kept as 1.24.
    q->setDecimals(3);
    q->setRange(0, 100'000);
    q->setValue(l.qty);
    q->setAccessibleName(i.tq("qty") + QStringLiteral(" ") + qs(l.name));
    // Connected after setValue, so filling the rows does not trigger a recompute for a half-built
    // table. The one call at the end covers them all.
    connect(q, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this] { recompute(); });
    table_->setCellWidget(r, 2, q);
    auto* c = amount_field(ctx_, i.tq("mon_purchase_price") + QStringLiteral(" ") + qs(l.name));
    c->setValue(l.cost);
    connect(c, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this] { recompute(); });
    table_->setCellWidget(r, 3, c);
    // The empty cell has to exist because recompute changes the text of existing items and skips a
    // row without one.
    set_cell(table_, r, 4, QString(), true);
    auto* x = new QPushButton(QStringLiteral("✕"));
    x->setAccessibleName(i.tq("mon_remove") + QStringLiteral(" ") + qs(l.name));
    // The handler finds its row by looking for its own button, so it does not rely on a row number
    // captured when the table was built.
    connect(x, &QPushButton::clicked, this, [this, x] {
      for (int k = 0; k < table_->rowCount(); ++k)
        if (table_->cellWidget(k, 5) == x) {
          // The loop has to stop here: remove_line rebuilds the table and replaces its widgets,
          // including the button whose click is being handled.
          remove_line(k);
          return;
        }
    });
    table_->setCellWidget(r, 5, x);
  }
  recompute();
}

// Takes quantity and price from the input fields, since lines_ may lag behind what was typed since
// the last read_fields. The stored values serve when a row has no field. Both the totals and the
// saved request are built from this, so they agree with the screen.
Json PurchaseCreateDialog::lines() const {
  Json out = Json::array();
  for (int r = 0; r < static_cast<int>(lines_.size()); ++r) {
    const Line& l = lines_[r];
    auto* q = qty_field(r);
    auto* c = cost_field(r);
    out.push_back(Json{{"product_id", l.product_id},
                       {"variant_id", l.variant_id},
                       {"qty", q ? q->value() : l.qty},
                       {"cost", c ? c->value() : l.cost}});
  }
  return out;
}

// Brings line totals, the sums and the Save button up to date. It runs after edits to quantity,
// price or paid amount, after a rebuild, and whenever busy_ changes.
void PurchaseCreateDialog::recompute() {
  const I18n& i = ctx_.i18n();
  Json ls = lines();
  for (int r = 0; r < static_cast<int>(ls.size()); ++r)
    if (auto* item = table_->item(r, 4)) item->setText(i.moneyq(line_total(ls[r]["qty"], ls[r]["cost"])));
  Json t = purchase_totals(ls, paid_->value());
  total_->setText(join_parts({labelled(i.tq("total"), i.moneyq(t["total"])), labelled(i.tq("paid"), i.moneyq(t["paid"])),
                              labelled(i.tq("due"), i.moneyq(t["due"]))}));
  // Save depends on busy_ alone. An incomplete form leaves it enabled, and pressing it then says
  // what is missing.
  save_->setEnabled(!busy_);
}

void PurchaseCreateDialog::pick_product() {
  // The picker stays open for the next line until Done.
  ProductPickerDialog picker(ctx_, this);
  picker.set_keep_open(true);
  connect(&picker, &ProductPickerDialog::picked, this, [this](const Json& product, const Json& variant) {
    if (product.is_object()) add_line(product, variant);
  });
  // Blocks here but keeps handling events, so picked lines appear in the table behind the picker
  // while it is open. The picker lives on the stack and is gone after Done.
  picker.exec();
}

void PurchaseCreateDialog::save() {
  // Keeps a second call from posting again while the first is unanswered, even if it does not come
  // through the disabled button.
  if (busy_) return;
  const I18n& i = ctx_.i18n();
  const long long supplier_id = supplier_->currentData().toLongLong();
  Json ls = lines();
  auto errors = purchase_errors(supplier_id, name_->text().toStdString(), ls);
  // Problems are reported one at a time, the supplier before the items, so a form lacking both
  // shows the supplier message first.
  auto has = [&](const char* code) { return std::find(errors.begin(), errors.end(), code) != errors.end(); };
  if (has("no_supplier")) {
    error_->setText(i.tq("mon_name_required"));
    return;
  }
  if (has("no_items")) {
    error_->setText(i.tq("mon_no_items"));
    return;
  }
  error_->clear();
  Json body = build_purchase_payload(supplier_id, name_->text().toStdString(), mobile_->text().toStdString(), ls,
                                     paid_->value(), method_->currentText().toStdString(), note_->text().toStdString());
  // A retry of the same delivery carries the same id, so the server books it
  // once; a changed one is a new request.
  if (request_id_.empty() || body != request_body_) {
    request_id_ = new_request_id();
    request_body_ = body;
  }
  // Added after the body was copied to request_body_. With the id inside that copy, the next
  // comparison would always differ and a retry would get a new id.
  body["request_id"] = request_id_;
  busy_ = true;
  // Disables Save for the time of the request, as busy_ was just set.
  recompute();
  Ctx* c = &ctx_;
  run_async(
      this, [c, body] { return c->api().post("purchase_create.php", body); },
      [this](Json data) {
        busy_ = false;
        recompute();
        purchase_id_ = int_of(field(data, "purchase_id"));
        // This delivery is booked, so its id must not be carried by another one.
        request_id_.clear();
        emit finished_call();
        const I18n& i = ctx_.i18n();
        // The list shows the new purchase; its number is said on the page.
        say_done(parentWidget(), i.tq("mon_saved") + QStringLiteral(" — #") + i.numq(purchase_id_));
        accept();
      },
      [this](const std::string& m, int) {
        // The dialog stays open with its fields, and request_id_ is kept, so pressing Save again
        // counts as a retry.
        busy_ = false;
        recompute();
        emit finished_call();
        show_error(this, ctx_, m);
      });
}

// ---------------------------------------------------------------- detail

PurchaseDetailDialog::PurchaseDetailDialog(Ctx& ctx, const Json& row, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  const I18n& i = ctx_.i18n();
  const long long id = int_of(field(row, "id"));
  setWindowTitle(QStringLiteral("🧾 ") + i.tq("mon_purchase_detail") + QStringLiteral(" #") + i.numq(id));
  resize(640, 560);
  auto* root = new QVBoxLayout(this);
  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);
  head_ = new QLabel;
  head_->setWordWrap(true);
  head_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  col->addWidget(head_);
  table_ = money_table(ctx_, {"mon_product", "qty", "mon_purchase_price", "mon_line_total"}, 0,
                       i.tq("mon_purchase_detail"));
  col->addWidget(table_, 1);
  note_ = new QLabel;
  note_->setObjectName(QStringLiteral("muted"));
  note_->setWordWrap(true);
  col->addWidget(note_);
  root->addWidget(scroll_of(body), 1);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* close = money_button(ctx_, "", "mon_close");
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  actions->addWidget(close);
  root->addLayout(actions);

  // Called without server data so that the dialog shows the list row's values at once instead of
  // staying blank until the reply.
  show_detail(parse_purchase_detail(Json(), row));
  Ctx* c = &ctx_;
  run_async(
      this, [c, id] { return c->api().get("purchases.php", Json{{"id", id}}); },
      [this, row](Json data) {
        // The row is captured by copy: the reply comes after the constructor has returned, when
        // the caller's row may have been replaced.
        show_detail(parse_purchase_detail(data, row));
        emit loaded();
      },
      [this](const std::string& m, int) {
        show_error(this, ctx_, m);  // the list row stays shown
        emit loaded();
      });
}

void PurchaseDetailDialog::show_detail(const Json& detail) {
  const I18n& i = ctx_.i18n();
  // `detail` is const, so reading a key does not create it. The purchase, items and
  // detail_available keys must already be there, which is why callers pass the result of
  // parse_purchase_detail.
  const Json& p = detail["purchase"];
  head_->setText(labelled(i.tq("date"), qs(i.digits(text_of(field(p, "purchase_date"))))) + QStringLiteral("\n") +
                 labelled(i.tq("mon_supplier"), or_dash(field(p, "supplier_name"))) + QStringLiteral("\n") +
                 labelled(i.tq("mon_buyer"), or_dash(field(p, "buyer_name"))) + QStringLiteral("\n") +
                 join_parts({labelled(i.tq("total"), i.moneyq(num_of(field(p, "total")))),
                             labelled(i.tq("paid"), i.moneyq(num_of(field(p, "paid")))),
                             labelled(i.tq("mon_balance_due"), i.moneyq(num_of(field(p, "due"))))}));
  const Json& items = detail["items"];
  TableFill fill_table(table_);
  // This method runs once for the list row and again for the reply, so the lines of the first run
  // are removed before new ones are inserted.
  table_->setRowCount(0);
  for (const auto& l : items) {
    if (!l.is_object()) continue;
    // The row number comes from the table, not from the position in `items`, so a skipped entry
    // leaves no empty row.
    const int r = table_->rowCount();
    table_->insertRow(r);
    // Name and cost are each accepted under two keys. The longer key is preferred and the shorter
    // one is read when it is null.
    const Json& name = field(l, "product_name").is_null() ? field(l, "name") : field(l, "product_name");
    const Json& cost = field(l, "cost_price").is_null() ? field(l, "cost") : field(l, "cost_price");
    set_cell(table_, r, 0, qs(text_of(name)));
    set_cell(table_, r, 1, i.numq(num_of(field(l, "qty"))), true);
    set_cell(table_, r, 2, i.moneyq(num_of(cost)), true);
    set_cell(table_, r, 3, i.moneyq(num_of(field(l, "line_total"))), true);
  }
  note_->setText(truthy(detail["detail_available"]) ? QString() : i.tq("mon_detail_unavailable"));
}

// ---------------------------------------------------------------- page

PurchasesPage::PurchasesPage(Ctx& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  const I18n& i = ctx_.i18n();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 20);
  root->setSpacing(10);
  auto* header = new QHBoxLayout;
  auto* title = page_title(QStringLiteral("🧾"), i.tq("nav_purchases"));
  header->addWidget(title, 1);
  auto* add = money_button(ctx_, "➕ ", "mon_new_purchase", true);
  connect(add, &QPushButton::clicked, this, &PurchasesPage::new_purchase);
  header->addWidget(add);
  auto* detail = money_button(ctx_, "", "mon_detail_btn");
  connect(detail, &QPushButton::clicked, this, &PurchasesPage::open_detail);
  header->addWidget(detail);
  auto* refresh_btn = money_button(ctx_, "↻ ", "refresh");
  connect(refresh_btn, &QPushButton::clicked, this, &PurchasesPage::refresh);
  header->addWidget(refresh_btn);
  root->addLayout(header);

  auto* filters = new QHBoxLayout;
  filters->addWidget(new QLabel(i.tq("from_date")));
  from_ = money_date_field(0, i.tq("from_date"));
  // Goes back a calendar month, not a fixed number of days. Where the earlier month is shorter, Qt
  // takes its last day, so a 31st can become a 30th.
  from_->setDate(QDate::currentDate().addMonths(-1));
  filters->addWidget(from_);
  filters->addWidget(new QLabel(i.tq("to_date")));
  to_ = money_date_field(0, i.tq("to_date"));
  filters->addWidget(to_);
  auto* show = money_button(ctx_, "", "show");
  connect(show, &QPushButton::clicked, this, &PurchasesPage::show_range);
  filters->addWidget(show);
  search_ = new QLineEdit;
  search_->setPlaceholderText(QStringLiteral("🔍 ") + i.tq("mon_search_supplier"));
  search_->setAccessibleName(i.tq("mon_search_supplier"));
  // Filters the rows already fetched on each change of the text, without a request to the server.
  connect(search_, &QLineEdit::textChanged, this, [this] { fill(); });
  filters->addWidget(search_, 1);
  root->addLayout(filters);
  // The range in force is kept apart from the date fields and changes only here and in show_range.
  // Typing in the search box therefore does not apply dates that were picked but not yet confirmed
  // with the Show button.
  from_text_ = from_->date().toString(Qt::ISODate).toStdString();
  to_text_ = to_->date().toString(Qt::ISODate).toStdString();

  table_ = money_table(ctx_, {"memo_no", "date", "mon_supplier", "mon_buyer", "total", "paid", "due"}, 2,
                       i.tq("mon_purchases"));
  on_row_activated(table_, this, [this](int, int) { open_detail(); });
  root->addWidget(table_, 1);
  sums_ = new QLabel;
  sums_->setObjectName(QStringLiteral("muted"));
  sums_->setWordWrap(true);
  sums_->setAccessibleName(i.tq("total"));
  root->addWidget(sums_);
  cut_ = new QLabel(i.tq("mon_purchases_cut"));
  cut_->setObjectName(QStringLiteral("muted"));
  cut_->setWordWrap(true);
  cut_->hide();
  root->addWidget(cut_);
  empty_ = new QLabel(i.tq("mon_no_purchases"));
  empty_->setObjectName(QStringLiteral("muted"));
  root->addWidget(empty_);
  // Draws the page before any request has been made; the constructor does not fetch, so purchases
  // appear once refresh() has run.
  fill();
}

void PurchasesPage::refresh() {
  const int no = ++fetch_no_;
  Ctx* c = &ctx_;
  // No dates are sent: the list is fetched without regard to the range, so show_range and the
  // search can filter it again without asking the server.
  run_async(
      this, [c] { return fetch_all(c->api(), "purchases.php"); },
      [this, no](Json data) {
        if (no != fetch_no_) return;  // a newer request is on its way
        // A reply without an item array counts as an empty list, so the page shows its empty text.
        rows_ = field(data, "items").is_array() ? field(data, "items") : Json::array();
        cut_->setVisible(truthy(field(data, "truncated")));
        fill();
        emit loaded();
      },
      [this, no](const std::string& m, int) {
        if (no != fetch_no_) return;
        // rows_ and the table are left as they were, so the last list fetched stays usable after a
        // failed refresh.
        show_error(this, ctx_, m);
        emit loaded();
      });
}

void PurchasesPage::show_range() {
  from_text_ = from_->date().toString(Qt::ISODate).toStdString();
  to_text_ = to_->date().toString(Qt::ISODate).toStdString();
  fill();
}

void PurchasesPage::fill() {
  const I18n& i = ctx_.i18n();
  // Table row r shows visible_[r], and open_detail uses the selected row as an index into it, so
  // the two have to be replaced together.
  visible_ = filter_purchases(rows_, from_text_, to_text_, search_->text().toStdString());
  TableFill fill_table(table_);
  table_->setRowCount(static_cast<int>(visible_.size()));
  for (int r = 0; r < table_->rowCount(); ++r) {
    const Json& p = visible_[r];
    set_cell(table_, r, 0, QStringLiteral("#") + i.numq(int_of(field(p, "id"))));
    set_cell(table_, r, 1, qs(i.digits(text_of(field(p, "purchase_date")))));
    set_cell(table_, r, 2, or_dash(field(p, "supplier_name")));
    set_cell(table_, r, 3, or_dash(field(p, "buyer_name")));
    set_cell(table_, r, 4, i.moneyq(num_of(field(p, "total"))), true);
    set_cell(table_, r, 5, i.moneyq(num_of(field(p, "paid"))), true);
    set_cell(table_, r, 6, i.moneyq(num_of(field(p, "due"))), true);
  }
  // The sums cover the filtered rows, not everything fetched, so they change with the date range
  // and the search text.
  Json t = rows_totals(visible_);
  sums_->setText(join_parts({labelled(i.tq("mon_count"), i.numq(t["count"])), labelled(i.tq("total"), i.moneyq(t["total"])),
                             labelled(i.tq("paid"), i.moneyq(t["paid"])), labelled(i.tq("due"), i.moneyq(t["due"]))}));
  empty_->setVisible(visible_.empty());
}

void PurchasesPage::new_purchase() {
  PurchaseCreateDialog dlg(ctx_, this);
  // Fetches again after a save, so the new purchase comes from the server with the rest;
  // cancelling leaves the list alone.
  if (dlg.exec() == QDialog::Accepted) refresh();
}

void PurchasesPage::open_detail() {
  const int r = selected_row(table_);
  // Covers a click on the detail button with no row selected, which gets a hint instead of a
  // dialog.
  if (r < 0 || r >= static_cast<int>(visible_.size())) {
    info(this, ctx_.i18n().tq("mon_select_row"), ctx_.i18n().tq("app_name"));
    return;
  }
  PurchaseDetailDialog dlg(ctx_, visible_[r], this);
  dlg.exec();
}

}  // namespace kavelo
