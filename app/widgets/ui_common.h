// The common message boxes and error texts of the pages, and the
// background calls they use.
#pragma once

#include "core/async.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class QAbstractItemView;
class QPushButton;
class QTableWidget;
class QWidget;

namespace kavelo {

class Ctx;

// "__network__" -> error_network, "" or "__generic__" -> error_generic,
// anything else (the server's own text) unchanged.
std::string friendly_error(const Ctx& ctx, const std::string& message);
void show_error(QWidget* parent, const Ctx& ctx, const std::string& message);
void info(QWidget* parent, const QString& text, const QString& title = {});
// A read-only table: row numbers hidden, whole rows selected, columns as
// wide as their contents; the column `stretch` (when not negative) takes
// the spare width. `name` is its accessible name.
QTableWidget* make_table(const QStringList& headers, int stretch, const QString& name);
// A push button of touch height with its accessible name (and an optional
// object name the style sheet knows, such as "primary").
QPushButton* touch_button(const QString& text, const QString& accessible, const char* object_name = nullptr);
// Holds a table made by make_table while it is filled: its columns are sized
// to their contents once, when the guard ends, instead of after every cell
// (which makes a fill of a few hundred rows take minutes), and it is not
// repainted meanwhile.
class TableFill {
 public:
  explicit TableFill(QTableWidget* table);
  ~TableFill();
  TableFill(const TableFill&) = delete;
  TableFill& operator=(const TableFill&) = delete;

 private:
  QTableWidget* table_;
  std::vector<int> sized_;  // the columns sized to their contents
  bool updates_;
};
// The row the user picked in a list or table: the first selected row, or -1.
// A screen reader picks a row by selecting it, which does not move the
// current cell, so actions read the selection rather than the current row.
int selected_row(const QAbstractItemView* view);
// Yes/No titled with the program's name; true only on Yes (No is the default).
bool confirm(QWidget* parent, const Ctx& ctx, const QString& text);

}  // namespace kavelo
