// The POS page's bill and ticket flow against the demo shop on loopback,
// offscreen, with a TCP listener standing in for the receipt printer.
#include "counter/ui_pos.h"
#include "widgets/ui_common.h"
#include "../unit/loopback_printer.h"
#include "printing/printer_io.h"
#include "test_support.h"
#include "dropping_proxy.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace kavelo;
namespace kt = kavelo::test;
using kavelo::test::on_next_modal;

namespace {


// Closes the next warning box and keeps its text.
void close_next_box(QString* text) {
  // The handler runs later, when the modal box opens, so it has to be set up before the click that
  // raises the box, and the string behind `text` must outlive it. The tests pass the address of a
  // local.
  on_next_modal([text](QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) *text = box->text();
    // Rejecting closes the box without choosing an action, so the call that opened it can return
    // to the test.
    qobject_cast<QDialog*>(w)->reject();
  });
}

// Looked up by its exact name. The first test's sums rest on its price of 60, and the refused sale
// in the double-click test rests on 9 being more than its stock.
const char* BORHANI = "বোরহানি";  // 3 in stock in the demo shop

// One server serves the whole suite, while each test gets its own context, login, page and printer
// listener. Sales, tickets and stock changes booked by one test can still be there for the next,
// so compare with a value read beforehand rather than with a fixed stock or sale count.
class PosBillingTest : public ::testing::Test {
 protected:
  // gtest calls this once before the first test of the suite and without a fixture object, which
  // is why the server pointer is static.
  static void SetUpTestSuite() { server_ = new kt::ShopServer(true); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // The tests run in Bengali unless they call open() again, and expected texts such as "মোট:
  // ৳৯৪.৫০" depend on that.
  void SetUp() override { open("bn"); }

  // Builds a logged-in page with its product list loaded, and can be called again to start over in
  // another language. The ASSERT macros need a void function. When one fails during SetUp, gtest
  // skips the test body.
  void open(const std::string& lang) {
    // The old page was built on *ctx_, so it has to go before the context is replaced below.
    page_.reset();
    ASSERT_TRUE(server_->ok()) << "kavelo-server did not start";
    ctx_ = kt::make_ctx(server_->url(), lang);
    std::string err;
    ASSERT_TRUE(kt::login(*ctx_, kt::DEMO_MOBILE, kt::OWNER_PIN, &err)) << err;
    // Printing goes to this fixture's own listener, so a test can count connections and read the
    // jobs. auto_print starts off, and a test that wants a receipt job turns it on itself.
    ctx_->settings().set("printer_backend", "network");
    ctx_->settings().set("printer_ip", "127.0.0.1");
    ctx_->settings().set("printer_port", printer_.port());
    ctx_->settings().set("auto_print", false);
    page_ = std::make_unique<PosPage>(*ctx_, [this] { ++sales_done_; }, [] {});
    // These hooks take the place of the receipt and ticket dialogs. They keep what would have been
    // shown, so no modal window holds up a test and the content can be checked afterwards.
    page_->show_receipt = [this](const QImage& image) { receipts_.push_back(image); };
    page_->show_ticket_saved = [this](const Json& t) { saved_dialogs_.push_back(t); };
    page_->resize(1280, 860);
    page_->show();
    // The spy exists before the load starts, so the signal can't slip past it. wait() returns true
    // just for a signal that arrives while it is waiting, so this relies on load_products()
    // finishing later, from the event loop.
    QSignalSpy loaded(page_.get(), &PosPage::products_loaded);
    page_->refresh_context();
    page_->load_products();
    ASSERT_TRUE(loaded.wait(15000));
  }

  // The page's hooks write to receipts_ and saved_dialogs_, which are declared after page_ and
  // would be destroyed before it. Dropping the page here keeps them alive for as long as it
  // exists.
  void TearDown() override { page_.reset(); }

  // Returns the first product with exactly this name, or -1, which callers must rule out before
  // using it as an index. The result holds for the current list: after a reload, look the product
  // up again.
  int product_index(const std::string& name) const {
    const auto& ps = page_->products();
    for (size_t k = 0; k < ps.size(); ++k)
      if (ps[k].name == name) return static_cast<int>(k);
    return -1;
  }

  // Clicks bill and waits for the sale to complete; returns the payload sent.
  Json bill_and_wait() {
    // Both spies must exist before the click. The payload is expected by the time the click
    // returns, as the count below is checked without waiting, while the completion may come later
    // from the event loop.
    QSignalSpy sent(page_.get(), &PosPage::sale_sent);
    QSignalSpy done(page_.get(), &PosPage::sale_completed);
    QTest::mouseClick(page_->bill_button(), Qt::LeftButton);
    EXPECT_EQ(sent.count(), 1);
    // The count is checked first because wait() looks for a new signal and would time out if the
    // sale had already completed.
    EXPECT_TRUE(done.count() == 1 || done.wait(15000));
    // The EXPECTs above don't stop the test, so with nothing sent this returns a null Json instead
    // of reading an empty list. Callers that go on to read fields can check is_object() first.
    return sent.isEmpty() ? Json() : sent.first().first().value<Json>();
  }

  // Changes the number and leaves the unit alone, which is % in the demo shop. With 0, a bill is
  // the sum of its lines less any discount, which keeps the expected figures simple.
  void set_tax(double value) { page_->tax_spin()->setValue(value); }

  static kt::ShopServer* server_;
  kt::LoopbackPrinter printer_;
  kt::TestCtx ctx_;
  std::unique_ptr<PosPage> page_;
  // Counts calls of the page's first callback. Saving a ticket raises it too: the ticket test
  // expects 1 before anything has been billed.
  int sales_done_ = 0;
  std::vector<QImage> receipts_;
  std::vector<Json> saved_dialogs_;
};
kt::ShopServer* PosBillingTest::server_ = nullptr;

}  // namespace


