// The sales ledger, sale detail, refund, payment and edit dialogs and the
// refunds page, driven as a person uses them against the shop server.
#include "../unit/loopback_printer.h"
#include "money/logic_money.h"
#include "money/ui_history.h"
#include "money/ui_refunds.h"
#include "money/ui_sale_edit.h"
#include "counter/ui_receipt.h"
#include "printing/printer_io.h"
#include "printing/receipt_render.h"
#include "test_support.h"
#include "widgets/done_line.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QTimer>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <set>

using namespace kavelo;
using namespace kavelo::test;

namespace {


// A shop server for one test with its owner logged in. The server is declared before the context
// because the context is built from its URL, and members are destroyed in reverse, so the context
// goes while the server still stands. Each test that makes a Shop starts from the same demo data
// and can name exact counts and sums.
struct Shop {
  ShopServer server;
  TestCtx t;
  explicit Shop(const char* lang = "en") : t(make_ctx(server.url(), lang)) {
    EXPECT_TRUE(server.ok());
    // EXPECT and not ASSERT, because a gtest ASSERT returns from its function and cannot be used
    // in a constructor. A failed login is recorded, but the test goes on.
    EXPECT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  }
  Ctx& ctx() { return *t; }
  // The id of the first hit of the server's search, or 0 when nothing is found. Passing 0 on to
  // sale() books a walk-in, so a demo customer who is gone shows up later, as a sale without its
  // name or due.
  long long customer(const char* mobile) {
    Json found = t->api().get("customers.php", {{"q", mobile}});
    for (const auto& c : found["items"]) return c["id"].get<long long>();
    return 0;
  }
  // A sale of `qty` x 20 (one product line) and a typed line of 100.
  long long sale(long long customer_id, double qty, double paid, double tendered = -1) {
    // The total is 20 x qty + 100: a qty of 2 gives 140, and with 100 paid it leaves 40 due. The
    // figures in the tests below all come from this sum.
    Json items = Json::array({Json{{"manual", true}, {"name", "Tea pack"}, {"price", 20}, {"qty", qty}},
                              Json{{"manual", true}, {"name", "Typed"}, {"price", 100}, {"qty", 1}}});
    // A negative tendered means none was given, and the paid amount is sent in its place, so there
    // is no change. Passing 200 against a paid 120 gives a change of 80.
    Json p = {{"items", items},        {"discount", 0},         {"tax_amount", 0},       {"points_used", 0},
              {"payment_method", "নগদ"}, {"paid", paid},          {"tendered", tendered < 0 ? paid : tendered},
              {"customer_id", customer_id}, {"new_customer_name", ""}, {"new_customer_mobile", ""},
              {"order_type", "retail"}, {"table_no", ""}, {"installment", nullptr}};
    Json made = t->api().sale_create(p);
    return whole_or(field(field(made, "receipt"), "sale").value("id", Json(0)), 0);
  }
  // Asks the server again at each call, so a check on it proves what was booked and not what a
  // dialog believes.
  Json detail(long long id) { return t->api().get("sale.php", {{"id", id}}); }
};

constexpr const char* KARIM = "01811000001";

template <class W>
bool wait_signal(W* w, void (W::*sig)(), const std::function<void()>& start) {
  // The spy has to listen before start() runs, or a signal sent from inside start() would be
  // missed and the wait would run out.
  QSignalSpy spy(w, sig);
  start();
  return wait_for([&] { return spy.count() >= 1; });
}

}  // namespace

namespace {

// A cell of the ledger's table as it shows it.
QString cell(const SalesLedgerPage& page, int row, int column) {
  // Reads through the model's display role, so language, digits and currency sign are part of what
  // is compared.
  return page.table()->model()->index(row, column).data().toString();
}
// Rows on view, which Due only makes fewer than page.rows(), the sales held.
int shown(const SalesLedgerPage& page) { return page.table()->model()->rowCount(); }

// Scrolls the ledger to its end until no page is left to come.
bool scroll_to_the_end(SalesLedgerPage& page) {
  for (int guard = 0; guard < 500 && page.has_more(); ++guard) {
    // A new spy for each round, set before the scroll, so a page that came in an earlier round
    // cannot pass for this one.
    QSignalSpy more(&page, &SalesLedgerPage::appended);
    page.table()->scrollToBottom();
    QScrollBar* bar = page.table()->verticalScrollBar();
    bar->setValue(bar->maximum());
    if (!wait_for([&] { return more.count() >= 1; })) return false;
  }
  // The loop also ends when the guard runs out, so the result is asked of the page and not taken
  // for granted.
  return !page.has_more();
}

}  // namespace

