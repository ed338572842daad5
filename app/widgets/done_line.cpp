/*
 * Shows a success message on the page itself, in a label made at the first message and reused for
 * later ones. The label is found again by its object name, so no pointer to it is kept anywhere,
 * and each message restarts the timer that hides it.
 */
#include "widgets/done_line.h"

#include <QBoxLayout>
#include <QDir>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace kavelo {

namespace {
constexpr int SHOWN_MS = 8000;
}

QLabel* done_line(const QWidget* page) {
  // Only direct children count, so the line of a page nested inside this one is not taken for its
  // own.
  return page ? page->findChild<QLabel*>(QStringLiteral("done_line"), Qt::FindDirectChildrenOnly) : nullptr;
}

void say_done(QWidget* page, const QString& text) {
  if (!page) return;
  QLabel* line = done_line(page);
  if (!line) {
    line = new QLabel(page);
    line->setObjectName(QStringLiteral("done_line"));
    line->setWordWrap(true);
    line->setStyleSheet(QStringLiteral("color: #1b6e3a; font-weight: bold;"));
    // Under the page's title row where the page is a column of parts.
    if (auto* box = qobject_cast<QBoxLayout*>(page->layout())) box->insertWidget(std::min(1, box->count()), line);
    auto* timer = new QTimer(line);
    timer->setObjectName(QStringLiteral("done_timer"));
    timer->setSingleShot(true);
    timer->setInterval(SHOWN_MS);
    QObject::connect(timer, &QTimer::timeout, line, [line] {
      line->clear();
      line->hide();
    });
  }
  line->setText(QStringLiteral("✓ ") + text);
  line->show();
  // Starting a running timer begins its 8 seconds anew: a second message 5 seconds after the first
  // stays until second 13.
  if (auto* timer = line->findChild<QTimer*>(QStringLiteral("done_timer"))) timer->start();
}

void say_file_saved(QWidget* page, const QString& text, const QString& path) {
  say_done(page, text + QLatin1Char('\n') + QDir::toNativeSeparators(path));
}

}  // namespace kavelo
