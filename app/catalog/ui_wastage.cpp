/*
 * Lists one month's wastage and books new entries. WastagePage asks the server for the month in
 * its picker and draws the reply; adding an entry first fetches the products, then opens
 * WastageAddDialog on them, and after a successful save loads the month again. In the dialog the
 * chosen product decides the variants on offer, and product or variant decides the stock that the
 * quantity is checked against. The combo rows stand for positions in products_ and variants_, so
 * lists and boxes must be filled together and in the same order.
 */
#include "catalog/ui_wastage.h"

#include "catalog/logic_catalog.h"
#include "catalog/ui_catalog.h"
#include "widgets/ctx.h"
#include "widgets/page_parts.h"
#include "widgets/style.h"
#include "widgets/done_line.h"
#include "widgets/ui_common.h"

#include <QComboBox>
#include <QCompleter>
#include <QDate>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kavelo {

// ---------------------------------------------------------------- dialog

WastageAddDialog::WastageAddDialog(Ctx& ctx, Json products, bool cut, QWidget* parent)
    : QDialog(parent), ctx_(ctx), products_(products.is_array() ? std::move(products) : Json::array()) {
  // products_ is an array from the start, even if the caller passed something else, so its size
  // and rows can be used without another check.
  const I18n& i = ctx_.i18n();
  setWindowTitle(QStringLiteral("➕ ") + i.tq("cat_wastage_add"));
  resize(460, 420);
  auto* root = new QVBoxLayout(this);

  auto* form_host = new QWidget;
  auto* form = new QFormLayout(form_host);
  // Gives each input its label, accessible name and touch height in one place; rows appear in the
  // order of the calls.
  auto labelled = [&](const char* key, QWidget* w) {
    w->setAccessibleName(i.tq(key));
    w->setMinimumHeight(TOUCH_TARGET);
    form->addRow(i.tq(key), w);
  };

  // A shop may hold thousands of products: the box also takes typing and
  // offers the products whose text holds what was typed.
  product_ = new QComboBox;
  product_->setEditable(true);
  // Without this, Enter on typed text would add it as a new item, and the rows would no longer
  // match products_.
  product_->setInsertPolicy(QComboBox::NoInsert);
  // One text per product, in the order of products_, so that row n of the box is product n. The
  // stock is part of the text, for example "Milk (stock: 4)", with the label translated.
  QStringList names;
  names.reserve(static_cast<int>(products_.size()));
  for (const Json& p : products_)
    names << QString::fromStdString(text_of(field(p, "name"))) + QStringLiteral(" (") + i.tq("stock") +
                 QStringLiteral(": ") + i.numq(to_float(field(p, "stock"), 0.0)) + QStringLiteral(")");
  product_->addItems(names);
  // The completer and the line edit used below exist only because the box was made editable first;
  // otherwise both calls would return null.
  product_->completer()->setFilterMode(Qt::MatchContains);
  product_->completer()->setCompletionMode(QCompleter::PopupCompletion);
  labelled("cat_wastage_product", product_);
  // A screen reader names the combo by its shown product; the typing field
  // inside carries the label.
  product_->lineEdit()->setAccessibleName(i.tq("cat_wastage_product"));
  // cut means the product list is incomplete. The note then says how many products are on offer,
  // so that a product missing from the box is not taken for one the shop lacks.
  if (cut) {
    auto* note = new QLabel(i.tq("cat_wastage_list_cut").replace(QStringLiteral("{n}"), i.numq(static_cast<long long>(products_.size()))));
    note->setWordWrap(true);
    note->setObjectName(QStringLiteral("muted"));
    form->addRow(note);
  }

  variant_ = new QComboBox;
  labelled("cat_wastage_variant", variant_);
  qty_ = new QLineEdit;
  labelled("cat_wastage_qty", qty_);
  reason_ = new QComboBox;
  // save() sends the shown text of the reason, not its position, so these strings are what the
  // server receives.
  for (const char* r : WASTAGE_REASONS) reason_->addItem(QString::fromUtf8(r));
  labelled("cat_wastage_reason", reason_);
  date_ = new QDateEdit(QDate::currentDate());
  date_->setCalendarPopup(true);
  date_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  labelled("date", date_);
  note_ = new QLineEdit;
  labelled("cat_wastage_note", note_);

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(form_host);
  root->addWidget(scroll, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  save_btn_ = new QPushButton(i.tq("save"));
  save_btn_->setObjectName(QStringLiteral("primary"));
  save_btn_->setAccessibleName(i.tq("save"));
  save_btn_->setMinimumHeight(TOUCH_TARGET);
  save_btn_->setDefault(true);
  auto* cancel = new QPushButton(i.tq("cat_cancel"));
  cancel->setAccessibleName(i.tq("cat_cancel"));
  cancel->setMinimumHeight(TOUCH_TARGET);
  buttons->addWidget(save_btn_);
  buttons->addWidget(cancel);
  root->addLayout(buttons);
  connect(save_btn_, &QPushButton::clicked, this, &WastageAddDialog::save);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Connected after the products were added and the variant box exists, because adding the first
  // item already selects it and fill_variants needs that box. The first product therefore has to
  // be handled by the direct call that follows.
  connect(product_, &QComboBox::currentIndexChanged, this, &WastageAddDialog::fill_variants);
  fill_variants();
}

// Finds the product by the text in the box, since typing changes that text without moving the
// current row. The result points into products_, or is null when nothing matches.
const Json* WastageAddDialog::chosen_product() const {
  int row = product_->currentIndex();
  // Typed text that names no product chooses nothing.
  if (row < 0 || product_->itemText(row) != product_->currentText()) row = product_->findText(product_->currentText());
  if (row < 0 || row >= static_cast<int>(products_.size())) return nullptr;
  return &products_[static_cast<std::size_t>(row)];
}

void WastageAddDialog::fill_variants() {
  const Json* p = chosen_product();
  // Without a product the list is empty, which also empties and disables the variant box.
  // variants_ and the box are refilled in the same order, as save() uses the box's row as an
  // index.
  variants_ = p ? active_variants(*p) : Json::array();
  variant_->clear();
  for (const Json& v : variants_)
    variant_->addItem(QString::fromStdString(text_of(field(v, "name"))) + QStringLiteral(" (") +
                      ctx_.i18n().numq(to_float(field(v, "stock"), 0.0)) + QStringLiteral(")"));
  // A disabled box means there is nothing to choose; save() then sends variant id 0.
  variant_->setEnabled(!variants_.empty());
}

// Checks from the outside in: any products at all, a product chosen, a variant if there are some,
// then the quantity. The first problem is shown and nothing is sent. An accepted dialog means the
// server took the entry.
void WastageAddDialog::save() {
  const I18n& i = ctx_.i18n();
  if (products_.empty()) return show_error(this, ctx_, i.t("cat_err_no_products"));
  const Json* p = chosen_product();
  if (!p) return show_error(this, ctx_, i.t("cat_err_pick_product"));
  const long long product_id = whole_or(field(*p, "id"), 0);
  long long variant_id = 0;
  double available = to_float(field(*p, "stock"), 0.0);
  // With variants, the stock of the chosen one replaces the product's. For a product with 20 in
  // stock and a variant with 3, validate_wastage is given 3.
  if (!variants_.empty()) {
    const int row = variant_->currentIndex();
    if (row < 0 || row >= static_cast<int>(variants_.size())) return show_error(this, ctx_, i.t("cat_err_pick_product"));
    const Json& v = variants_[static_cast<std::size_t>(row)];
    variant_id = whole_or(field(v, "id"), 0);
    available = to_float(field(v, "stock"), 0.0);
  }
  // The quantity stays the typed text here; validate_wastage and build_wastage_payload both
  // receive it in that form.
  const Json qty = qty_->text().toStdString();
  const auto errors = validate_wastage(product_id, qty, available);
  if (!errors.empty()) return show_error(this, ctx_, i.t(errors.front()));

  Json body = build_wastage_payload(product_id, variant_id, qty, reason_->currentText().toStdString(),
                                    date_->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString(),
                                    note_->text().toStdString());
  // Sending an unchanged entry again after an error reuses its request id, so it can be recognised
  // as a repeat; changing the quantity from 2 to 3 makes it a new entry with a new id. last_body_
  // is kept without the id, otherwise no two bodies would ever be equal.
  if (body != last_body_ || request_id_.empty()) {
    request_id_ = new_request_id();
    last_body_ = body;
  }
  body["request_id"] = request_id_;
  ApiClient* api = &ctx_.api();
  save_btn_->setEnabled(false);  // one save at a time: stock leaves once
  run_async(
      this, [api, body] { return api->post("wastage_save.php", body); },
      [this](Json) {
        save_btn_->setEnabled(true);
        accept();
      },
      [this](const std::string& message, int) {
        // The input stays in place after an error, ready to be sent again or corrected.
        save_btn_->setEnabled(true);
        show_error(this, ctx_, message);
      });
}

// ---------------------------------------------------------------- page

WastagePage::WastagePage(Ctx& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  const I18n& i = ctx_.i18n();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 20);
  root->setSpacing(10);

  auto* header = new QHBoxLayout;
  auto* title = page_title(QStringLiteral("🗑"), i.tq("nav_wastage"));
  header->addWidget(title, 1);
  add_btn_ = new QPushButton(QStringLiteral("➕ ") + i.tq("cat_wastage_add"));
  add_btn_->setObjectName(QStringLiteral("primary"));
  add_btn_->setAccessibleName(i.tq("cat_wastage_add"));
  add_btn_->setMinimumHeight(TOUCH_TARGET);
  connect(add_btn_, &QPushButton::clicked, this, &WastagePage::add_entry);
  header->addWidget(add_btn_);
  root->addLayout(header);

  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(i.tq("cat_wastage_month")));
  // The picker holds a full date but shows and sends only year and month. Changing it loads
  // nothing by itself; the Show button does.
  month_ = new QDateEdit(QDate::currentDate());
  month_->setCalendarPopup(true);
  month_->setDisplayFormat(QStringLiteral("yyyy-MM"));
  month_->setAccessibleName(i.tq("cat_wastage_month"));
  month_->setMinimumHeight(TOUCH_TARGET);
  row->addWidget(month_);
  auto* show_btn = new QPushButton(i.tq("show"));
  show_btn->setAccessibleName(i.tq("show"));
  show_btn->setMinimumHeight(TOUCH_TARGET);
  connect(show_btn, &QPushButton::clicked, this, &WastagePage::refresh);
  row->addWidget(show_btn);
  row->addStretch(1);
  totals_ = new QLabel;
  totals_->setObjectName(QStringLiteral("muted"));
  row->addWidget(totals_);
  root->addLayout(row);

  // The eight columns are filled by position in show_entries, so the headers and cells[] there
  // must change together.
  table_ = new QTableWidget(0, 8);
  table_->setAccessibleName(i.tq("cat_wastage_table"));
  table_->setHorizontalHeaderLabels({i.tq("date"), i.tq("cat_col_name"), i.tq("qty"), i.tq("cat_wastage_cost"),
                                     i.tq("cat_wastage_loss"), i.tq("cat_wastage_reason"), i.tq("cat_wastage_by"),
                                     i.tq("cat_wastage_note")});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->verticalHeader()->hide();
  // The order matters: the first call sets the mode for every column, and the second then lets the
  // product name take the space left over. Swapped, the stretch would be lost.
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  root->addWidget(table_, 1);

  empty_ = new QLabel(i.tq("cat_wastage_empty"));
  empty_->setObjectName(QStringLiteral("muted"));
  root->addWidget(empty_);
  auto* no_delete = new QLabel(i.tq("cat_wastage_no_delete"));
  no_delete->setObjectName(QStringLiteral("muted"));
  no_delete->setWordWrap(true);
  root->addWidget(no_delete);

  // An empty object takes the same path as a reply without items: no rows, both totals at 0 and
  // the note for an empty month switched on.
  show_entries(Json::object());
  // Loaded when the page is shown (refresh).
}

