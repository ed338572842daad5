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
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

namespace {


struct Shop {
  ShopServer server;
  TestCtx t;
  explicit Shop(const char* lang = "en") : t(make_ctx(server.url(), lang)) {
    EXPECT_TRUE(server.ok());
    EXPECT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  }
  Ctx& ctx() { return *t; }
  long long customer(const char* mobile) {
    Json found = t->api().get("customers.php", {{"q", mobile}});
    for (const auto& c : found["items"]) return c["id"].get<long long>();
    return 0;
  }
  // A sale of `qty` x 20 (one product line) and a typed line of 100.
  long long sale(long long customer_id, double qty, double paid, double tendered = -1) {
    Json items = Json::array({Json{{"manual", true}, {"name", "Tea pack"}, {"price", 20}, {"qty", qty}},
                              Json{{"manual", true}, {"name", "Typed"}, {"price", 100}, {"qty", 1}}});
    Json p = {{"items", items},        {"discount", 0},         {"tax_amount", 0},       {"points_used", 0},
              {"payment_method", "নগদ"}, {"paid", paid},          {"tendered", tendered < 0 ? paid : tendered},
              {"customer_id", customer_id}, {"new_customer_name", ""}, {"new_customer_mobile", ""},
              {"order_type", "retail"}, {"table_no", ""}, {"installment", nullptr}};
    Json made = t->api().sale_create(p);
    return whole_or(field(field(made, "receipt"), "sale").value("id", Json(0)), 0);
  }
  Json detail(long long id) { return t->api().get("sale.php", {{"id", id}}); }
};

constexpr const char* KARIM = "01811000001";

template <class W>
bool wait_signal(W* w, void (W::*sig)(), const std::function<void()>& start) {
  QSignalSpy spy(w, sig);
  start();
  return wait_for([&] { return spy.count() >= 1; });
}

}  // namespace

// A busy month (1,000 sales) fills the ledger in moments and every row is
// there with the page's sums. Sizing the columns after every cell made a fill
// of a few hundred rows take over a minute on the interface thread.
TEST(SalesLedger, ABusyMonthFillsAtOnce) {
  ShopServer server(true, {QStringLiteral("--seed-sales"), QStringLiteral("1000")});
  ASSERT_TRUE(server.ok());
  TestCtx t = make_ctx(server.url(), "bn");
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  SalesLedgerPage page(*t, nullptr);
  page.resize(1160, 760);
  page.show();
  page.from_field()->setDate(QDate::currentDate().addDays(-30));
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(wait_signal(&page, &SalesLedgerPage::loaded, [&] { page.refresh(); }));
  EXPECT_LT(clock.elapsed(), 5000);
  EXPECT_GE(page.table()->rowCount(), 1000);
  EXPECT_EQ(page.table()->rowCount(), static_cast<int>(page.rows().size()));
  const int last = page.table()->rowCount() - 1;
  EXPECT_EQ(page.table()->item(last, 0)->text(),
            QStringLiteral("#") + t->i18n().numq(page.rows()[last]["id"].get<long long>()));
  EXPECT_GT(page.table()->columnWidth(3), page.table()->fontMetrics().horizontalAdvance(
                                               page.table()->item(0, 3)->text()) - 1)
      << "the amounts' column is sized to its contents";
}