TEST_F(PosBillingTest, ExactWalkInSaleSendsThePayloadShowsTheReceiptAndClears) {
  const int at = product_index(BORHANI);
  ASSERT_GE(at, 0);
  const double stock_before = page_->products()[static_cast<size_t>(at)].stock;
  page_->add_product_at(at);
  page_->add_manual_line("প্যাকেট", 20, 2);
  // Demo shop: 5 % tax filled in; 60 + 40 = 100 -> 105.
  EXPECT_EQ(page_->tax_unit()->currentText(), QStringLiteral("%"));
  EXPECT_EQ(page_->tax_spin()->value(), 5.0);
  EXPECT_EQ(page_->payment_method(), "নগদ");

  // Created before the sale because the reload follows from it and may already be over by the time
  // the test gets round to waiting.
  QSignalSpy reloaded(page_.get(), &PosPage::products_loaded);
  Json p = bill_and_wait();
  ASSERT_TRUE(p.is_object());
  EXPECT_EQ(p["items"].size(), 2u);
  EXPECT_EQ(p["discount"], 0.0);
  EXPECT_EQ(p["tax_amount"], 5.0);
  // The tendered field was left empty, which counts as the exact amount, so paid and tendered both
  // equal the total of 105.
  EXPECT_EQ(p["paid"], 105.0);
  EXPECT_EQ(p["tendered"], 105.0);
  EXPECT_EQ(p["payment_method"], "নগদ");
  // A walk-in is sent as customer id 0 with an empty new name.
  EXPECT_EQ(p["customer_id"], 0);
  EXPECT_EQ(p["new_customer_name"], "");
  EXPECT_EQ(p["order_type"], "takeaway");  // the demo shop is a restaurant
  // Without a loaded ticket the key is left out altogether, not sent as 0.
  EXPECT_FALSE(p.contains("ticket_id"));
  EXPECT_TRUE(p["installment"].is_null());

  ASSERT_EQ(receipts_.size(), 1u);
  EXPECT_FALSE(receipts_[0].isNull());
  EXPECT_TRUE(page_->cart().empty());
  EXPECT_EQ(page_->cart_table()->rowCount(), 0);
  EXPECT_EQ(sales_done_, 1);
  // The product list reloads with the lowered stock.
  ASSERT_TRUE(reloaded.count() > 0 || reloaded.wait(15000));
  const int again = product_index(BORHANI);
  ASSERT_GE(again, 0);
  EXPECT_EQ(page_->products()[static_cast<size_t>(again)].stock, stock_before - 1);
  // auto_print off and no drawer: nothing went to the printer.
  EXPECT_EQ(printer_.connections(), 0);
}