void WastagePage::refresh() {
  ApiClient* api = &ctx_.api();
  const std::string month = month_->date().toString(QStringLiteral("yyyy-MM")).toStdString();
  // Numbers the requests so that only the latest may draw. If May is asked for as 1 and June as 2,
  // a late reply for May is dropped instead of replacing June's rows under June's date. A late
  // error is dropped the same way.
  const int seq = ++refresh_seq_;
  run_async(
      this, [api, month] { return api->get("wastage.php", Json{{"month", month}}); },
      [this, seq](Json data) {
        if (seq != refresh_seq_) return;  // a newer month was asked for
        show_entries(data);
        emit loaded();
      },
      [this, seq](const std::string& message, int) {
        if (seq != refresh_seq_) return;
        show_error(this, ctx_, message);
      });
}

// Draws a whole reply, rows and totals, and replaces whatever was shown before. Missing fields
// become 0 or empty text, so an incomplete entry still gets its row.
void WastagePage::show_entries(const Json& data) {
  const I18n& i = ctx_.i18n();
  const Json& items = field(data, "items");
  entries_ = items.is_array() ? items : Json::array();
  TableFill fill_table(table_);
  table_->setRowCount(static_cast<int>(entries_.size()));
  for (int r = 0; r < static_cast<int>(entries_.size()); ++r) {
    const Json& e = entries_[static_cast<std::size_t>(r)];
    std::string date = text_of(field(e, "date"));
    // The day is read from date, and from waste_date when the first is empty or absent.
    if (date.empty()) date = text_of(field(e, "waste_date"));
    const std::string by = text_of(field(e, "by_name"));
    const QString cells[] = {QString::fromStdString(i.digits(date)),
                             QString::fromStdString(text_of(field(e, "product_name"))),
                             i.numq(to_float(field(e, "qty"), 0.0)),
                             i.moneyq(to_float(field(e, "cost_price"), 0.0)),
                             i.moneyq(to_float(field(e, "loss"), 0.0)),
                             QString::fromStdString(text_of(field(e, "reason"))),
                             by.empty() ? QStringLiteral("—") : QString::fromStdString(by),
                             QString::fromStdString(text_of(field(e, "note")))};
    for (int c = 0; c < 8; ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      // Columns 2 to 4 are quantity, cost and loss, aligned right as figures.
      if (c >= 2 && c <= 4) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      table_->setItem(r, c, item);
    }
  }
  empty_->setVisible(entries_.empty());
  // The totals are taken from the reply's own total_loss and total_qty, not added up from the
  // rows, so a reply without them shows 0 even above a filled table.
  totals_->setText(i.tq("cat_wastage_total_loss") + QStringLiteral(": ") +
                   i.moneyq(to_float(field(data, "total_loss"), 0.0)) + QStringLiteral("  •  ") +
                   i.tq("cat_wastage_total_qty") + QStringLiteral(": ") + i.numq(to_float(field(data, "total_qty"), 0.0)));
}

void WastagePage::add_entry() {
  // Also keeps a second click from starting another fetch and opening two dialogs. Both callbacks
  // enable the button before anything else, so no way out leaves it disabled.
  add_btn_->setEnabled(false);  // the product list is on its way
  fetch_products(
      this, ctx_,
      [this](ProductFetch fetch) {
        add_btn_->setEnabled(true);
        if (fetch.products.empty()) return show_error(this, ctx_, ctx_.i18n().t("cat_err_no_products"));
        QPointer<WastagePage> self(this);
        // complete is turned round into the dialog's cut: a list that was not fetched in full
        // makes the dialog show its note.
        WastageAddDialog dlg(ctx_, std::move(fetch.products), !fetch.complete, this);
        if (dlg.exec() != QDialog::Accepted || !self) return;
        // Loads the month in the picker, not that of the new entry. With the picker on May, an
        // entry dated in June is saved but does not appear until June is shown.
        refresh();
        say_done(this, ctx_.i18n().tq("cat_wastage_saved"));
      },
      [this](const std::string& message, int) {
        add_btn_->setEnabled(true);
        show_error(this, ctx_, message);
      });
}

}  // namespace kavelo
