/*
 * Runs the shop server as a child process and learns its port from what it prints. The constructor
 * starts the program and reads its standard output until the listening address appears; url() is
 * then built from that port. The destructor goes through stop(), so an explicit earlier stop is
 * harmless. A failed start is not thrown: the port stays 0 and ok() tells the caller.
 */
#include "shop_server.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <cstdlib>
#ifdef __linux__
#include <csignal>
#include <sys/prctl.h>
#endif

namespace kavelo::test {

static QString server_binary() {
  // A non-empty environment variable wins over the path built in at compile time; an empty one
  // counts as unset.
  if (const char* env = std::getenv("KAVELO_SERVER_BIN"); env && *env) return QString::fromUtf8(env);
#ifdef KAVELO_SERVER_BIN
  return QStringLiteral(KAVELO_SERVER_BIN);
#else
  return QStringLiteral("kavelo-server");
#endif
}

ShopServer::ShopServer(bool seed_demo, const QStringList& extra) {
  // Port 0 lets the system pick a free port, so test programs can run side by side.
  QStringList args = {QStringLiteral("--db"), db_path(), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                      QStringLiteral("--quiet")};
  if (seed_demo) args << QStringLiteral("--seed-demo");
  args << extra;
  proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef __linux__
  // The server ends with the test program, even when that is killed.
  proc_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
  proc_.start(server_binary(), args);
  if (!proc_.waitForStarted(10000)) return;
  static const QRegularExpression re(QStringLiteral("listening on http://[^:]+:(\\d+)"));
  QByteArray seen;
  QElapsedTimer timer;
  timer.start();
  // Ends early when the child exits, for example on a bad argument, instead of waiting out the 60
  // seconds.
  while (timer.elapsed() < 60000 && proc_.state() == QProcess::Running) {
    proc_.waitForReadyRead(200);
    seen += proc_.readAllStandardOutput();
    auto m = re.match(QString::fromUtf8(seen));
    if (m.hasMatch()) {
      port_ = m.captured(1).toInt();
      return;
    }
  }
}

ShopServer::~ShopServer() { stop(); }

void ShopServer::stop() {
  if (proc_.state() != QProcess::NotRunning) {
    // Asks politely first and kills only after 5 seconds without an exit.
    proc_.terminate();
    if (!proc_.waitForFinished(5000)) {
      proc_.kill();
      proc_.waitForFinished(2000);
    }
  }
}

std::string ShopServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

QString ShopServer::db_path() const { return dir_.path() + QStringLiteral("/shop.db"); }

ShopServer& shared_demo_server() {
  static ShopServer s;
  return s;
}

}  // namespace kavelo::test
