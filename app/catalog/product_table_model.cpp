/*
 * Serves the product list to a table view, making each cell's text on request from the JSON record
 * of its row. products_ and ticks_ run in parallel, one tick per record, and are replaced together
 * inside a model reset. Ticks arrive from the view through setData and are read back by row
 * number, so they mean nothing once the list has changed.
 */
#include "catalog/product_table_model.h"

#include "catalog/logic_catalog.h"
#include "core/async.h"
#include "l10n/i18n.h"

#include <memory>

namespace kavelo {

ProductTableModel::ProductTableModel(const I18n& i18n, QObject* parent) : QAbstractTableModel(parent), i18n_(i18n) {}

// Pointers from product_at and row numbers from ticked_rows are void after this call. Anything but
// an array becomes an empty list, so the row count matches the records.
void ProductTableModel::set_products(Json products) {
  auto old = std::make_shared<Json>(std::move(products_));
  beginResetModel();
  products_ = products.is_array() ? std::move(products) : Json::array();
  ticks_.assign(products_.size(), 0);
  endResetModel();
  // Freeing a list of 20,000 records takes longer than a frame: the old
  // list is let go on a worker thread.
  if (old->size() > 1000) run_bg_detached([old] { Json().swap(*old); });
}

// The pointer leads into products_ and holds until the next set_products; a row out of range gives
// nullptr.
const Json* ProductTableModel::product_at(int row) const {
  if (row < 0 || row >= static_cast<int>(products_.size())) return nullptr;
  return &products_[static_cast<std::size_t>(row)];
}

bool ProductTableModel::ticked(int row) const {
  return row >= 0 && row < static_cast<int>(ticks_.size()) && ticks_[static_cast<std::size_t>(row)];
}

// Announces just the tick cell and its check state, so the view need not redraw the row. A row out
// of range is ignored.
void ProductTableModel::set_ticked(int row, bool on) {
  if (row < 0 || row >= static_cast<int>(ticks_.size())) return;
  ticks_[static_cast<std::size_t>(row)] = on ? 1 : 0;
  const QModelIndex i = index(row, TICK);
  emit dataChanged(i, i, {Qt::CheckStateRole});
}

std::vector<int> ProductTableModel::ticked_rows() const {
  std::vector<int> rows;
  for (std::size_t i = 0; i < ticks_.size(); ++i)
    if (ticks_[i]) rows.push_back(static_cast<int>(i));
  return rows;
}

int ProductTableModel::rowCount(const QModelIndex& parent) const {
  // A valid parent would be a cell, and cells of a flat table have no children.
  return parent.isValid() ? 0 : static_cast<int>(products_.size());
}

int ProductTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

// A sale price of 0 or less reads as an open price, and a missing SKU or variant count as a dash.
// TICK has no text and falls to the default.
QString ProductTableModel::cell_text(int row, int column) const {
  const Json* p = product_at(row);
  if (!p) return {};
  auto text = [&](const char* key) { return QString::fromStdString(text_of(field(*p, key))); };
  switch (column) {
    case NAME: return text("name");
    case SKU: {
      QString sku = text("sku");
      return sku.isEmpty() ? QStringLiteral("—") : sku;
    }
    case CATEGORY: return text("category");
    case PURCHASE: return i18n_.moneyq(to_float(field(*p, "purchase_price"), 0.0));
    case SALE: {
      const double sale = to_float(field(*p, "sale_price"), 0.0);
      return sale > 0 ? i18n_.moneyq(sale) : i18n_.tq("open_price");
    }
    case STOCK: return i18n_.numq(to_float(field(*p, "stock"), 0.0));
    case VARIANTS: {
      const double n = to_float(field(*p, "variant_count"), 0.0);
      return n > 0 ? i18n_.numq(n) : QStringLiteral("—");
    }
    default: return {};
  }
}

QVariant ProductTableModel::data(const QModelIndex& index, int role) const {
  const Json* p = index.isValid() ? product_at(index.row()) : nullptr;
  if (!p) return {};
  switch (role) {
    case Qt::DisplayRole:
      if (index.column() == TICK) return {};
      return cell_text(index.row(), index.column());
    case Qt::CheckStateRole:
      // Other columns must return an empty value for this role: a view draws a check box wherever
      // it gets a state.
      if (index.column() == TICK) return ticked(index.row()) ? Qt::Checked : Qt::Unchecked;
      return {};
    case Qt::AccessibleTextRole:
      // A screen reader names the tick by its product.
      if (index.column() == TICK) return i18n_.tq("cat_col_label") + QStringLiteral(": ") + cell_text(index.row(), NAME);
      return cell_text(index.row(), index.column());
    case Qt::TextAlignmentRole:
      // Relies on the enum's order: PURCHASE and the columns after it hold numbers.
      if (index.column() >= PURCHASE) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    case ID_ROLE: return QVariant::fromValue(static_cast<qlonglong>(whole_or(field(*p, "id"), 0)));
    default: return {};
  }
}

bool ProductTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.column() != TICK || role != Qt::CheckStateRole) return false;
  // Checked sets the tick; any other state clears it.
  set_ticked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

QVariant ProductTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  switch (section) {
    case TICK: return QStringLiteral("✓");
    case NAME: return i18n_.tq("cat_col_name");
    case SKU: return i18n_.tq("cat_col_sku");
    case CATEGORY: return i18n_.tq("cat_col_category");
    case PURCHASE: return i18n_.tq("cat_col_purchase");
    case SALE: return i18n_.tq("cat_col_sale");
    case STOCK: return i18n_.tq("cat_col_stock");
    case VARIANTS: return i18n_.tq("cat_col_variants");
    default: return {};
  }
}

Qt::ItemFlags ProductTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // The tick needs no edit flag: the view's delegate toggles a checkable cell through setData.
  if (index.column() == TICK) f |= Qt::ItemIsUserCheckable;
  return f;
}

}  // namespace kavelo
