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
#include <string>

namespace {

// --help and --version answer before any window system is touched, so they
// work on a console without a display.
bool answered_on_console(int argc, char** argv) {
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "--version") {
      std::printf("kavelo-desktop %s\n", KAVELO_VERSION);
      return true;
    }
    if (a == "--help" || a == "-h") {
      std::printf(
          "Usage: kavelo-desktop [--help] [--version] [Qt options]\n\n"
          "Kavelo Desktop, the point of sale of a shop or restaurant. It talks to the\n"
          "shop server named on its login window (default %s) and keeps its settings\n"
          "in the configuration folder (XDG_CONFIG_HOME, else ~/.config, then\n"
          "\"Kavelo Desktop\"). KAVELO_RESOURCE_ROOT overrides where its fonts are found.\n",
          KAVELO_DEFAULT_SERVER);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (answered_on_console(argc, argv)) return 0;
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