TEST(SalesLedger, RangeCustomerDueOnlyAndSums) {
  Shop s;
  const long long karim = s.customer(KARIM);
  const long long a = s.sale(karim, 2, 100);  // 140, due 40
  const long long b = s.sale(0, 1, 120);       // 120, paid
  SalesLedgerPage page(s.ctx(), nullptr);
  ASSERT_TRUE(wait_signal(&page, &SalesLedgerPage::loaded, [&] { page.refresh(); }));
  // Today: the demo's two paid sales and these two, newest first.
  ASSERT_GE(page.table()->rowCount(), 4);
  EXPECT_EQ(page.table()->item(0, 0)->text(), "#" + QString::number(b));
  EXPECT_EQ(page.table()->item(1, 2)->text(), "আব্দুল করিম");
  Json t = rows_totals(page.rows());
  EXPECT_EQ(page.sums()->text(), QStringLiteral("Count: %1  •  Total: %2  •  Paid: %3  •  Due: %4")
                                     .arg(page.rows().size())
                                     .arg(QString::fromStdString(s.ctx().i18n().money(t["total"])),
                                          QString::fromStdString(s.ctx().i18n().money(t["paid"])),
                                          QString::fromStdString(s.ctx().i18n().money(t["due"]))));
  EXPECT_TRUE(page.empty_label()->isHidden());

  // Due only filters what is held, without a call.
  page.due_only()->setChecked(true);
  ASSERT_EQ(page.table()->rowCount(), 1);
  EXPECT_EQ(page.table()->item(0, 0)->text(), "#" + QString::number(a));
  EXPECT_EQ(page.table()->item(0, 5)->text(), "৳40");
  page.due_only()->setChecked(false);

  // One customer over the last week: the demo's credit sale three days ago too.
  page.from_field()->setDate(QDate::currentDate().addDays(-7));
  ASSERT_TRUE(wait_signal(&page, &SalesLedgerPage::loaded, [&] { page.set_customer(karim, "আব্দুল করিম"); }));
  EXPECT_EQ(page.customer_button()->text(), "👤 আব্দুল করিম");
  ASSERT_EQ(page.table()->rowCount(), 2);
  for (int r = 0; r < 2; ++r) EXPECT_EQ(page.table()->item(r, 2)->text(), "আব্দুল করিম");

  // A screen reader picks a row by selecting it, which leaves the current
  // cell where it was: Detail opens the selected sale.
  {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(page.table());
    ASSERT_TRUE(a && a->tableInterface());
    ASSERT_TRUE(a->tableInterface()->selectRow(1));
    QString title;
    on_next_modal([&](QWidget* w) {
      title = w->windowTitle();
      w->close();
    });
    page.open_detail();
    EXPECT_TRUE(title.endsWith(page.table()->item(1, 0)->text())) << title.toStdString();
    page.table()->clearSelection();
  }

  // A range without sales.
  page.from_field()->setDate(QDate(2001, 1, 1));
  page.to_field()->setDate(QDate(2001, 1, 31));
  ASSERT_TRUE(wait_signal(&page, &SalesLedgerPage::loaded, [&] { page.clear_customer(); }));
  EXPECT_EQ(page.table()->rowCount(), 0);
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
  s.ctx().settings().update({{"paper_mm", 58}, {"printer_backend", "network"}, {"printer_ip", "127.0.0.1"},
                             {"printer_port", printer.port()}});
  const long long walk_in = s.sale(0, 1, 120, 200);  // tendered 200: change 80
  SaleDetailDialog d(s.ctx(), walk_in, nullptr, nullptr);
  ASSERT_TRUE(wait_for([&] { return d.data().contains("sale"); }));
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
    wait_for([&] { return r->print_button()->isEnabled(); });
    r->done_button()->click();
  });
  d.reprint();
  ASSERT_TRUE(printer.wait_jobs(1));
  EXPECT_EQ(printer.jobs()[0], escpos_image_job(render_receipt(d.data()["receipt"], "en", 58)));

  // A credit sale can be collected.
  const long long credit = s.sale(s.customer(KARIM), 1, 50);
  SaleDetailDialog c(s.ctx(), credit, nullptr, nullptr);
  ASSERT_TRUE(wait_for([&] { return c.data().contains("sale"); }));
  EXPECT_TRUE(c.collect_button()->isEnabled());
}

TEST(SaleDetail, StaffSeeNoEditAndNoRefundWithoutThePermission) {
  Shop s;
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
  dlg.qty_field(0)->setValue(2);
  EXPECT_EQ(dlg.total_label()->text(), "Refund: ৳40");
  EXPECT_EQ(dlg.lines_table()->item(0, 5)->text(), "৳40");

  MessageBoxes boxes(QMessageBox::Yes);
  QSignalSpy done(&dlg, &RefundCreateDialog::finished_call);
  dlg.refund_button()->click();
  dlg.refund_button()->click();  // a second press while the first runs
  ASSERT_TRUE(wait_for([&] { return done.count() >= 1; }));
  QTest::qWait(300);
  EXPECT_EQ(done.count(), 1);
  EXPECT_EQ(dlg.result()["amount"], 40);
  Json d = s.detail(id);
  EXPECT_EQ(d["refunds"].size(), 1u);
  EXPECT_EQ(d["items"][0]["returned_qty"], 2.0);

  // Loaded again, the line offers only what is left.
  RefundCreateDialog again(s.ctx(), id);
  ASSERT_TRUE(wait_for([&] { return again.lines_table()->rowCount() == 2; }));
  EXPECT_DOUBLE_EQ(again.qty_field(0)->maximum(), 1);

  // The quantity field outside the table stands for the selected line (the
  // first one at the start), both ways, with that line's cap.
  QDoubleSpinBox* line = again.line_qty_field();
  EXPECT_TRUE(line->isEnabled());
  EXPECT_DOUBLE_EQ(line->maximum(), 1);
  line->setValue(1);
  EXPECT_DOUBLE_EQ(again.qty_field(0)->value(), 1);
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
  RefundCreateDialog empty(s.ctx(), 0);
  empty.submit();
  ASSERT_TRUE(wait_for([&] { return boxes.texts.size() == 1; }));
  EXPECT_EQ(boxes.texts[0], "Something went wrong. Please try again.");
  RefundCreateDialog dlg(s.ctx(), id);
  ASSERT_TRUE(wait_for([&] { return dlg.lines_table()->rowCount() == 2; }));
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
  dlg.collect_button()->click();
  dlg.collect_button()->click();
  ASSERT_TRUE(wait_for([&] { return done.count() >= 1; }));
  QTest::qWait(300);
  Json d = s.detail(id);
  EXPECT_EQ(d["sale"]["effective_due"], 40);
  EXPECT_EQ(d["payments"].size(), 1u);
  EXPECT_TRUE(boxes.texts.contains("Payment recorded\nCustomer's current due: ৳490"))
      << boxes.texts.join("|").toStdString();

  // An amount of 0 is refused before anything is sent.
  SalePaymentDialog zero(s.ctx(), s.detail(id)["sale"]);
  zero.amount_field()->setValue(0);
  zero.collect();
  ASSERT_TRUE(wait_for([&] { return boxes.texts.contains("Amount *"); }));
  EXPECT_EQ(s.detail(id)["payments"].size(), 1u);
}

