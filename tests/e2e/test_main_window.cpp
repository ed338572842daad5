// The main window and the dashboard against the demo shop.
#include "shell/ui_main.h"
#include "widgets/call_lock.h"
#include "test_support.h"

#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

namespace {

std::vector<std::string> keys(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }
}  // namespace

TEST(MainWindow, OwnerSeesEveryPageInOrder) {
  ASSERT_TRUE(shared_demo_server().ok());
  TestCtx t = make_ctx(shared_demo_server().url());
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  MainWindow w(*t);
  std::vector<std::string> all;
  for (const auto& p : PAGES) all.push_back(p.key);
  EXPECT_EQ(w.visible_nav_keys(), all);  // restaurant mode on, warranty on
  EXPECT_EQ(w.current_page(), "dashboard");
  EXPECT_TRUE(w.nav_button("dashboard")->isChecked());
  EXPECT_EQ(w.dashboard()->card_keys(),
            keys({"today_sales", "today_bills", "receivable", "cashbox", "low_stock", "product_count"}));
  w.show_page("settings");
  EXPECT_EQ(w.current_page(), "settings");
  EXPECT_TRUE(w.nav_button("settings")->isChecked());
  EXPECT_FALSE(w.nav_button("dashboard")->isChecked());
  w.show_page("no_such_page");
  EXPECT_EQ(w.current_page(), "dashboard");
}

TEST(MainWindow, SidebarEntriesWorkThroughTheirAccessibleToggle) {
  ASSERT_TRUE(shared_demo_server().ok());
  TestCtx t = make_ctx(shared_demo_server().url());
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  MainWindow w(*t);
  // A screen reader's action on a checkable button toggles it, no click.
  w.nav_button("pos")->toggle();
  EXPECT_EQ(w.current_page(), "pos");
  EXPECT_FALSE(w.nav_button("dashboard")->isChecked());
  w.nav_button("pos")->toggle();  // the entry of the page on screen stays on
  EXPECT_EQ(w.current_page(), "pos");
  EXPECT_TRUE(w.nav_button("pos")->isChecked());
  QTest::mouseClick(w.nav_button("settings"), Qt::LeftButton);
  EXPECT_EQ(w.current_page(), "settings");
  int checked = 0;
  for (const auto& p : PAGES) checked += w.nav_button(p.key)->isChecked() ? 1 : 0;
  EXPECT_EQ(checked, 1);
}

TEST(MainWindow, StaffSeesOnlyTheirPagesAndCards) {
  ASSERT_TRUE(shared_demo_server().ok());
  TestCtx t = make_ctx(shared_demo_server().url());
  ASSERT_TRUE(login(*t, DEMO_MOBILE, STAFF_PIN));
  MainWindow w(*t);
  // Demo staff: sales and kitchen.
  EXPECT_EQ(w.visible_nav_keys(), keys({"dashboard", "pos", "tickets", "kitchen", "floor", "notifications", "settings"}));
  w.show_page("staff");
  EXPECT_EQ(w.current_page(), "dashboard");
  // The cashbox card is gone and the others close up in the 3-column grid.
  EXPECT_EQ(w.dashboard()->card_keys(), keys({"today_sales", "today_bills", "receivable", "low_stock", "product_count"}));
  int idx = w.dashboard()->grid()->indexOf(w.dashboard()->card("low_stock"));
  int r, c, rs, cs;
  w.dashboard()->grid()->getItemPosition(idx, &r, &c, &rs, &cs);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c, 0);
}

