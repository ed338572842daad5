/*
 * Turns customer records into finished rows of cell texts and serves them to a Qt table view.
 * prepare_customer_list() does the formatting and measuring without touching a model, set_list()
 * takes over the result, and reading a cell is then a plain lookup. The filter copies no rows:
 * shown_ holds indexes into list_.rows and is rebuilt inside a model reset when the list or the
 * filter changes. A row number from the view must therefore go through row_at() and never straight
 * into list_.rows.
 */
#include "customers/customers_model.h"

#include "core/async.h"
#include "customers/logic_people.h"

#include <QFontMetrics>

#include <algorithm>
#include <memory>

namespace kavelo {

namespace {

// Texts measured per column: the longest ones by their count of
// characters. Every text of a long list would cost more than the rest of
// the preparation, and the longest are the widest but for a few pixels of
// a digit's shape, which the padding covers.
constexpr std::size_t MEASURED_PER_COLUMN = 16;

// Lists at least this long are freed on a worker thread.
constexpr std::size_t FREE_ON_WORKER = 500;

// Gives the pixel width for each column from MOBILE to POINTS over the rows named in which; the
// entry for the name column stays 0. With no rows the width is the padding alone.
std::array<int, 4> widest_of(const std::vector<CustomerRow>& rows, const std::vector<int>& which,
                             const QFontMetrics& fm) {
  std::array<int, 4> out{};
  std::vector<int> order = which;
  for (int c = CustomersModel::MOBILE; c <= CustomersModel::POINTS; ++c) {
    auto longer = [&](int a, int b) {
      return rows[static_cast<std::size_t>(a)].texts[static_cast<std::size_t>(c)].size() >
             rows[static_cast<std::size_t>(b)].texts[static_cast<std::size_t>(c)].size();
    };
    // Only the first n places need to be sorted: 1000 rows cost 16 measurements per column, 5 rows
    // cost 5. The order left by one column does no harm to the next, which sorts by its own
    // lengths.
    const std::size_t n = std::min(MEASURED_PER_COLUMN, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(), longer);
    int w = 0;
    for (std::size_t k = 0; k < n; ++k)
      w = std::max(w, fm.horizontalAdvance(rows[static_cast<std::size_t>(order[k])].texts[static_cast<std::size_t>(c)]));
    out[static_cast<std::size_t>(c)] = w + CUSTOMER_CELL_PADDING;
  }
  return out;
}

}  // namespace

// A balance below zero is money paid ahead and is shown as a label with a positive amount: -250
// becomes the advance label followed by 250. Zero and unreadable balances take the plain form.
std::string customer_balance_text(const I18n& i, const Json& balance) {
  const double b = decimal_or(balance, 0);
  if (b >= 0) return i.money(b);
  return i.t("ppl_advance") + " " + i.money(-b);
}

// Works only on its arguments. The font has to be the one the table draws with, or the measured
// widths will not fit.
CustomerList prepare_customer_list(const Json& items, const I18n& i, const QFont& font) {
  CustomerList list;
  if (!items.is_array()) return list;
  list.rows.reserve(items.size());
  const QString badge = QStringLiteral("  🗄 ") + i.tq("ppl_archived_badge");
  std::vector<int> all, due;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    CustomerRow r;
    r.id = whole_or(field(item, "id"), 0);
    r.archived = is_archived(item);
    r.due = has_due(item);
    r.name = QString::fromStdString(text_of(field(item, "name")));
    // The order of these texts must match the column numbers, since cell_text() and widest_of()
    // index them by column. The archive badge goes only into the cell text; r.name stays plain.
    r.texts = {r.archived ? r.name + badge : r.name, QString::fromStdString(i.digits(text_of(field(item, "mobile")))),
               QString::fromStdString(customer_balance_text(i, field(item, "balance"))),
               i.numq(decimal_or(field(item, "points_balance"), 0))};
    // The index is the row's place in list.rows, not in the input, because entries that are not
    // objects are skipped: if the second of three is skipped, the third gets index 1.
    all.push_back(static_cast<int>(list.rows.size()));
    if (r.due) due.push_back(static_cast<int>(list.rows.size()));
    list.rows.push_back(std::move(r));
  }
  const QFontMetrics fm(font);
  // Both sets of widths are worked out here, so switching the filter needs no measuring.
  list.widest_all = widest_of(list.rows, all, fm);
  list.widest_due = widest_of(list.rows, due, fm);
  return list;
}

CustomersModel::CustomersModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)) {}

void CustomersModel::set_list(CustomerList list) {
  auto old = std::make_shared<std::vector<CustomerRow>>(std::move(list_.rows));
  beginResetModel();
  list_ = std::move(list);
  // Counts the whole list, whatever the filter shows at the moment.
  dues_ = static_cast<int>(std::count_if(list_.rows.begin(), list_.rows.end(), [](const CustomerRow& r) { return r.due; }));
  rebuild_shown();
  endResetModel();
  // Thousands of rows of texts take a few milliseconds to free.
  if (old->size() >= FREE_ON_WORKER) run_bg_detached([old] { std::vector<CustomerRow>().swap(*old); });
}

void CustomersModel::set_due_only(bool on) {
  // A reset makes views drop their selection, so none is sent when nothing changes.
  if (on == due_only_) return;
  beginResetModel();
  due_only_ = on;
  rebuild_shown();
  endResetModel();
}

// Call this only between beginResetModel() and endResetModel(), as it changes the row count. If
// only the second and third of three rows are due, the filter gives shown_ the values 1 and 2.
void CustomersModel::rebuild_shown() {
  shown_.clear();
  shown_.reserve(list_.rows.size());
  for (std::size_t k = 0; k < list_.rows.size(); ++k)
    if (!due_only_ || list_.rows[k].due) shown_.push_back(static_cast<int>(k));
}

// Translates a visible row into its record, or null when out of range. The pointer holds until the
// next set_list().
const CustomerRow* CustomersModel::row_at(int shown_row) const {
  if (shown_row < 0 || shown_row >= static_cast<int>(shown_.size())) return nullptr;
  return &list_.rows[static_cast<std::size_t>(shown_[static_cast<std::size_t>(shown_row)])];
}

// Returns 0 for the name column, which is not measured, and for columns that do not exist.
int CustomersModel::widest(int column) const {
  if (column < MOBILE || column > POINTS) return 0;
  return (due_only_ ? list_.widest_due : list_.widest_all)[static_cast<std::size_t>(column)];
}

QString CustomersModel::cell_text(int shown_row, int column) const {
  const CustomerRow* r = row_at(shown_row);
  if (!r || column < NAME || column > POINTS) return {};
  return r->texts[static_cast<std::size_t>(column)];
}

// A valid parent means a cell, and the cells of a flat table have no children.
int CustomersModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int CustomersModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

QVariant CustomersModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const CustomerRow* r = row_at(index.row());
  if (!r) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return cell_text(index.row(), index.column());
    // The customer's id is available from every cell of the row, so a caller need not know which
    // column was clicked.
    case Qt::UserRole: return r->id;
    default: return {};
  }
}

QVariant CustomersModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) && section >= 0 &&
      section < headers_.size())
    return headers_[section];
  return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags CustomersModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

}  // namespace kavelo