// A busy month (1,000 sales): the first page shows at once with the sums of
// the whole month, further pages come as the table is scrolled to its end,
// and every sale of the month is reached once, in order.
TEST(SalesLedger, ABusyMonthPagesOnScrollWithTheWholeRangesSums) {
  ShopServer server(true, {QStringLiteral("--seed-sales"), QStringLiteral("1000")});
  ASSERT_TRUE(server.ok());
  TestCtx t = make_ctx(server.url(), "bn");
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  SalesLedgerPage page(*t, nullptr);
  page.resize(1160, 760);
  page.show();
  // Only the start of the range is moved. The end stays as the page opened it, and the query for
  // the reference sums below takes that to be today.
  page.from_field()->setDate(QDate::currentDate().addDays(-30));
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(wait_signal(&page, &SalesLedgerPage::loaded, [&] { page.refresh(); }));
  EXPECT_LT(clock.elapsed(), 5000);
  // One page of 100 is held after a refresh; the other sales wait for the scroll.
  EXPECT_EQ(page.rows().size(), 100u);
  EXPECT_TRUE(page.has_more());
  // The same range asked of the server directly, past the page, as the reference for its sums and
  // its number of sales.
  const Json whole = t->api().get("sales.php", {{"from", QDate::currentDate().addDays(-30).toString(Qt::ISODate).toStdString()},
                                                {"to", QDate::currentDate().toString(Qt::ISODate).toStdString()}})["sums"];
  ASSERT_GE(whole["count"].get<long long>(), 1000);
  const I18n& i = t->i18n();
  const QString sums = QStringLiteral("সংখ্যা: %1  •  মোট: %2  •  পরিশোধিত: %3  •  বাকি: %4")
                           .arg(i.numq(whole["count"]), i.moneyq(whole["total"]), i.moneyq(whole["paid"]),
                                i.moneyq(whole["due"]));
  EXPECT_EQ(page.sums()->text(), sums) << "the sums cover the month, not the page that came";

  ASSERT_TRUE(scroll_to_the_end(page));
  ASSERT_EQ(static_cast<long long>(page.rows().size()), whole["count"].get<long long>());
  EXPECT_EQ(shown(page), static_cast<int>(page.rows().size()));
  std::set<long long> ids;
  for (std::size_t r = 1; r < page.rows().size(); ++r) {
    const Json& a = page.rows()[r - 1];
    const Json& b = page.rows()[r];
    // The pairs compare by date first and by id when the dates are equal. The comparison is
    // strict, so two equal neighbours fail as well; repeats further apart are caught by the set of
    // ids below.
    EXPECT_TRUE(std::make_pair(a["sale_date"].get<std::string>(), a["id"].get<long long>()) >
                std::make_pair(b["sale_date"].get<std::string>(), b["id"].get<long long>()))
        << "newest first, row " << r;
  }
  for (const auto& r : page.rows()) ids.insert(r["id"].get<long long>());
  EXPECT_EQ(ids.size(), page.rows().size()) << "no sale twice";
  const int last = shown(page) - 1;
  EXPECT_EQ(cell(page, last, 0), QStringLiteral("#") + i.numq(page.rows()[last]["id"].get<long long>()));
  EXPECT_EQ(page.sums()->text(), sums);
  EXPECT_FALSE(page.sums()->text().contains(i.tq("mon_list_cut")));
  // Every amount and name of the month fits its column, not only those in view.
  QTest::qWait(20);
  // The option takes the table's font and style, so the delegate's size hint is the width the text
  // really needs there. A column narrower than the hint would cut the text short.
  QStyleOptionViewItem option;
  option.initFrom(page.table());
  for (int c : {0, 3, 4, 5, 7})
    for (int r = 0; r < shown(page); ++r) {
      const QModelIndex ix = page.table()->model()->index(r, c);
      // ASSERT stops at the first cell that does not fit, where EXPECT could report a thousand
      // rows of the same column.
      ASSERT_GE(page.table()->columnWidth(c), page.table()->itemDelegate()->sizeHint(option, ix).width())
          << "column " << c << " row " << r << ": " << cell(page, r, c).toStdString();
    }

  // Due only: the month's sales with a due and their sums, from the rows held.
  Json due = filter_due_only(page.rows());
  // Without a due in the seeded month the checks below would compare nothing, and due[0] would not
  // exist.
  ASSERT_FALSE(due.empty());
  page.due_only()->setChecked(true);
  EXPECT_EQ(shown(page), static_cast<int>(due.size()));
  // All pages are in by now, so summing the held rows gives the sums of the whole month's dues.
  // The figures are used again after the refresh, when the page holds fewer rows.
  Json dt = rows_totals(due);
  EXPECT_EQ(page.sums()->text(), QStringLiteral("সংখ্যা: %1  •  মোট: %2  •  পরিশোধিত: %3  •  বাকি: %4")
                                     .arg(i.numq(dt["count"]), i.moneyq(dt["total"]), i.moneyq(dt["paid"]),
                                          i.moneyq(dt["due"])));
  EXPECT_EQ(cell(page, 0, 0), QStringLiteral("#") + i.numq(due[0]["id"].get<long long>()));

  // A refresh with Due only on: pages keep coming by themselves until the
  // table holds a screenful of sales with a due; the sums are the month's.
  ASSERT_TRUE(wait_signal(&page, &SalesLedgerPage::loaded, [&] { page.refresh(); }));
  // Compares the part before the first separator, the count. It must already be the month's number
  // of dues although later pages may still be on their way, so it cannot come from counting held
  // rows.
  EXPECT_EQ(page.sums()->text().section(QStringLiteral("  •  "), 0, 0), i.tq("mon_count") + ": " + i.numq(dt["count"]));
  // Done when no page is left or the last row ends below the visible area. With no row yet the
  // index is invalid and its empty rectangle ends at -1, so the wait goes on instead of passing
  // early.
  ASSERT_TRUE(wait_for([&] {
    return !page.has_more() || page.table()->visualRect(page.table()->model()->index(shown(page) - 1, 0)).bottom() >
                                   page.table()->viewport()->height();
  }));
  for (int r = 0; r < shown(page); ++r) EXPECT_NE(cell(page, r, 5), i.moneyq(0)) << r;
}

