/*
 * Builds the customers page and its dialogs: a customer's details, adding and editing, collecting
 * a payment, and the due statement with printing and PNG export. The page fetches the list page by
 * page, has it measured on a worker, then hands it to the model and places the row buttons. Server
 * calls go through run_async and drawing or printing through run_bg; their callbacks change the
 * widgets. Loads carry a number from seq_, so a late reply to an older load is dropped. Dialogs
 * report a change through a callback or accepted, and the caller then loads its data again.
 */
#include "customers/ui_people.h"

#include "customers/customers_model.h"
#include "customers/logic_people.h"
#include "customers/print_people.h"
#include "printing/printer_io.h"
#include "widgets/call_lock.h"
#include "widgets/ctx.h"
#include "widgets/done_line.h"
#include "widgets/page_parts.h"
#include "widgets/number_fields.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QStandardPaths>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kavelo {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Separators between the parts of a line: SEP2 in contact, payment and plan lines, SEP3 between
// the two figures on a statistics row.
const char* const SEP2 = "  •  ";
const char* const SEP3 = "   •   ";

// The accessible name is the text without the icon, so a screen reader doesn't read out the emoji.
// The role becomes the object name. With an empty icon the label would start with a space, which
// is why the done buttons set their text again.
QPushButton* make_button(const QString& icon, const QString& text, const char* role = nullptr) {
  auto* b = new QPushButton(icon + QStringLiteral(" ") + text);
  b->setAccessibleName(text);
  if (role) b->setObjectName(QString::fromLatin1(role));
  b->setMinimumHeight(TOUCH_TARGET);
  return b;
}

QLabel* heading(const QString& text) {
  auto* l = new QLabel(text);
  l->setObjectName(QStringLiteral("h2"));
  l->setWordWrap(true);
  return l;
}

// Like heading(), but the text can be selected with the mouse, so a phone number or an address can
// be copied out of the details.
QLabel* wrapping(const QString& text, const char* role = nullptr) {
  auto* l = new QLabel(text);
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (role) l->setObjectName(QString::fromLatin1(role));
  return l;
}

}  // namespace

// No is the default button, so a stray Enter answers No. Closing the box without a choice doesn't
// give Yes either, so it counts as a refusal.
bool confirm(QWidget* parent, const QString& title, const QString& text) {
  return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

// The area takes ownership of the widget. Because it is resizable, the content follows the area's
// width and the wrapping labels inside can break their lines to fit.
QScrollArea* scroll_wrap(QWidget* widget) {
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(widget);
  return area;
}

// ---------------------------------------------------------------- page

CustomersPage::CustomersPage(Ctx& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  // The constructor builds the widgets and connects them but starts no load; the table stays empty
  // until refresh() is called.
  const I18n& i = ctx_.i18n();
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(24, 20, 24, 20);

  auto* head = new QHBoxLayout;
  auto* title = page_title(QStringLiteral("👥"), i.tq("nav_customers"));
  head->addWidget(title);
  head->addStretch(1);
  add_btn_ = make_button(QStringLiteral("➕"), i.tq("ppl_add_customer"), "primary");
  auto* refresh_btn = make_button(QStringLiteral("↻"), i.tq("refresh"));
  head->addWidget(add_btn_);
  head->addWidget(refresh_btn);
  lay->addLayout(head);

  auto* filters = new QHBoxLayout;
  search_ = new QLineEdit;
  search_->setPlaceholderText(QStringLiteral("🔍 ") + i.tq("ppl_search_customer"));
  search_->setAccessibleName(i.tq("ppl_search_customer"));
  search_->setClearButtonEnabled(true);
  search_->setMinimumHeight(TOUCH_TARGET);
  due_only_ = new QCheckBox(i.tq("ppl_due_only"));
  archived_ = new QCheckBox(i.tq("ppl_show_archived"));
  filters->addWidget(search_, 1);
  filters->addWidget(due_only_);
  filters->addWidget(archived_);
  lay->addLayout(filters);

  // The order of these headers must match the column numbers in CustomersModel. The last one has
  // no title because its cells hold the statement buttons.
  model_ = new CustomersModel({i.tq("ppl_name"), i.tq("ppl_mobile"), i.tq("ppl_balance"), i.tq("ppl_points"), QString()},
                              this);
  table_ = new QTableView;
  table_->setModel(model_);
  table_->setAccessibleName(i.tq("ppl_customers_title"));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->setVisible(false);
  // Rows share one fixed height, so the view needn't measure their contents, and a statement
  // button always has the full touch height to fit in.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(TOUCH_TARGET);
  table_->setMinimumHeight(320);
  // Columns sized from the widest texts, measured with the list on the
  // worker: sizing them to their contents measures rows on this thread.
  QHeaderView* header = table_->horizontalHeader();
  // Interactive lets size_columns() set the widths in code; the name column then stretches over
  // whatever is left.
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setSectionResizeMode(CustomersModel::NAME, QHeaderView::Stretch);
  lay->addWidget(table_, 1);

  empty_ = new QLabel(i.tq("ppl_no_customers"));
  empty_->setObjectName(QStringLiteral("muted"));
  empty_->hide();
  lay->addWidget(empty_);
  note_ = new QLabel;
  note_->setObjectName(QStringLiteral("muted"));
  note_->setWordWrap(true);
  note_->hide();
  lay->addWidget(note_);

  connect(refresh_btn, &QPushButton::clicked, this, &CustomersPage::refresh);
  connect(add_btn_, &QPushButton::clicked, this, &CustomersPage::add_customer);
  // Enter and leaving the field after an edit both end an edit: one load.
  connect(search_, &QLineEdit::editingFinished, this, &CustomersPage::refresh);
  // The archived box is part of the server query, so it needs a new load. The due box just filters
  // the rows already loaded.
  connect(archived_, &QCheckBox::toggled, this, &CustomersPage::refresh);
  connect(due_only_, &QCheckBox::toggled, this, &CustomersPage::filter);
  on_row_activated(table_, this, [this](int row, int) { open_row(row); });
  // The buttons follow the rows in view.
  connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this, &CustomersPage::schedule_buttons);
  connect(table_->verticalScrollBar(), &QScrollBar::rangeChanged, this, &CustomersPage::schedule_buttons);
}

