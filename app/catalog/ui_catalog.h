// The catalog page (page key "products"): the shop's products with a search
// and a category filter; from here products are created, edited, deleted,
// their variants and recipes managed, labels printed for ticked rows, and the
// catalog moved in and out as files.
#pragma once

#include "catalog/logic_catalog.h"
#include "core/async.h"

#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace kavelo {

class Ctx;
class ProductTableModel;

// Pages of "products.php" walked at most (500 products each on the shop
// server: 30,000 products).
inline constexpr int FETCH_MAX_PAGES = 60;

struct ProductFetch {
  Json products = Json::array();
  Json categories = Json::array();
  bool complete = true;  // false: cut at the page bound, the server had more
};

// Reads every page of "products.php" (q and category only when non-empty),
// one call after the other on a background thread, and hands on_ok the
// products in the server's order and the last non-empty category list. A
// failing page gives on_err and nothing else.
void fetch_products(QObject* context, Ctx& ctx, std::function<void(ProductFetch)> on_ok, ErrorFn on_err,
                    const std::string& q = {}, const std::string& category = {}, int max_pages = FETCH_MAX_PAGES);

// Where the catalog's dialogs attach (the product editor, the variant
// manager, the recipe editor and file transfers). Empty members
// leave their buttons telling that the part is not there yet.
struct CatalogDialogs {
  // Each returns true when something was saved (the page then refreshes).
  std::function<bool(QWidget* parent, Ctx& ctx, const Json* product, const Json& categories)> edit_product;
  std::function<void(QWidget* parent, Ctx& ctx, const Json& product, std::function<void()> changed)> variants;
  std::function<bool(QWidget* parent, Ctx& ctx, const Json& product, const Json& products)> recipe;
  // kind: "xlsx", "csv", "template", "import"; `imported` after a good import.
  std::function<void(QWidget* parent, Ctx& ctx, const std::string& kind, std::function<void()> imported)> transfer;
};
// The dialogs the program's build provides (set once at start-up).
CatalogDialogs& catalog_dialogs();

class CatalogPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr int SEARCH_DELAY_MS = 200;

  explicit CatalogPage(Ctx& ctx, QWidget* parent = nullptr);

  // Fetches the list for the search text and category now.
  Q_INVOKABLE void refresh();

  // The buttons' actions.
  void add_product();
  void edit_selected();
  void variants_selected();
  void recipe_selected();
  void labels_for_ticked();
  void delete_selected();
  void start_transfer(const std::string& kind);

  // Fills the page from a finished fetch made for `asked_category`.
  void take(ProductFetch fetch, const std::string& asked_category);

  // Label items of the ticked rows, in table order.
  std::vector<LabelItem> label_items() const;

  // ---- state and widgets, for tests
  const Json& products() const;
  const Json& categories() const { return categories_; }
  ProductTableModel* model() const { return model_; }
  QTableView* table() const { return table_; }
  QLineEdit* search_field() const { return search_; }
  QComboBox* category_filter() const { return filter_; }
  QLabel* count_label() const { return count_; }
  QLabel* empty_label() const { return empty_; }
  QLabel* cut_label() const { return cut_; }
  QPushButton* recipe_button() const { return recipe_btn_; }
  QPushButton* delete_button() const { return delete_btn_; }
  const std::vector<QPushButton*>& file_buttons() const { return file_btns_; }
  QTimer* search_timer() const { return search_timer_; }
  int fetches_started() const { return fetch_seq_; }

 signals:
  // The table was filled from a fetch.
  void loaded();

 private:
  void set_categories(const Json& categories, const std::string& keep);
  const Json* selected() const;
  const Json* selected_or_say();
  void not_ready();

  Ctx& ctx_;
  Json categories_ = Json::array();
  ProductTableModel* model_ = nullptr;
  QTableView* table_ = nullptr;
  QLineEdit* search_ = nullptr;
  QComboBox* filter_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* empty_ = nullptr;
  QLabel* cut_ = nullptr;
  QPushButton* recipe_btn_ = nullptr;
  QPushButton* delete_btn_ = nullptr;
  std::vector<QPushButton*> file_btns_;  // export, template, import
  QTimer* search_timer_ = nullptr;
  int fetch_seq_ = 0;  // replies of older fetches are dropped
};

}  // namespace kavelo
