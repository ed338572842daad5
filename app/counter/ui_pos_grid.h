// The POS product grid: the loaded product list in a compact form, a list
// model over the filtered rows, a delegate that paints each row as a
// product button, and a list view laid out in three columns. Painting and
// hit-testing touch only the visible tiles, so a catalog of 20,000
// products costs the same per keystroke as one of 200.
#pragma once

#include "core/records.h"

#include <QAbstractListModel>
#include <QListView>
#include <QString>
#include <QStyledItemDelegate>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kavelo {

class I18n;

// What the counter keeps of one product record of "products.php".
struct PosProduct {
  long long id = 0;
  std::string name;
  std::string sku;
  std::string category;  // trimmed
  double sale_price = 0;  // 0 or less: open price
  double stock = 0;       // absent counts as 0
  bool has_variants = false;
  // A dish made from a recipe: its ingredients' stock is lowered, not its
  // own, so its own stock does not limit the sale (the server checks the
  // ingredients).
  bool has_recipe = false;
  long long warranty_months = 0;
  Json variants;  // the record's variant list; null when it has none

  QString label;         // name as shown
  QString folded_name;   // for the case-insensitive search
  QString folded_sku;
  QString detail;        // second tile line: price or open price, "  •  ", stock
};

PosProduct pos_product_from_record(const Json& rec, const I18n& i18n);
// A variant is on sale unless its record says "active" false (absent: on).
bool variant_active(const Json& variant);
// Text as the grid search compares it: Bengali digits as Latin, case folded.
QString search_fold(const std::string& text);

// The loaded product list with what the page derives from it: the category
// list (distinct, trimmed, in order of first appearance) and, for scans, the
// first product per SKU and per variant barcode (with the variant's position
// in its list). Built off the interface thread; plain data.
struct Catalogue {
  std::vector<PosProduct> products;
  std::vector<std::string> categories;
  std::unordered_map<std::string, int> sku_index;
  std::unordered_map<std::string, std::pair<int, int>> barcode_index;
  bool complete = true;  // false: the server had more products than were read
};

Catalogue build_catalogue(const Json& items, const I18n& i18n);

class ProductGridModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Roles { DetailRole = Qt::UserRole + 1, ProductIndexRole };

  explicit ProductGridModel(QObject* parent = nullptr);

  void set_products(const std::vector<PosProduct>* products);
  // Shows the products at these positions of the product list, in order.
  void set_rows(std::vector<int> rows);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // Position in the product list of a grid row, or -1.
  int product_at(int row) const;
  const std::vector<int>& rows() const { return rows_; }

 private:
  const std::vector<PosProduct>* products_ = nullptr;
  std::vector<int> rows_;
};

class ProductTileDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Height of a tile for a font: two text lines and the button padding,
  // at least 64.
  static int tile_height(const QFont& font);
  static constexpr int GAP = 8;  // between tiles
};

// A list view in equal columns, as many as fit its width (at least three
// on the narrowest counter), that keeps the keyboard focus away (the scan
// field keeps it) and does not select.
class ProductGridView : public QListView {
  Q_OBJECT
 public:
  static constexpr int COLUMNS = 3;             // the fewest columns
  static constexpr int MIN_TILE_WIDTH = 150;    // a wider grid gets more
  int columns() const { return columns_; }
  explicit ProductGridView(QWidget* parent = nullptr);

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void update_grid();
  int columns_ = COLUMNS;
};

}  // namespace kavelo
