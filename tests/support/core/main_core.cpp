// Entry point of the tests of core, l10n, logic and services: a Qt Core
// application with a private configuration folder, then GoogleTest.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QTemporaryDir config_home(QDir::tempPath() + QStringLiteral("/kavelo-test-XXXXXX"));
  qputenv("XDG_CONFIG_HOME", config_home.path().toUtf8());
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Kavelo Desktop"));
  QCoreApplication::setOrganizationName(QStringLiteral("Kavelo"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
