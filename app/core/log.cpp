/*
 * Turns Qt log messages into single lines on standard error, and gives the process a log file when
 * it starts without usable streams. Once install_log_handler has run, messages reach the handler
 * on whichever thread logged them, and one mutex keeps their lines from mixing. Because the
 * handler writes to stderr, a process started without that stream gets its log into the file only
 * after redirect_streams_if_detached has run.
 */
#include "core/log.h"

#include "core/config.h"

#include <QDateTime>

#include <cstdio>
#include <mutex>
#ifdef _WIN32
#include <io.h>
#define kv_fileno _fileno
#else
#include <fcntl.h>
#include <unistd.h>
#define kv_fileno fileno
#endif

namespace kavelo {

Q_LOGGING_CATEGORY(LOG_UI, "kavelo.ui", QtInfoMsg)
Q_LOGGING_CATEGORY(LOG_KOT, "kavelo.kot", QtInfoMsg)
Q_LOGGING_CATEGORY(LOG_PRINTER, "kavelo.printer", QtInfoMsg)
Q_LOGGING_CATEGORY(LOG_PRINT_REST, "kavelo.print_rest", QtInfoMsg)
Q_LOGGING_CATEGORY(LOG_SERIAL, "kavelo.serial", QtInfoMsg)

static void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
  const char* level = "INFO";
  switch (type) {
    case QtDebugMsg: return;  // below INFO
    case QtInfoMsg: level = "INFO"; break;
    case QtWarningMsg: level = "WARNING"; break;
    case QtCriticalMsg: level = "ERROR"; break;
    case QtFatalMsg: level = "CRITICAL"; break;
  }
  // A null or empty category becomes "default", so the category column is filled in either case.
  const char* cat = ctx.category && *ctx.category ? ctx.category : "default";
  QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss,zzz")).toUtf8();
  line += ' ';
  line += cat;
  line += ' ';
  line += level;
  line += ' ';
  line += msg.toUtf8();
  line += '\n';
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
  // Qt aborts the process after the handler returns from a fatal message, so the line must be out
  // by then.
  std::fflush(stderr);
}

void install_log_handler() { qInstallMessageHandler(handler); }

void redirect_streams_if_detached() {
  try {
    bool out_ok = stdout && kv_fileno(stdout) >= 0;
    bool err_ok = stderr && kv_fileno(stderr) >= 0;
#ifndef _WIN32
    // A stream can still report a number whose descriptor is closed; F_GETFD fails on such a one.
    out_ok = out_ok && fcntl(kv_fileno(stdout), F_GETFD) != -1;
    err_ok = err_ok && fcntl(kv_fileno(stderr), F_GETFD) != -1;
#endif
#ifdef _WIN32
    // A GUI-subsystem program started from Explorer has no console handles.
    out_ok = out_ok && _get_osfhandle(kv_fileno(stdout)) >= 0;
    err_ok = err_ok && _get_osfhandle(kv_fileno(stderr)) >= 0;
#endif
    if (out_ok && err_ok) return;
    std::string path = (config_dir() / "kavelo-desktop.log").string();
    if (!out_ok) (void)std::freopen(path.c_str(), "a", stdout);
    if (!err_ok) (void)std::freopen(path.c_str(), "a", stderr);
  } catch (...) {
  }
}

}  // namespace kavelo
