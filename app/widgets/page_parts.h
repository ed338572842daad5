// Pieces every page shares: its title and how a person opens a row.
#pragma once

#include <QString>

#include <functional>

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

}  // namespace kavelo