// Taking a new number makes replies still on their way out of date: with seq_ going from 4 to 5, a
// late reply to load 4 no longer matches and is dropped.
void CustomersPage::refresh() {
  const Json query = customers_params(search_->text().toStdString(), archived_->isChecked(), 1);
  loading_ = true;
  load_page(++seq_, 1, query, Json::array());
}

// Fetches one page and calls itself for the next, passing the rows gathered so far along. The
// table isn't touched until the last page has arrived, so a half-loaded list is never shown.
void CustomersPage::load_page(long long seq, long long page, Json query, Json collected) {
  query["page"] = page;
  // The request captures the client pointer and a copy of the query rather than the page, so it
  // doesn't read widgets while it runs.
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, query] { return api->get("customers.php", query); },
      [this, seq, page, query, collected = std::move(collected)](Json data) mutable {
        if (seq != seq_) return;  // a newer load has started
        if (data.is_object() && data.contains("items") && data["items"].is_array())
          for (auto& row : data["items"]) collected.push_back(std::move(row));
        // The server says whether more rows follow. If it still says so on page
        // CUSTOMER_PAGES_MAX, loading stops there, cut_ becomes true and drawn() shows the note
        // that the list is cut. A list that ends earlier leaves cut_ false.
        const bool more = truthy(field(data, "has_more"));
        if (more && page < CUSTOMER_PAGES_MAX) {
          load_page(seq, page + 1, query, std::move(collected));
          return;
        }
        cut_ = more;
        prepare(seq, std::move(collected));
      },
      [this, seq](const std::string& message, int) {
        // A failure of an older load is ignored without clearing loading_, since that flag now
        // belongs to the newer one. On a failure of the current load, the rows gathered so far are
        // dropped and the table keeps its previous list.
        if (seq != seq_) return;
        loading_ = false;
        show_error(this, ctx_, message);
        emit loaded();
      });
}

void CustomersPage::prepare(long long seq, Json collected) {
  // The worker gets its own copies of the texts and the font, because it must not reach into ctx_
  // or the table while the interface thread uses them.
  const I18n i18n = ctx_.i18n();
  const QFont font = table_->font();
  run_bg(
      this,
      [items = std::move(collected), i18n, font]() mutable {
        // The loaded list dies here, off the interface thread, too.
        const Json list = std::move(items);
        return prepare_customer_list(list, i18n, font);
      },
      [this, seq](std::optional<CustomerList> list) {
        if (seq != seq_) return;  // a newer load has started
        loading_ = false;
        // The order matters: the model needs the new list before size_columns() asks it for the
        // widest texts, and drawn() comes last because it places buttons on the rows now shown.
        // Without a result from the worker, the table is emptied.
        model_->set_list(list ? std::move(*list) : CustomerList{});
        size_columns();
        drawn();
        emit loaded();
      });
}

// Works on the loaded list without a server call. Fewer or more rows change which buttons belong
// in view, so the drawing steps run again.
void CustomersPage::filter() {
  model_->set_due_only(due_only_->isChecked());
  size_columns();
  drawn();
}

// Sets the widths of the columns from MOBILE to POINTS and of the statement column; the name
// column stretches by itself. Call it after the model's rows have changed.
void CustomersPage::size_columns() {
  QHeaderView* header = table_->horizontalHeader();
  const QFontMetrics hm(header->font());
  for (int c = CustomersModel::MOBILE; c <= CustomersModel::POINTS; ++c) {
    // The wider of the widest cell and the padded header wins. If the widest cell is 90, the
    // header text 70 and the padding 24, the column gets max(90, 94) = 94. The padding is added
    // here to the header alone.
    const int w = std::max(model_->widest(c), hm.horizontalAdvance(model_->headerData(c, Qt::Horizontal).toString()) +
                                                  CUSTOMER_CELL_PADDING);
    // Resizing just on a real change spares the view a new layout when a reload brings the same
    // widths.
    if (header->sectionSize(c) != w) header->resizeSection(c, w);
  }
  // Zero means not measured yet. The width is worked out the first time a customer with a due
  // turns up and then kept.
  if (model_->any_due() && statement_width_ == 0) {
    // One button, measured once in the page's look.
    QPushButton sample(QStringLiteral("📩 ") + ctx_.i18n().tq("ppl_due_statement"), table_);
    // The size hint depends on the style, which Qt normally applies when a widget is first shown.
    // The sample is never shown, so it must be polished by hand before it is measured.
    sample.ensurePolished();
    statement_width_ = sample.sizeHint().width() + 8;
  }
  // With nobody owing anything there are no buttons, so the column shrinks to the bare padding and
  // leaves its room to the names.
  const int statement = model_->any_due() ? statement_width_ : CUSTOMER_CELL_PADDING;
  if (header->sectionSize(CustomersModel::STATEMENT) != statement)
    header->resizeSection(CustomersModel::STATEMENT, statement);
}

