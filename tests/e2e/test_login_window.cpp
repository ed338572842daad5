// The login window against the shop server on loopback.
#include "shell/ui_login.h"
#include "test_support.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

namespace {

// Clears both fields first, so a second attempt in the same window does not add to what was typed
// before. Enter is sent to the PIN field, so both ways of submitting are covered.
void type_and_submit(LoginWindow& w, const QString& identifier, const QString& pin, bool by_enter) {
  w.identifier_edit()->clear();
  type_text(w.identifier_edit(), identifier);
  w.pin_edit()->clear();
  type_text(w.pin_edit(), pin);
  if (by_enter)
    QTest::keyClick(w.pin_edit(), Qt::Key_Return);
  else
    QTest::mouseClick(w.login_button(), Qt::LeftButton);
}
}  // namespace

TEST(LoginWindow, SuccessSavesTheSessionAndEmitsOnce) {
  ASSERT_TRUE(shared_demo_server().ok());
  TestCtx t = make_ctx(shared_demo_server().url());
  LoginWindow w(*t);
  w.show();
  QSignalSpy spy(&w, &LoginWindow::logged_in);
  type_and_submit(w, QString::fromUtf8(DEMO_SHOP), QString::fromUtf8(OWNER_PIN), true);
  EXPECT_FALSE(w.login_button()->isEnabled());  // no second call while one is out
  ASSERT_TRUE(wait_for([&] { return spy.count() > 0; }));
  // Gives a second signal time to arrive before the count is checked; the wait above ends at the
  // first one.
  QTest::qWait(50);
  EXPECT_EQ(spy.count(), 1);
  // Busy until the program replaces the window with the main window.
  EXPECT_FALSE(w.login_button()->isEnabled());
  EXPECT_TRUE(t->session().logged_in());
  // The session and the API client must hold the same token, or later calls would not run under
  // the login just saved.
  EXPECT_EQ(t->api().token(), t->session().token());
  EXPECT_EQ(t->session().user()["role"], "owner");
  // A new program start in the same folder finds the saved login.
  EXPECT_TRUE(reopen_ctx(t.dir->path())->session().logged_in());
}

TEST(LoginWindow, FailuresShowInTheErrorLabel) {
  ASSERT_TRUE(shared_demo_server().ok());
  TestCtx t = make_ctx(shared_demo_server().url(), "en");
  LoginWindow w(*t);
  w.show();
  QSignalSpy spy(&w, &LoginWindow::logged_in);

  // Empty fields: the generic text, no call.
  type_and_submit(w, QString(), QStringLiteral("1234"), false);
  // Read without waiting, because an empty field is refused within the submit itself.
  EXPECT_EQ(w.error_label()->text(), t->i18n().tq("error_generic"));

  // Wrong PIN: the server's own text.
  type_and_submit(w, QString::fromUtf8(DEMO_MOBILE), QStringLiteral("9999"), false);
  // Waits for both signs of a finished attempt: the button is enabled again and a text is shown.
  // The button alone would not prove that the refusal has been displayed.
  ASSERT_TRUE(wait_for([&] { return w.login_button()->isEnabled() && !w.error_label()->text().isEmpty(); }));
  QString refusal = w.error_label()->text();
  EXPECT_NE(refusal, t->i18n().tq("error_generic"));
  // The text is neither of the program's two own messages, which shows that the server's answer
  // was passed on.
  EXPECT_NE(refusal, t->i18n().tq("error_network"));

  // A PIN with blanks is sent as typed, so " 1234" is not the owner's PIN.
  w.error_label()->clear();
  type_and_submit(w, QString::fromUtf8(DEMO_SHOP_EN), QStringLiteral(" 1234"), true);
  // The label was cleared before this attempt, so the text of the last refusal cannot end the wait
  // early.
  ASSERT_TRUE(wait_for([&] { return w.login_button()->isEnabled() && !w.error_label()->text().isEmpty(); }));
  EXPECT_EQ(spy.count(), 0);
  EXPECT_FALSE(t->session().logged_in());
}

