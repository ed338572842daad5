/*
 * Shows the shop's products in a searchable table and starts the work done on them: editing,
 * variants, recipes, labels, file transfers and deletion. refresh reads the search box and the
 * category filter, fetch_products gathers the pages, and take puts the answer into the model, the
 * filter and the count. fetch_seq_ ties each answer to its request, so just the latest one is
 * shown. The dialogs are reached through the function slots of catalog_dialogs, and an empty slot
 * leads to not_ready. Pointers to a selected product lead into the model and end with the next
 * list.
 */
#include "catalog/ui_catalog.h"

#include "catalog/product_table_model.h"
#include "catalog/ui_labels.h"
#include "widgets/ctx.h"
#include "widgets/page_parts.h"
#include "widgets/style.h"
#include "widgets/done_line.h"
#include "widgets/ui_common.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace kavelo {

// Collects page after page into one list until the server reports no more or max_pages is reached.
// The work uses copies of the search values and a plain pointer to the API client, so the client
// must outlive the request.
void fetch_products(QObject* context, Ctx& ctx, std::function<void(ProductFetch)> on_ok, ErrorFn on_err,
                    const std::string& q, const std::string& category, int max_pages) {
  ApiClient* api = &ctx.api();
  run_async(
      context,
      [api, q, category, max_pages] {
        ProductFetch out;
        bool more = false;
        for (int page = 1; page <= max_pages; ++page) {
          Json data = api->products_page(page, q, category);
          if (Json* items = data.is_object() && data.contains("items") ? &data["items"] : nullptr;
              items && items->is_array()) {
            // get_ref needs products to be an array already. The records are then moved out of the
            // answer rather than copied.
            out.products.get_ref<Json::array_t&>().reserve(out.products.size() + items->size());
            for (Json& it : *items) out.products.push_back(std::move(it));
          }
          const Json& cats = field(data, "categories");
          // A page without categories does not wipe those of an earlier page.
          if (cats.is_array() && !cats.empty()) out.categories = cats;
          more = truthy(field(data, "has_more"));
          if (!more) break;
        }
        // more is still true only when the loop ran out of pages: if page max_pages says has_more,
        // the list is incomplete and take shows the notice of a cut list.
        out.complete = !more;
        return out;
      },
      std::move(on_ok), std::move(on_err));
}

// One set of slots for the whole program, created at the first call, so whoever fills a slot need
// not care about start-up order.
CatalogDialogs& catalog_dialogs() {
  static CatalogDialogs dialogs;
  return dialogs;
}

