// Reports rules: periods, the summary, low-stock and breakdown rows read from
// the server's reply, the CSV file a spreadsheet opens (byte for byte, and
// through LibreOffice when it is installed), and the notification bodies.
#include "operations/logic_reports.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace kavelo;

namespace {

const std::string BOM = "\xEF\xBB\xBF";

TEST(ReportPeriods, UnknownPeriodsAskForTheMonth) {
  EXPECT_EQ(reports_params("all"), Json({{"period", "all"}}));
  EXPECT_EQ(reports_params("today"), Json({{"period", "today"}}));
  for (const char* p : {"week", "", "ALL", " all"}) EXPECT_EQ(reports_params(p), Json({{"period", "month"}})) << p;
}

TEST(ReportRows, SummaryOrderAndOptionalRows) {
  const Json data = {{"sales", {{"count", "7"}, {"total", 12500}}},
                     {"purchases", {{"count", 2}, {"total", "3000"}}},
                     {"expenses", nullptr},
                     {"gross_profit", 4200.5},
                     {"refunds", {{"count", 2}, {"total", 150}}},
                     {"net_estimate", "x"},
                     {"receivable", 900},
                     {"stock", Json::object()}};
  const auto rows = report_summary_rows(data);
  std::vector<std::string> keys;
  for (const auto& r : rows) keys.push_back(r.key);
  // No expenses row (null), refunds between gross profit and the net
  // estimate, no stock row for an empty record.
  EXPECT_EQ(keys, (std::vector<std::string>{"sales", "purchases", "gross_profit", "refunds", "net_estimate",
                                            "receivable", "payable"}));
  EXPECT_EQ(rows[0].count, 7);
  EXPECT_TRUE(rows[0].has_count);
  EXPECT_DOUBLE_EQ(rows[0].amount, 12500);
  EXPECT_DOUBLE_EQ(rows[1].amount, 3000);
  EXPECT_FALSE(rows[2].has_count);
  EXPECT_DOUBLE_EQ(rows[2].amount, 4200.5);
  EXPECT_DOUBLE_EQ(rows[4].amount, 0);  // unreadable: 0

  const auto with_stock = report_summary_rows({{"stock", {{"product_count", 40}, {"stock_value", 88000}}}});
  ASSERT_EQ(with_stock.back().key, "stock_value");
  EXPECT_EQ(with_stock.back().count, 40);
  EXPECT_EQ(with_stock.size(), 5u);  // the four figures that always show, then stock
}

TEST(ReportRows, BreakdownGroupsInOrderAndTotalsFromTOrTotal) {
  const Json data = {
      {"z_report",
       {{"payments", Json::array({Json{{"k", "নগদ"}, {"c", 3}, {"t", 900}}, "junk"})},
        {"top_items", Json::array({Json{{"k", "চা"}, {"q", 3}, {"t", 450}}, Json{{"k", nullptr}, {"q", "2"}, {"t", nullptr}, {"total", 99}}})}}},
      {"restaurant",
       {{"waiter", Json::array({Json{{"name", "করিম"}, {"count", 4}, {"total", 1200}}})},
        {"table", nullptr},
        {"type", Json::array({Json{{"name", "dine_in"}, {"count", 2}}})}}}};
  const auto rows = report_breakdown_rows(data);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].group_key, "ops_rep_by_waiter");
  EXPECT_DOUBLE_EQ(rows[0].total, 1200);
  EXPECT_EQ(rows[1].group_key, "ops_rep_by_type");
  EXPECT_DOUBLE_EQ(rows[1].total, 0);
  EXPECT_EQ(rows[2].group_key, "ops_rep_by_payment");
  EXPECT_EQ(rows[3].name, "চা");
  EXPECT_DOUBLE_EQ(rows[3].qty, 3);
  EXPECT_DOUBLE_EQ(rows[3].total, 450);
  // A null `t` counts as 0 even when `total` is there; a null name is "".
  EXPECT_EQ(rows[4].name, "");
  EXPECT_DOUBLE_EQ(rows[4].qty, 2);
  EXPECT_DOUBLE_EQ(rows[4].total, 0);

  EXPECT_TRUE(report_breakdown_rows({{"restaurant", nullptr}}).empty());
}

TEST(ReportRows, LowStockAndDays) {
  const auto low = low_stock_rows({{"low_stock", Json::array({Json{{"id", 5}, {"name", "ডিম"}, {"stock", "২"}, {"low_stock_threshold", 10}},
                                                             Json{{"id", 6}}, 7})}});
  ASSERT_EQ(low.size(), 2u);
  EXPECT_EQ(low[0].id, 5);
  EXPECT_DOUBLE_EQ(low[0].stock, 2);
  EXPECT_EQ(low[1].name, "");
  EXPECT_DOUBLE_EQ(low[1].low_stock_threshold, 0);

  const auto days = sales_by_day({{"by_day", Json::array({Json{{"date", "2026-12-01"}, {"total", 500.5}, {"count", 3}},
                                                          Json{{"total", 9}}})}});
  ASSERT_EQ(days.size(), 1u);  // a bar without a date is dropped
  EXPECT_EQ(days[0].date, "2026-12-01");
  EXPECT_DOUBLE_EQ(days[0].total, 500.5);
  EXPECT_EQ(days[0].count, 3);
}

