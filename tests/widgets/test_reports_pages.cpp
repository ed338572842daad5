// The reports, notifications and Z-report pages as the owner uses them,
// against a shop server of their own: periods with the figures of the right
// period on screen and in the file, CSV files written whole, notices read one
// by one and all at once, QR alerts that stay while the kitchen has not
// confirmed them, and the Z-report printed through a network printer.
#include "operations/ui_reports.h"
#include "printing/printer_io.h"
#include "restaurant/print_zreport.h"
#include "restaurant/ui_zreport.h"
#include "test_support.h"
#include "widgets/done_line.h"

#include "../unit/loopback_printer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDate>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QFontMetrics>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

namespace {


std::string today() { return QDate::currentDate().toString("yyyy-MM-dd").toStdString(); }

class ReportsPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    t_ = make_ctx(server_.url(), "en");
    ASSERT_TRUE(login(*t_, DEMO_SHOP, OWNER_PIN));
  }
  void sale(double price, const char* method = "নগদ") {
    Json p = {{"items", Json::array({Json{{"manual", true}, {"name", "চা, দুধ"}, {"price", price}, {"qty", 1}}})},
              {"discount", 0}, {"tax_amount", 0}, {"points_used", 0}, {"payment_method", method}, {"paid", price},
              {"tendered", price}, {"customer_id", 0}, {"new_customer_name", ""}, {"new_customer_mobile", ""},
              {"order_type", "dine_in"}, {"table_no", "T1"}};
    t_->api().post("sale_create.php", p);
  }
  void wait_loaded(ReportsPage& page, const std::function<void()>& act) {
    QSignalSpy spy(&page, &ReportsPage::loaded);
    act();
    ASSERT_TRUE(wait_for([&] { return spy.count() >= 1; }));
  }
  QString cell(QTableWidget* t, int r, int c) { return t->item(r, c) ? t->item(r, c)->text() : QString(); }
  int row_of(QTableWidget* t, const QString& label) {
    for (int r = 0; r < t->rowCount(); ++r)
      if (cell(t, r, 0) == label) return r;
    return -1;
  }

  ShopServer server_;
  TestCtx t_;
};

TEST_F(ReportsPagesTest, PeriodsShowTheServersFiguresAndTheChart) {
  sale(250);
  sale(99.5, "বিকাশ");
  ReportsPage page(*t_);
  page.resize(1000, 800);
  wait_loaded(page, [&] { page.refresh(); });
  EXPECT_EQ(page.data_period(), "month");
  EXPECT_TRUE(page.period_button("month")->isChecked());

  wait_loaded(page, [&] { page.period_button("today")->click(); });
  EXPECT_EQ(page.data_period(), "today");
  for (const char* p : {"today", "month", "all"}) EXPECT_EQ(page.period_button(p)->isChecked(), std::string(p) == "today");
  const Json server = t_->api().get("reports.php", {{"period", "today"}});
  const I18n& i = t_->i18n();
  const int sales = row_of(page.summary_table(), i.tq("ops_rep_sales"));
  ASSERT_GE(sales, 0);
  EXPECT_EQ(cell(page.summary_table(), sales, 2), i.moneyq(server["sales"]["total"]));
  EXPECT_EQ(cell(page.summary_table(), sales, 1), i.numq(server["sales"]["count"]));
  const int profit = row_of(page.summary_table(), i.tq("ops_rep_gross_profit"));
  EXPECT_EQ(cell(page.summary_table(), profit, 1), "—");
  // The restaurant's breakdown: payments by method among them.
  EXPECT_TRUE(page.breakdown_table()->isVisibleTo(&page));
  EXPECT_GE(page.breakdown_table()->rowCount(), 2);
  // One bar for today, as large as the day's sales.
  ASSERT_EQ(page.chart()->days().size(), 1u);
  EXPECT_DOUBLE_EQ(page.chart()->days()[0].total, server["sales"]["total"].get<double>());
  EXPECT_FALSE(page.chart()->accessibleDescription().isEmpty());

  // Stale replies: two periods asked quickly, the last one wins.
  QSignalSpy spy(&page, &ReportsPage::loaded);
  page.period_button("month")->click();
  page.period_button("all")->click();
  ASSERT_TRUE(wait_for([&] { return spy.count() >= 1; }));
  QTest::qWait(300);
  EXPECT_EQ(page.data_period(), "all");
  EXPECT_TRUE(page.period_button("all")->isChecked());
}

