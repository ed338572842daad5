/*
 * Builds the widgets and message boxes that pages share, and turns error codes into readable text.
 * show_error sends its message through friendly_error first, so pages can hand over raw codes.
 * TableFill works on the column modes make_table sets: it suspends them while rows are written and
 * restores them when it goes out of scope. Row helpers take the abstract view, so lists and tables
 * both fit.
 */
#include "widgets/ui_common.h"

#include "widgets/print_errors.h"

#include "widgets/ctx.h"
#include "widgets/page_parts.h"
#include "printing/transport.h"
#include "widgets/style.h"

#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

namespace kavelo {

std::string friendly_error(const Ctx& ctx, const std::string& message) {
  if (message == NETWORK_ERROR) return ctx.i18n().t("error_network");
  if (message.empty() || message == GENERIC_ERROR) return ctx.i18n().t("error_generic");
  return message;
}

void show_error(QWidget* parent, const Ctx& ctx, const std::string& message) {
  QMessageBox::warning(parent, ctx.i18n().tq("app_name"), QString::fromStdString(friendly_error(ctx, message)));
}

void info(QWidget* parent, const QString& text, const QString& title) {
  // There is no Ctx here to translate app_name, so an empty title falls back to a fixed one.
  QMessageBox::information(parent, title.isEmpty() ? QStringLiteral("Kavelo") : title, text);
}

QTableWidget* make_table(const QStringList& headers, int stretch, const QString& name) {
  auto* t = new QTableWidget(0, static_cast<int>(headers.size()));
  t->setHorizontalHeaderLabels(headers);
  t->verticalHeader()->setVisible(false);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setAccessibleName(name);
  // Sets every column at once, so it has to come before the stretch column is chosen below;
  // afterwards it would undo that choice.
  t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // Columns fit the rows in view and a few hundred more: measuring every
  // row of a list of thousands holds the window at each refresh.
  t->horizontalHeader()->setResizeContentsPrecision(200);
  if (stretch >= 0 && stretch < headers.size())
    t->horizontalHeader()->setSectionResizeMode(stretch, QHeaderView::Stretch);
  return t;
}

TableFill::TableFill(QTableWidget* table) : table_(table), updates_(table->updatesEnabled()) {
  QHeaderView* h = table_->horizontalHeader();
  for (int c = 0; c < h->count(); ++c)
    if (h->sectionResizeMode(c) == QHeaderView::ResizeToContents) {
      // Remembers just the columns it changes. With four headers and stretch 1, this holds 0, 2
      // and 3, and column 1 keeps stretching.
      sized_.push_back(c);
      h->setSectionResizeMode(c, QHeaderView::Interactive);
    }
  if (updates_) table_->setUpdatesEnabled(false);
}

// The table must outlive the guard, which keeps a plain pointer. Column modes come back before
// painting resumes, so the first repaint already has the final widths.
TableFill::~TableFill() {
  QHeaderView* h = table_->horizontalHeader();
  for (int c : sized_) h->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  // Only the guard that paused the painting resumes it. When the caller had
  // turned updates off itself, turning them on is the caller's, and may
  // already have happened before this guard ends: setting them off here
  // again would leave a table that never repaints.
  if (updates_) {
    table_->setUpdatesEnabled(true);
    table_->viewport()->update();
  }
}

QLabel* page_title(const QString& icon, const QString& name) {
  auto* l = new QLabel(icon + QStringLiteral(" ") + name);
  l->setObjectName(QStringLiteral("h1"));
  l->setProperty("page_title", true);
  return l;
}

QPushButton* touch_button(const QString& text, const QString& accessible, const char* object_name) {
  auto* b = new QPushButton(text);
  b->setAccessibleName(accessible);
  b->setMinimumHeight(TOUCH_TARGET);
  if (object_name) b->setObjectName(QString::fromLatin1(object_name));
  return b;
}

// The receiver is the connection's context: once it is destroyed, fn is no longer called, so fn
// may safely use it.
void on_row_activated(QAbstractItemView* view, QObject* receiver, std::function<void(int row, int column)> fn) {
  QObject::connect(view, &QAbstractItemView::activated, receiver,
                   [fn = std::move(fn)](const QModelIndex& ix) {
                     if (ix.isValid()) fn(ix.row(), ix.column());
                   });
}

std::string print_error_text(const I18n& i, const std::string& error) {
  return printer_error_text(i, error).toStdString();
}

// Gives -1 for a null view, a view without a model or an empty selection. The selection lists
// cells in no promised order, so the smallest row is searched for: cells in rows 4 and 2 give 2.
int selected_row(const QAbstractItemView* view) {
  const QItemSelectionModel* sel = view ? view->selectionModel() : nullptr;
  if (!sel) return -1;
  int row = -1;
  for (const QModelIndex& ix : sel->selectedIndexes())
    if (row < 0 || ix.row() < row) row = ix.row();
  return row;
}

bool confirm(QWidget* parent, const Ctx& ctx, const QString& text) {
  return QMessageBox::question(parent, ctx.i18n().tq("app_name"), text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace kavelo