// A newer refresh wins over a page still coming for the older range.
TEST(SalesLedger, APageOfTheOldRangeIsDroppedAfterARefresh) {
  ShopServer server(true, {QStringLiteral("--seed-sales"), QStringLiteral("400")});
  ASSERT_TRUE(server.ok());
  TestCtx t = make_ctx(server.url(), "en");
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  SalesLedgerPage page(*t, nullptr);
  page.resize(1160, 760);
  page.show();
  page.from_field()->setDate(QDate::currentDate().addDays(-30));
  ASSERT_TRUE(wait_signal(&page, &SalesLedgerPage::loaded, [&] { page.refresh(); }));
  // There must be a further page, or load_more() would have nothing to fetch and the test would
  // pass without an old reply to drop.
  ASSERT_TRUE(page.has_more());
  // Set before load_more(), so the old page is counted if it is taken in at any moment from here
  // on.
  QSignalSpy more(&page, &SalesLedgerPage::appended);
  page.load_more();                                       // a page of the month on its way
  page.from_field()->setDate(QDate::currentDate());       // then only today
  ASSERT_TRUE(wait_signal(&page, &SalesLedgerPage::loaded, [&] { page.refresh(); }));
  // Gives the old range's reply time to arrive. A count of 0 taken at once would prove nothing.
  QTest::qWait(300);
  EXPECT_EQ(more.count(), 0);
  const std::string today = QDate::currentDate().toString(Qt::ISODate).toStdString();
  // The first ten characters of sale_date are the day in ISO form. A row from the dropped page
  // would carry an earlier day.
  for (const auto& r : page.rows()) EXPECT_EQ(r["sale_date"].get<std::string>().substr(0, 10), today);
}

