// The cashbox and expenses pages with their dialogs, and the small pieces
// every operations page shares (read-only table, amount field, Yes/No).
#pragma once

#include "core/records.h"

#include <QDialog>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace kavelo {

class Ctx;

// ---------------------------------------------------------------- shared

// Money typed in: 0 to 999,999,999 with 2 decimals and group separators, in
// the interface language's digits.
QDoubleSpinBox* amount_spin(const Ctx& ctx, QWidget* parent = nullptr);
// A dialog's button row under `root`: the primary `ok_text` runs
// `*on_submit` when it is set (the page sends the entry and closes the
// dialog when the server has it), else accepts; Cancel rejects.
QPushButton* add_submit_row(const Ctx& ctx, QDialog* dialog, QBoxLayout* root, const QString& ok_text,
                            const std::function<void()>* on_submit);
// Money with the over/short word: "৳50 (over)", "−" amounts "(short)".
QString money_with_suffix(const Ctx& ctx, double value);
// A category as the interface shows it: the program's own ones in the
// interface language, a shop's own as the shop named it.
QString category_label(const Ctx& ctx, const std::string& category);
// Fills a category box: each entry shows its label and holds the stored name.
void add_categories(const Ctx& ctx, QComboBox* box, const std::vector<std::string>& categories);
// The stored name of the chosen category.
std::string chosen_category(const QComboBox* box);

// ---------------------------------------------------------------- cashbox dialogs

class CashboxMoveDialog : public QDialog {
  Q_OBJECT
 public:
  CashboxMoveDialog(Ctx& ctx, const std::string& direction, const std::string& day, QWidget* parent = nullptr);
  Json payload() const;
  // OK runs this (the page's save) instead of closing; the page closes the
  // dialog once the server has the entry, so nothing typed is lost.
  std::function<void()> on_submit;
  void set_busy(bool busy);

  QDoubleSpinBox* amount() const { return amount_; }
  QComboBox* category() const { return category_; }
  QDateEdit* date() const { return date_; }
  QLineEdit* note() const { return note_; }
  QPushButton* ok_button() const { return ok_; }

 private:
  Ctx& ctx_;
  std::string direction_;
  QDoubleSpinBox* amount_;
  QComboBox* category_;
  QDateEdit* date_;
  QLineEdit* note_;
  QPushButton* ok_;
};

class CashboxCloseDialog : public QDialog {
  Q_OBJECT
 public:
  CashboxCloseDialog(Ctx& ctx, const Json& expected, QWidget* parent = nullptr);
  // The counted cash: by notes and coins when any is counted, else the plain
  // total when one was entered, else 0 when the drawer is marked empty.
  std::optional<double> counted() const;
  Json counts() const;
  // The close body (std::invalid_argument when nothing was counted).
  Json payload(const std::string& day) const;
  std::function<void()> on_submit;
  void set_busy(bool busy);

  QSpinBox* count_field(int denomination) const;
  QDoubleSpinBox* plain() const { return plain_; }
  QCheckBox* empty_drawer() const { return empty_; }
  QLabel* counted_label() const { return counted_label_; }
  QLabel* difference_label() const { return difference_label_; }
  QPushButton* ok_button() const { return ok_; }

 private:
  void recompute();
  std::optional<std::string> plain_text() const;
  Ctx& ctx_;
  Json expected_;
  std::vector<std::pair<int, QSpinBox*>> fields_;
  QDoubleSpinBox* plain_;
  QCheckBox* empty_;
  QLabel* counted_label_;
  QLabel* difference_label_;
  QPushButton* ok_;
};

class StatementPreviewDialog : public QDialog {
  Q_OBJECT
 public:
  // `image`: the statement already rendered (renders run in the background).
  StatementPreviewDialog(Ctx& ctx, const QImage& image, QWidget* parent = nullptr);
  QPushButton* print_button() const { return print_; }
  const QImage& image() const { return image_; }
  QLabel* preview() const { return preview_; }
 signals:
  void printed(bool ok, const QString& error);

 private:
  void print();
  Ctx& ctx_;
  QImage image_;
  QLabel* preview_;
  QPushButton* print_;
};

// ---------------------------------------------------------------- cashbox page

class CashboxPage : public QWidget {
  Q_OBJECT
 public:
  explicit CashboxPage(Ctx& ctx, QWidget* parent = nullptr);
  Q_INVOKABLE void refresh();

