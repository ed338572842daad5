#include "widgets/ui_common.h"

#include "widgets/ctx.h"

#include <QMessageBox>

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
  QMessageBox::information(parent, title.isEmpty() ? QStringLiteral("Kavelo") : title, text);
}

bool confirm(QWidget* parent, const Ctx& ctx, const QString& text) {
  return QMessageBox::question(parent, ctx.i18n().tq("app_name"), text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace kavelo