CatalogPage::CatalogPage(Ctx& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  const I18n& i = ctx_.i18n();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 20);
  root->setSpacing(10);

  auto* header = new QHBoxLayout;
  auto* title = page_title(QStringLiteral("🏷"), i.tq("products"));
  header->addWidget(title, 1);
  QPushButton* refresh_btn = touch_button(QStringLiteral("↻ ") + i.tq("refresh"), i.tq("refresh"));
  connect(refresh_btn, &QPushButton::clicked, this, &CatalogPage::refresh);
  header->addWidget(refresh_btn);
  root->addLayout(header);

  auto* tools = new QHBoxLayout;
  search_ = new QLineEdit;
  search_->setPlaceholderText(QStringLiteral("🔍 ") + i.tq("search_product"));
  search_->setAccessibleName(i.tq("search_product"));
  search_->setClearButtonEnabled(true);
  search_->setMinimumHeight(TOUCH_TARGET);
  filter_ = new QComboBox;
  filter_->setAccessibleName(i.tq("cat_category_filter"));
  filter_->setMinimumHeight(TOUCH_TARGET);
  filter_->setMinimumWidth(180);
  tools->addWidget(search_, 2);
  tools->addWidget(filter_, 1);
  root->addLayout(tools);

  // Each keystroke restarts the wait; the list is asked for once typing stops.
  search_timer_ = new QTimer(this);
  search_timer_->setSingleShot(true);
  search_timer_->setInterval(SEARCH_DELAY_MS);
  connect(search_timer_, &QTimer::timeout, this, &CatalogPage::refresh);
  // start has two overloads; the empty qOverload picks the one without an interval, which restarts
  // the running timer with SEARCH_DELAY_MS.
  connect(search_, &QLineEdit::textChanged, search_timer_, qOverload<>(&QTimer::start));
  connect(filter_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });

  auto* actions = new QHBoxLayout;
  QPushButton* add = touch_button(QStringLiteral("➕ ") + i.tq("cat_add"), i.tq("cat_add"), "primary");
  connect(add, &QPushButton::clicked, this, &CatalogPage::add_product);
  QPushButton* edit = touch_button(i.tq("cat_edit"), i.tq("cat_edit"));
  connect(edit, &QPushButton::clicked, this, &CatalogPage::edit_selected);
  QPushButton* variants = touch_button(i.tq("cat_variants_btn"), i.tq("cat_variants_btn"));
  connect(variants, &QPushButton::clicked, this, &CatalogPage::variants_selected);
  QPushButton* labels = touch_button(i.tq("cat_labels_btn"), i.tq("cat_labels_btn"));
  connect(labels, &QPushButton::clicked, this, &CatalogPage::labels_for_ticked);
  delete_btn_ = touch_button(i.tq("cat_delete_btn"), i.tq("cat_delete_btn"), "danger");
  connect(delete_btn_, &QPushButton::clicked, this, &CatalogPage::delete_selected);
  recipe_btn_ = touch_button(QStringLiteral("🍳 ") + i.tq("cat_recipe_btn"), i.tq("cat_recipe_btn"));
  connect(recipe_btn_, &QPushButton::clicked, this, &CatalogPage::recipe_selected);
  // Read once, while the page is built; a later change of the setting does not reach this button.
  recipe_btn_->setVisible(ctx_.restaurant_on());
  for (QPushButton* b : {add, edit, variants, labels, delete_btn_, recipe_btn_}) actions->addWidget(b);
  actions->addStretch(1);
  root->addLayout(actions);

  auto* files = new QHBoxLayout;
  for (auto [key, kind] : {std::pair{"cat_export_xlsx", "xlsx"}, std::pair{"cat_export_csv", "csv"},
                           std::pair{"cat_template", "template"}, std::pair{"cat_import", "import"}}) {
    QPushButton* b = touch_button(i.tq(key), i.tq(key));
    file_btns_.push_back(b);
    // Each button's lambda keeps its own string, as a structured binding cannot be captured
    // directly before C++20.
    const std::string k = kind;
    connect(b, &QPushButton::clicked, this, [this, k] { start_transfer(k); });
    files->addWidget(b);
  }
  files->addStretch(1);
  count_ = new QLabel;
  count_->setObjectName(QStringLiteral("muted"));
  files->addWidget(count_);
  root->addLayout(files);

  cut_ = new QLabel;
  cut_->setWordWrap(true);
  cut_->setStyleSheet(error_label_style());
  cut_->hide();
  root->addWidget(cut_);

  model_ = new ProductTableModel(ctx_.i18n(), this);
  table_ = new QTableView;
  // The model comes before the column set-up below, because the header has no sections to size
  // until it knows the column count.
  table_->setModel(model_);
  table_->setAccessibleName(i.tq("cat_products_table"));
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setAlternatingRowColors(true);
  table_->setWordWrap(false);
  table_->verticalHeader()->hide();
  // Fixed row heights and column widths: nothing is measured over all rows,
  // so 20,000 products fill as fast as 20.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(36);
  QHeaderView* h = table_->horizontalHeader();
  h->setSectionResizeMode(QHeaderView::Interactive);
  // The name column takes the width the others leave, so it must be set after the general
  // Interactive mode, which would override it.
  h->setSectionResizeMode(ProductTableModel::NAME, QHeaderView::Stretch);
  h->resizeSection(ProductTableModel::TICK, 44);
  h->resizeSection(ProductTableModel::SKU, 150);
  h->resizeSection(ProductTableModel::CATEGORY, 130);
  h->resizeSection(ProductTableModel::PURCHASE, 120);
  h->resizeSection(ProductTableModel::SALE, 120);
  h->resizeSection(ProductTableModel::STOCK, 90);
  h->resizeSection(ProductTableModel::VARIANTS, 100);
  on_row_activated(table_, this, [this](int, int column) {
    // Activating the tick column must not open the editor.
    if (column != ProductTableModel::TICK) edit_selected();
  });
  root->addWidget(table_, 1);

  empty_ = new QLabel(i.tq("cat_no_products"));
  empty_->setObjectName(QStringLiteral("muted"));
  root->addWidget(empty_);

  // The filter is already connected to refresh, but set_categories blocks its signals, so filling
  // it here sends no request.
  set_categories(Json::array(), {});
  model_->set_products(Json::array());
  // Until the first list arrives the page says it is loading, not that the
  // shop has no products.
  empty_->hide();
  count_->setText(i.tq("loading"));
  // The list is fetched when the page is shown (refresh), not when the main
  // window builds it: a shop of 20,000 products is not read at every login.
}