TEST(LoginWindow, NoServerShowsTheNetworkText) {
  int port;
  {
    // Started only to get a port and destroyed at the end of the block, so nothing listens there
    // when the login is tried.
    ShopServer gone(false);
    port = gone.port();
  }
  TestCtx t = make_ctx("http://127.0.0.1:" + std::to_string(port), "bn");
  LoginWindow w(*t);
  type_and_submit(w, QString::fromUtf8(DEMO_SHOP), QStringLiteral("1234"), true);
  ASSERT_TRUE(wait_for([&] { return w.login_button()->isEnabled() && !w.error_label()->text().isEmpty(); }));
  EXPECT_EQ(w.error_label()->text(), t->i18n().tq("error_network"));
}

TEST(LoginWindow, ServerFieldIsStoredBeforeTheCall) {
  TestCtx t = make_ctx(shared_demo_server().url());
  LoginWindow w(*t);
  EXPECT_EQ(w.server_edit()->text().toStdString(), shared_demo_server().url());
  w.server_edit()->setText(QStringLiteral("   "));
  type_and_submit(w, QStringLiteral("x"), QStringLiteral("1"), true);
  // Blanks count as no address, so the default is stored. It is read right after the submit,
  // before any reply can have been handled.
  EXPECT_EQ(t->settings().get("server_base"), default_server_base());
  // This attempt goes to the default address, which may take long to fail, hence the longer limit.
  // The button must be enabled again before the next submit can work.
  ASSERT_TRUE(wait_for([&] { return w.login_button()->isEnabled(); }, 30000));
  w.server_edit()->setText(QString::fromStdString("  " + shared_demo_server().url() + "/ "));
  type_and_submit(w, QString::fromUtf8(DEMO_SHOP), QString::fromUtf8(OWNER_PIN), true);
  // The blanks around the address are cut off but the final slash stays.
  EXPECT_EQ(t->settings().get("server_base"), shared_demo_server().url() + "/");
  ASSERT_TRUE(wait_for([&] { return t->session().logged_in(); }));
}

TEST(LoginWindow, SameLanguageDoesNotRebuild) {
  TestCtx t = make_ctx(shared_demo_server().url(), "bn");
  int rebuilds = 0;
  t->on_language_changed = [&] { ++rebuilds; };
  LoginWindow w(*t);
  QTest::mouseClick(w.bn_button(), Qt::LeftButton);
  // Clicking the language already in use must not rebuild the window, and the button must stay
  // checked.
  EXPECT_EQ(rebuilds, 0);
  EXPECT_TRUE(w.bn_button()->isChecked());
  QTest::mouseClick(w.en_button(), Qt::LeftButton);
  // Two buttons change state on this click, one off and one on, yet the rebuild happens once.
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(t->i18n().lang(), "en");
  EXPECT_EQ(t->settings().get("language"), "en");
}

TEST(LoginWindow, SettingsThatCannotBeWrittenAreShownAndStopTheAction) {
  TestCtx t = make_ctx(shared_demo_server().url(), "bn");
  int rebuilds = 0;
  t->on_language_changed = [&] { ++rebuilds; };
  LoginWindow w(*t);
  // The replacement file cannot be written where a folder is in the way.
  std::filesystem::path tmp = t->settings().file();
  tmp.replace_extension(".tmp");
  // A folder with the name of the temporary file makes every later save of the settings fail,
  // without any need to change access rights.
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(tmp.string())));

  w.server_edit()->setText(QStringLiteral("http://127.0.0.1:1"));
  type_and_submit(w, QString::fromUtf8(DEMO_SHOP), QString::fromUtf8(OWNER_PIN), true);
  EXPECT_FALSE(w.error_label()->text().isEmpty());
  EXPECT_TRUE(w.login_button()->isEnabled());  // no call went out
  EXPECT_EQ(t->settings().get("server_base"), shared_demo_server().url());  // memory matches the file

  w.error_label()->clear();
  w.en_button()->toggle();  // as a screen reader's action does
  EXPECT_EQ(rebuilds, 0);
  // The language is not switched when it cannot be saved, and the buttons go back to show the one
  // still in use.
  EXPECT_EQ(t->i18n().lang(), "bn");
  EXPECT_TRUE(w.bn_button()->isChecked());
  EXPECT_FALSE(w.en_button()->isChecked());
  EXPECT_FALSE(w.error_label()->text().isEmpty());
}