TEST(SaleEdit, TotalsFollowEveryFieldAndTheServerAgrees) {
  Shop s;
  const long long karim = s.customer(KARIM);
  const long long id = s.sale(karim, 5, 100);  // 100 + 100 = 200, due 100
  SaleEditDialog dlg(s.ctx(), s.detail(id));
  EXPECT_EQ(dlg.total_label()->text(), "Subtotal: ৳200  •  Total: ৳200  •  Paid: ৳100  •  Due: ৳100");
  dlg.qty_field(0)->setValue(8);
  EXPECT_EQ(dlg.total_label()->text(), "Subtotal: ৳260  •  Total: ৳260  •  Paid: ৳100  •  Due: ৳160");
  dlg.remove_box(1)->setChecked(true);
  dlg.discount_field()->setValue(10);
  EXPECT_EQ(dlg.total_label()->text(), "Subtotal: ৳160  •  Total: ৳150  •  Paid: ৳100  •  Due: ৳50");
  dlg.paid_field()->setValue(200);
  EXPECT_EQ(dlg.total_label()->text(), "Subtotal: ৳160  •  Total: ৳150  •  Paid: ৳150  •  Due: ৳0");
  dlg.paid_field()->setValue(120);
  ASSERT_TRUE(wait_for([&] { return dlg.customer()->count() > 2; }));
  EXPECT_EQ(dlg.customer()->currentData().toLongLong(), karim);

  MessageBoxes boxes(QMessageBox::Yes);
  QSignalSpy done(&dlg, &SaleEditDialog::finished_call);
  dlg.save_button()->click();
  ASSERT_TRUE(wait_for([&] { return done.count() >= 1; }));
  Json d = s.detail(id);
  EXPECT_EQ(d["sale"]["total"], 150);
  EXPECT_EQ(d["sale"]["effective_due"], 30);
  EXPECT_EQ(d["items"].size(), 1u);
  EXPECT_EQ(d["items"][0]["qty"], 8.0);
}

// Weighed goods are edited to the gram: 125 g opens as 0.125 and 375 g
// reaches the server as it was typed.
TEST(SaleEdit, WeighedQuantityKeepsItsGrams) {
  Shop s;
  const long long id = s.sale(0, 0.125, 102.5);  // 2.50 + 100
  SaleEditDialog dlg(s.ctx(), s.detail(id));
  EXPECT_DOUBLE_EQ(dlg.qty_field(0)->value(), 0.125);
  dlg.qty_field(0)->setValue(0.375);
  dlg.paid_field()->setValue(107.5);
  ASSERT_TRUE(wait_for([&] { return dlg.customer()->count() > 1; }));
  MessageBoxes boxes(QMessageBox::Yes);
  QSignalSpy done(&dlg, &SaleEditDialog::finished_call);
  dlg.save_button()->click();
  ASSERT_TRUE(wait_for([&] { return done.count() >= 1; }));
  Json d = s.detail(id);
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

  SaleEditDialog walk(s.ctx(), s.detail(id));
  walk.customer()->setCurrentIndex(0);
  walk.save();
  ASSERT_TRUE(wait_for([&] { return boxes.texts.size() == 2; }));
  EXPECT_EQ(boxes.texts[1], "For a due sale, pick a customer or enter a new customer's name.");
  EXPECT_EQ(s.detail(id)["sale"]["total"], 120);
}