TEST_F(PosBillingTest, DiscountTaxAndTenderedCases) {
  struct Case {
    double discount;
    bool discount_pct;
    double tax;
    QString tendered;
    // Paid is the part that goes towards the bill, and tendered is the money handed over. They
    // differ when change is due: 100 tendered on a bill of 94.50 gives paid 94.50 and 5.50 back.
    double want_discount, want_tax, want_paid, want_tendered;
    QString totals_part;  // expected within the totals line
  };
  // Each case bills one line of 100, and tax is taken after the discount. In the first, 10 % off
  // leaves 90, 5 % tax on that is 4.50, and the total is 94.50. In the last, the discount of 150
  // is sent as entered, but the taxable amount and the total stop at 0.
  const std::vector<Case> cases = {
      {10, true, 5, "", 10, 4.5, 94.5, 94.5, "মোট: ৳৯৪.৫০"},
      {10, true, 5, "১,০০", 10, 4.5, 94.5, 100, "ফেরত: ৳৫.৫০"},           // Bengali digits and a comma
      {0, false, 0, "৳500", 0, 0, 100, 500, "ফেরত: ৳৪০০"},               // the taka sign is read, not ignored
      {150, false, 5, "", 150, 0, 0, 0, "মোট: ৳০"},                      // discount beyond the subtotal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tendered.toStdString() + " / " + std::to_string(c.discount));
    // All cases share one page, so each relies on the previous sale having emptied the cart. The
    // tax is set every time because it outlives a sale.
    page_->add_manual_line("থালি", 100, 1);
    page_->discount_spin()->setValue(c.discount);
    page_->discount_unit()->setCurrentIndex(c.discount_pct ? 1 : 0);
    set_tax(c.tax);
    page_->tendered_edit()->setText(c.tendered);
    EXPECT_TRUE(page_->totals_label()->text().contains(c.totals_part)) << page_->totals_label()->text().toStdString();
    Json p = bill_and_wait();
    ASSERT_TRUE(p.is_object());
    EXPECT_EQ(p["discount"], c.want_discount);
    EXPECT_EQ(p["tax_amount"], c.want_tax);
    EXPECT_EQ(p["paid"], c.want_paid);
    EXPECT_EQ(p["tendered"], c.want_tendered);
    // Discount and tendered go with the sale; tax and units stay.
    EXPECT_EQ(page_->discount_spin()->value(), 0.0);
    EXPECT_TRUE(page_->tendered_edit()->text().isEmpty());
    EXPECT_EQ(page_->tax_spin()->value(), c.tax);
  }
}

TEST_F(PosBillingTest, UnreadableTenderedIsRefusedAndTheCartStays) {
  set_tax(0);
  QSignalSpy sent(page_.get(), &PosPage::sale_sent);
  // A number with words after it is refused as a whole. Reading just the leading 500 of "500 tk"
  // would book a wrong amount, here leaving a due of 300 on a bill of 800.
  for (const char* text : {"500 tk", "abc", "৫০০ টাকা"}) {
    SCOPED_TRACE(text);
    page_->add_manual_line("থালি", 800, 1);
    page_->tendered_edit()->setText(QString::fromUtf8(text));
    QTest::mouseClick(page_->bill_button(), Qt::LeftButton);
    // Lets the event loop run for a moment, so that a sale sent late would still be caught by the
    // count below.
    QTest::qWait(50);
    EXPECT_EQ(sent.count(), 0);
    EXPECT_EQ(page_->status_text(), ctx_->i18n().tq("invalid_number"));
    EXPECT_EQ(page_->cart().size(), 1u);
    // Refusal keeps the cart, so it is emptied by hand. Otherwise the next round would have two
    // lines and fail the size check.
    page_->clear_panel();
  }
}

TEST_F(PosBillingTest, PricesWithMoreDecimalsBillExactly) {
  set_tax(0);
  // The unit price is rounded before it is multiplied: 33.335 becomes 33.34, and three of them
  // make 100.02. Multiplying first would give 100.005, which can't round to the same total.
  page_->add_manual_line("ওজনের পণ্য", 33.335, 3);
  Json reply;
  // bill_and_wait() returns the request, so the server's reply is caught here. The slot writes to
  // a local, which is fine as long as the page completes no sale after this test body ends.
  QObject::connect(page_.get(), &PosPage::sale_completed, page_.get(), [&](const Json& r) { reply = r; });
  Json p = bill_and_wait();
  ASSERT_TRUE(p.is_object());
  EXPECT_EQ(p["items"][0]["price"], 33.34);
  EXPECT_EQ(p["paid"], 100.02);
  // The server's figures agree: nothing left due.
  const Json sale = field(field(reply, "receipt"), "sale");
  // The fallback of -1 makes a missing field fail the check, where a fallback of 0 would pass for
  // "nothing due".
  EXPECT_EQ(decimal_or(field(sale, "due"), -1), 0);
  EXPECT_EQ(decimal_or(field(sale, "total"), -1), 100.02);
}

TEST_F(PosBillingTest, AScanDuringARunningSaleGoesToTheNextCart) {
  set_tax(0);
  page_->add_manual_line("প্রথম বিক্রি", 50, 1);
  const QString sku = QString::fromStdString(page_->products().front().sku);
  QSignalSpy done(page_.get(), &PosPage::sale_completed);
  QTest::mouseClick(page_->bill_button(), Qt::LeftButton);
  // The click returns with the sale still under way, and no event loop has run since to deliver
  // the reply. The scan and the clear click below therefore fall inside the running sale.
  ASSERT_TRUE(page_->busy());
  page_->handle_scan(sku);           // the scanner does not wait
  QTest::mouseClick(page_->clear_button(), Qt::LeftButton);  // the cart being billed stays
  EXPECT_EQ(page_->cart().size(), 1u);
  EXPECT_EQ(page_->status_text(), ctx_->i18n().tq("sale_in_progress"));
  ASSERT_TRUE(kt::wait_for([&] { return done.count() == 1; }));
  ASSERT_TRUE(kt::wait_for([&] { return page_->cart().size() == 1u; }));
  // The cart held one line before the sale as well, so its size alone proves little. The product
  // id shows that this line is the scanned product and not the manual line just billed.
  EXPECT_EQ(page_->cart().lines().front().product_id, page_->products().front().id);
}