TEST(SalesLedger, RangeCustomerDueOnlyAndSums) {
  Shop s;
  const long long karim = s.customer(KARIM);
  const long long a = s.sale(karim, 2, 100);  // 140, due 40
  const long long b = s.sale(0, 1, 120);       // 120, paid
  SalesLedgerPage page(s.ctx(), nullptr);
  ASSERT_TRUE(wait_signal(&page, &SalesLedgerPage::loaded, [&] { page.refresh(); }));
  // Today: the demo's two paid sales and these two, newest first.
  ASSERT_GE(shown(page), 4);
  // b was made after a, so it stands on the first row and a on the second.
  EXPECT_EQ(cell(page, 0, 0), "#" + QString::number(b));
  EXPECT_EQ(cell(page, 1, 2), "আব্দুল করিম");
  Json t = rows_totals(page.rows());
  // The single arg() fills the lowest marker, %1, and the call with three strings then fills %2 to
  // %4 in one go.
  EXPECT_EQ(page.sums()->text(), QStringLiteral("Count: %1  •  Total: %2  •  Paid: %3  •  Due: %4")
                                     .arg(page.rows().size())
                                     .arg(QString::fromStdString(s.ctx().i18n().money(t["total"])),
                                          QString::fromStdString(s.ctx().i18n().money(t["paid"])),
                                          QString::fromStdString(s.ctx().i18n().money(t["due"]))));
  EXPECT_TRUE(page.empty_label()->isHidden());

  // Due only filters what is held, without a call.
  page.due_only()->setChecked(true);
  // Of today's sales a alone has a due: 140 less the 100 paid is 40.
  ASSERT_EQ(shown(page), 1);
  EXPECT_EQ(cell(page, 0, 0), "#" + QString::number(a));
  EXPECT_EQ(cell(page, 0, 5), "৳40");
  EXPECT_EQ(page.sums()->text(), "Count: 1  •  Total: ৳140  •  Paid: ৳100  •  Due: ৳40");
  page.due_only()->setChecked(false);

  // One customer over the last week: the demo's credit sale three days ago too.
  page.from_field()->setDate(QDate::currentDate().addDays(-7));
  // set_customer() starts the load by itself, so it takes the place of refresh() here;
  // clear_customer() does the same further down.
  ASSERT_TRUE(wait_signal(&page, &SalesLedgerPage::loaded, [&] { page.set_customer(karim, "আব্দুল করিম"); }));
  EXPECT_EQ(page.customer_button()->text(), "👤 আব্দুল করিম");
  ASSERT_EQ(shown(page), 2);
  for (int r = 0; r < 2; ++r) EXPECT_EQ(cell(page, r, 2), "আব্দুল করিম");

  // A screen reader picks a row by selecting it, which leaves the current
  // cell where it was: Detail opens the selected sale.
  {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(page.table());
    ASSERT_TRUE(a && a->tableInterface());
    ASSERT_TRUE(a->tableInterface()->selectRow(1));
    QString title;
    // Must be set before open_detail(), which runs a modal dialog: the handler is what reads the
    // title and closes it, so that the call can return.
    on_next_modal([&](QWidget* w) {
      title = w->windowTitle();
      w->close();
    });
    page.open_detail();
    // Row 1's number and not row 0's, which shows that the selection decides and not the current
    // cell.
    EXPECT_TRUE(title.endsWith(cell(page, 1, 0))) << title.toStdString();
    page.table()->clearSelection();
  }

  // A range without sales.
  page.from_field()->setDate(QDate(2001, 1, 1));
  page.to_field()->setDate(QDate(2001, 1, 31));
  ASSERT_TRUE(wait_signal(&page, &SalesLedgerPage::loaded, [&] { page.clear_customer(); }));
  EXPECT_EQ(shown(page), 0);
  EXPECT_FALSE(page.empty_label()->isHidden());
  EXPECT_EQ(page.empty_label()->text(), "No sales in this period");

  // Detail with no row asks for one first.
  MessageBoxes boxes(QMessageBox::Yes);
  page.open_detail();
  EXPECT_EQ(boxes.texts, QStringList{"Select a row from the list first."});
}