TEST(Csv, FieldsByKind) {
  struct Case {
    Json value;
    std::string field;
  };
  const Case cases[] = {
      {nullptr, ""},
      {"চাল ৫ কেজি", "চাল ৫ কেজি"},
      {"x,y", "\"x,y\""},
      {"১২\" পিৎজা", "\"১২\"\" পিৎজা\""},
      {"line\r\nnext", "\"line\r\nnext\""},
      {"a\nb", "\"a\nb\""},
      {12, "12"},
      {-3, "-3"},
      {12500.0, "12500.0"},
      {0.5, "0.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {2.0, "2.0"},
      {1234.56, "1234.56"},
      {-0.25, "-0.25"},
      // Texts a spreadsheet would run as formulas get an apostrophe;
      // numbers stay numbers.
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"+8801711", "'+8801711"},
      {"-5 কেজি", "'-5 কেজি"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tcmd", "'\tcmd"},
      {"\rcmd", "\"'\rcmd\""},
      {"a=b", "a=b"},
      {true, "true"},
  };
  for (const Case& c : cases) EXPECT_EQ(csv_field(c.value), c.field) << c.value.dump();
}

TEST(Csv, WholeFileWithBomAndCrLf) {
  EXPECT_EQ(csv_bytes({"a", "b", "c"}, {{"x,y", 2.0, nullptr}}), BOM + "a,b,c\r\n\"x,y\",2.0,\r\n");
  EXPECT_EQ(csv_bytes({"নাম", "সংখ্যা", "টাকা"}, {{"চা", 12, 12500.0}, {"=1+1", 0, 0.5}}),
            BOM + "নাম,সংখ্যা,টাকা\r\nচা,12,12500.0\r\n'=1+1,0,0.5\r\n");
  EXPECT_EQ(csv_bytes({"a"}, {}), BOM + "a\r\n");
  EXPECT_EQ(csv_file_name("low-stock", "today"), "kavelo-report-low-stock-today.csv");
}

// A written file as LibreOffice reads it: Bengali intact, numbers as
// numbers, the defused formula as text.
TEST(Csv, LibreOfficeReadsBengaliIntact) {
  const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
  if (soffice.isEmpty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string bytes = csv_bytes({"নাম", "সংখ্যা", "টাকা"}, {{"মুরগির ঝোল, বড়", 3, 12500.0}, {"=1+1", 1, 0.5}});
  QFile f(dir.filePath(QStringLiteral("r.csv")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes.data(), static_cast<qint64>(bytes.size()));
  f.close();
  QProcess p;
  // The profile as a proper file URL: the temporary folder's name holds a
  // space (the program's name), which a bare "file://" + path leaves raw and
  // LibreOffice then waits forever.
  p.start(soffice, {QStringLiteral("-env:UserInstallation=") +
                        QUrl::fromLocalFile(dir.filePath(QStringLiteral("profile"))).toString(QUrl::FullyEncoded),
                    // Read as UTF-8, as LibreOffice's import dialog offers for a
                    // file that starts with the UTF-8 mark.
                    QStringLiteral("--headless"), QStringLiteral("--infilter=CSV:44,34,76,1"), QStringLiteral("--convert-to"),
                    QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"), QStringLiteral("--outdir"),
                    dir.filePath(QStringLiteral("out")), f.fileName()});
  ASSERT_TRUE(p.waitForFinished(120000));
  QFile back(dir.filePath(QStringLiteral("out/r.csv")));
  ASSERT_TRUE(back.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(back.readAll());
  EXPECT_TRUE(text.contains(QStringLiteral("\"মুরগির ঝোল, বড়\",3,12500"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("নাম,সংখ্যা,টাকা"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("\n2,"))) << "a formula ran: " << text.toStdString();
}

TEST(Notifications, ReadBodiesAndCounts) {
  EXPECT_EQ(build_notifications_read(""), Json::object());
  EXPECT_EQ(build_notifications_read("low_stock:5"), Json({{"key", "low_stock:5"}}));
  EXPECT_EQ(build_alert_read(42), Json({{"id", 42}}));
  EXPECT_EQ(build_alerts_read_all(), Json({{"all", true}}));
  EXPECT_EQ(unread_count({{"unread", "3"}}), 3);
  EXPECT_EQ(unread_count({{"unread", 4}}), 4);
  EXPECT_EQ(unread_count({{"unread", "many"}}), 0);
  EXPECT_EQ(unread_count(Json::object()), 0);
  EXPECT_EQ(unread_count(nullptr), 0);

  const auto rows = notification_rows({{"items", Json::array({Json{{"key", "k1"}, {"text", "t"}, {"read", 1}},
                                                              Json{{"icon", "📦"}, {"read", false}}, 5})}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].icon, "🔔");
  EXPECT_TRUE(rows[0].read);
  EXPECT_EQ(rows[1].icon, "📦");
  EXPECT_EQ(rows[1].key, "");

  const auto alerts = alert_rows(Json::array({Json{{"id", "9"}, {"message", "m"}, {"awaiting_kitchen", true}}}));
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].id, 9);
  EXPECT_TRUE(alerts[0].awaiting_kitchen);
}

}  // namespace
