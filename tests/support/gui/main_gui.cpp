// Entry point of the tests of printed documents: an offscreen Qt Gui
// application with the Bengali fonts registered, then GoogleTest.
#include "printing/resources.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir config_home(QDir::tempPath() + QStringLiteral("/kavelo-test-XXXXXX"));
  qputenv("XDG_CONFIG_HOME", config_home.path().toUtf8());
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("Kavelo Desktop"));
  kavelo::ensure_fonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
