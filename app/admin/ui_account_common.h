// Small building blocks shared by the shop-account sections.
#pragma once

#include "widgets/ctx.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

namespace kavelo::account_ui {

inline QString q(const std::string& s) { return QString::fromStdString(s); }

inline QLineEdit* line_edit(const QString& label, const QString& placeholder = {}) {
  auto* e = new QLineEdit;
  e->setAccessibleName(label);
  if (!placeholder.isEmpty()) e->setPlaceholderText(placeholder);
  e->setMinimumHeight(TOUCH_TARGET);
  return e;
}

// `text` is the accessible name; `icon` goes before it on the face only.
inline QPushButton* button(const QString& text, const QString& icon = {}, const char* role = nullptr) {
  auto* b = new QPushButton(icon.isEmpty() ? text : icon + QStringLiteral(" ") + text);
  b->setAccessibleName(text);
  if (role) b->setObjectName(QString::fromLatin1(role));
  b->setMinimumHeight(TOUCH_TARGET);
  return b;
}

inline QLabel* muted(const QString& text = {}) {
  auto* l = new QLabel(text);
  l->setObjectName(QStringLiteral("muted"));
  l->setWordWrap(true);
  return l;
}

// The line that says a list could not be read; hidden while all is well.
inline QLabel* load_status() {
  auto* l = muted();
  l->setStyleSheet(error_label_style());
  l->hide();
  return l;
}

inline void show_load_status(QLabel* l, const Ctx& ctx, const std::string& message) {
  l->setText(QStringLiteral("⚠ ") + q(friendly_error(ctx, message)));
  l->show();
}

}  // namespace kavelo::account_ui