// Brings everything around the rows in line with the model: the empty text, the cut note and the
// statement buttons.
void CustomersPage::drawn() {
  const I18n& i = ctx_.i18n();
  empty_->setVisible(model_->shown_count() == 0);
  if (cut_) {
    note_->setText(i.tq("ppl_list_cut"));
    note_->show();
  } else {
    note_->hide();
  }
  // Now for a test that looks at once, and again when the view has laid
  // out its new rows.
  place_buttons();
  schedule_buttons();
}

// Scrolling and range changes can fire many times in a row. The flag folds them into one pass, run
// once control is back in the event loop.
void CustomersPage::schedule_buttons() {
  if (buttons_due_) return;
  buttons_due_ = true;
  QTimer::singleShot(0, this, &CustomersPage::place_buttons);
}

// Null when the row has no button in its statement cell, which place_buttons() uses to tell which
// rows still need one.
QPushButton* CustomersPage::statement_button(int row) const {
  return qobject_cast<QPushButton*>(table_->indexWidget(model_->index(row, CustomersModel::STATEMENT)));
}

// Keeps buttons just for the rows near the view, so a long list doesn't carry a widget per
// customer. It can run repeatedly: buttons already in the right place are left alone.
void CustomersPage::place_buttons() {
  // Cleared before the early return, or an empty list would leave the flag set and later scrolling
  // would never schedule another pass.
  buttons_due_ = false;
  const int rows = model_->shown_count();
  if (rows == 0) return;
  // The rows in view and one more on either side.
  const int height = std::max(table_->viewport()->height(), TOUCH_TARGET);
  // rowAt() gives -1 where there is no row. At the bottom this means the list ends above the edge,
  // so the last row is taken. With 50 rows and rows 10 to 18 in view, the range becomes 9 to 19;
  // the limits keep it within 0 and rows - 1.
  int first = table_->rowAt(0);
  int last = table_->rowAt(height - 1);
  if (first < 0) first = 0;
  if (last < 0) last = rows - 1;
  first = std::max(0, first - 1);
  last = std::min(rows - 1, last + 1);
  // Buttons that left the view go.
  for (QPushButton* b : table_->viewport()->findChildren<QPushButton*>(QStringLiteral("statement"))) {
    const int row = b->property("row").toInt();
    if (row >= first && row <= last && statement_button(row) == b) continue;
    if (statement_button(row) != b) continue;  // already let go
    table_->setIndexWidget(model_->index(row, CustomersModel::STATEMENT), nullptr);  // deletes it later
    // A button taken off its cell lives on until the event loop deletes it, so it is hidden at
    // once to keep it from being painted over the rows.
    b->hide();
  }
  const I18n& i = ctx_.i18n();
  for (int r = first; r <= last; ++r) {
    const CustomerRow* row = model_->row_at(r);
    // Customers without a due get no button, and a row that already has one is skipped, so it
    // isn't replaced under the user's finger.
    if (!row || !row->due || statement_button(r)) continue;
    auto* b = new QPushButton(QStringLiteral("📩 ") + i.tq("ppl_due_statement"));
    b->setObjectName(QStringLiteral("statement"));
    b->setProperty("row", r);
    b->setAccessibleName(i.tq("ppl_due_statement") + QStringLiteral(": ") + row->name);
    // The id is copied because the row belongs to the model and may be gone after the next load,
    // while the button's click handler still needs the id.
    const long long id = row->id;
    connect(b, &QPushButton::clicked, this, [this, id] { open_due_statement(this, ctx_, id); });
    table_->setIndexWidget(model_->index(r, CustomersModel::STATEMENT), b);
  }
}

// A row the model doesn't know, or one with id 0, opens nothing. The dialog calls refresh() after
// a change, so the list shows the new balance or state.
void CustomersPage::open_row(int row) {
  const CustomerRow* r = model_->row_at(row);
  if (!r || r->id == 0) return;
  auto* dlg = new CustomerDetailDialog(ctx_, r->id, r->archived, this, [this] { refresh(); });
  // open() returns at once, so the dialog has to live on the heap and delete itself when closed.
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->open();
}

void CustomersPage::add_customer() {
  // An empty record has no id, which puts the edit dialog into its add mode. The list is loaded
  // again on accepted, so a cancel costs no request.
  auto* dlg = new CustomerEditDialog(ctx_, Json(), this);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  connect(dlg, &QDialog::accepted, this, &CustomersPage::refresh);
  dlg->open();
}

// ---------------------------------------------------------------- detail

CustomerDetailDialog::CustomerDetailDialog(Ctx& ctx, long long customer_id, bool archived, QWidget* parent,
                                           std::function<void()> on_changed)
    : QDialog(parent), ctx_(ctx), id_(customer_id), archived_(archived), on_changed_(std::move(on_changed)) {
  const I18n& i = ctx_.i18n();
  setWindowTitle(QStringLiteral("📒 ") + i.tq("ppl_detail_title"));
  resize(620, 720);
  auto* lay = new QVBoxLayout(this);
  body_ = new QWidget;
  body_lay_ = new QVBoxLayout(body_);
  // A placeholder until the first reply; rebuild() clears the body before filling it.
  body_lay_->addWidget(new QLabel(QStringLiteral("…")));
  body_lay_->addStretch(1);
  lay->addWidget(scroll_wrap(body_), 1);
  auto* foot = new QHBoxLayout;
  foot->addStretch(1);
  auto* done = make_button(QString(), i.tq("done"));
  done->setText(i.tq("done"));
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  foot->addWidget(done);
  lay->addLayout(foot);
  // Comes last because the reply is written into body_ and its layout, which must exist by then.
  reload();
}

