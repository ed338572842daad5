// The customers table's model. A loaded list is turned into rows with their
// texts (and the widths of its columns measured) on a worker thread; the
// model then only hands them to the view, so a shop of thousands of
// customers never holds the window while its list is shown or filtered.
#pragma once

#include "core/records.h"
#include "l10n/i18n.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QStringList>

#include <array>
#include <vector>

namespace kavelo {

struct CustomerRow {
  long long id = 0;
  bool archived = false;
  bool due = false;  // owes the shop: a statement can be sent
  QString name;      // as typed, without the archived badge
  // Name (with the archived badge), mobile, balance (or advance), points.
  std::array<QString, 4> texts;
};

struct CustomerList {
  std::vector<CustomerRow> rows;
  // Per text column, the room its widest text needs, in pixels: among all
  // rows, and among those with a due.
  std::array<int, 4> widest_all{}, widest_due{};
};

// Room beside a cell's text (its margins and the grid line).
inline constexpr int CUSTOMER_CELL_PADDING = 24;

// A balance as people read it: a due as money, an advance with its word.
std::string customer_balance_text(const I18n& i18n, const Json& balance);

// The rows of a customers.php list (record rows only) with their texts in
// the language of `i18n`, measured in `font`. Safe on a worker thread.
CustomerList prepare_customer_list(const Json& items, const I18n& i18n, const QFont& font);

class CustomersModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { NAME, MOBILE, BALANCE, POINTS, STATEMENT, COLUMN_COUNT };

  CustomersModel(QStringList headers, QObject* parent = nullptr);

  // Replaces the rows; the old ones are freed off the interface thread.
  void set_list(CustomerList list);
  // Shows only the rows with a due, or all again.
  void set_due_only(bool on);
  bool due_only() const { return due_only_; }

  // The shown row (nullptr beyond the end).
  const CustomerRow* row_at(int shown_row) const;
  int shown_count() const { return static_cast<int>(shown_.size()); }
  bool any_due() const { return dues_ > 0; }
  // The room the widest shown text of a text column needs, in pixels.
  int widest(int column) const;
  QString cell_text(int shown_row, int column) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  void rebuild_shown();

  QStringList headers_;
  CustomerList list_;
  std::vector<int> shown_;  // indexes into list_.rows
  int dues_ = 0;            // rows with a due in the list
  bool due_only_ = false;
};

}  // namespace kavelo
