// What the money pages and dialogs share: read-only tables, the Yes/No
// question, date and amount fields, the payment-method drop-down, and the
// joined "label: value  •  ..." lines.
#pragma once

#include "widgets/ui_common.h"  // confirm

#include "core/records.h"

#include <QString>
#include <QStringList>

#include <string>

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;
class QWidget;

namespace kavelo {

class Ctx;
class DecimalField;

// "  •  " between parts.
QString join_parts(const QStringList& parts);
// label + ": " + value.
QString labelled(const QString& label, const QString& value);
QString qs(const std::string& s);

// Read-only, whole rows, no row numbers; the header keys' texts; column
// `stretch` takes the spare width; named for screen readers.
QTableWidget* money_table(const Ctx& ctx, const std::vector<std::string>& header_keys, int stretch,
                          const QString& accessible_name);
// Sets a read-only cell.
void set_cell(QTableWidget* t, int row, int col, const QString& text, bool right = false);


// A date field with a calendar pop-up, yyyy-MM-dd, starting `days` from today.
QDateEdit* money_date_field(int days_from_today, const QString& accessible_name);
// 0 .. 10,000,000 with 2 decimals in the interface's digits.
DecimalField* amount_field(const Ctx& ctx, const QString& accessible_name);
// The context's payment methods in order.
QComboBox* method_combo(const Ctx& ctx);

// A button with an icon in front of its text; its accessible name is the text.
QPushButton* money_button(const Ctx& ctx, const char* icon, const char* key, bool primary = false);


}  // namespace kavelo