// Null when the current state has no such button: "collect" is missing without a due, and
// "restore" for a customer who isn't archived. Callers therefore check the result.
QPushButton* CustomerDetailDialog::button(const char* name) const {
  for (auto* b : body_->findChildren<QPushButton*>())
    if (b->property("action").toString() == QLatin1String(name)) return b;
  return nullptr;
}

// Loads the record again and redraws the whole body. Two reloads may overlap, for instance after
// two quick changes; seq_ lets just the newest one draw.
void CustomerDetailDialog::reload() {
  const long long seq = ++seq_;
  ApiClient* api = &ctx_.api();
  const long long id = id_;
  run_async(
      this, [api, id] { return api->get("customer.php", Json{{"id", id}}); },
      [this, seq](Json data) {
        if (seq != seq_) return;
        // A reply that isn't an object is treated as an empty one, so rebuild() can look up its
        // fields and fall back to zeros and empty texts.
        detail_ = data.is_object() ? std::move(data) : Json::object();
        const Json& customer = field(detail_, "customer");
        // The flag passed in from the list may be out of date, so the server's value replaces it
        // when there is one. This must come before rebuild(), which picks the buttons by
        // archived_.
        if (customer.is_object() && customer.contains("is_archived")) archived_ = is_archived(customer);
        rebuild();
        emit loaded(true);
      },
      [this, seq](const std::string& message, int) {
        if (seq != seq_) return;
        show_error(this, ctx_, message);
        // The old figures are removed, so a balance that could not be confirmed doesn't stay on
        // screen with its payment button.
        detail_ = Json::object();
        clear_body();
        body_lay_->addStretch(1);
        emit loaded(false);
      });
}

