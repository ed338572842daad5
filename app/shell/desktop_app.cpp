#include "shell/desktop_app.h"

#include "widgets/ctx.h"
#include "counter/outbox.h"
#include "counter/outbox_sender.h"
#include "core/log.h"
#include "core/plain_token.h"
#include "widgets/ui_common.h"
#include "shell/ui_login.h"
#include "shell/ui_main.h"

#include <QApplication>
#include <QEvent>
#include <QDialog>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

namespace kavelo {

DesktopApp::DesktopApp(QApplication* app, std::unique_ptr<Ctx> ctx)
    : QObject(nullptr), app_(app), ctx_(ctx ? std::move(ctx) : std::make_unique<Ctx>()) {
  // Windows are swapped one for another; the program ends only when the
  // person closes the current one (see eventFilter).
  if (app_) app_->setQuitOnLastWindowClosed(false);
  ctx_->on_language_changed = [this] { rebuild_current(); };

  // A 401 can come from any call on any worker thread; it is handled once,
  // on the interface thread.
  QPointer<DesktopApp> self(this);
  ctx_->api().set_unauthorized_handler([self](const std::string& token, const std::string& message) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, token, message] {
          if (self) self->session_expired(token, QString::fromStdString(message));
        },
        Qt::QueuedConnection);
  });
  set_delivery_failure_handler([self](QObject* receiver) {
    if (self) self->show_callback_failure(receiver);
  });
  // Beside the settings: the outbox and the last shop record and products.
  outbox_ = new OutboxSender(*ctx_, ctx_->settings().file().parent_path(), this);
}

DesktopApp::~DesktopApp() {
  set_delivery_failure_handler(nullptr);
  ctx_->api().set_unauthorized_handler(nullptr);
  ctx_->on_language_changed = nullptr;
  for (QWidget* w : {static_cast<QWidget*>(login_.data()), static_cast<QWidget*>(main_.data())}) {
    if (!w) continue;
    w->removeEventFilter(this);
    w->close();
    delete w;
  }
}

void DesktopApp::start() {
  Session& session = ctx_->session();
  if (plain_token_pending(session)) {
    // An older session file held the token in clear: it moves into the
    // protected store in the background; the token is in use meanwhile.
    Session* s = &session;
    run_bg(
        this, [s] { return move_plain_token(*s); },
        [this](std::optional<bool> stored) {
          Session& now = ctx_->session();
          if (!stored.value_or(false) && now.logged_in())
            now.adopt(now.token(), now.user(), now.shop(), false);  // kept for this run only
        });
  }
  if (session.token_pending()) {
    // The protected store may wait on another process: read it off the
    // interface thread.
    state_ = State::ReadingSession;
    Session* s = &session;
    run_async(
        this, [s] { return s->read_stored_token(); },
        [this](std::string token) {
          ctx_->session().adopt_token(token);
          ctx_->api().set_token(token);
          if (token.empty())
            show_login();
          else
            enter_main();
        },
        [this](const std::string&, int) { show_login(); });
    return;
  }
  if (session.logged_in())
    enter_main();
  else
    show_login();
}

void DesktopApp::retire(QWidget* window) {
  if (!window) return;
  window->removeEventFilter(this);
  window->close();
  // Its dialogs go with it (a page's warning or question): their loops end
  // when control goes back to them, and the window is deleted after that.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == window || !w->isVisible()) continue;
    bool mine = false;
    for (QObject* p = w->parent(); p && !mine; p = p->parent()) mine = p == window;
    if (!mine) continue;
    if (auto* d = qobject_cast<QDialog*>(w))
      d->done(QDialog::Rejected);
    else
      w->close();
  }
  delete_when_free(window);
}

void DesktopApp::delete_when_free(QPointer<QWidget> window) {
  // Never deleted where we are (it may be the sender of the signal that got
  // us here), and never while a dialog runs its own loop: such a dialog often
  // lives on the stack of a page of this window (a question or a warning),
  // and a deferred delete would run inside that loop. The timer looks again
  // until no dialog is open, then deletes at once.
  QTimer::singleShot(0, this, [this, window] {
    if (!window) return;
    if (!windows_free()) {
      QTimer::singleShot(50, this, [this, window] { delete_when_free(window); });
      return;
    }
    delete window.data();
  });
}

void DesktopApp::show_login(const QString& message) {
  state_ = State::ShowingLogin;
  LoginWindow* old_login = login_;
  auto* w = new LoginWindow(*ctx_);
  login_ = w;
  connect(w, &LoginWindow::logged_in, this, &DesktopApp::enter_main);
  w->installEventFilter(this);
  if (!message.isEmpty()) w->show_failure(message);
  w->show();
  retire(old_login);
  if (main_) {
    MainWindow* m = main_;
    main_ = nullptr;
    retire(m);
  }
}

