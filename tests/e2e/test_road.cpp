// From start to dashboard and back, as the program runs it.
#include "shell/desktop_app.h"
#include "shell/ui_login.h"
#include "widgets/ui_common.h"
#include "shell/ui_main.h"
#include "counter/ui_pos.h"
#include "test_support.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

TEST(Road, LoginRestartLanguageAndLogout) {
  ShopServer server;
  ASSERT_TRUE(server.ok());
  TestCtx first = make_ctx(server.url());
  QString folder = first.dir->path();
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());

  {
    // No saved login: the login window.
    DesktopApp desk(app, std::move(first.ctx));
    desk.start();
    ASSERT_EQ(desk.state(), DesktopApp::State::ShowingLogin);
    LoginWindow* lw = desk.login_window();
    ASSERT_NE(lw, nullptr);
    type_text(lw->identifier_edit(), QString::fromUtf8(DEMO_SHOP));
    type_text(lw->pin_edit(), QString::fromUtf8(OWNER_PIN));
    QTest::keyClick(lw->pin_edit(), Qt::Key_Return);
    ASSERT_TRUE(wait_for([&] { return desk.main_window() != nullptr; }));
    EXPECT_EQ(desk.state(), DesktopApp::State::ShowingMain);
    EXPECT_TRUE(desk.main_window()->isVisible());
    EXPECT_EQ(desk.login_window(), nullptr);
  }
  {
    // A new start with the saved login goes straight to the dashboard.
    DesktopApp desk(app, reopen_ctx(folder));
    desk.start();
    EXPECT_EQ(desk.state(), DesktopApp::State::LoadingBootstrap);
    EXPECT_EQ(desk.login_window(), nullptr);
    ASSERT_TRUE(wait_for([&] { return desk.main_window() != nullptr; }));
    MainWindow* before = desk.main_window();
    EXPECT_EQ(before->windowTitle(), QStringLiteral("Kavelo ডেস্কটপ"));

    // Switching the language rebuilds the window at once, with the record
    // already loaded (no new bootstrap call), as large as it was and on the
    // page the person was on.
    before->resize(1100, 700);
    before->show_page("settings");  // a page that needs no reply from the server
    Json record = desk.ctx().bootstrap();
    desk.ctx().settings().set("server_base", "http://127.0.0.1:9");  // a reload would fail
    desk.ctx().apply_language("en");
    desk.ctx().on_language_changed();
    ASSERT_NE(desk.main_window(), nullptr);
    EXPECT_NE(desk.main_window(), before);
    EXPECT_EQ(desk.main_window()->windowTitle(), QStringLiteral("Kavelo Desktop"));
    EXPECT_EQ(desk.main_window()->size(), QSize(1100, 700));
    EXPECT_EQ(desk.main_window()->current_page(), "settings");
    EXPECT_EQ(desk.ctx().bootstrap(), record);
    desk.ctx().settings().set("server_base", server.url());

    // Logout returns to the login window.
    QTest::mouseClick(desk.main_window()->logout_button(), Qt::LeftButton);
    EXPECT_EQ(desk.state(), DesktopApp::State::ShowingLogin);
    ASSERT_NE(desk.login_window(), nullptr);
    EXPECT_EQ(desk.login_window()->windowTitle(), QStringLiteral("Kavelo Desktop"));
    QTest::qWait(20);
    EXPECT_EQ(desk.main_window(), nullptr);
  }
  // Logged out: the next start shows the login window again.
  DesktopApp desk(app, reopen_ctx(folder));
  desk.start();
  EXPECT_EQ(desk.state(), DesktopApp::State::ShowingLogin);
}