const Json& CatalogPage::products() const { return model_->products(); }

void CatalogPage::refresh() {
  // Refreshing by button or filter also covers text still waiting for the timer; stopping it saves
  // a second fetch of the same search.
  search_timer_->stop();
  const std::string q = trim(search_->text().toStdString());
  const std::string category = filter_->currentData().toString().toStdString();
  // If request 4 is overtaken by request 5, fetch_seq_ is 5 when the answer to 4 arrives, and both
  // callbacks drop it. Results therefore cannot appear out of order.
  const int seq = ++fetch_seq_;
  empty_->hide();
  count_->setText(ctx_.i18n().tq("loading"));
  fetch_products(
      this, ctx_,
      [this, seq, category](ProductFetch fetch) {
        if (seq != fetch_seq_) return;  // an answer to an older search
        take(std::move(fetch), category);
      },
      [this, seq](const std::string& message, int) {
        if (seq != fetch_seq_) return;
        const I18n& i = ctx_.i18n();
        // A failed fetch leaves the former list in place, so the count goes back to that list
        // instead of staying at "loading".
        count_->setText(i.tq("cat_products_count") + QStringLiteral(": ") +
                        i.numq(static_cast<long long>(model_->products().size())));
        show_error(this, ctx_, message);
      },
      q, category);
}

void CatalogPage::take(ProductFetch fetch, const std::string& asked_category) {
  const I18n& i = ctx_.i18n();
  bool fell_back = false;
  // The filter is rebuilt only when the categories differ. An answer without categories keeps the
  // old ones.
  if (!fetch.categories.empty() && fetch.categories != categories_) {
    set_categories(fetch.categories, asked_category);
    // The filter falls to "All", whose data is empty, when the asked category is not in the new
    // list. The refresh at the end then asks with an empty category, for which this is false, so
    // one fallback cannot lead to another.
    fell_back = !asked_category.empty() && filter_->currentData().toString().isEmpty();
  }
  // Counted before the move below, which leaves fetch.products without its records.
  const auto n = static_cast<long long>(fetch.products.size());
  model_->set_products(std::move(fetch.products));
  count_->setText(i.tq("cat_products_count") + QStringLiteral(": ") + i.numq(n));
  empty_->setVisible(n == 0);
  cut_->setVisible(!fetch.complete);
  if (!fetch.complete)
    cut_->setText(i.tq("cat_list_cut").replace(QStringLiteral("{n}"), i.numq(n)));
  emit loaded();
  // The chosen category is gone (its last product moved): show the whole
  // list rather than an empty "All".
  if (fell_back) refresh();
}

// Rebuilds the filter with "All" at index 0 and selects keep if it is still listed, else "All".
// Each entry carries its category as data, and the empty data of "All" is what refresh sends as no
// category.
void CatalogPage::set_categories(const Json& categories, const std::string& keep) {
  categories_ = categories.is_array() ? categories : Json::array();
  // Without the blocker, clearing and refilling would fire currentIndexChanged and start fetches
  // from inside take.
  QSignalBlocker quiet(filter_);  // rebuilding is not a choice of the user
  filter_->clear();
  filter_->addItem(ctx_.i18n().tq("all_categories"), QString());
  int selected = 0;
  for (const Json& c : categories_) {
    const QString name = QString::fromStdString(text_of(c));
    filter_->addItem(name, name);
    if (!keep.empty() && text_of(c) == keep) selected = filter_->count() - 1;
  }
  filter_->setCurrentIndex(selected);
}

// The current cell alone is not enough, as it can sit on a row that is no longer selected. The
// result is nullptr without a selection, and otherwise valid until the model gets its next list.
const Json* CatalogPage::selected() const {
  const QModelIndex ix = table_->currentIndex();
  if (ix.isValid() && table_->selectionModel()->isRowSelected(ix.row(), {})) return model_->product_at(ix.row());
  // A row selected without moving the cursor (a screen reader's "select").
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  return rows.isEmpty() ? nullptr : model_->product_at(rows.first().row());
}

const Json* CatalogPage::selected_or_say() {
  const Json* p = selected();
  if (!p) show_error(this, ctx_, ctx_.i18n().t("cat_err_pick_product"));
  return p;
}