TEST_F(ReportsPagesTest, AFailedLoadKeepsThePeriodOfTheFiguresShown) {
  ReportsPage page(*t_);
  wait_loaded(page, [&] { page.refresh(); });
  const Json shown = page.data();
  MessageBoxes boxes;
  server_.stop();
  QSignalSpy failed(&page, &ReportsPage::load_failed);
  page.period_button("today")->click();
  ASSERT_TRUE(wait_for([&] { return failed.count() == 1; }));
  EXPECT_EQ(page.data_period(), "month");
  EXPECT_TRUE(page.period_button("month")->isChecked());
  EXPECT_FALSE(page.period_button("today")->isChecked());
  EXPECT_EQ(page.data(), shown);
  EXPECT_TRUE(wait_for([&] { return boxes.texts.size() == 1; }));
  // The file offered is named for the figures' period.
  QString suggested;
  page.ask_path = [&](const QString& s) {
    suggested = s;
    return QString();
  };
  page.csv_button("summary")->click();
  EXPECT_EQ(suggested, "kavelo-report-summary-month.csv");
}

TEST_F(ReportsPagesTest, CsvFilesAreWrittenWholeFromTheFiguresOnScreen) {
  // A product whose name a spreadsheet would run as a formula.
  t_->api().post("product_save.php", {{"name", "=HYPERLINK(\"x\")"}, {"sale_price", 10}, {"purchase_price", 5},
                                      {"stock", 1}, {"low_stock_threshold", 5}, {"category", "খাবার"}});
  ReportsPage page(*t_);
  wait_loaded(page, [&] { page.refresh(); });
  QTemporaryDir dir;
  MessageBoxes boxes;
  QString asked;
  page.ask_path = [&](const QString& s) {
    asked = s;
    return dir.filePath(s);
  };
  QSignalSpy written(&page, &ReportsPage::csv_written);
  page.csv_button("low-stock")->click();
  ASSERT_TRUE(wait_for([&] { return written.count() == 1; }));
  EXPECT_EQ(written[0][1].toString(), QString());
  EXPECT_EQ(asked, "kavelo-report-low-stock-month.csv");
  QFile f(dir.filePath(asked));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  const auto table = page.csv_table("low-stock");
  EXPECT_EQ(bytes.toStdString(), csv_bytes(table.headers, table.rows));
  EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF" "Name,Stock,Threshold\r\n"));
  EXPECT_TRUE(bytes.contains("'=HYPERLINK")) << bytes.toStdString();
  EXPECT_EQ(table.rows.size(), static_cast<std::size_t>(page.low_stock_table()->rowCount()));
  // Where the file went is said on the page; no box to click away.
  ASSERT_NE(done_line(&page), nullptr);
  EXPECT_EQ(done_line(&page)->text(), QStringLiteral("✓ ") + t_->i18n().tq("ops_csv_saved") + QStringLiteral("\n") +
                                          QDir::toNativeSeparators(dir.filePath(asked)));
  EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" | ").toStdString();

  // A folder that is not there: the error is told, no file is left behind.
  page.ask_path = [&](const QString& s) { return dir.filePath(QStringLiteral("missing/") + s); };
  page.csv_button("summary")->click();
  ASSERT_TRUE(wait_for([&] { return written.count() == 2; }));
  EXPECT_FALSE(written[1][1].toString().isEmpty());
  EXPECT_FALSE(QFile::exists(dir.filePath("missing/kavelo-report-summary-month.csv")));
  ASSERT_TRUE(wait_for([&] { return boxes.texts.size() == 1; }));
  EXPECT_TRUE(boxes.texts[0].startsWith(t_->i18n().tq("ops_csv_failed"))) << boxes.texts[0].toStdString();
  EXPECT_TRUE(page.csv_button("summary")->isEnabled());
}

