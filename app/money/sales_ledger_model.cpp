/*
 * Holds the fetched sales in rows_ and, beside them, shown_, the list of indexes the view sees, so
 * the due filter rebuilds indexes and moves no row. Rows come in by a full replacement, which
 * resets the view, or as a page added at the end; both weigh the shown rows to keep a likely
 * widest one for each column. Cells reach their record through shown_ and become text only on
 * request. The view's wish for more rows goes out through a callback.
 */
#include "money/sales_ledger_model.h"

#include "core/async.h"
#include "money/logic_money.h"

#include <memory>

namespace kavelo {

SalesLedgerModel::SalesLedgerModel(const I18n& i18n, QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), i18n_(i18n), headers_(std::move(headers)) {}

bool SalesLedgerModel::shows(const Json& row) const { return !due_only_ || num_of(field(row, "due")) > 0; }

void SalesLedgerModel::set_rows(Json rows) {
  // The old rows move into a shared pointer so that the detached job can own them; rows_ is
  // assigned anew before anything reads it.
  auto old = std::make_shared<Json>(std::move(rows_));
  beginResetModel();
  rows_ = rows.is_array() ? std::move(rows) : Json::array();
  rebuild_shown();
  endResetModel();
  // Freeing a month of rows takes longer than a frame: the old list is let
  // go on a worker thread.
  if (old->size() > 1000) run_bg_detached([old] { Json().swap(*old); });
}

void SalesLedgerModel::append_rows(const Json& rows) {
  if (!rows.is_array() || rows.empty()) return;
  std::vector<int> added;
  // The rows are stored before the view is told, which is allowed because rowCount counts shown_
  // alone. With the due filter on, a page of 50 sales with 3 dues stores 50 and announces 3.
  for (const auto& r : rows) {
    rows_.push_back(r);
    if (shows(r)) added.push_back(static_cast<int>(rows_.size()) - 1);
  }
  if (added.empty()) return;
  const int first = static_cast<int>(shown_.size());
  // The range includes its last row: 20 rows shown and 5 added announces 20 to 24.
  beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
  shown_.insert(shown_.end(), added.begin(), added.end());
  // Weighed before endInsertRows, as the view may ask for the widest row as soon as it hears of
  // the new ones.
  for (int r = first; r < static_cast<int>(shown_.size()); ++r) weigh(r);
  endInsertRows();
}

void SalesLedgerModel::set_due_only(bool on) {
  // An unchanged value must not reset the model, since a reset drops the view's selection.
  if (on == due_only_) return;
  beginResetModel();
  due_only_ = on;
  rebuild_shown();
  endResetModel();
}

void SalesLedgerModel::rebuild_shown() {
  shown_.clear();
  // The old entries name positions in the old list. A fresh weight of -1 lets a first row of empty
  // texts and zero amounts be recorded too.
  for (auto& w : widest_) w = Widest{};
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (shows(rows_[i])) {
      shown_.push_back(static_cast<int>(i));
      weigh(static_cast<int>(shown_.size()) - 1);
    }
}

// Cheap stand-ins for a text's width, read from the record without making
// the text: an amount's size, a text's length.
void SalesLedgerModel::weigh(int shown_row) {
  const Json& s = rows_[static_cast<std::size_t>(shown_[static_cast<std::size_t>(shown_row)])];
  auto length = [&](const char* key) {
    const Json& v = field(s, key);
    return v.is_string() ? static_cast<double>(v.get_ref<const std::string&>().size()) : 0.0;
  };
  // An amount of -250 weighs 2500, as if it had one more digit.
  auto amount = [&](const char* key) {
    const double v = num_of(field(s, key));
    return v < 0 ? -v * 10 : v;  // the minus sign takes room too
  };
  // The order must follow the Column enum, because one index serves both arrays.
  const double weights[COLUMN_COUNT] = {static_cast<double>(int_of(field(s, "id"))), length("sale_date"),
                                        length("customer_name"), amount("total"), amount("paid"), amount("due"),
                                        length("payment_method"), length("seller_name")};
  // A tie keeps the earlier row.
  for (int c = 0; c < COLUMN_COUNT; ++c)
    if (weights[c] > widest_[c].weight) widest_[c] = Widest{weights[c], shown_row};
}

int SalesLedgerModel::widest_row(int column) const {
  return column >= 0 && column < COLUMN_COUNT ? widest_[column].row : -1;
}

Json SalesLedgerModel::visible_rows() const {
  Json out = Json::array();
  for (int i : shown_) out.push_back(rows_[static_cast<std::size_t>(i)]);
  return out;
}

// Takes a position in the filtered list, not in rows_. The pointer leads into rows_, so it must
// not be kept across set_rows or append_rows.
const Json* SalesLedgerModel::row_at(int shown_row) const {
  if (shown_row < 0 || shown_row >= static_cast<int>(shown_.size())) return nullptr;
  return &rows_[static_cast<std::size_t>(shown_[static_cast<std::size_t>(shown_row)])];
}

QString SalesLedgerModel::cell_text(int row, int column) const {
  const Json* s = row_at(row);
  if (!s) return {};
  auto text = [&](const char* key) { return QString::fromStdString(trim(text_of(field(*s, key)))); };
  auto or_dash = [&](const char* key) {
    QString t = text(key);
    return t.isEmpty() ? QStringLiteral("—") : t;
  };
  switch (column) {
    case MEMO: return QStringLiteral("#") + i18n_.numq(int_of(field(*s, "id")));
    case DATE: return QString::fromStdString(i18n_.digits(text_of(field(*s, "sale_date"))));
    case CUSTOMER: {
      QString n = text("customer_name");
      return n.isEmpty() ? i18n_.tq("walk_in") : n;
    }
    case TOTAL: return i18n_.moneyq(num_of(field(*s, "total")));
    case PAID: return i18n_.moneyq(num_of(field(*s, "paid")));
    case DUE: return i18n_.moneyq(num_of(field(*s, "due")));
    case METHOD: return or_dash("payment_method");
    case SELLER: return or_dash("seller_name");
    default: return {};
  }
}

int SalesLedgerModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int SalesLedgerModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

QVariant SalesLedgerModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !row_at(index.row())) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return cell_text(index.row(), index.column());
    case Qt::TextAlignmentRole:
      if (index.column() == TOTAL || index.column() == PAID || index.column() == DUE)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
      return {};
    default: return {};
  }
}

QVariant SalesLedgerModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) && section >= 0 &&
      section < headers_.size())
    return headers_[section];
  return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags SalesLedgerModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

bool SalesLedgerModel::canFetchMore(const QModelIndex& parent) const {
  // An empty callback counts as nothing to fetch, since calling an empty std::function throws.
  return !parent.isValid() && more_ && fetch_more_;
}

void SalesLedgerModel::fetchMore(const QModelIndex& parent) {
  if (canFetchMore(parent)) fetch_more_();
}

}  // namespace kavelo