TEST(SaleDetail, TotalsActionsAndReprintBytes) {
  Shop s;
  LoopbackPrinter printer;
  // Sends the print jobs to the loopback printer, whose port is known only once it runs. Paper
  // width 58 is used again below to draw the expected job.
  s.ctx().settings().update({{"paper_mm", 58}, {"printer_backend", "network"}, {"printer_ip", "127.0.0.1"},
                             {"printer_port", printer.port()}});
  const long long walk_in = s.sale(0, 1, 120, 200);  // tendered 200: change 80
  SaleDetailDialog d(s.ctx(), walk_in, nullptr, nullptr);
  ASSERT_TRUE(wait_for([&] { return d.data().contains("sale"); }));
  // The sale is 120 and paid in full. The 200 handed over gives 80 back, and the due stays 0.
  EXPECT_NE(d.totals()->text().indexOf("Cash tendered: ৳200  •  Change: ৳80  •  Due: ৳0"), -1) << d.totals()->text().toStdString();
  EXPECT_EQ(d.items_table()->rowCount(), 2);
  EXPECT_FALSE(d.collect_button()->isEnabled());  // a walk-in sale
  EXPECT_TRUE(d.reprint_button()->isEnabled());
  EXPECT_TRUE(d.payments_table()->isHidden());
  EXPECT_FALSE(d.edit_button()->isHidden());

  // Reprint prints the server's receipt, as the layout draws it.
  on_next_modal([](QWidget* w) {
    auto* r = qobject_cast<ReceiptDialog*>(w);
    ASSERT_NE(r, nullptr);
    r->print_button()->click();
    // The print button is off while the job runs. Waiting for it to come back keeps the dialog
    // open until the printing has ended.
    wait_for([&] { return r->print_button()->isEnabled(); });
    r->done_button()->click();
  });
  d.reprint();
  ASSERT_TRUE(printer.wait_jobs(1));
  // Compares the whole job byte for byte. The expected one must be drawn with the same receipt,
  // the context's language and the paper width set above, or the two differ without any error in
  // the reprint.
  EXPECT_EQ(printer.jobs()[0], escpos_image_job(render_receipt(d.data()["receipt"], "en", 58)));

  // A credit sale can be collected.
  const long long credit = s.sale(s.customer(KARIM), 1, 50);
  // 120 with 50 paid leaves 70 due, and a known customer owes it.
  SaleDetailDialog c(s.ctx(), credit, nullptr, nullptr);
  ASSERT_TRUE(wait_for([&] { return c.data().contains("sale"); }));
  EXPECT_TRUE(c.collect_button()->isEnabled());
}

TEST(SaleDetail, StaffSeeNoEditAndNoRefundWithoutThePermission) {
  Shop s;
  // A second login on the same server, next to the owner's. Both buttons are checked without
  // waiting for the sale to load, so the role alone has to hide them from the start.
  TestCtx staff = make_ctx(s.server.url(), "en");
  ASSERT_TRUE(login(*staff, DEMO_SHOP, STAFF_PIN));
  SaleDetailDialog d(*staff, 1, nullptr, nullptr);
  EXPECT_TRUE(d.edit_button()->isHidden());
  EXPECT_TRUE(d.refund_button()->isHidden());
}

