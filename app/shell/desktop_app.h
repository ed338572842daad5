// Decides which top-level window is on screen: the login window or the
// main window, and rebuilds it when the language changes.
//
// The program never has a moment without a window of its own on screen
// while it runs: a new window is shown before the old one closes, and the
// login window stays (busy) while the shop loads after a login. Qt's
// quit-on-last-window-closed is off; the program ends when the person
// closes the window that is current.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <string>

class QApplication;
class QWidget;

namespace kavelo {

class OutboxSender;

class Ctx;
class LoginWindow;
class MainWindow;

class DesktopApp : public QObject {
  Q_OBJECT
 public:
  enum class State { ReadingSession, ShowingLogin, LoadingBootstrap, ShowingMain };

  // Uses `ctx` when given (tests), else builds the real context.
  explicit DesktopApp(QApplication* app, std::unique_ptr<Ctx> ctx = nullptr);
  ~DesktopApp() override;

  void start();
  // Shows a new login window (with `message` in its error line) and then
  // lets the main window go.
  void show_login(const QString& message = {});
  void show_main();
  void enter_main();
  void rebuild_current();
  // A call was refused with 401 for `token`: when it is still the
  // session's token, the session ends and the login window says why.
  void session_expired(const std::string& token, const QString& message);

  Ctx& ctx() { return *ctx_; }
  State state() const { return state_; }
  LoginWindow* login_window() const { return login_; }
  MainWindow* main_window() const { return main_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Ends the program once the person's close of `window` went through.
  void quit_if_closed(QPointer<QWidget> window);
  // The shop could not be loaded: back to the login window with the reason.
  void bootstrap_failed(const std::string& message);
  void retire(QWidget* window);
  void delete_when_free(QPointer<QWidget> window);
  void on_logged_out();
  void show_callback_failure(QObject* receiver);
  // True when no dialog or menu is open and no nested event loop runs.
  static bool windows_free();
  // Shows the login window for an ended session once windows_free(),
  // closing open dialogs meanwhile.
  void login_when_free();
  QApplication* app_;
  std::unique_ptr<Ctx> ctx_;
  // Sends the sales the counter billed while the server was away.
  OutboxSender* outbox_ = nullptr;
  QPointer<LoginWindow> login_;
  QPointer<MainWindow> main_;
  State state_ = State::ShowingLogin;
  bool ending_ = false;  // the server ended the session; the login window is due
  QString ended_message_;
};

}  // namespace kavelo