TEST_F(ReportsPagesTest, NoticesAndAlertsAreMarkedRead) {
  t_->api().post("qr_order_place.php", {{"table_no", "T3"}});
  NotificationsPage page(*t_);
  ASSERT_NE(page.alerts_section(), nullptr);  // the demo shop is a restaurant
  QSignalSpy loaded(&page, &NotificationsPage::loaded), alerts(&page, &NotificationsPage::alerts_loaded);
  page.refresh();
  ASSERT_TRUE(wait_for([&] { return loaded.count() == 1 && alerts.count() == 1; }));
  const long long unread = unread_count(t_->api().get("notifications.php"));
  ASSERT_GE(unread, 1);
  const I18n& i = t_->i18n();
  EXPECT_EQ(page.counter()->text(), i.tq("ops_notif_unread") + ": " + i.numq(unread));
  EXPECT_TRUE(page.table()->item(0, 1)->font().bold());
  // The short columns hold every row's text, in bold where unread.
  for (int c : {0, 2, 3})
    for (int r = 0; r < page.table()->rowCount(); ++r) {
      const QTableWidgetItem* it = page.table()->item(r, c);
      EXPECT_GT(page.table()->columnWidth(c), QFontMetrics(it->font()).horizontalAdvance(it->text()))
          << r << "," << c;
    }

  // A click on an unread row reads it; a second click on it sends nothing.
  page.mark_row_read(0);
  ASSERT_TRUE(wait_for([&] { return loaded.count() == 2; }));
  EXPECT_EQ(unread_count(t_->api().get("notifications.php")), unread - 1);
  EXPECT_EQ(page.table()->item(0, 3)->text(), i.tq("ops_notif_read"));
  EXPECT_FALSE(page.table()->item(0, 1)->font().bold());
  page.mark_row_read(0);
  QTest::qWait(200);
  EXPECT_EQ(loaded.count(), 2);

  page.mark_all_button()->click();
  ASSERT_TRUE(wait_for([&] { return loaded.count() == 3; }));
  EXPECT_EQ(page.counter()->text(), i.tq("ops_notif_unread") + ": " + i.numq(0));

  // All alerts read: the QR order the kitchen has not confirmed stays,
  // marked as waiting for it.
  ASSERT_EQ(page.alerts_table()->rowCount(), 1);
  page.alerts_mark_all_button()->click();
  ASSERT_TRUE(wait_for([&] { return alerts.count() == 2; }));
  ASSERT_EQ(page.alerts_table()->rowCount(), 1);
  EXPECT_TRUE(page.alerts_table()->item(0, 0)->text().contains(i.tq("ops_alert_awaiting_kitchen")));
  EXPECT_TRUE(page.alerts_note()->isVisibleTo(&page));

  // The alerts cannot be loaded: the list stays, with the error in sight.
  QSignalSpy failed(&page, &NotificationsPage::alerts_failed);
  MessageBoxes boxes;
  server_.stop();
  page.refresh();
  ASSERT_TRUE(wait_for([&] { return failed.count() == 1; }));
  EXPECT_EQ(page.alerts_table()->rowCount(), 1);
  EXPECT_TRUE(page.alerts_error()->isVisibleTo(&page));
}

TEST_F(ReportsPagesTest, ZReportShowsAndPrintsTheFetchedDay) {
  sale(1200.5);
  LoopbackPrinter printer;
  t_->settings().update({{"printer_backend", "network"}, {"printer_ip", "127.0.0.1"}, {"printer_port", printer.port()},
                         {"paper_mm", 58}});
  ZReportPage page(*t_);
  EXPECT_FALSE(page.print_button()->isEnabled());
  QSignalSpy loaded(&page, &ZReportPage::loaded);
  page.show_button()->click();
  ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; }));
  EXPECT_EQ(page.data_date(), today());
  QStringList shown;
  for (QLabel* l : page.lines_box()->findChildren<QLabel*>()) shown << l->text();
  const QString joined = shown.join('\n');
  EXPECT_TRUE(joined.contains(QStringLiteral("Gross sales: ") + t_->i18n().moneyq(page.data()["gross"])));
  EXPECT_TRUE(joined.contains(QString::fromStdString(" — " + today())));

  // Another date typed afterwards does not relabel the figures shown.
  page.date_edit()->setDate(QDate::currentDate().addDays(-30));
  MessageBoxes boxes;
  QSignalSpy printed(&page, &ZReportPage::printed);
  page.print_button()->click();
  ASSERT_TRUE(wait_for([&] { return printed.count() == 1; }));
  EXPECT_TRUE(printed[0][0].toBool()) << printed[0][1].toString().toStdString();
  ASSERT_TRUE(printer.wait_jobs(1));
  const std::string shop = text_of(field(t_->shop(), "name"));
  EXPECT_EQ(printer.jobs()[0], escpos_image_job(render_zreport(page.data(), shop, today(), "en", 58)));
  // Said on the page, where the report stays in view.
  ASSERT_NE(done_line(&page), nullptr);
  EXPECT_EQ(done_line(&page)->text(), QStringLiteral("✓ ") + t_->i18n().tq("rst_z_print_done"));
  EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" | ").toStdString();
}

