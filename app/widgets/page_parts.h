// Pieces every page shares: its title and how a person opens a row.
#pragma once

#include <QString>

#include <functional>

#include <string>

class QAbstractItemView;
class QLabel;
class QObject;

namespace kavelo {

// A page's title: the page's sidebar icon and name, in the one size every
// page title has.
QLabel* page_title(const QString& icon, const QString& name);

// Runs `fn` with the row a person opens in `view`: by double-click, Enter,
// or a screen reader's activation. A double-click also activates, so this is
// the one signal a page listens to: two would open two windows on one
// double-click.
void on_row_activated(QAbstractItemView* view, QObject* receiver, std::function<void(int row, int column)> fn);

class I18n;

// Why a print job failed, in the interface language where the reason is one
// the program knows (no printer chosen, no printer address, no reason given);
// a spooler's own detail is shown as it came.
std::string print_error_text(const I18n& i, const std::string& error);

}  // namespace kavelo
