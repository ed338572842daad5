/*
 * Blocks a window during a call and counts the locks running in the whole program. hold() disables
 * the window's buttons and swallows Close and Escape until end(); count() only raises the counter.
 * end() undoes the block and schedules deletion, while a lock destroyed with its owner just gives
 * back its count.
 */
#include "widgets/call_lock.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

#include <atomic>

namespace kavelo {

namespace {
std::atomic<int> g_running{0};
}

CallLock* CallLock::hold(QWidget* window) { return new CallLock(window, window); }
CallLock* CallLock::count(QObject* owner) { return new CallLock(owner, nullptr); }

CallLock::CallLock(QObject* owner, QWidget* window) : QObject(owner), window_(window) {
  ++g_running;
  if (!window) return;
  window->installEventFilter(this);
  for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
    // Buttons that were already disabled are not recorded, so end() does not enable them by
    // mistake.
    if (!b->isEnabled()) continue;
    b->setEnabled(false);
    disabled_.append(b);
  }
}

CallLock::~CallLock() { stop_counting(); }

void CallLock::stop_counting() {
  // The destructor also runs after end(); this check keeps the counter from dropping twice.
  if (!active_) return;
  active_ = false;
  --g_running;
}

void CallLock::end() {
  if (!active_) return;
  stop_counting();
  if (window_) window_->removeEventFilter(this);
  for (const QPointer<QAbstractButton>& b : disabled_)
    if (b) b->setEnabled(true);
  disabled_.clear();
  deleteLater();
}

int CallLock::running() { return g_running.load(); }

bool CallLock::eventFilter(QObject* watched, QEvent* event) {
  if (active_ && watched == window_.data()) {
    if (event->type() == QEvent::Close) {
      event->ignore();
      return true;
    }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Escape) {
        event->accept();
        return true;
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace kavelo