TEST(RefundDialog, LoadsTheSaleCapsLinesAndSendsOneRefund) {
  Shop s;
  const long long karim = s.customer(KARIM);
  const long long id = s.sale(karim, 3, 160);  // 160, paid in full
  RefundCreateDialog dlg(s.ctx(), id);
  ASSERT_TRUE(wait_for([&] { return dlg.lines_table()->rowCount() == 2; }));
  EXPECT_EQ(dlg.sale_id_field()->value(), id);
  EXPECT_DOUBLE_EQ(dlg.qty_field(0)->maximum(), 3);
  dlg.qty_field(0)->setValue(9);  // the field caps it
  EXPECT_DOUBLE_EQ(dlg.qty_field(0)->value(), 3);
  // Two of the three at 20 each make the 40 shown in the line and in the total.
  dlg.qty_field(0)->setValue(2);
  EXPECT_EQ(dlg.total_label()->text(), "Refund: ৳40");
  EXPECT_EQ(dlg.lines_table()->item(0, 5)->text(), "৳40");

  MessageBoxes boxes(QMessageBox::Yes);
  QSignalSpy done(&dlg, &RefundCreateDialog::finished_call);
  dlg.refund_button()->click();
  dlg.refund_button()->click();  // a second press while the first runs
  ASSERT_TRUE(wait_for([&] { return done.count() >= 1; }));
  // Time for a second refund to come through, if the second press had started one. The server's
  // list of refunds is checked as well, since the dialog could keep quiet about it.
  QTest::qWait(300);
  EXPECT_EQ(done.count(), 1);
  EXPECT_EQ(dlg.result()["amount"], 40);
  Json d = s.detail(id);
  EXPECT_EQ(d["refunds"].size(), 1u);
  EXPECT_EQ(d["items"][0]["returned_qty"], 2.0);

  // Loaded again, the line offers only what is left.
  RefundCreateDialog again(s.ctx(), id);
  ASSERT_TRUE(wait_for([&] { return again.lines_table()->rowCount() == 2; }));
  // Three were sold and two came back, so one is left.
  EXPECT_DOUBLE_EQ(again.qty_field(0)->maximum(), 1);

  // The quantity field outside the table stands for the selected line (the
  // first one at the start), both ways, with that line's cap.
  QDoubleSpinBox* line = again.line_qty_field();
  EXPECT_TRUE(line->isEnabled());
  EXPECT_DOUBLE_EQ(line->maximum(), 1);
  line->setValue(1);
  EXPECT_DOUBLE_EQ(again.qty_field(0)->value(), 1);
  // Row 1 is the typed line, sold once and not touched yet. The field must take over that line's
  // cap and its 0, and must not write the 1 it held for row 0 into it.
  again.lines_table()->selectRow(1);
  EXPECT_DOUBLE_EQ(line->maximum(), again.qty_field(1)->maximum());
  EXPECT_DOUBLE_EQ(line->value(), 0);
  line->setValue(1);
  EXPECT_DOUBLE_EQ(again.qty_field(1)->value(), 1);
  EXPECT_DOUBLE_EQ(again.qty_field(0)->value(), 1) << "the first line keeps its quantity";
  again.qty_field(1)->setValue(0);
  EXPECT_DOUBLE_EQ(line->value(), 0);
  again.lines_table()->clearSelection();
  EXPECT_FALSE(line->isEnabled());
}

TEST(RefundDialog, NothingChosenOrNothingLoadedSendsNothing) {
  Shop s;
  const long long id = s.sale(0, 1, 120);
  MessageBoxes boxes(QMessageBox::Yes);
  // Sale id 0 opens the dialog with no sale loaded.
  RefundCreateDialog empty(s.ctx(), 0);
  empty.submit();
  // The texts add up over both dialogs: the first refusal is entry 0, the second entry 1.
  ASSERT_TRUE(wait_for([&] { return boxes.texts.size() == 1; }));
  EXPECT_EQ(boxes.texts[0], "Something went wrong. Please try again.");
  RefundCreateDialog dlg(s.ctx(), id);
  ASSERT_TRUE(wait_for([&] { return dlg.lines_table()->rowCount() == 2; }));
  // The sale is loaded but both quantities still stand at 0.
  dlg.submit();
  ASSERT_TRUE(wait_for([&] { return boxes.texts.size() == 2; }));
  EXPECT_EQ(boxes.texts[1], "Enter a refund quantity for at least one item.");
  EXPECT_TRUE(s.detail(id)["refunds"].empty());
}