void DesktopApp::show_main() {
  state_ = State::ShowingMain;
  MainWindow* old_main = main_;
  auto* w = new MainWindow(*ctx_);
  if (old_main) {
    // A rebuild (the language changed): the window stays where it was, as
    // large as it was, on the page the person was working on.
    w->setWindowState(old_main->windowState());
    if (!(old_main->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
      w->setGeometry(old_main->geometry());
    w->show_page(old_main->current_page());
  }
  main_ = w;
  connect(w, &MainWindow::logged_out, this, &DesktopApp::on_logged_out);
  w->installEventFilter(this);
  w->show();
  retire(old_main);
  if (login_) {
    LoginWindow* l = login_;
    login_ = nullptr;
    retire(l);
  }
}

void DesktopApp::on_logged_out() {
  // The window has ended the session; the login window comes first, then
  // the main window goes.
  show_login();
}

void DesktopApp::enter_main() {
  // The login window (when there is one) stays on screen, busy, until the
  // shop has loaded: it says why when the load fails.
  state_ = State::LoadingBootstrap;
  if (login_) login_->set_busy(true);
  ApiClient* api = &ctx_->api();
  run_async(
      this, [api] { return api->bootstrap(); },
      [this](Json rec) {
        const auto folder = outbox_->folder();
        run_bg_detached([folder, rec] { OutboxSender::keep_bootstrap(folder, rec); });
        outbox_->set_offline(false);
        ctx_->set_bootstrap(std::move(rec));
        show_main();
      },
      [this](const std::string& message, int status) {
        if (server_unreachable(message, status) && ctx_->session().logged_in()) {
          // The server is away: the counter opens with the shop as it was
          // last loaded (for this same login), and sells offline.
          const auto folder = outbox_->folder();
          const std::string token = ctx_->session().token();
          run_bg(
              this, [folder] { return OutboxSender::last_bootstrap(folder); },
              [this, message, token](std::optional<Json> kept) {
                const Json user = kept ? field(*kept, "user") : Json();
                const bool same_user = !text_of(field(user, "name")).empty() &&
                                       text_of(field(user, "name")) == text_of(field(ctx_->session().user(), "name"));
                if (kept && same_user && token == ctx_->session().token() && state_ == State::LoadingBootstrap) {
                  outbox_->set_offline(true);
                  ctx_->set_bootstrap(*kept);
                  show_main();
                  return;
                }
                bootstrap_failed(message);
              });
          return;
        }
        bootstrap_failed(message);
      });
}

void DesktopApp::bootstrap_failed(const std::string& message) {
  QString text = QString::fromStdString(friendly_error(*ctx_, message));
  if (login_) {
    state_ = State::ShowingLogin;
    login_->show_failure(text);
  } else {
    show_login(text);
  }
}

void DesktopApp::rebuild_current() {
  if (ending_) return;  // the login window follows anyway
  if (main_ && main_->isVisible())
    show_main();
  else if (login_)
    show_login();
}

void DesktopApp::session_expired(const std::string& token, const QString& message) {
  Session& session = ctx_->session();
  if (token.empty() || token != session.token()) return;  // already handled
  qCWarning(LOG_UI, "the server ended this login; back to the login window");
  session.forget();
  ctx_->api().set_token("");
  Session* s = &session;
  run_bg_detached([s] { s->erase(); });
  ended_message_ = QString::fromStdString(friendly_error(*ctx_, message.toStdString()));
  ending_ = true;
  login_when_free();
}

bool DesktopApp::windows_free() {
  // A dialog opened with exec() runs an event loop of its own and often
  // lives on the stack of the code that opened it; deleting the main
  // window under it would delete the dialog twice. The windows are swapped
  // only from the program's own loop, with no dialog left open.
  return QThread::currentThread()->loopLevel() <= 1 && !QApplication::activeModalWidget() &&
         !QApplication::activePopupWidget();
}

void DesktopApp::login_when_free() {
  if (!ending_) return;
  if (windows_free()) {
    ending_ = false;
    const QString text = ended_message_;
    ended_message_.clear();
    show_login(text);
    return;
  }
  // Close what is open; their loops end when control goes back to them,
  // and the swap follows on a later turn of the program's loop.
  if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || !w->isModal()) continue;
    if (auto* d = qobject_cast<QDialog*>(w))
      d->done(QDialog::Rejected);
    else
      w->close();
  }
  QTimer::singleShot(20, this, [this] { login_when_free(); });
}

void DesktopApp::show_callback_failure(QObject* receiver) {
  QWidget* parent = nullptr;
  if (auto* w = qobject_cast<QWidget*>(receiver)) parent = w->window();
  if (!parent) parent = main_ ? static_cast<QWidget*>(main_.data()) : static_cast<QWidget*>(login_.data());
  auto* box = new QMessageBox(QMessageBox::Warning, ctx_->i18n().tq("app_name"), ctx_->i18n().tq("error_generic"),
                              QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

bool DesktopApp::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close && (watched == login_.data() || watched == main_.data())) {
    // Decided after the window has handled the event (it may refuse it).
    QPointer<QWidget> w(qobject_cast<QWidget*>(watched));
    QTimer::singleShot(0, this, [this, w] { quit_if_closed(w); });
  }
  return QObject::eventFilter(watched, event);
}

void DesktopApp::quit_if_closed(QPointer<QWidget> w) {
  if (!w) return;
  if (w.data() != login_.data() && w.data() != main_.data()) return;  // replaced meanwhile
  if (w->isVisible()) {
    // The window may be asking first (kitchen copies still waiting): its
    // question runs a loop of its own inside the close, so the close is
    // decided only once that question is answered.
    if (QApplication::activeModalWidget()) QTimer::singleShot(50, this, [this, w] { quit_if_closed(w); });
    return;
  }
  if (app_) app_->quit();
}

}  // namespace kavelo