TEST_F(PosBillingTest, DueIsRefusedForAWalkInAndBookedOnANewCustomer) {
  set_tax(0);
  page_->add_manual_line("বিরিয়ানি", 300, 1);
  page_->tendered_edit()->setText(QStringLiteral("100"));
  EXPECT_TRUE(page_->totals_label()->text().contains(QStringLiteral("বাকি: ৳২০০")));

  QSignalSpy sent(page_.get(), &PosPage::sale_sent);
  QString warning;
  // Armed before the click, because the box opens while the click is being handled and the test
  // can't go on until it is closed.
  close_next_box(&warning);
  QTest::mouseClick(page_->bill_button(), Qt::LeftButton);
  EXPECT_EQ(warning.toStdString(), ctx_->i18n().t("due_needs_customer"));
  EXPECT_EQ(sent.count(), 0);
  EXPECT_EQ(page_->cart().size(), 1u);

  // A mobile number alone is not a customer.
  page_->new_customer_radio()->setChecked(true);
  EXPECT_TRUE(page_->customer_name_edit()->isVisible());
  kt::type_text(page_->customer_mobile_edit(), QStringLiteral("01999000111"));
  warning.clear();
  close_next_box(&warning);
  QTest::mouseClick(page_->bill_button(), Qt::LeftButton);
  EXPECT_FALSE(warning.isEmpty());
  EXPECT_EQ(sent.count(), 0);

  kt::type_text(page_->customer_name_edit(), QStringLiteral("সুমাইয়া খাতুন"));
  Json p = bill_and_wait();
  EXPECT_EQ(p["new_customer_name"], "সুমাইয়া খাতুন");
  EXPECT_EQ(p["new_customer_mobile"], "01999000111");
  EXPECT_EQ(p["paid"], 100.0);
  EXPECT_TRUE(page_->walk_in_radio()->isChecked());
  EXPECT_TRUE(page_->customer_name_edit()->text().isEmpty());

  // The server booked the due on the new customer; the list finds her.
  page_->from_list_radio()->setChecked(true);
  page_->customer_search_edit()->setText(QStringLiteral("সুমাইয়া"));
  QSignalSpy found(page_.get(), &PosPage::customers_loaded);
  page_->search_customers();
  ASSERT_TRUE(found.wait(10000));
  ASSERT_EQ(page_->customer_list()->count(), 1);
  // List items are not widgets, so the click goes to the list's viewport at the centre of the
  // item's rectangle, which visualItemRect() gives in viewport coordinates.
  QTest::mouseClick(page_->customer_list()->viewport(), Qt::LeftButton, {},
                    page_->customer_list()->visualItemRect(page_->customer_list()->item(0)).center());
  ASSERT_TRUE(page_->customer());
  // The bill of 300 less the 100 paid leaves 200 on the server's record of the customer.
  EXPECT_EQ(decimal_or(field(*page_->customer(), "balance"), -1), 200.0);
  EXPECT_TRUE(page_->customer_info_label()->text().contains(QStringLiteral("৳২০০")));
}

TEST_F(PosBillingTest, PointsAreLimitedByTheBalance) {
  set_tax(0);
  page_->from_list_radio()->setChecked(true);
  QSignalSpy found(page_.get(), &PosPage::customers_loaded);
  page_->search_customers();
  ASSERT_TRUE(found.wait(10000));
  EXPECT_FALSE(page_->points_row()->isVisible());
  std::optional<Json> with_points;
  // The loop has no break, so the last customer with points is taken. Any such customer will do,
  // since the expected figures come from that record's own balance.
  for (const Json& c : ctx_->api().customers(""))
    if (whole_or(field(c, "points_balance"), 0) > 0) with_points = c;
  ASSERT_TRUE(with_points) << "the demo shop has customers with points";
  const long long balance = whole_or(field(*with_points, "points_balance"), 0);
  page_->choose_customer(*with_points);
  EXPECT_TRUE(page_->points_row()->isVisible());
  page_->add_manual_line("কাবাব", 10000, 1);
  // A spin box cuts a value above its maximum down to the maximum, so getting the balance back
  // shows that the page set the limit from the chosen customer.
  page_->points_spin()->setValue(static_cast<int>(balance) + 50);  // held to the balance
  EXPECT_EQ(page_->points_spin()->value(), balance);
  Json p = bill_and_wait();
  EXPECT_EQ(p["points_used"], balance);
  EXPECT_EQ(p["customer_id"], field(*with_points, "id"));
  EXPECT_FALSE(page_->points_row()->isVisible());
  EXPECT_FALSE(page_->customer());
}