void CustomerDetailDialog::clear_body() {
  // Every widget of the body is the body's own child, whichever layout
  // places it: the layouts go first, then the widgets.
  while (QLayoutItem* item = body_lay_->takeAt(0)) delete item;
  // Direct children only: deeper widgets are deleted together with their parents, and listing them
  // too would delete them twice.
  qDeleteAll(body_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

// Draws the body from detail_ alone and makes no request. Sections for sales, payments and plans
// appear just when they have entries.
void CustomerDetailDialog::rebuild() {
  const I18n& i = ctx_.i18n();
  clear_body();
  const Json customer = record_of(detail_, "customer");
  const Json& balance = field(detail_, "balance");
  body_lay_->addWidget(heading(QStringLiteral("👤 ") + q(text_of(field(customer, "name")))));

  std::vector<std::string> contact;
  const std::string mobile = text_of(field(customer, "mobile"));
  const std::string address = text_of(field(customer, "address"));
  if (!mobile.empty()) contact.push_back("📱 " + i.digits(mobile));
  if (!address.empty()) contact.push_back(address);
  if (!contact.empty()) {
    // Joins whichever parts exist, so the separator stands between mobile and address and never at
    // the start or end.
    std::string line = contact[0];
    for (size_t k = 1; k < contact.size(); ++k) line += SEP2 + contact[k];
    body_lay_->addWidget(wrapping(q(line), "muted"));
  }
  if (archived_)
    body_lay_->addWidget(wrapping(QStringLiteral("🗄 ") + i.tq("ppl_archived_badge") + QStringLiteral(" — ") +
                                  i.tq("ppl_archived_note")));

  // The balance inside the points record comes first, then the one stored on the customer; with
  // neither, 0 is shown.
  Json points = field(record_of(detail_, "points"), "balance");
  if (points.is_null()) points = field(customer, "points_balance");
  const std::string stats = i.t("ppl_balance") + ": " + customer_balance_text(i, balance) + SEP3 + i.t("ppl_points") + ": " +
                            i.num(decimal_or(points, 0)) + "\n" + i.t("ppl_lifetime_total") + ": " +
                            i.money(decimal_or(field(detail_, "lifetime_total"), 0)) + SEP3 +
                            i.t("ppl_purchase_count") + ": " + i.num(decimal_or(field(detail_, "purchase_count"), 0));
  auto* stats_label = wrapping(q(stats));
  stats_label->setObjectName(QStringLiteral("stats"));
  body_lay_->addWidget(stats_label);

  // Buttons carry their style role as object name and their action as a
  // property (button() finds them by it).
  // Two buttons a row, so the four fit the dialog's width in either language.
  auto* actions = new QGridLayout;
  int placed = 0;
  // Puts the buttons into two columns by counting them. The third one has placed = 2 and lands in
  // row 1, column 0. Without a due, edit is the first and takes row 0, column 0, so no gaps
  // appear.
  auto add_action = [&](const QString& icon, const char* text_key, const char* action, const char* role,
                        std::function<void()> fn) {
    QPushButton* b = make_button(icon, i.tq(text_key), role);
    b->setProperty("action", QString::fromLatin1(action));
    connect(b, &QPushButton::clicked, this, std::move(fn));
    actions->addWidget(b, placed / 2, placed % 2);
    ++placed;
  };
  // An archived customer can just be restored. Otherwise collecting and the statement need a
  // balance above zero, while edit and delete are always offered.
  if (!archived_) {
    if (decimal_or(balance, 0) > 0) {
      add_action(QStringLiteral("💰"), "ppl_collect_payment", "collect", "primary", [this] { collect(); });
      add_action(QStringLiteral("📩"), "ppl_due_statement", "statement", nullptr,
                 [this] { open_due_statement(this, ctx_, id_); });
    }
    add_action(QStringLiteral("✏️"), "ppl_edit_customer", "edit", nullptr, [this] { edit(); });
    add_action(QStringLiteral("🗑"), "ppl_delete_archive", "delete", "danger", [this] { remove(); });
  } else {
    add_action(QStringLiteral("↩"), "ppl_restore", "restore", "primary", [this] { restore(); });
  }
  // An empty third column takes the spare width, so the buttons stay together on the left instead
  // of spreading apart.
  actions->setColumnStretch(2, 1);
  body_lay_->addLayout(actions);

  const Json& sales = field(detail_, "sales");
  if (sales.is_array() && !sales.empty()) {
    body_lay_->addWidget(heading(QStringLiteral("🧾 ") + i.tq("ppl_purchase_history")));
    auto* t = make_table({i.tq("memo_no"), i.tq("date"), i.tq("total"), i.tq("paid"), i.tq("due")}, 1,
                         i.tq("ppl_purchase_history"));
    TableFill fill_t(t);
    // Set before the height is worked out, which counts the rows. With a header and rows of 30 px,
    // 3 rows give 30 + 90 + 6 = 126 px, and 10 rows give 336, held at 320 with a scroll bar.
    t->setRowCount(static_cast<int>(sales.size()));
    // As tall as its rows, up to 320 px.
    t->setMaximumHeight(std::min(320, t->horizontalHeader()->sizeHint().height() +
                                          t->verticalHeader()->defaultSectionSize() * t->rowCount() + 6));
    int r = 0;
    for (const auto& s : sales) {
      // The date is cut to 16 characters, so a stamp like YYYY-MM-DD HH:MM:SS loses its seconds. A
      // shorter or empty text passes unchanged.
      const QStringList cells = {QStringLiteral("#") + i.numq(field(s, "id")),
                                 q(i.digits(text_of(field(s, "sale_date")).substr(0, 16))),
                                 i.moneyq(decimal_or(field(s, "total"), 0)), i.moneyq(decimal_or(field(s, "paid"), 0)),
                                 i.moneyq(decimal_or(field(s, "due"), 0))};
      // The table owns the items. The five cells must stay in the order of the headers given to
      // make_table().
      for (int c = 0; c < 5; ++c) t->setItem(r, c, new QTableWidgetItem(cells[c]));
      ++r;
    }
    body_lay_->addWidget(t);
  }

  const Json& payments = field(detail_, "payments");
  if (payments.is_array() && !payments.empty()) {
    body_lay_->addWidget(heading(QStringLiteral("💵 ") + i.tq("ppl_payments_history")));
    for (const auto& p : payments) {
      std::string line = i.digits(text_of(field(p, "payment_date")).substr(0, 16)) + SEP2 +
                         i.money(decimal_or(field(p, "amount"), 0));
      const std::string note = text_of(field(p, "note"));
      const std::string by = text_of(field(p, "by_name"));
      if (!note.empty()) line += SEP2 + note;
      if (!by.empty()) line += SEP2 + by;
      body_lay_->addWidget(wrapping(q(line)));
    }
  }

  const Json& plans = field(detail_, "plans");
  if (plans.is_array() && !plans.empty()) {
    body_lay_->addWidget(heading(QStringLiteral("💳 ") + i.tq("ppl_plans")));
    for (const auto& p : plans) {
      const std::string status = plan_status(p);
      // A status other than done or overdue is shown as active.
      const std::string mark = status == "done"      ? "✅ " + i.t("ppl_status_completed")
                               : status == "overdue" ? "🔴 " + i.t("ppl_status_overdue")
                                                     : "🟢 " + i.t("ppl_status_active");
      std::string line = "#" + i.num(field(p, "id")) + SEP2 + mark + SEP2 + i.t("total") + ": " +
                         i.money(decimal_or(field(p, "total"), 0)) + SEP2 + i.t("paid") + ": " +
                         i.money(decimal_or(field(p, "paid"), 0)) + SEP2 + i.t("ppl_remaining") + ": " +
                         i.money(decimal_or(field(p, "remaining"), 0));
      // The sale is named just for a plan that has one; a missing id counts as 0.
      if (whole_or(field(p, "sale_id"), 0) != 0) line += SEP2 + i.t("ppl_sale_ref") + " #" + i.num(field(p, "sale_id"));
      body_lay_->addWidget(wrapping(q(line)));
    }
  }
  body_lay_->addStretch(1);
}

void CustomerDetailDialog::collect() {
  const Json customer = record_of(detail_, "customer");
  // The amount offered is the balance from the last load. Once the payment is booked, the list
  // behind is told first and then this dialog loads its new balance and history.
  auto* dlg = new CollectPaymentDialog(ctx_, id_, q(text_of(field(customer, "name"))),
                                       decimal_or(field(detail_, "balance"), 0), this, [this] {
                                         if (on_changed_) on_changed_();
                                         reload();
                                       });
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->open();
}

void CustomerDetailDialog::edit() {
  auto* dlg = new CustomerEditDialog(ctx_, record_of(detail_, "customer"), this);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  connect(dlg, &QDialog::accepted, this, [this] {
    if (on_changed_) on_changed_();
    reload();
  });
  dlg->open();
}

void CustomerDetailDialog::remove() {
  const I18n& i = ctx_.i18n();
  // busy_ is tested before the question, so no second question appears while a delete or restore
  // is running; both share the flag.
  if (busy_ || !confirm(this, i.tq("ppl_delete_archive"), i.tq("ppl_delete_confirm"))) return;
  busy_ = true;
  if (QPushButton* b = button("delete")) b->setEnabled(false);
  ApiClient* api = &ctx_.api();
  const Json body = build_customer_delete_payload(id_);
  run_async(
      this, [api, body] { return api->post("customer_delete.php", body); },
      [this](Json data) {
        busy_ = false;
        const I18n& tr = ctx_.i18n();
        // The text is chosen from the reply, since the server decides the outcome. The dialog then
        // closes, as its customer may no longer be there to show.
        info(this, q(outcome_message(data, [&tr](std::string_view k) { return tr.t(k); })), tr.tq("app_name"));
        if (on_changed_) on_changed_();
        accept();
      },
      [this](const std::string& message, int) {
        busy_ = false;
        // The button is looked up again instead of kept from before the call: a reload in between
        // may have rebuilt the body and deleted the old one.
        if (QPushButton* b = button("delete")) b->setEnabled(true);
        show_error(this, ctx_, message);
      });
}

// Asks no question first, unlike remove(). On success the dialog stays open, and the reload swaps
// the restore button for the normal actions.
void CustomerDetailDialog::restore() {
  if (busy_) return;
  busy_ = true;
  if (QPushButton* b = button("restore")) b->setEnabled(false);
  ApiClient* api = &ctx_.api();
  const Json body = build_customer_restore_payload(id_);
  run_async(
      this, [api, body] { return api->post("customer_restore.php", body); },
      [this](Json data) {
        busy_ = false;
        const I18n& tr = ctx_.i18n();
        info(this, q(outcome_message(data, [&tr](std::string_view k) { return tr.t(k); })), tr.tq("app_name"));
        archived_ = false;
        if (on_changed_) on_changed_();
        reload();
      },
      [this](const std::string& message, int) {
        busy_ = false;
        if (QPushButton* b = button("restore")) b->setEnabled(true);
        show_error(this, ctx_, message);
      });
}

// ---------------------------------------------------------------- add / edit

CustomerEditDialog::CustomerEditDialog(Ctx& ctx, const Json& customer, QWidget* parent)
    : QDialog(parent), ctx_(ctx), id_(whole_or(field(customer, "id"), 0)) {
  // An id other than 0 means an existing customer. It sets the title here and goes along with the
  // save.
  const I18n& i = ctx_.i18n();
  setWindowTitle(id_ != 0 ? i.tq("ppl_edit_customer") : i.tq("ppl_add_customer"));
  auto* lay = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  name_ = new QLineEdit(q(text_of(field(customer, "name"))));
  mobile_ = new QLineEdit(q(text_of(field(customer, "mobile"))));
  address_ = new QLineEdit(q(text_of(field(customer, "address"))));
  name_->setAccessibleName(i.tq("ppl_name"));
  mobile_->setAccessibleName(i.tq("ppl_mobile"));
  address_->setAccessibleName(i.tq("ppl_address"));
  for (auto* f : {name_, mobile_, address_}) f->setMinimumHeight(TOUCH_TARGET);
  form->addRow(i.tq("ppl_name"), name_);
  form->addRow(i.tq("ppl_mobile"), mobile_);
  form->addRow(i.tq("ppl_address"), address_);
  lay->addLayout(form);
  error_ = new QLabel;
  error_->setStyleSheet(error_label_style());
  error_->setWordWrap(true);
  error_->hide();
  lay->addWidget(error_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(i.tq("ppl_cancel"));
  save_ = new QPushButton(i.tq("save"));
  save_->setObjectName(QStringLiteral("primary"));
  // Enter in one of the fields saves the form.
  save_->setDefault(true);
  for (auto* b : {cancel, save_}) b->setMinimumHeight(TOUCH_TARGET);
  buttons->addWidget(cancel);
  buttons->addWidget(save_);
  lay->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, &CustomerEditDialog::save);
  resize(440, sizeHint().height());
}

void CustomerEditDialog::save() {
  if (!save_->isEnabled()) return;  // a save is on its way
  // Checks the name alone; mobile and address go to the server as typed. The result is the key of
  // a text, or empty when the name is accepted.
  const std::string problem = customer_form_error(name_->text().toStdString());
  if (!problem.empty()) {
    error_->setText(ctx_.i18n().tq(problem));
    error_->show();
    name_->setFocus();
    return;
  }
  error_->hide();
  // A new customer sent again after a lost reply is answered with the first.
  const Json body = ids_.stamped(build_customer_save_payload(
      id_, name_->text().toStdString(), mobile_->text().toStdString(), address_->text().toStdString()));
  // Disabled while the call runs: a second click would add the customer twice.
  save_->setEnabled(false);
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, body] { return api->post("customer_save.php", body); },
      [this](Json) {
        save_->setEnabled(true);
        accept();
      },
      [this](const std::string& message, int) {
        // The dialog stays open with the typed values, so the user can press save again.
        save_->setEnabled(true);
        show_error(this, ctx_, message);
      });
}