TEST(RefundsPage, DayListSumsAndEmptyDay) {
  Shop s;
  RefundsPage page(s.ctx(), nullptr);
  ASSERT_TRUE(wait_signal(&page, &RefundsPage::loaded, [&] { page.refresh(); }));
  EXPECT_FALSE(page.empty_label()->isHidden());
  EXPECT_EQ(page.sums()->text(), "Total refunds (this day): ৳0  •  Count: 0");

  const long long id = s.sale(0, 2, 140);
  Json items = s.detail(id)["items"];
  // Booked on the server directly, so the page learns of it by its next refresh. items[1] is the
  // typed line, and one of it is worth 100, which is the amount expected in the list and in the
  // sums.
  s.ctx().api().post("sale_refund.php", {{"sale_id", id}, {"items", Json::array({{{"sale_item_id", items[1]["id"]}, {"qty", 1}}})}});
  ASSERT_TRUE(wait_signal(&page, &RefundsPage::loaded, [&] { page.refresh(); }));
  ASSERT_EQ(page.table()->rowCount(), 1);
  EXPECT_EQ(page.table()->item(0, 1)->text(), "#" + QString::number(id));
  EXPECT_EQ(page.table()->item(0, 2)->text(), "Walk-in");
  EXPECT_EQ(page.table()->item(0, 5)->text(), "৳100");
  EXPECT_EQ(page.table()->item(0, 6)->text(), "—");
  EXPECT_EQ(page.sums()->text(), "Total refunds (this day): ৳100  •  Count: 1");
}

TEST(SalePayment, StartsAtTheDueAndLowersItOnce) {
  Shop s;
  const long long karim = s.customer(KARIM);
  const long long id = s.sale(karim, 5, 100);  // 200, due 100
  Json sale = s.detail(id)["sale"];
  SalePaymentDialog dlg(s.ctx(), sale);
  EXPECT_DOUBLE_EQ(dlg.amount_field()->value(), 100);
  dlg.amount_field()->setValue(60);
  MessageBoxes boxes(QMessageBox::Yes);
  QSignalSpy done(&dlg, &SalePaymentDialog::finished_call);
  // Two presses in a row must book one payment. A second one of 60 would show in the number of
  // payments and in the due.
  dlg.collect_button()->click();
  dlg.collect_button()->click();
  ASSERT_TRUE(wait_for([&] { return done.count() >= 1; }));
  QTest::qWait(300);
  Json d = s.detail(id);
  EXPECT_EQ(d["sale"]["effective_due"], 40);
  EXPECT_EQ(d["payments"].size(), 1u);
  // The customer's due covers all their sales: 450 from the demo data, 100 from this sale, less
  // the 60 just paid, makes 490.
  EXPECT_TRUE(boxes.texts.contains("Payment recorded\nCustomer's current due: ৳490"))
      << boxes.texts.join("|").toStdString();

  // An amount of 0 is refused before anything is sent.
  SalePaymentDialog zero(s.ctx(), s.detail(id)["sale"]);
  zero.amount_field()->setValue(0);
  // Calls collect() directly, as the button would. The refusal names the field that needs a value,
  // and the server still has the one payment from before.
  zero.collect();
  ASSERT_TRUE(wait_for([&] { return boxes.texts.contains("Amount *"); }));
  EXPECT_EQ(s.detail(id)["payments"].size(), 1u);
}

