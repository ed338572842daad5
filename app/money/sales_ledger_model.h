// The sales ledger's table model: the sale rows fetched so far (or those of
// them with a due), eight read-only columns. Texts are made when a row is
// drawn, so a page of rows costs no more than handing it over, and a month
// of thousands of sales never holds the window while it fills. The model
// asks for the next page through `fetch_more` when the view reaches its end.
#pragma once

#include "l10n/i18n.h"

#include "core/records.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <functional>
#include <vector>

namespace kavelo {

class SalesLedgerModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { MEMO, DATE, CUSTOMER, TOTAL, PAID, DUE, METHOD, SELLER, COLUMN_COUNT };

  SalesLedgerModel(const I18n& i18n, QStringList headers, QObject* parent = nullptr);

  // Replaces the rows (a new range or customer).
  void set_rows(Json rows);
  // Adds a further page at the end.
  void append_rows(const Json& rows);
  // Shows only the rows with a due, or all again; the rows stay held.
  void set_due_only(bool on);

  const Json& rows() const { return rows_; }
  // The shown rows, in order.
  Json visible_rows() const;
  const Json* row_at(int shown_row) const;
  int shown_count() const { return static_cast<int>(shown_.size()); }

  // Whether the server holds rows after the last one here, and what asks for them.
  void set_more(bool more) { more_ = more; }
  void set_fetch_more(std::function<void()> fn) { fetch_more_ = std::move(fn); }

  QString cell_text(int row, int column) const;
  // The shown row whose text in `column` is likely the widest (the largest
  // amount, the longest name), kept as rows come, or -1: the view sizes the
  // column to it besides the rows in view.
  int widest_row(int column) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 private:
  bool shows(const Json& row) const;
  void rebuild_shown();
  void weigh(int shown_row);
  struct Widest {
    double weight = -1;
    int row = -1;
  };
  Widest widest_[COLUMN_COUNT];
  // A copy: the program replaces its language object when the language
  // changes, while the old window (and this model) may still paint.
  I18n i18n_;
  QStringList headers_;
  Json rows_ = Json::array();
  std::vector<int> shown_;  // indexes into rows_
  bool due_only_ = false;
  bool more_ = false;
  std::function<void()> fetch_more_;
};

}  // namespace kavelo