// ---------------------------------------------------------------- collect

CollectPaymentDialog::CollectPaymentDialog(Ctx& ctx, long long customer_id, const QString& customer_name,
                                           double balance, QWidget* parent, std::function<void()> on_done)
    : QDialog(parent), ctx_(ctx), id_(customer_id), name_(customer_name), on_done_(std::move(on_done)),
      request_id_(new_request_id()) {
  const I18n& i = ctx_.i18n();
  setWindowTitle(i.tq("ppl_collect_payment"));
  auto* lay = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  amount_ = new DecimalField(i.lang());
  amount_->setDecimals(2);
  amount_->setRange(0.01, 100000000);
  // A balance of zero or below would lie outside the range, so the field then starts at 0.01: a
  // balance of -5 gives 0.01, one of 250.75 gives 250.75.
  amount_->setValue(std::max(0.01, balance));
  amount_->setAccessibleName(i.tq("ppl_amount"));
  method_ = new QComboBox;
  // The text shown is also the value sent, since pay() reads currentText().
  for (const auto& m : ctx_.payment_methods()) method_->addItem(q(m));
  method_->setAccessibleName(i.tq("ppl_method"));
  note_ = new QLineEdit;
  note_->setAccessibleName(i.tq("ppl_note"));
  for (QWidget* f : std::initializer_list<QWidget*>{amount_, method_, note_}) f->setMinimumHeight(TOUCH_TARGET);
  form->addRow(i.tq("ppl_amount"), amount_);
  form->addRow(i.tq("ppl_method"), method_);
  form->addRow(i.tq("ppl_note"), note_);
  lay->addLayout(form);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(i.tq("ppl_cancel"));
  pay_ = new QPushButton(i.tq("ppl_collect_payment"));
  pay_->setObjectName(QStringLiteral("primary"));
  for (auto* b : {cancel, pay_}) b->setMinimumHeight(TOUCH_TARGET);
  buttons->addWidget(cancel);
  buttons->addWidget(pay_);
  lay->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(pay_, &QPushButton::clicked, this, &CollectPaymentDialog::pay);
  resize(420, sizeHint().height());
  amount_->setFocus();
  // With the whole amount selected, the first digit typed replaces the due instead of being added
  // to it.
  amount_->selectAll();
}