TEST(SaleEdit, TotalsFollowEveryFieldAndTheServerAgrees) {
  Shop s;
  const long long karim = s.customer(KARIM);
  const long long id = s.sale(karim, 5, 100);  // 100 + 100 = 200, due 100
  // Declared before the dialog, which is its child, so the dialog is destroyed first. The other
  // way round the parent would delete a child that lives on the stack.
  QWidget detail;  // the sale's window the edit opens over
  new QVBoxLayout(&detail);
  SaleEditDialog dlg(s.ctx(), s.detail(id), &detail);
  EXPECT_EQ(dlg.total_label()->text(), "Subtotal: ৳200  •  Total: ৳200  •  Paid: ৳100  •  Due: ৳100");
  // 8 x 20 + 100 = 260, and less the 100 paid 160 is due.
  dlg.qty_field(0)->setValue(8);
  EXPECT_EQ(dlg.total_label()->text(), "Subtotal: ৳260  •  Total: ৳260  •  Paid: ৳100  •  Due: ৳160");
  // Dropping the typed line leaves 8 x 20 = 160, and the discount of 10 brings the total to 150.
  dlg.remove_box(1)->setChecked(true);
  dlg.discount_field()->setValue(10);
  EXPECT_EQ(dlg.total_label()->text(), "Subtotal: ৳160  •  Total: ৳150  •  Paid: ৳100  •  Due: ৳50");
  // 200 is more than the total, so the paid sum counts as 150 and the due stops at 0.
  dlg.paid_field()->setValue(200);
  EXPECT_EQ(dlg.total_label()->text(), "Subtotal: ৳160  •  Total: ৳150  •  Paid: ৳150  •  Due: ৳0");
  dlg.paid_field()->setValue(120);
  // The customers arrive after the dialog opens. Once they are in, the sale's own customer must
  // still be the chosen one, or saving would move the due to someone else.
  ASSERT_TRUE(wait_for([&] { return dlg.customer()->count() > 2; }));
  EXPECT_EQ(dlg.customer()->currentData().toLongLong(), karim);

  MessageBoxes boxes(QMessageBox::Yes);
  QSignalSpy done(&dlg, &SaleEditDialog::finished_call);
  dlg.save_button()->click();
  ASSERT_TRUE(wait_for([&] { return done.count() >= 1; }));
  Json d = s.detail(id);
  EXPECT_EQ(d["sale"]["total"], 150);
  // 150 less the 120 paid.
  EXPECT_EQ(d["sale"]["effective_due"], 30);
  EXPECT_EQ(d["items"].size(), 1u);
  EXPECT_EQ(d["items"][0]["qty"], 8.0);
  // Said on the sale's window, not in a box of its own.
  EXPECT_FALSE(boxes.texts.contains("Receipt edit saved")) << boxes.texts.join("|").toStdString();
  ASSERT_NE(done_line(&detail), nullptr);
  EXPECT_EQ(done_line(&detail)->text(), "✓ Receipt edit saved");
}

// Weighed goods are edited to the gram: 125 g opens as 0.125 and 375 g
// reaches the server as it was typed.
TEST(SaleEdit, WeighedQuantityKeepsItsGrams) {
  Shop s;
  const long long id = s.sale(0, 0.125, 102.5);  // 2.50 + 100
  SaleEditDialog dlg(s.ctx(), s.detail(id));
  EXPECT_DOUBLE_EQ(dlg.qty_field(0)->value(), 0.125);
  dlg.qty_field(0)->setValue(0.375);
  // 0.375 x 20 + 100 = 107.50. This is a walk-in sale, so it has to be paid in full: a due without
  // a customer is refused.
  dlg.paid_field()->setValue(107.5);
  ASSERT_TRUE(wait_for([&] { return dlg.customer()->count() > 1; }));
  MessageBoxes boxes(QMessageBox::Yes);
  QSignalSpy done(&dlg, &SaleEditDialog::finished_call);
  dlg.save_button()->click();
  ASSERT_TRUE(wait_for([&] { return done.count() >= 1; }));
  Json d = s.detail(id);
  // 0.375 is three eighths and exact in binary, so a plain comparison is enough.
  EXPECT_EQ(d["items"][0]["qty"], 0.375);
  EXPECT_EQ(d["sale"]["total"], 107.5);
}

TEST(SaleEdit, NoLinesKeptOrAWalkInDueIsRefusedHere) {
  Shop s;
  const long long id = s.sale(s.customer(KARIM), 1, 50);  // 120, due 70
  MessageBoxes boxes(QMessageBox::Yes);
  SaleEditDialog all(s.ctx(), s.detail(id));
  all.remove_box(0)->setChecked(true);
  all.remove_box(1)->setChecked(true);
  all.save();
  ASSERT_TRUE(wait_for([&] { return boxes.texts.size() == 1; }));
  EXPECT_EQ(boxes.texts[0], "No items");

  // Opened from the server's copy again, so both lines are back and the 70 is still due.
  SaleEditDialog walk(s.ctx(), s.detail(id));
  // The first choice is no customer, and with a due left the save must stop before anything is
  // sent.
  walk.customer()->setCurrentIndex(0);
  walk.save();
  ASSERT_TRUE(wait_for([&] { return boxes.texts.size() == 2; }));
  EXPECT_EQ(boxes.texts[1], "For a due sale, pick a customer or enter a new customer's name.");
  EXPECT_EQ(s.detail(id)["sale"]["total"], 120);
}