TEST(Road, FailedBootstrapReturnsToLoginAndKeepsTheSession) {
  TestCtx t = make_ctx("http://127.0.0.1:9");
  t->session().save("stale-token", Json::object(), Json::object());
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  DesktopApp desk(app, std::move(t.ctx));
  desk.start();
  ASSERT_TRUE(wait_for([&] { return desk.login_window() != nullptr; }, 30000));
  EXPECT_TRUE(desk.ctx().session().logged_in());
  // It says why.
  EXPECT_EQ(desk.login_window()->error_label()->text(), desk.ctx().i18n().tq("error_network"));
}

static int visible_login_windows() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<LoginWindow*>(w) && w->isVisible()) ++n;
  return n;
}

TEST(Road, ARevokedLoginLeadsBackToTheLoginWindowOnce) {
  ShopServer server;
  ASSERT_TRUE(server.ok());
  TestCtx t = make_ctx(server.url());
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  QString folder = t.dir->path();
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  {
    DesktopApp desk(app, std::move(t.ctx));
    desk.start();
    ASSERT_TRUE(wait_for([&] { return desk.main_window() != nullptr; }));

    // The token is revoked elsewhere (logged out on another counter).
    ApiClient other(desk.ctx().settings(), desk.ctx().session().token());
    other.logout();

    // Two pages call at once; both are refused.
    desk.main_window()->dashboard()->refresh();
    desk.main_window()->pos_page()->load_products();
    ASSERT_TRUE(wait_for([&] { return desk.state() == DesktopApp::State::ShowingLogin; }));
    QTest::qWait(300);
    ASSERT_NE(desk.login_window(), nullptr);
    EXPECT_EQ(desk.main_window(), nullptr);
    EXPECT_EQ(visible_login_windows(), 1);
    QString why = desk.login_window()->error_label()->text();
    EXPECT_FALSE(why.isEmpty());
    EXPECT_NE(why, desk.ctx().i18n().tq("error_generic"));
    EXPECT_FALSE(desk.ctx().session().logged_in());
    EXPECT_EQ(desk.ctx().api().token(), "");
    ASSERT_TRUE(wait_for([] { return inflight_jobs() == 0; }));
  }
  // The next start asks for a login.
  DesktopApp again(app, reopen_ctx(folder));
  again.start();
  EXPECT_EQ(again.state(), DesktopApp::State::ShowingLogin);
}

// The server ends the login while the counter's receipt dialog (a modal
// dialog on the stack, owned by the main window) is open: the program closes
// the dialog, waits until its loop has returned, and only then swaps the
// main window for the login window with the server's reason. Swapping from
// inside the dialog's loop deleted the dialog twice.
TEST(Road, AnEndedLoginWithAReceiptDialogOpenReturnsToLoginWithoutACrash) {
  ShopServer server;
  ASSERT_TRUE(server.ok());
  TestCtx t = make_ctx(server.url());
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  DesktopApp desk(app, std::move(t.ctx));
  desk.start();
  ASSERT_TRUE(wait_for([&] { return desk.main_window() != nullptr; }));
  PosPage* pos = desk.main_window()->pos_page();
  ASSERT_NE(pos, nullptr);

  bool returned = false;
  QImage receipt(384, 400, QImage::Format_RGB32);
  receipt.fill(Qt::white);
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(100, [&] {
      // Ended from another counter; the next call of this one hears 401.
      ApiClient other(desk.ctx().settings(), desk.ctx().session().token());
      other.logout();
      desk.main_window()->dashboard()->refresh();
    });
    pos->show_receipt(receipt);  // the modal receipt dialog, as after a sale
    returned = true;
  });
  ASSERT_TRUE(wait_for([&] { return returned && desk.state() == DesktopApp::State::ShowingLogin; }));
  ASSERT_TRUE(wait_for([&] { return desk.main_window() == nullptr; }));
  ASSERT_NE(desk.login_window(), nullptr);
  EXPECT_FALSE(desk.login_window()->error_label()->text().isEmpty());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(desk.ctx().session().logged_in());
  ASSERT_TRUE(wait_for([] { return inflight_jobs() == 0; }));
}
