// Kavelo Desktop entry point.
#include "widgets/ctx.h"
#include "shell/desktop_app.h"
#include "shell/ui_login.h"
#include "shell/ui_main.h"
#include "core/log.h"
#include "widgets/scrollfix.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"
#include "printing/resources.h"

#include <QApplication>
#include <QFont>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  kavelo::redirect_streams_if_detached();
  kavelo::install_log_handler();
  if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kavelo Desktop"));
  QApplication::setOrganizationName(QStringLiteral("Kavelo"));
  QApplication::setApplicationVersion(QStringLiteral(KAVELO_VERSION));

  kavelo::ensure_fonts();
  kavelo::install_wheel_forwarder(&app);
  app.setFont(kavelo::app_font(11));
  app.setStyleSheet(kavelo::STYLESHEET);

  auto* desktop = new kavelo::DesktopApp(&app);
  desktop->start();
  int rc = app.exec();
  // Calls still in flight cannot be cancelled; their threads must neither
  // keep the process alive nor run into a half-destroyed context, so the
  // process ends here without tearing anything down.
  if (kavelo::inflight_jobs() > 0 || !kavelo::wait_for_workers(0)) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(rc);
  }
  delete desktop;
  return rc;
}
