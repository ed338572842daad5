// A money or stock call on its way, and the window that sent it.
//
// While a payment, a deposit or a sale is on its way, its dialog must not
// be closed (the reply would be dropped and the payment typed again) and
// the person must not log out (the page would go with its reply). A
// CallLock is made when the call is sent and ended when its reply (or
// failure) has been handled; meanwhile the window it holds ignores Esc and
// its close button and its enabled buttons are disabled, and
// CallLock::running() counts it. Callbacks keep a QPointer to it: when
// the window goes before the reply, the lock goes with it.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QAbstractButton;
class QWidget;

namespace kavelo {

class CallLock : public QObject {
  Q_OBJECT
 public:
  // Holds `window` until end(); the lock is a child of it and goes with it.
  static CallLock* hold(QWidget* window);
  // Only counts the call; a child of `owner` (the page that sent it).
  static CallLock* count(QObject* owner);
  ~CallLock() override;

  // Frees the window, stops counting and lets the lock go (later); a
  // second call does nothing. Interface thread only.
  void end();
  bool active() const { return active_; }

  // Calls sent and not yet ended, in the whole program.
  static int running();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CallLock(QObject* owner, QWidget* window);
  void stop_counting();
  QPointer<QWidget> window_;
  QList<QPointer<QAbstractButton>> disabled_;
  bool active_ = true;
};

}  // namespace kavelo
