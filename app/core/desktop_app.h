// Decides which top-level window is on screen: the login window or the
// main window, and rebuilds it when the language changes.
#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class QApplication;

namespace kavelo {

class Ctx;
class LoginWindow;
class MainWindow;

class DesktopApp : public QObject {
  Q_OBJECT
 public:
  enum class State { ShowingLogin, LoadingBootstrap, ShowingMain };

  // Uses `ctx` when given (tests), else builds the real context.
  explicit DesktopApp(QApplication* app, std::unique_ptr<Ctx> ctx = nullptr);
  ~DesktopApp() override;

  void start();
  void show_login();
  void show_main();
  void enter_main();
  void rebuild_current();

  Ctx& ctx() { return *ctx_; }
  State state() const { return state_; }
  LoginWindow* login_window() const { return login_; }
  MainWindow* main_window() const { return main_; }

 private:
  void drop_login();
  void drop_main();
  QApplication* app_;
  std::unique_ptr<Ctx> ctx_;
  QPointer<LoginWindow> login_;
  QPointer<MainWindow> main_;
  State state_ = State::ShowingLogin;
};

}  // namespace kavelo