TEST_F(ReportsPagesTest, ZReportRefusalsAndNoRestaurant) {
  // The waiter may not see it.
  TestCtx waiter = make_ctx(server_.url(), "en");
  ASSERT_TRUE(login(*waiter, DEMO_SHOP, STAFF_PIN));
  ZReportPage denied(*waiter);
  QSignalSpy failed(&denied, &ZReportPage::load_failed);
  denied.refresh();
  ASSERT_TRUE(wait_for([&] { return failed.count() == 1; }));
  EXPECT_EQ(failed[0][0].toInt(), 403);
  EXPECT_EQ(denied.status()->text(), waiter->i18n().tq("rst_z_no_perm"));

  // A shop without restaurant mode: no Z-report, and no alerts section.
  t_->api().post("restaurant_save.php", {{"enabled", false}, {"tables", Json::array()}});
  ASSERT_TRUE(login(*t_, DEMO_SHOP, OWNER_PIN));
  ZReportPage page(*t_);
  QSignalSpy nf(&page, &ZReportPage::load_failed);
  page.refresh();
  ASSERT_TRUE(wait_for([&] { return nf.count() == 1; }));
  EXPECT_EQ(nf[0][0].toInt(), 404);
  EXPECT_EQ(page.status()->text(), t_->i18n().tq("rst_z_not_setup"));
  if (!t_->restaurant_on()) {
    NotificationsPage notes(*t_);
    EXPECT_EQ(notes.alerts_section(), nullptr);
  }
}

// Switching restaurant mode while the program runs adds or removes the
// alerts section without a restart.
TEST_F(ReportsPagesTest, TheAlertsSectionFollowsRestaurantMode) {
  NotificationsPage page(*t_);
  ASSERT_NE(page.alerts_section(), nullptr);
  auto switch_to = [&](bool on) {
    t_->api().post("restaurant_save.php", {{"enabled", on}, {"tables", Json::array({"T1", "T2"})}});
    t_->set_bootstrap(t_->api().bootstrap());
    ASSERT_EQ(t_->restaurant_on(), on);
  };
  switch_to(false);
  QSignalSpy loaded(&page, &NotificationsPage::loaded);
  page.refresh();
  EXPECT_EQ(page.alerts_section(), nullptr);
  EXPECT_EQ(page.alerts_table(), nullptr);
  ASSERT_TRUE(wait_for([&] { return loaded.count() >= 1; }));

  switch_to(true);
  QSignalSpy alerts(&page, &NotificationsPage::alerts_loaded);
  page.sync_sections();  // what the main window does when the context is reloaded
  ASSERT_NE(page.alerts_section(), nullptr);
  EXPECT_TRUE(page.alerts_section()->isVisibleTo(&page));
  page.refresh();
  ASSERT_TRUE(wait_for([&] { return alerts.count() >= 1; }));
  EXPECT_NE(page.alerts_table(), nullptr);
  EXPECT_FALSE(page.alerts_error()->isVisibleTo(&page));
}

// Not a check: the three pages in both languages into KAVELO_SCREENSHOT_DIR.
TEST_F(ReportsPagesTest, Screenshot) {
  const QString dir = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KAVELO_SCREENSHOT_DIR not set";
  sale(450);
  sale(1280, "বিকাশ");
  t_->api().post("qr_order_place.php", {{"table_no", "T2"}});
  for (const char* lang : {"bn", "en"}) {
    TestCtx c = make_ctx(server_.url(), lang);
    ASSERT_TRUE(login(*c, DEMO_SHOP, OWNER_PIN));
    ReportsPage rep(*c);
    rep.resize(1100, 1000);
    QSignalSpy l1(&rep, &ReportsPage::loaded);
    rep.refresh();
    ASSERT_TRUE(wait_for([&] { return l1.count() == 1; }));
    rep.show();
    QTest::qWait(80);
    rep.grab().save(dir + QStringLiteral("/reports-%1.png").arg(QLatin1String(lang)));
    NotificationsPage notes(*c);
    notes.resize(1100, 760);
    QSignalSpy l2(&notes, &NotificationsPage::alerts_loaded);
    notes.refresh();
    ASSERT_TRUE(wait_for([&] { return l2.count() == 1; }));
    QTest::qWait(200);
    notes.show();
    QTest::qWait(80);
    notes.grab().save(dir + QStringLiteral("/notifications-%1.png").arg(QLatin1String(lang)));
    ZReportPage z(*c);
    z.resize(900, 1000);
    QSignalSpy l3(&z, &ZReportPage::loaded);
    z.refresh();
    ASSERT_TRUE(wait_for([&] { return l3.count() == 1; }));
    z.show();
    QTest::qWait(80);
    z.grab().save(dir + QStringLiteral("/zreport-%1.png").arg(QLatin1String(lang)));
    render_zreport(z.data(), text_of(field(c->shop(), "name")), z.data_date(), lang, 58)
        .save(dir + QStringLiteral("/zreport-print-%1.png").arg(QLatin1String(lang)));
  }
}

}  // namespace
