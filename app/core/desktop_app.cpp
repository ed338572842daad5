/*
 * Moves the program between the login window, a loading step and the main window, keeping at most
 * one tracked window of each kind. A login leads to a background fetch of the bootstrap record,
 * whose success opens the main window and whose failure returns to login.
 */
#include "core/desktop_app.h"

#include "core/ctx.h"
#include "core/ui_common.h"
#include "core/ui_login.h"
#include "core/ui_main.h"

#include <QApplication>

namespace kavelo {

DesktopApp::DesktopApp(QApplication* app, std::unique_ptr<Ctx> ctx)
    : QObject(nullptr), app_(app), ctx_(ctx ? std::move(ctx) : std::make_unique<Ctx>()) {
  ctx_->on_language_changed = [this] { rebuild_current(); };
}

DesktopApp::~DesktopApp() {
  // The callback captures this, so it is cleared before the windows go. They are deleted here
  // because they were built on *ctx_, which is destroyed after this body.
  ctx_->on_language_changed = nullptr;
  drop_login();
  drop_main();
}

void DesktopApp::start() {
  if (ctx_->session().logged_in())
    enter_main();
  else
    show_login();
}

void DesktopApp::drop_login() {
  if (login_) {
    login_->close();
    delete login_.data();
  }
}

void DesktopApp::drop_main() {
  if (main_) {
    main_->close();
    delete main_.data();
  }
}

void DesktopApp::show_login() {
  drop_login();
  state_ = State::ShowingLogin;
  login_ = new LoginWindow(*ctx_);
  connect(login_, &LoginWindow::logged_in, this, &DesktopApp::enter_main);
  login_->show();
}

void DesktopApp::show_main() {
  drop_main();
  state_ = State::ShowingMain;
  main_ = new MainWindow(*ctx_);
  connect(main_, &MainWindow::logged_out, this, [this] {
    // The window has cleared the session and closes itself; release it once
    // its own signal handling is over.
    if (main_) main_->deleteLater();
    main_ = nullptr;
    show_login();
  });
  main_->show();
}

void DesktopApp::enter_main() {
  if (login_) {
    // Released after the signal that brought us here has returned.
    login_->close();
    login_->deleteLater();
    login_ = nullptr;
  }
  state_ = State::LoadingBootstrap;
  ApiClient* api = &ctx_->api();
  run_async(
      this, [api] { return api->bootstrap(); },
      [this](Json rec) {
        // Stored before the main window is built, so the window starts with the record in place.
        ctx_->set_bootstrap(std::move(rec));
        show_main();
      },
      [this](const std::string&, int) { show_login(); });
}

void DesktopApp::rebuild_current() {
  if (main_ && main_->isVisible()) {
    MainWindow* old = main_;
    // Cleared first, otherwise drop_main inside show_main would delete the old window at once,
    // possibly while its own handler is still running.
    main_ = nullptr;
    old->close();
    old->deleteLater();
    show_main();
  } else if (login_) {
    LoginWindow* old = login_;
    login_ = nullptr;
    old->close();
    old->deleteLater();
    show_login();
  }
}

}  // namespace kavelo