TEST_F(PosBillingTest, DoubleClickSendsOneSaleAndAFailedSaleKeepsEverything) {
  set_tax(0);
  page_->add_manual_line("চা", 20, 1);
  QSignalSpy sent(page_.get(), &PosPage::sale_sent);
  QSignalSpy done(page_.get(), &PosPage::sale_completed);
  QTest::mouseClick(page_->bill_button(), Qt::LeftButton);
  EXPECT_FALSE(page_->bill_button()->isEnabled());
  QTest::mouseClick(page_->bill_button(), Qt::LeftButton);
  // A disabled button ignores clicks, so the second click tests just the button. Calling bill()
  // directly goes round it and shows that the page itself refuses a second sale while one is
  // running.
  page_->bill();  // not even from code
  ASSERT_TRUE(done.wait(15000));
  QTest::qWait(200);
  EXPECT_EQ(sent.count(), 1);
  EXPECT_EQ(done.count(), 1);
  EXPECT_EQ(receipts_.size(), 1u);
  EXPECT_TRUE(page_->bill_button()->isEnabled());

  // A ticket's line beyond the stock: the server refuses the sale.
  Json ticket = Json::parse(R"({"id": 0, "cart": {"items": [{"product_id": 0, "name": "x", "qty": 9, "price": 60}]}})");
  const int at = product_index(BORHANI);
  ASSERT_GE(at, 0);
  ticket["cart"]["items"][0]["product_id"] = page_->products()[static_cast<size_t>(at)].id;
  // Lines from a loaded ticket carry no stock figure, so the cart accepts a quantity of 9 and the
  // refusal is left to the server.
  page_->load_ticket(ticket);
  page_->discount_spin()->setValue(7);
  // 9 x 60 less 7 is 533, and the tax is still 0 from above. Tendering 1000 covers it, so the sale
  // isn't stopped earlier for a walk-in with a due.
  page_->tendered_edit()->setText(QStringLiteral("1000"));
  QSignalSpy failed(page_.get(), &PosPage::sale_failed);
  QString warning;
  close_next_box(&warning);
  QTest::mouseClick(page_->bill_button(), Qt::LeftButton);
  ASSERT_TRUE(failed.count() == 1 || failed.wait(15000));
  QTest::qWait(50);
  EXPECT_NE(warning.indexOf(QStringLiteral("পর্যাপ্ত স্টক নেই")), -1) << warning.toStdString();
  EXPECT_EQ(page_->cart().size(), 1u);
  EXPECT_EQ(page_->cart().at(0)->qty, 9.0);
  EXPECT_EQ(page_->discount_spin()->value(), 7.0);
  EXPECT_EQ(page_->tendered_edit()->text(), QStringLiteral("1000"));
  EXPECT_TRUE(page_->bill_button()->isEnabled());
  EXPECT_EQ(sales_done_, 1);
}

TEST_F(PosBillingTest, DrawerPulseGoesBeforeTheReceiptWithoutAutoPrint) {
  ctx_->settings().set("drawer_connected", true);
  ctx_->settings().set("drawer_auto", true);
  bool pulse_before_dialog = false;
  // Replaces the fixture's hook, so receipts_ stays empty in this test. The check runs at the
  // moment the dialog would open, which is what proves the order: a look at the jobs after the
  // sale couldn't tell which came first.
  page_->show_receipt = [&](const QImage&) {
    // The dialog would open now: the pulse has already gone out.
    pulse_before_dialog = printer_.wait_jobs(1, 5000) && printer_.jobs()[0] == DRAWER_PULSE;
  };
  page_->add_manual_line("চা", 20, 1);
  QSignalSpy drawer(page_.get(), &PosPage::drawer_result);
  bill_and_wait();
  EXPECT_TRUE(pulse_before_dialog);
  ASSERT_TRUE(drawer.count() == 1 || drawer.wait(5000));
  EXPECT_TRUE(drawer.first().first().toBool());
  QTest::qWait(100);
  EXPECT_EQ(printer_.jobs().size(), 1u);  // exactly one pulse
}