TEST(MainWindow, GatesFollowTheReloadedRecord) {
  ASSERT_TRUE(shared_demo_server().ok());
  TestCtx t = make_ctx(shared_demo_server().url());
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  MainWindow w(*t);
  w.show_page("floor");
  ASSERT_EQ(w.current_page(), "floor");

  // A reload turns restaurant mode and the warranty switch off.
  Json rec = t->bootstrap();
  rec["restaurant"]["enabled"] = false;
  rec["warranty_enabled"] = "0";
  t->set_bootstrap(rec);
  w.context_refreshed();
  EXPECT_EQ(w.current_page(), "dashboard");
  for (const char* k : {"tickets", "kitchen", "floor", "reservations", "zreport", "warranties"})
    EXPECT_TRUE(w.nav_button(k)->isHidden()) << k;
  EXPECT_FALSE(w.nav_button("pos")->isHidden());

  // A staff user without `sales` asking for the POS page gets the dashboard.
  rec["user"] = Json::parse(R"({"name": "x", "role": "staff", "permissions": ["reports"]})");
  t->set_bootstrap(rec);
  w.context_refreshed();
  w.show_page("pos");
  EXPECT_EQ(w.current_page(), "dashboard");
  EXPECT_TRUE(w.nav_button("pos")->isHidden());
  EXPECT_FALSE(w.nav_button("reports")->isHidden());
}

TEST(Dashboard, RefreshShowsServerFiguresAndKeepsThemOnFailure) {
  ASSERT_TRUE(shared_demo_server().ok());
  TestCtx t = make_ctx(shared_demo_server().url(), "en");
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  int refreshed = 0;
  DashboardPage d(*t, [&] { ++refreshed; });
  QString shown = d.card("product_count")->findChildren<QLabel*>().at(1)->text();
  EXPECT_EQ(shown.toStdString(), num(t->stats()["product_count"], "en"));
  QTest::mouseClick(d.refresh_button(), Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return refreshed == 1; }));
  EXPECT_TRUE(d.error_label()->text().isEmpty());

  t->settings().set("server_base", "http://127.0.0.1:9");  // nothing listens there
  QTest::mouseClick(d.refresh_button(), Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return !d.error_label()->text().isEmpty(); }, 30000));
  EXPECT_EQ(d.error_label()->text(), t->i18n().tq("error_network"));
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(d.card_keys().size(), 6u);
}

TEST(MainWindow, LogoutClearsTheSessionAndEmits) {
  ASSERT_TRUE(shared_demo_server().ok());
  TestCtx t = make_ctx(shared_demo_server().url());
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  std::string token = t->session().token();
  MainWindow w(*t);
  w.show();
  QSignalSpy spy(&w, &MainWindow::logged_out);
  QTest::mouseClick(w.logout_button(), Qt::LeftButton);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_FALSE(t->session().logged_in());
  EXPECT_EQ(t->api().token(), "");
  EXPECT_FALSE(w.isVisible());
  // The background logout revokes the old token on the server.
  ApiClient probe(t->settings(), token);
  EXPECT_TRUE(wait_for([&] {
    try {
      probe.bootstrap();
      return false;
    } catch (const ApiError& e) {
      return e.status == 401;
    }
  }));
}

TEST(MainWindow, NeverOpensLargerThanTheScreen) {
  struct Case {
    QRect available;
    QSize want;
  };
  const Case cases[] = {
      {QRect(0, 0, 1920, 1040), QSize(1240, 780)},   // fits
      {QRect(0, 0, 1366, 728), QSize(1240, 688)},    // a 1366 x 768 laptop with its panel
      {QRect(0, 0, 1024, 768), QSize(1008, 728)},    // a touch counter
      {QRect(0, 0, 1280, 720), QSize(1240, 680)},
      {QRect(), QSize(1240, 780)},                    // no screen known
  };
  for (const auto& c : cases) EXPECT_EQ(initial_window_size(QSize(1240, 780), c.available), c.want);
}

// A logout while a payment or a sale is on its way would drop its reply with
// the page: it is refused with a word, and goes through once the call ended.
TEST(MainWindow, LogoutWaitsForAMoneyCall) {
  ASSERT_TRUE(shared_demo_server().ok());
  TestCtx t = make_ctx(shared_demo_server().url());
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  MainWindow w(*t);
  QSignalSpy out(&w, &MainWindow::logged_out);
  QPointer<CallLock> call = CallLock::count(&w);
  {
    MessageBoxes boxes;
    w.logout();
    EXPECT_EQ(out.count(), 0);
    EXPECT_TRUE(t->session().logged_in());
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts[0], t->i18n().tq("wait_for_payment"));
  }
  call->end();
  w.logout();
  EXPECT_EQ(out.count(), 1);
  EXPECT_FALSE(t->session().logged_in());
}
