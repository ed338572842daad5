/*
 * Gives the client tests a context on disk, a login and ways to drive widgets and dialogs.
 * make_ctx writes the settings file and then opens it through reopen_ctx, the same path a
 * simulated restart takes. The dialog helpers poll with timers, because exec() blocks the test's
 * own code while its nested event loop still delivers timeouts.
 */
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTest>

#include <cstdlib>
#ifdef __linux__
#include <csignal>
#include <sys/prctl.h>
#endif

namespace kavelo::test {

TestCtx make_ctx(const std::string& server_url, const std::string& lang) {
  TestCtx t;
  t.dir = std::make_unique<QTemporaryDir>();
  {
    // This Settings object is gone before reopen_ctx reads the same file, so only one is alive at
    // a time.
    Settings s(std::filesystem::path(t.dir->path().toStdString()) / "settings.json");
    Json v = Json::object();
    v["server_base"] = server_url;
    v["language"] = lang;
    s.update(v);
  }
  auto store = make_memory_store();
  // The token store is shared by the process; without this a token from an earlier test would leak
  // into the new context.
  store->remove();
  t.ctx = reopen_ctx(t.dir->path());
  return t;
}

std::unique_ptr<Ctx> reopen_ctx(const QString& folder) {
  std::filesystem::path dir(folder.toStdString());
  return std::make_unique<Ctx>(std::make_unique<Settings>(dir / "settings.json"),
                               std::make_unique<Session>(dir / "session.json", make_memory_store()));
}

bool login(Ctx& ctx, const std::string& identifier, const std::string& pin, std::string* error) {
  try {
    Json data = ctx.api().login(identifier, pin);
    std::string token = text_of(field(data, "token"));
    ctx.session().save(token, record_of(data, "user"), record_of(data, "shop"));
    // The token must be set before bootstrap(), which asks for the record of the logged-in shop.
    ctx.api().set_token(token);
    ctx.set_bootstrap(ctx.api().bootstrap());
    return true;
  } catch (const ApiError& e) {
    if (error) *error = e.message;
    return false;
  }
}

void type_text(QWidget* w, const QString& text) {
  for (QChar ch : text) {
    QString s(ch);
    // Key code 0 is enough, since text widgets insert the event's text and not its key.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, s);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, s);
    QCoreApplication::sendEvent(w, &release);
  }
}

void on_next_modal(std::function<void(QWidget*)> fn) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, fn] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) return;
    // Stopped before fn runs: fn may spin the event loop, and another timeout would call it again
    // for the same dialog.
    timer->stop();
    timer->deleteLater();
    fn(w);
  });
  timer->start();
}

MessageBoxes::MessageBoxes(QMessageBox::StandardButton a) : answer(a), timer_(std::make_unique<QTimer>()) {
  QObject::connect(timer_.get(), &QTimer::timeout, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    texts << box->text();
    // button() returns null when the box lacks the wanted button; done() then still ends its
    // exec().
    if (QAbstractButton* b = box->button(answer))
      b->click();
    else
      box->done(QMessageBox::Ok);
  });
  timer_->start(15);
}

void MessageBoxes::stop() { timer_->stop(); }

bool wait_for(const std::function<bool()>& pred, int ms) {
  return QTest::qWaitFor(pred, ms);
}

}  // namespace kavelo::test