TEST_F(PosBillingTest, WithAutoPrintTheDrawerFollowsTheReceiptJobEvenWhenItFails) {
  ctx_->settings().set("drawer_connected", true);
  ctx_->settings().set("drawer_auto", true);
  ctx_->settings().set("auto_print", true);
  // First a printer that takes the job: receipt, then the pulse.
  page_->add_manual_line("চা", 20, 1);
  QSignalSpy drawer(page_.get(), &PosPage::drawer_result);
  bill_and_wait();
  ASSERT_TRUE(drawer.count() == 1 || drawer.wait(10000));
  ASSERT_TRUE(printer_.wait_jobs(2));
  EXPECT_GT(printer_.jobs()[0].size(), 1000u);  // the raster receipt
  EXPECT_EQ(printer_.jobs()[1], DRAWER_PULSE);

  // Then nothing listening: the status line says so and the drawer step
  // still runs (and fails the same way).
  ctx_->settings().set("printer_port", kt::LoopbackPrinter::closed_port());
  page_->add_manual_line("চা", 20, 1);
  QSignalSpy printed(page_.get(), &PosPage::receipt_printed);
  // Drops the first sale's result, so that both the count and first() below refer to the second
  // sale.
  drawer.clear();
  bill_and_wait();
  ASSERT_TRUE(printed.count() == 1 || printed.wait(15000));
  EXPECT_FALSE(printed.first().first().toBool());
  ASSERT_TRUE(drawer.count() == 1 || drawer.wait(15000));
  EXPECT_FALSE(drawer.first().first().toBool());
  // The receipt fails first and the drawer after it, so the drawer's message is the one left in
  // the status line.
  EXPECT_TRUE(page_->status_text().startsWith(ctx_->i18n().tq("drawer_failed") + QStringLiteral(": ")))
      << page_->status_text().toStdString();
}

TEST_F(PosBillingTest, SavedTicketLoadsBackFromTheStripAndLeavesOnceBilled) {
  ctx_->settings().set("kot_auto_ticket", false);
  set_tax(0);
  // Dine-in at T3.
  for (QAbstractButton* b : page_->order_type_buttons())
    if (b->property("order_type").toString() == QStringLiteral("dine_in")) QTest::mouseClick(b, Qt::LeftButton);
  EXPECT_EQ(page_->order_type(), "dine_in");
  EXPECT_GE(page_->table_combo()->count(), 8);
  page_->table_combo()->setEditText(QStringLiteral("T3"));
  const int at = product_index(BORHANI);
  ASSERT_GE(at, 0);
  page_->add_product_at(at);
  CartLine& bag = page_->add_manual_line("ব্যাগ", 5, 1);
  // Copied out because `bag` refers to a line in the cart, and saving the ticket empties the cart.
  const std::string bag_key = bag.mkey;

  QSignalSpy saved(page_.get(), &PosPage::ticket_saved);
  QSignalSpy strip(page_.get(), &PosPage::tickets_strip_loaded);
  QTest::mouseClick(page_->save_ticket_button(), Qt::LeftButton);
  ASSERT_TRUE(saved.wait(15000));
  ASSERT_EQ(saved_dialogs_.size(), 1u);
  const Json ticket = saved_dialogs_[0];
  const long long id = whole_or(field(ticket, "id"), 0);
  EXPECT_GT(id, 0);
  EXPECT_GT(whole_or(field(ticket, "token_no"), 0), 0);
  EXPECT_EQ(text_of(field(ticket, "waiter_name")), text_of(field(ctx_->user(), "name")));
  EXPECT_TRUE(page_->cart().empty());
  EXPECT_EQ(sales_done_, 1);

  // The strip shows it; its card loads it back.
  ASSERT_TRUE(strip.count() > 0 || strip.wait(15000));
  QWidget* card = nullptr;
  // Tickets and cards run in parallel: card k belongs to ticket k. The search goes by id because
  // the shared server may hold tickets from other tests.
  for (size_t k = 0; k < page_->strip_tickets().size(); ++k)
    if (whole_or(field(page_->strip_tickets()[k], "id"), 0) == id) card = page_->strip_cards()[static_cast<int>(k)];
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(page_->strip_title()->text().contains(QStringLiteral("(")));
  auto* load = card->findChild<QPushButton*>(QStringLiteral("strip_load"));
  ASSERT_NE(load, nullptr);
  // Moves the page away from dine-in at T3, so the checks below can pass only if loading the
  // ticket brings both back.
  page_->set_order_type("takeaway");
  page_->table_combo()->setEditText(QString());
  QTest::mouseClick(load, Qt::LeftButton);
  EXPECT_EQ(page_->loaded_ticket_id(), id);
  EXPECT_TRUE(page_->ticket_banner()->isVisible());
  EXPECT_TRUE(page_->ticket_banner_label()->text().contains(QStringLiteral("T3")));
  // A ticket without a name: no separator stands alone.
  EXPECT_FALSE(page_->ticket_banner_label()->text().contains(QStringLiteral("• •")));
  EXPECT_EQ(page_->order_type(), "dine_in");
  EXPECT_EQ(page_->table_combo()->currentText(), QStringLiteral("T3"));
  ASSERT_EQ(page_->cart().size(), 2u);
  EXPECT_FALSE(page_->cart().at(0)->stock);
  // The manual line comes back from the server with the key it had before saving.
  EXPECT_EQ(page_->cart().at(1)->mkey, bag_key);

  Json p = bill_and_wait();
  EXPECT_EQ(p["ticket_id"], id);
  EXPECT_EQ(p["order_type"], "dine_in");
  EXPECT_EQ(p["table_no"], "T3");
  EXPECT_FALSE(page_->ticket_banner()->isVisible());
  EXPECT_EQ(page_->loaded_ticket_id(), 0);
  for (const Json& t : ctx_->api().tickets()) EXPECT_NE(whole_or(field(t, "id"), 0), id);
}