  // What a test or the system reads.
  QDateEdit* date_edit() const { return date_; }
  QPushButton* show_button() const { return show_; }
  QPushButton* statement_button() const { return statement_; }
  QPushButton* deposit_button() const { return deposit_; }
  QPushButton* withdraw_button() const { return withdraw_; }
  QPushButton* close_button() const { return close_; }
  QPushButton* reopen_button() const { return reopen_; }
  QPushButton* more_button() const { return more_; }
  QLabel* summary() const { return summary_; }
  QLabel* breakdown() const { return breakdown_; }
  QLabel* banner() const { return banner_; }
  QLabel* no_entries() const { return no_entries_; }
  QTableWidget* entries_table() const { return entries_table_; }
  QTableWidget* history_table() const { return history_table_; }
  const Json& book() const { return book_; }
  const std::string& loaded_day() const { return loaded_day_; }

 signals:
  void loaded();          // a day book page arrived and is shown
  void history_loaded();
  void statement_shown(); // the preview closed again

 private:
  void load_day(const std::string& day, int page, std::function<void()> then = {});
  void load_history();
  void load_closed_by();
  void redraw();
  void update_actions();
  void move(const std::string& direction);
  void close_day();
  void open_close_dialog();
  void reopen();
  void statement();
  std::string selected_day() const;

  Ctx& ctx_;
  QDateEdit* date_;
  QPushButton *show_, *statement_, *deposit_, *withdraw_, *close_, *reopen_, *more_;
  QLabel *summary_, *breakdown_, *banner_, *no_entries_;
  QTableWidget *entries_table_, *history_table_;
  Json book_ = Json::object();
  Json entries_ = Json::array();
  std::string loaded_day_;  // the day of the book on screen: every action uses it
  std::string closed_by_;   // the banner's closed-by part
  int page_ = 1;
  bool has_more_ = false;
  bool loading_ = false;
  bool busy_ = false;  // an action's call is running
  int day_seq_ = 0, history_seq_ = 0, closed_by_seq_ = 0;
};

// ---------------------------------------------------------------- expenses

class ExpenseDialog : public QDialog {
  Q_OBJECT
 public:
  ExpenseDialog(Ctx& ctx, const std::vector<std::string>& categories, const Json& expense, QWidget* parent = nullptr);
  Json payload() const;
  std::function<void()> on_submit;
  void set_busy(bool busy);

  QComboBox* category() const { return category_; }
  QDoubleSpinBox* amount() const { return amount_; }
  QDateEdit* date() const { return date_; }
  QLineEdit* note() const { return note_; }
  QPushButton* ok_button() const { return ok_; }

 private:
  Ctx& ctx_;
  long long id_ = 0;
  std::string stored_date_;  // an edited expense's date the field could not show
  bool date_touched_ = false;
  QComboBox* category_;
  QDoubleSpinBox* amount_;
  QDateEdit* date_;
  QLineEdit* note_;
  QPushButton* ok_;
};

class ExpensesPage : public QWidget {
  Q_OBJECT
 public:
  explicit ExpensesPage(Ctx& ctx, QWidget* parent = nullptr);
  Q_INVOKABLE void refresh();

  const std::string& month() const { return month_; }
  void set_month(const std::string& month);
  QPushButton* prev_button() const { return prev_; }
  QPushButton* next_button() const { return next_; }
  QPushButton* add_button() const { return add_; }
  QPushButton* edit_button() const { return edit_; }
  QPushButton* more_button() const { return more_; }
  QComboBox* filter() const { return filter_; }
  QLabel* month_label() const { return month_label_; }
  QLabel* totals() const { return totals_; }
  QLabel* empty_label() const { return empty_; }
  QTableWidget* table() const { return table_; }
  const Json& rows() const { return rows_; }

 signals:
  void loaded();

 private:
  void load(int page);
  void redraw();
  void rebuild_filter();
  void edit(const Json& expense);
  void edit_selected();

  Ctx& ctx_;
  std::string month_;
  QPushButton *prev_, *next_, *add_, *edit_, *more_;
  QComboBox* filter_;
  QLabel *month_label_, *totals_, *empty_;
  QTableWidget* table_;
  Json rows_ = Json::array();
  std::vector<std::string> categories_;
  double month_total_ = 0;
  int page_ = 1;
  bool has_more_ = false;
  int seq_ = 0;
};

}  // namespace kavelo