void CatalogPage::not_ready() { info(this, ctx_.i18n().tq("cat_not_ready"), ctx_.i18n().tq("app_name")); }

void CatalogPage::add_product() {
  auto& d = catalog_dialogs();
  if (!d.edit_product) return not_ready();
  // The dialog can run its own event loop, during which this page may be destroyed. self turns
  // null then, and is tested after the dialog returns and before any member is used. The other
  // actions follow the same pattern.
  QPointer<CatalogPage> self(this);
  const Json cats = categories_;
  // nullptr in place of a product asks for a new one; a true result means the list should be
  // fetched again.
  if (d.edit_product(this, ctx_, nullptr, cats) && self) refresh();
}

void CatalogPage::edit_selected() {
  const Json* p = selected_or_say();
  if (!p) return;
  auto& d = catalog_dialogs();
  if (!d.edit_product) return not_ready();
  const Json product = *p;  // the list may be replaced while the editor is open
  QPointer<CatalogPage> self(this);
  if (d.edit_product(this, ctx_, &product, categories_) && self) refresh();
}

void CatalogPage::variants_selected() {
  const Json* p = selected_or_say();
  if (!p) return;
  auto& d = catalog_dialogs();
  if (!d.variants) return not_ready();
  QPointer<CatalogPage> self(this);
  // Changes are reported through a callback here, not by a result, so it holds the guarded pointer
  // in case it is called after the page is gone.
  d.variants(this, ctx_, *p, [self] {
    if (self) self->refresh();
  });
}

void CatalogPage::recipe_selected() {
  const Json* p = selected_or_say();
  if (!p) return;
  auto& d = catalog_dialogs();
  if (!d.recipe) return not_ready();
  const Json product = *p;
  QPointer<CatalogPage> self(this);
  if (d.recipe(this, ctx_, product, model_->products()) && self) refresh();
}

std::vector<LabelItem> CatalogPage::label_items() const {
  std::vector<LabelItem> items;
  for (int row : model_->ticked_rows())
    for (LabelItem& it : label_items_for(*model_->product_at(row))) items.push_back(std::move(it));
  return items;
}

void CatalogPage::labels_for_ticked() {
  std::vector<LabelItem> items = label_items();
  if (items.empty()) return show_error(this, ctx_, ctx_.i18n().t("cat_label_pick_first"));
  // The items are handed over before the dialog opens, so it does not depend on the list, whose
  // ticks the next refresh clears.
  LabelDialog dlg(ctx_, std::move(items), this);
  dlg.exec();
}

void CatalogPage::start_transfer(const std::string& kind) {
  auto& d = catalog_dialogs();
  if (!d.transfer) return not_ready();
  QPointer<CatalogPage> self(this);
  // One transfer at a time: the file buttons wait until this one is over.
  for (QPushButton* b : file_btns_) b->setEnabled(false);
  // The buttons stay disabled for as long as this call lasts, so the slot has to return only when
  // the transfer is over. The callback may refresh the list before that.
  d.transfer(this, ctx_, kind, [self] {
    if (self) self->refresh();
  });
  if (!self) return;
  for (QPushButton* b : file_btns_) b->setEnabled(true);
}

void CatalogPage::delete_selected() {
  const Json* p = selected_or_say();
  if (!p) return;
  // Copied before the question is asked: the list can be replaced while the box is open, and p
  // would then point at a freed record.
  const Json id = field(*p, "id");
  const I18n& i = ctx_.i18n();
  QPointer<CatalogPage> self(this);
  const auto answer = QMessageBox::question(this, i.tq("app_name"), i.tq("cat_delete_product_q"),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  // self comes first, since the page may have gone while the box was open. Closing the box without
  // a choice does not count as Yes.
  if (!self || answer != QMessageBox::Yes) return;
  ApiClient* api = &ctx_.api();
  delete_btn_->setEnabled(false);  // one delete at a time
  run_async(
      this, [api, id] { return api->post("product_delete.php", Json{{"id", whole_or(id, 0)}}); },
      [this](Json) {
        // Both callbacks enable the button again; a path that missed it would block deleting until
        // the page is rebuilt. The row disappears through the refresh, not by editing the model.
        delete_btn_->setEnabled(true);
        refresh();
        say_done(this, ctx_.i18n().tq("cat_product_deleted"));
      },
      [this](const std::string& message, int) {
        delete_btn_->setEnabled(true);
        show_error(this, ctx_, message);
      });
}

}  // namespace kavelo
