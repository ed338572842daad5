// Entry point of every client test program: an offscreen QApplication set
// up like the real one, a private configuration folder, then GoogleTest.
#include "widgets/scrollfix.h"
#include "widgets/style.h"
#include "printing/resources.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // The platform is read when QApplication is constructed, so it must be set before that. A value
  // from outside is kept, which lets a developer watch the tests on a real screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Declared before the application, so the folder is removed only after the application is gone.
  QTemporaryDir config_home(QDir::tempPath() + QStringLiteral("/kavelo-test-XXXXXX"));
  qputenv("XDG_CONFIG_HOME", config_home.path().toUtf8());
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    QDir().mkpath(config_home.path() + QStringLiteral("/run"));
    // The runtime folder is meant to be accessible to its owner alone, hence mode 0700.
    QFile::setPermissions(config_home.path() + QStringLiteral("/run"), QFileDevice::ReadOwner |
                                                                          QFileDevice::WriteOwner |
                                                                          QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", (config_home.path() + QStringLiteral("/run")).toUtf8());
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kavelo Desktop"));
  QApplication::setOrganizationName(QStringLiteral("Kavelo"));
  // Fonts are registered before app_font() picks one for the application.
  kavelo::ensure_fonts();
  kavelo::install_wheel_forwarder(&app);
  app.setFont(kavelo::app_font(11));
  app.setStyleSheet(kavelo::STYLESHEET);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