TEST_F(PosBillingTest, OutsideRestaurantModeALoadedTicketIsNotSent) {
  Json boot = ctx_->bootstrap();
  boot["restaurant"]["enabled"] = false;
  ctx_->set_bootstrap(boot);
  page_->refresh_context();
  EXPECT_FALSE(page_->restaurant_box()->isVisible());
  EXPECT_FALSE(page_->save_ticket_button()->isVisible());
  EXPECT_FALSE(page_->ticket_strip()->isVisible());
  // Loading still works with restaurant mode off, and the cart is filled. The sale then goes out
  // as plain retail, without the ticket's id, table or order type.
  page_->load_ticket(Json::parse(R"({"id": 424242, "table_no": "T1", "order_type": "dine_in",
      "cart": {"items": [{"manual": true, "name": "চা", "price": 20, "qty": 1, "key": "m7"}]}})"));
  Json p = bill_and_wait();
  EXPECT_EQ(p["order_type"], "retail");
  EXPECT_EQ(p["table_no"], "");
  EXPECT_FALSE(p.contains("ticket_id"));
}

TEST_F(PosBillingTest, EmptyCartIsRefusedInTheStatusLine) {
  QSignalSpy sent(page_.get(), &PosPage::sale_sent);
  QTest::mouseClick(page_->bill_button(), Qt::LeftButton);
  QTest::mouseClick(page_->save_ticket_button(), Qt::LeftButton);
  EXPECT_EQ(page_->status_text().toStdString(), ctx_->i18n().t("cart_empty"));
  EXPECT_EQ(sent.count(), 0);
}

// A look at the page in restaurant mode (strip, order types, a loaded
// ticket, a chosen customer) when KAVELO_SCREENSHOT_DIR is set.
TEST_F(PosBillingTest, Screenshot) {
  const QString dir = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KAVELO_SCREENSHOT_DIR not set";
  for (const char* lang : {"bn", "en"}) {
    // Rebuilds the context and page for each language, as SetUp opened the page in Bengali.
    open(lang);
    // Puts a ticket on the server first, so the strip has at least one to show and
    // strip_tickets()[0] exists below.
    ctx_->api().ticket_save(Json::parse(R"({"order_type": "dine_in", "table_no": "T2",
        "cart": {"items": [{"manual": true, "name": "চা", "price": 20, "qty": 2, "key": "m1"}]}})"));
    QSignalSpy strip(page_.get(), &PosPage::tickets_strip_loaded);
    page_->refresh_tickets_strip();
    ASSERT_TRUE(strip.wait(10000));
    page_->resize(1160, 760);
    page_->load_ticket(page_->strip_tickets()[0]);
    page_->add_product_at(product_index(BORHANI));
    page_->add_manual_line(std::string(lang) == "bn" ? "ডেলিভারি চার্জ" : "Delivery charge", 50, 1);
    for (const Json& c : ctx_->api().customers(""))
      if (whole_or(field(c, "points_balance"), 0) > 0) page_->choose_customer(c);
    page_->tendered_edit()->setText(QStringLiteral("500"));
    QTest::qWait(50);
    page_->grab().save(dir + QStringLiteral("/pos-billing-%1.png").arg(QLatin1String(lang)));
  }
}

TEST_F(PosBillingTest, TheTableGoesWithADineInOrderAndNeverRidesOnATakeaway) {
  set_tax(0);
  page_->set_order_type("dine_in");
  page_->table_combo()->setEditText(QStringLiteral("T3"));
  page_->add_manual_line("কাচ্চি", 300, 1);
  Json p = bill_and_wait();
  EXPECT_EQ(p["table_no"], "T3");
  EXPECT_EQ(page_->table_combo()->currentText(), QStringLiteral("T3"));  // dine-in again: kept

  page_->set_order_type("takeaway");
  page_->add_manual_line("চা", 20, 1);
  p = bill_and_wait();
  EXPECT_EQ(page_->table_combo()->currentText(), QString());  // cleared with the takeaway cart

  // A takeaway ticket without a table, loaded after a dine-in order.
  page_->set_order_type("dine_in");
  page_->table_combo()->setEditText(QStringLiteral("T5"));
  Json ticket = Json::parse(R"({"id": 0, "order_type": "takeaway", "table_no": "",
                                "cart": {"items": [{"manual": true, "name": "পার্সেল", "price": 50, "qty": 1}]}})");
  // The ticket's empty table has to overwrite the T5 typed for the previous order, or the parcel
  // would carry another order's table.
  page_->load_ticket(ticket);
  EXPECT_EQ(page_->table_combo()->currentText(), QString());
}

