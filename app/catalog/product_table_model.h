// The catalog table's model: the product records of the last fetch, one row
// each, eight read-only columns with a label tick in the first. Texts are
// made when a row is drawn, so a fill of 20,000 products costs no more than
// handing the list over.
#pragma once

#include "l10n/i18n.h"

#include "core/records.h"

#include <QAbstractTableModel>

#include <vector>

namespace kavelo {


class ProductTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { TICK, NAME, SKU, CATEGORY, PURCHASE, SALE, STOCK, VARIANTS, COLUMN_COUNT };
  // Every cell of a row carries the product's id under this role.
  static constexpr int ID_ROLE = Qt::UserRole + 1;

  explicit ProductTableModel(const I18n& i18n, QObject* parent = nullptr);

  // Replaces the list; every tick is cleared.
  void set_products(Json products);
  const Json& products() const { return products_; }
  const Json* product_at(int row) const;

  bool ticked(int row) const;
  void set_ticked(int row, bool on);
  std::vector<int> ticked_rows() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The text of a cell as the table shows it.
  QString cell_text(int row, int column) const;

 private:
  // A copy: the program replaces its language object when the language
  // changes, while the old window (and this model) may still paint.
  I18n i18n_;
  Json products_ = Json::array();
  std::vector<char> ticks_;
};

}  // namespace kavelo