void CollectPaymentDialog::pay() {
  if (!pay_->isEnabled()) return;
  const I18n& i = ctx_.i18n();
  // Read once, before the question, so the amount the user confirms is the amount sent.
  const double amount = amount_->value();
  // The amount starts at the whole due: asked before anything is booked,
  // so a part payment is never booked as the whole due by one Enter.
  const QString who = name_.isEmpty() ? QString() : name_ + QStringLiteral(": ");
  if (!confirm(this, i.tq("ppl_collect_payment"),
               i.tq("ppl_collect_confirm") + QStringLiteral("\n") + who + i.moneyq(amount)))
    return;
  Json body = build_customer_payment_payload(id_, amount, method_->currentText().toStdString(),
                                             note_->text().toStdString());
  // The same id for every attempt of this payment: a retry after a lost
  // reply is answered with the first booking, never booked again.
  body["request_id"] = request_id_;
  // Not before the Yes: after a No the button must still work. Until the reply comes, pay()
  // returns at its first check.
  pay_->setEnabled(false);
  // The dialog stays until the server has answered.
  QPointer<CallLock> lock = CallLock::hold(this);
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, body] { return api->post(CUSTOMER_PAYMENT_ENDPOINT, body); },
      [this, lock](Json data) {
        // The lock ends before accept(), since it is what keeps the dialog open.
        if (lock) lock->end();
        pay_->setEnabled(true);
        const I18n& tr = ctx_.i18n();
        QString text = tr.tq("ppl_payment_done");
        if (data.is_object() && data.contains("balance"))
          text += QStringLiteral(" ") + tr.tq("ppl_new_balance") + QStringLiteral(": ") +
                  tr.moneyq(decimal_or(data["balance"], 0));
        info(this, text, tr.tq("app_name"));
        // The dialog closes before the caller reloads. With WA_DeleteOnClose it is deleted later
        // from the event loop, so on_done_ can still be called here.
        accept();
        if (on_done_) on_done_();
      },
      [this, lock](const std::string& message, int) {
        if (lock) lock->end();
        pay_->setEnabled(true);
        show_error(this, ctx_, message);
      });
}

// ---------------------------------------------------------------- statement

void open_due_statement(QWidget* parent, Ctx& ctx, long long customer_id) {
  ApiClient* api = &ctx.api();
  // The widget that asked may be closed before the reply comes. The pointer then turns null, and
  // neither a statement nor an error is shown.
  QPointer<QWidget> owner = parent;
  run_async(
      parent, [api, customer_id] { return api->get("customer_due_statement.php", Json{{"customer_id", customer_id}}); },
      [owner, &ctx](Json data) {
        if (!owner) return;
        auto* dlg = new DueStatementDialog(ctx, data, owner);
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->open();
      },
      [owner, &ctx](const std::string& message, int) {
        if (owner) show_error(owner, ctx, message);
      });
}

