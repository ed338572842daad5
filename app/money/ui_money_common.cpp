/*
 * Builds the small widgets the money screens are put together from, with their texts looked up by
 * translation key. The inputs and buttons are created without a parent, so the caller has to place
 * them in a layout or table, which then takes them over.
 */
#include "money/ui_money_common.h"

#include "widgets/ctx.h"
#include "widgets/number_fields.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

namespace kavelo {

QString join_parts(const QStringList& parts) { return parts.join(QStringLiteral("  •  ")); }
QString labelled(const QString& label, const QString& value) { return label + QStringLiteral(": ") + value; }
QString qs(const std::string& s) { return QString::fromStdString(s); }

QTableWidget* money_table(const Ctx& ctx, const std::vector<std::string>& header_keys, int stretch,
                          const QString& accessible_name) {
  QStringList labels;
  for (const auto& k : header_keys) labels << ctx.i18n().tq(k);
  return make_table(labels, stretch, accessible_name);
}

void set_cell(QTableWidget* t, int row, int col, const QString& text, bool right) {
  auto* item = new QTableWidgetItem(text);
  // Replaces the default flags, which include editing, so the cell can be selected but not typed
  // into.
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  if (right) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The table owns the item and deletes the one it replaces, so setting a cell again does not
  // leak.
  t->setItem(row, col, item);
}

QDateEdit* money_date_field(int days_from_today, const QString& accessible_name) {
  auto* d = new QDateEdit(QDate::currentDate().addDays(days_from_today));
  d->setCalendarPopup(true);
  d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  d->setAccessibleName(accessible_name);
  return d;
}

DecimalField* amount_field(const Ctx& ctx, const QString& accessible_name) {
  auto* f = new DecimalField(ctx.i18n().lang());
  f->setRange(0, 10'000'000);
  f->setDecimals(2);
  f->setAccessibleName(accessible_name);
  return f;
}

QComboBox* method_combo(const Ctx& ctx) {
  auto* c = new QComboBox;
  // Shown untranslated because the text is also the value: the purchase form sends currentText()
  // as the payment method.
  for (const auto& m : ctx.payment_methods()) c->addItem(qs(m));
  c->setAccessibleName(ctx.i18n().tq("payment_method"));
  return c;
}

QPushButton* money_button(const Ctx& ctx, const char* icon, const char* key, bool primary) {
  auto* b = new QPushButton(QString::fromUtf8(icon) + ctx.i18n().tq(key));
  b->setAccessibleName(ctx.i18n().tq(key));
  if (primary) b->setObjectName(QStringLiteral("primary"));
  return b;
}


}  // namespace kavelo
