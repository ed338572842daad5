// What the page benches share: the program's own look (fonts, style sheet,
// wheel handling), and a meter of the interface thread's longest stall.
#pragma once

#include "printing/resources.h"
#include "widgets/scrollfix.h"
#include "widgets/style.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QTimer>

#include <algorithm>

namespace kavelo::bench {

inline void look_like_the_program(QApplication& app) {
  ensure_fonts();
  install_wheel_forwarder(&app);
  app.setFont(QFont(QString::fromUtf8(FAMILY), 11));
  app.setStyleSheet(STYLESHEET);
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

}  // namespace kavelo::bench