TEST_F(PosBillingTest, NumberFieldsTakeBengaliDigitsAndShowTheLanguagesDigits) {
  set_tax(0);
  page_->add_manual_line("থালি", 200, 1);
  // Emptied first so that the typed digits make up the whole number instead of joining those
  // already in the field.
  page_->discount_spin()->clear();
  kt::type_text(page_->discount_spin(), QStringLiteral("৫০"));
  EXPECT_EQ(page_->discount_spin()->value(), 50);
  EXPECT_TRUE(page_->discount_spin()->text().contains(QStringLiteral("৫০")));
  page_->discount_spin()->clear();
  kt::type_text(page_->discount_spin(), QStringLiteral("25"));  // Latin digits too
  EXPECT_EQ(page_->discount_spin()->value(), 25);
  Json p = bill_and_wait();
  EXPECT_EQ(p["discount"], 25);
}

TEST_F(PosBillingTest, ALostReplyIsRetriedWithTheSameRequestIdAndBookedOnce) {
  kt::DroppingProxy proxy(server_->port());
  // Switched after the login in open(), so the session is already in place and the page's later
  // calls pass through the proxy.
  ctx_->settings().set("server_base", proxy.url());
  set_tax(0);
  // The wide date range takes in sales from other tests too, so the check at the end compares the
  // count before with the count after.
  const Json before = ctx_->api().get("sales.php", Json{{"from", "2000-01-01"}, {"to", "2100-01-01"}});
  page_->add_manual_line("হারানো উত্তর", 120, 1);

  proxy.drop_next("sale_create.php");
  QSignalSpy sent(page_.get(), &PosPage::sale_sent);
  QSignalSpy done(page_.get(), &PosPage::sale_completed);
  QString question;
  // Answering Yes makes the page send the sale again. Any other dialog is rejected, so an
  // unexpected one ends in a failed wait with the details printed instead of a hanging test.
  on_next_modal([&question](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box) question = box->text();
    if (box)
      box->button(QMessageBox::Yes)->click();  // send it again
    else
      qobject_cast<QDialog*>(w)->reject();
  });
  QTest::mouseClick(page_->bill_button(), Qt::LeftButton);
  ASSERT_TRUE(kt::wait_for([&] { return done.count() == 1; }, 20000))
      << "sent " << sent.count() << ", dropped " << proxy.dropped.load() << ", asked: " << question.toStdString()
      << ", status: " << page_->status_text().toStdString();
  EXPECT_EQ(question, ctx_->i18n().tq("sale_maybe_done"));
  EXPECT_EQ(proxy.dropped.load(), 1);
  ASSERT_EQ(sent.count(), 2);
  const Json first = sent.at(0).at(0).value<Json>();
  const Json second = sent.at(1).at(0).value<Json>();
  EXPECT_FALSE(text_of(first["request_id"]).empty());
  // The repeated id is how the server can tell a second attempt from a new sale. With a fresh id,
  // the sale whose reply was lost would be booked twice.
  EXPECT_EQ(first["request_id"], second["request_id"]);
  EXPECT_TRUE(page_->cart().empty());

  // One sale on the server, not two.
  const Json after = ctx_->api().get("sales.php", Json{{"from", "2000-01-01"}, {"to", "2100-01-01"}});
  EXPECT_EQ(whole_or(field(after, "count"), -1), whole_or(field(before, "count"), -1) + 1)
      << before.dump() << "\n" << after.dump();
}

// A dish cooked from a recipe keeps no stock of its own: the counter takes
// it into the cart and bills it, and the server lowers its ingredients.
TEST_F(PosBillingTest, ARecipeDishWithNoStockOfItsOwnSells) {
  const int at = product_index("ভুনা খিচুড়ি");
  ASSERT_GE(at, 0);
  // A reference into the page's product list. It is used before billing and not after, since a
  // completed sale reloads that list.
  const PosProduct& dish = page_->products()[static_cast<size_t>(at)];
  ASSERT_TRUE(dish.has_recipe);
  // With stock of its own, the dish would sell like any other product and the test would prove
  // nothing about recipes.
  ASSERT_EQ(dish.stock, 0);
  page_->add_product_at(at);
  page_->add_product_at(at);
  // Adding the same product again raises the quantity of its line and doesn't start a second one.
  ASSERT_EQ(page_->cart().lines().size(), 1u);
  EXPECT_EQ(page_->cart().lines().front().qty, 2);
  Json p = bill_and_wait();
  EXPECT_EQ(p["items"][0]["qty"], 2);
  EXPECT_EQ(sales_done_, 1);
  EXPECT_TRUE(page_->cart().empty());
}
