// What the page benches share: the program's own look (fonts, style sheet,
// wheel handling), and a meter of the interface thread's longest stall.
#pragma once

#include "printing/resources.h"
#include "widgets/scrollfix.h"
#include "widgets/style.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <time.h>

namespace kavelo::bench {

inline void look_like_the_program(QApplication& app) {
  ensure_fonts();
  install_wheel_forwarder(&app);
  app.setFont(QFont(QString::fromUtf8(FAMILY), 11));
  app.setStyleSheet(STYLESHEET);
}

// The whole main of a bench that prints its own figures: an offscreen
// screen unless one is chosen, the program's look, then `report`.
inline int run_report(int argc, char** argv, int (*report)()) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  look_like_the_program(app);
  return report();
}

// Longest gap between the ticks of a 1 ms timer on the interface thread.
struct StallMeter {
  QTimer timer;
  QElapsedTimer clock;
  qint64 last = 0, worst = 0;
  StallMeter() {
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const qint64 now = clock.nsecsElapsed();
      worst = std::max(worst, now - last);
      last = now;
    });
  }
  void start() {
    clock.start();
    last = 0;
    worst = 0;
    timer.start();
  }
  double stop_ms() {
    timer.stop();
    return static_cast<double>(worst) / 1e6;
  }
};

// Longest run of the interface thread between two waits of its event loop,
// in the thread's own CPU time: unlike the gaps of a timer it does not grow
// when the machine is busy with other work and the thread waits its turn.
// (A wait takes no CPU time, so the time between two waits is the work of
// what ran between them.)
struct BusyMeter {
  QMetaObject::Connection blocking;
  double last = 0, worst = 0;
  static double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  }
  void mark() {
    const double now = cpu_ms();
    worst = std::max(worst, now - last);
    last = now;
  }
  void start() {
    worst = 0;
    last = cpu_ms();
    blocking = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                [this] { mark(); });
  }
  double stop_ms() {
    mark();
    QObject::disconnect(blocking);
    return worst;
  }
};

}  // namespace kavelo::bench
