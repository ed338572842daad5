// Shared pieces of the client tests: the shop server on loopback, a
// context in a private configuration folder, waiting helpers.
#pragma once

#include "widgets/ctx.h"
#include "shop_server.h"

#include <QMessageBox>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>

namespace kavelo::test {

// A Ctx whose settings and session live in their own temporary folder,
// with the token kept in a memory store (process-wide).
struct TestCtx {
  std::unique_ptr<QTemporaryDir> dir;
  std::unique_ptr<Ctx> ctx;
  Ctx& operator*() { return *ctx; }
  Ctx* operator->() { return ctx.get(); }
};
TestCtx make_ctx(const std::string& server_url = "http://127.0.0.1:9", const std::string& lang = "bn");
// A Ctx reusing an existing folder (a "restart" of the program).
std::unique_ptr<Ctx> reopen_ctx(const QString& folder);

// Logs in synchronously, saves the session, loads the bootstrap record.
// Returns false (and the error text in *error) on failure.
bool login(Ctx& ctx, const std::string& identifier, const std::string& pin, std::string* error = nullptr);

// Types text into a widget key by key, like a keyboard or a scanner that
// types. Unlike QTest::keyClicks it takes any text (Bengali included).
void type_text(QWidget* w, const QString& text);

// Runs `fn` on the next modal dialog once it is on screen (pages open
// dialogs with exec(), which returns only after `fn` has closed them).
void on_next_modal(std::function<void(QWidget*)> fn);

// Answers every message box while it lives: presses `answer` when the box
// has that button, else closes the box with OK, and keeps the boxes' texts
// in the order they showed.
struct MessageBoxes {
  explicit MessageBoxes(QMessageBox::StandardButton answer = QMessageBox::Ok);
  QMessageBox::StandardButton answer;
  QStringList texts;
  // Stops answering (another answerer takes over).
  void stop();

 private:
  std::unique_ptr<QTimer> timer_;
};

// Processes events until `pred` holds or `ms` pass; returns pred().
bool wait_for(const std::function<bool()>& pred, int ms = 10000);

}  // namespace kavelo::test