DueStatementDialog::DueStatementDialog(Ctx& ctx, const Json& statement, QWidget* parent)
    : QDialog(parent), ctx_(ctx), model_(build_statement_model(statement, ctx.shop())) {
  // The statement and the shop's data were combined into model_ above; the preview and the PNG
  // export are both drawn from it.
  const I18n& i = ctx_.i18n();
  setWindowTitle(QStringLiteral("📩 ") + i.tq("ppl_statement_title"));
  resize(480, 720);
  auto* lay = new QVBoxLayout(this);
  auto* holder = new QWidget;
  sheets_lay_ = new QVBoxLayout(holder);
  sheets_lay_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  wait_ = new QLabel(QStringLiteral("…"));
  sheets_lay_->addWidget(wait_);
  lay->addWidget(scroll_wrap(holder), 1);
  auto* buttons = new QHBoxLayout;
  print_btn_ = make_button(QStringLiteral("🖨"), i.tq("print"), "primary");
  save_btn_ = make_button(QStringLiteral("🖼"), i.tq("ppl_save_png"));
  done_btn_ = make_button(QString(), i.tq("done"));
  done_btn_->setText(i.tq("done"));
  // There is nothing to print until the sheets are drawn. If drawing fails, both buttons stay
  // disabled and the placeholder shows the error instead.
  print_btn_->setEnabled(false);
  save_btn_->setEnabled(false);
  buttons->addWidget(print_btn_);
  buttons->addWidget(save_btn_);
  buttons->addStretch(1);
  buttons->addWidget(done_btn_);
  lay->addLayout(buttons);
  connect(print_btn_, &QPushButton::clicked, this, &DueStatementDialog::print);
  connect(save_btn_, &QPushButton::clicked, this, &DueStatementDialog::save_png);
  connect(done_btn_, &QPushButton::clicked, this, &QDialog::accept);

  // A long statement takes a moment to draw: off the interface thread.
  const Json model = model_;
  const std::string lang = i.lang();
  const Json paper = ctx_.settings().get("paper_mm");
  run_bg(
      this, [model, lang, paper] { return render_due_statement(model, lang, paper); },
      [this](std::optional<std::vector<QImage>> images) {
        if (!images || images->empty()) {
          wait_->setText(ctx_.i18n().tq("error_generic"));
          return;
        }
        sheets_ = std::move(*images);
        // Deleting the placeholder also takes it out of the layout, so the first sheet starts at
        // the top.
        delete wait_;
        wait_ = nullptr;
        for (const QImage& img : sheets_) {
          auto* label = new QLabel;
          label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
          // Just the preview is scaled down: a sheet 600 px wide is shown at 440, one of 400 px as
          // it is. sheets_ keeps the full size for printing.
          const QImage shown = img.width() > 440 ? img.scaledToWidth(440, Qt::SmoothTransformation) : img;
          label->setPixmap(QPixmap::fromImage(shown));
          label->setAccessibleName(ctx_.i18n().tq("ppl_statement_title"));
          sheets_lay_->addWidget(label);
        }
        print_btn_->setEnabled(true);
        save_btn_->setEnabled(true);
        emit rendered();
      });
}

void DueStatementDialog::print() {
  if (!print_btn_->isEnabled() || sheets_.empty()) return;  // one job at a time
  print_btn_->setEnabled(false);
  // Settings and sheets are copied for the worker, so a change of settings during the job doesn't
  // affect it. QImage shares its pixels, so copying the sheets is cheap.
  Json settings = ctx_.settings().snapshot();
  const std::vector<QImage> sheets = sheets_;
  run_bg(
      this,
      [settings = std::move(settings), sheets] {
        // Sheet after sheet; the first failure stops the rest.
        for (const QImage& img : sheets) {
          PrintResult r = print_receipt_image(settings, img, "Kavelo Due Statement");
          if (!r.ok) return r;
        }
        return PrintResult{true, {}};
      },
      [this](std::optional<PrintResult> result) {
        print_btn_->setEnabled(true);
        // A job that ended without a result counts as failed. printed is emitted either way, after
        // the button is enabled again.
        const PrintResult r = result.value_or(PrintResult{false, "unknown"});
        const QString error = q(print_error_text(ctx_.i18n(), r.error));
        if (!r.ok) show_error(this, ctx_, ctx_.i18n().t("print_failed") + ": " + error.toStdString());
        emit printed(r.ok, r.ok ? QString() : error);
      });
}

void DueStatementDialog::save_png() {
  const I18n& i = ctx_.i18n();
  QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  // Some systems report no pictures folder; the home folder is suggested instead.
  if (folder.isEmpty()) folder = QDir::homePath();
  const QString suggested =
      QDir(folder).filePath(q(statement_file_name(text_of(field(model_, "customer_name")))));
  const QString path =
      QFileDialog::getSaveFileName(this, i.tq("ppl_save_png"), suggested, QStringLiteral("PNG (*.png)"));
  // An empty path means the user cancelled the file dialog, so nothing is drawn or written.
  if (path.isEmpty()) return;
  save_to(path);
}

void DueStatementDialog::save_to(const QString& path) {
  save_btn_->setEnabled(false);
  // The statement is drawn again from the model instead of reusing sheets_, because those were
  // made for the printer's paper width.
  const Json model = model_;
  const std::string lang = ctx_.i18n().lang();
  run_bg(
      this,
      [model, lang, path] {
        // Always at 80 mm, whatever the printer's paper: a picture to share.
        const std::vector<QImage> sheets = render_due_statement(model, lang, 80);
        for (size_t k = 0; k < sheets.size(); ++k) {
          QString target = path;
          if (k > 0) {
            // The first sheet takes the chosen name and later ones get a number: bill.png is
            // followed by bill-2.png. The dot must come after the last slash, so for
            // /my.files/bill the dot in the folder name is ignored and the second sheet becomes
            // /my.files/bill-2.png.
            const int dot = path.lastIndexOf(QLatin1Char('.'));
            const QString stem = dot > path.lastIndexOf(QLatin1Char('/')) ? path.left(dot) : path;
            target = stem + QStringLiteral("-%1.png").arg(k + 1);
          }
          // Written whole or not at all: a temporary file moved into place.
          QSaveFile file(target);
          // The order is open, write, commit. When a step fails, the file is dropped without a
          // commit, a file already at that name stays as it was, and the remaining sheets are not
          // written.
          if (!file.open(QIODevice::WriteOnly) || !sheets[k].save(&file, "PNG") || !file.commit()) return false;
        }
        return true;
      },
      [this, path](std::optional<bool> ok) {
        save_btn_->setEnabled(true);
        // No result from the worker counts as a failure, the same as a sheet that could not be
        // written.
        const bool good = ok.value_or(false);
        const I18n& tr = ctx_.i18n();
        if (good)
          say_file_saved(this, tr.tq("ppl_png_saved"), path);
        else
          show_error(this, ctx_, "");
        emit saved(good);
      });
}

}  // namespace kavelo
