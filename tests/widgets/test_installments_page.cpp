// The installments page against a shop server of its own: the list and its
// filter, a plan's schedule, paying an entry (held while it runs, asked
// first, booked once, what the server did not book said plainly), the
// installment receipt.
#include "widgets/done_line.h"
#include "customers/logic_installments.h"
#include "customers/print_installments.h"
#include "customers/ui_installments.h"
#include "test_support.h"
#include "widgets/number_fields.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

namespace {


// The first visible window of the given type, or nullptr. Hidden ones are passed over, since a
// closed dialog may live on for a while before it is deleted. The tests poll it until the dialog
// they expect is up.
template <class T>
T* top_level() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<T*>(w); d && d->isVisible()) return d;
  return nullptr;
}

// One server for the whole file, started at first use. What a test books stays booked for those
// after it, so the order in the file counts: the schedule test needs the second entry of its plan
// unpaid, and the stale entry test pays it off.
ShopServer& server() {
  static ShopServer s;
  return s;
}

bool reload(InstallmentsPage& page) {
  QSignalSpy loaded(&page, &InstallmentsPage::loaded);
  page.refresh();
  return wait_for([&] { return loaded.count() >= 1; });
}

// The row with this name in the first column, or -1. Rows are looked up by name because a new plan
// changes their positions.
int row_of(const InstallmentsPage& page, const QString& name) {
  for (int r = 0; r < page.table()->rowCount(); ++r)
    if (page.table()->item(r, 0)->text() == name) return r;
  return -1;
}

// Opens a plan and waits until its detail has come from the server, not just until the window
// shows. If the wait runs out, the caller gets what the last look found, which may be nullptr.
InstallmentDetailDialog* open_plan(InstallmentsPage& page, const QString& name) {
  const int row = row_of(page, name);
  if (row < 0) return nullptr;
  page.open_row(row);
  InstallmentDetailDialog* d = nullptr;
  wait_for([&] {
    d = top_level<InstallmentDetailDialog>();
    return d && !d->detail().empty();
  });
  return d;
}

Json plan_of(Ctx& ctx, long long id) { return ctx.api().get("installment.php", Json{{"id", id}}); }

// The customer's whole balance, read afresh from the server. The plan's detail only supplies the
// customer's id, so an old copy of it serves as well.
double balance_of(Ctx& ctx, const Json& detail) {
  return decimal_or(field(ctx.api().get("customer.php", Json{{"id", field(record_of(detail, "customer"), "id")}}),
                          "balance"),
                    0);
}

// A shown and loaded page on the shared server. The context is declared before the page, which is
// built on it. The login comes after both, in the body, so the list is loaded last.
struct Fixture {
  TestCtx t;
  InstallmentsPage page;
  explicit Fixture(const char* lang = "bn") : t(make_ctx(server().url(), lang)), page(*t.ctx) {
    EXPECT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
    page.resize(1000, 600);
    page.show();
    EXPECT_TRUE(reload(page));
  }
};

TEST(InstallmentsPage, ListFilterAndSchedule) {
  Fixture f;
  ASSERT_GE(f.page.table()->rowCount(), 2);
  const int sakib = row_of(f.page, QStringLiteral("সাকিব হাসান"));
  ASSERT_GE(sakib, 0);
  EXPECT_TRUE(f.page.table()->item(sakib, 2)->text().startsWith(QStringLiteral("#")));
  EXPECT_FALSE(f.page.empty_label()->isVisible());

  // The filter only redraws: running plans (overdue ones too) are active.
  f.page.filter_box()->setCurrentIndex(f.page.filter_box()->findData(QStringLiteral("completed")));
  EXPECT_EQ(f.page.table()->rowCount(), 0);
  EXPECT_TRUE(f.page.empty_label()->isVisible());
  f.page.filter_box()->setCurrentIndex(f.page.filter_box()->findData(QStringLiteral("active")));
  EXPECT_GE(f.page.table()->rowCount(), 2);

  // Rabeya's first entry is paid: no pay button; her second has one.
  InstallmentDetailDialog* d = open_plan(f.page, QStringLiteral("রাবেয়া খাতুন"));
  ASSERT_NE(d, nullptr);
  // Pay buttons go by the entry's number, from 1, while the entries array counts from 0:
  // pay_button(2) belongs to entries[1].
  EXPECT_EQ(d->pay_button(1), nullptr);
  EXPECT_NE(d->pay_button(2), nullptr);
  // Closed so that the search for a visible dialog in a later test cannot find this one.
  d->accept();
}

TEST(InstallmentsPage, PayAnEntryOnceAndPrintItsReceipt) {
  Fixture f;
  MessageBoxes boxes(QMessageBox::Yes);
  InstallmentDetailDialog* d = open_plan(f.page, QStringLiteral("সাকিব হাসান"));
  ASSERT_NE(d, nullptr);
  // A copy, because the dialog loads its detail again after the payment and the figures from
  // before are still needed.
  const Json before = d->detail();
  const double balance = balance_of(*f.t, before);
  const Json entry = field(before, "entries")[0];
  ASSERT_NE(d->pay_button(1), nullptr);
  d->pay_button(1)->click();
  InstallmentPayDialog* pay = nullptr;
  ASSERT_TRUE(wait_for([&] { return (pay = top_level<InstallmentPayDialog>()) != nullptr; }));
  // The field cannot hold more than the entry lacks.
  EXPECT_DOUBLE_EQ(pay->amount_field()->maximum(), decimal_or(field(entry, "remaining"), 0));
  pay->amount_field()->setValue(1e6);
  // A million is cut to the 300 the entry lacks, and 300 is then what gets paid.
  EXPECT_DOUBLE_EQ(pay->amount_field()->value(), 300);

  // The detail dialog reports the receipt, not the pay dialog, so the spy sits on d. It is set
  // before the payment starts.
  QSignalSpy receipt_opened(d, &InstallmentDetailDialog::receipt_opened);
  // Stands in for the question before paying and answers yes.
  pay->ask = [](const QString&) { return true; };
  QTest::mouseClick(pay->pay_button(), Qt::LeftButton);
  QTest::mouseClick(pay->pay_button(), Qt::LeftButton);  // a second press while the first runs
  // The first press turns the button off at once, without waiting for the server, and that is why
  // the second one has no effect.
  EXPECT_FALSE(pay->pay_button()->isEnabled());
  ASSERT_TRUE(wait_for([&] { return receipt_opened.count() == 1; }));

  auto* receipt = qobject_cast<InstallmentReceiptDialog*>(receipt_opened.at(0).at(0).value<QDialog*>());
  ASSERT_NE(receipt, nullptr);
  EXPECT_EQ(receipt->model()["this_pay"], 300);
  EXPECT_EQ(receipt->model()["seq"], 1);
  EXPECT_EQ(receipt->model()["count"], 4);
  EXPECT_GT(whole_or(receipt->model()["sale_id"], 0), 0);
  // The receipt's picture is drawn after the dialog opens, so it is waited for before the print
  // button is checked.
  ASSERT_TRUE(wait_for([&] { return !receipt->image().isNull(); }));
  EXPECT_TRUE(receipt->print_button()->isEnabled());
  const QString shots = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  if (!shots.isEmpty()) receipt->image().save(QDir(shots).filePath(QStringLiteral("installment-receipt-bn.png")));

  // Printing with no printer set up: the button reads reprint at once and
  // comes back with the failure shown.
  QSignalSpy printed(receipt, &InstallmentReceiptDialog::printed);
  receipt->print_button()->click();
  EXPECT_TRUE(receipt->print_button()->text().contains(f.t->i18n().tq("reprint")));
  ASSERT_TRUE(wait_for([&] { return printed.count() == 1; }));
  EXPECT_TRUE(receipt->print_button()->isEnabled());
  receipt->accept();

  // Booked once; the schedule and the due follow.
  const Json after = plan_of(*f.t, whole_or(field(record_of(before, "plan"), "id"), 0));
  EXPECT_EQ(field(after, "entries")[0]["status"], "paid");
  // Exactly 300 less; a payment booked twice would take off 600.
  EXPECT_DOUBLE_EQ(balance_of(*f.t, before), balance - 300);
  // The open schedule follows by itself: the paid entry loses its button and the next one keeps
  // its own.
  ASSERT_TRUE(wait_for([&] { return d->pay_button(1) == nullptr && d->pay_button(2) != nullptr; }));
  d->accept();
}

TEST(InstallmentsPage, AStaleEntrySaysWhatWasNotBooked) {
  Fixture f;
  MessageBoxes boxes(QMessageBox::Yes);
  InstallmentDetailDialog* d = open_plan(f.page, QStringLiteral("রাবেয়া খাতুন"));
  ASSERT_NE(d, nullptr);
  // Kept from before the other counter's payment, so it still says that 150 remain.
  const Json entry = field(d->detail(), "entries")[1];
  const long long plan = whole_or(field(record_of(d->detail(), "plan"), "id"), 0);
  // Another counter takes 100 of the 150 meanwhile.
  f.t->api().post("installment_pay.php", Json{{"plan_id", plan}, {"entry_id", entry["id"]}, {"amount", 100}});
  // Pays with the old entry. Of the 150 it stands for 50 are left to book, so the user must be
  // told both 50 booked and 100 not booked, and the receipt must show 50.
  d->pay_entry(entry);
  InstallmentPayDialog* pay = nullptr;
  ASSERT_TRUE(wait_for([&] { return (pay = top_level<InstallmentPayDialog>()) != nullptr; }));
  pay->ask = [](const QString&) { return true; };
  QSignalSpy receipt_opened(d, &InstallmentDetailDialog::receipt_opened);
  pay->pay();
  ASSERT_TRUE(wait_for([&] { return receipt_opened.count() == 1; }));
  const QString told = boxes.texts.join(QStringLiteral("\n"));
  EXPECT_TRUE(told.contains(f.t->i18n().moneyq(50))) << told.toStdString();
  EXPECT_TRUE(told.contains(f.t->i18n().moneyq(100))) << told.toStdString();
  auto* receipt = qobject_cast<InstallmentReceiptDialog*>(receipt_opened.at(0).at(0).value<QDialog*>());
  EXPECT_EQ(receipt->model()["this_pay"], 50);
  receipt->accept();
  d->accept();
}

TEST(InstallmentsPage, NewPlanNeedsAChosenCustomer) {
  Fixture f;
  MessageBoxes boxes(QMessageBox::Ok);
  // Counted now and not fixed, since the server is shared and the number of demo plans is not this
  // test's concern.
  const int before = f.page.table()->rowCount();
  f.page.new_button()->click();
  InstallmentCreateDialog* c = nullptr;
  ASSERT_TRUE(wait_for([&] { return (c = top_level<InstallmentCreateDialog>()) != nullptr; }));
  // The plain pointer c would dangle once the dialog is deleted, while this one turns null. The
  // waits ask it first, so they never touch a dialog that is gone.
  QPointer<InstallmentCreateDialog> alive = c;
  ASSERT_TRUE(wait_for([&] { return !alive || c->customer_box()->count() > 1; }));
  ASSERT_TRUE(alive) << boxes.texts.join(QStringLiteral("\n")).toStdString();
  EXPECT_EQ(c->customer_box()->currentData().toLongLong(), 0) << "nobody is chosen for the user";
  c->total_field()->setValue(450);
  // No customer is chosen, so the save is refused: one box, and the dialog stays open with what
  // was entered.
  c->save();
  EXPECT_TRUE(c->isVisible());
  EXPECT_EQ(boxes.texts.size(), 1);
  EXPECT_EQ(boxes.texts.value(0), f.t->i18n().tq("error_generic"));

  // The search narrows the choice; the chosen one stays chosen.
  ASSERT_TRUE(alive) << "the refused save closed the dialog";
  type_text(c->search_field(), QStringLiteral("01811000001"));
  QTest::keyClick(c->search_field(), Qt::Key_Return);
  // Two choices are left: the one for no customer and the single match.
  ASSERT_TRUE(wait_for([&] { return c->customer_box()->count() == 2; }));
  c->customer_box()->setCurrentIndex(1);
  c->count_field()->setValue(3);
  c->interval_box()->setCurrentIndex(c->interval_box()->findData(15));
  c->note_field()->setText(QStringLiteral(" ফ্রিজ "));
  c->save();
  // The second save comes before the first has its answer. One more row in the list, and not two,
  // shows that it was ignored.
  c->save();  // pressed twice on a slow link
  ASSERT_TRUE(wait_for([&] { return !alive || !alive->isVisible(); }));
  ASSERT_TRUE(wait_for([&] { return f.page.table()->rowCount() == before + 1; }));
  EXPECT_EQ(done_line(&f.page)->text(), QStringLiteral("✓ ") + f.t->i18n().tq("ppl_saved")) << "told on the page";
  EXPECT_EQ(boxes.texts.size(), 1) << "only the refused save's box";
  const Json plans = f.t->api().get("installments.php", Json::object())["items"];
  // The new plan comes first in the server's list.
  EXPECT_EQ(plans[0]["customer_name"], "আব্দুল করিম");
  EXPECT_EQ(plans[0]["installments_count"], 3);
  EXPECT_EQ(plans[0]["interval_days"], 15);
  EXPECT_EQ(plans.size(), static_cast<size_t>(before + 1));
}


// Needs no server: the reply is written out here, turned into a model and drawn, and the trace of
// pen operations tells what was drawn.
TEST(InstallmentReceipt, DrawsTheFiguresInOrder) {
  const Json reply = {{"paid_now", 1000},
                      {"receipt",
                       {{"shop", {{"name", "দোকান"}, {"mobile", "017"}}},
                        {"footer", "নিজের কথা"},
                        {"footer_is_default", true},
                        {"customer_name", "করিম"},
                        {"customer_mobile", "018"},
                        {"seq", 2},
                        {"count", 6},
                        {"due_date", "2026-12-01"},
                        {"plan_total", 6000},
                        {"paid_total", 2000},
                        {"remaining", 4000},
                        {"sale_id", 42}}}};
  PenTrace trace;
  const QImage img = render_installment_receipt(installment_receipt_model(reply), "en", 58, &trace);
  ASSERT_FALSE(img.isNull());
  QStringList seen;
  // Turns each operation into one string: a solid rule becomes ==, text on the right follows a
  // bar, bold text ends in a star. Dividers and gaps are left out, so spacing can change without
  // breaking the test. A bold pair reads "Paid now | ৳1,000 *".
  for (const auto& op : trace)
    if (op.kind == PenOp::Solid)
      seen << QStringLiteral("==");
    else if (op.kind != PenOp::Divider && op.kind != PenOp::Gap)
      seen << op.text + (op.right.isEmpty() ? QString() : QStringLiteral(" | ") + op.right) +
                  (op.bold ? QStringLiteral(" *") : QString());
  const QStringList want = {QStringLiteral("দোকান *"),
                            QStringLiteral("017"),
                            QStringLiteral("💳 Installment receipt *"),
                            QStringLiteral("Customer: করিম (018)"),
                            QStringLiteral("Installment: 2 / 6 | 2026-12-01"),
                            QStringLiteral("Memo: #42"),
                            QStringLiteral("Plan total | ৳6,000"),
                            QStringLiteral("Paid now | ৳1,000 *"),
                            QStringLiteral("Paid so far | ৳2,000"),
                            QStringLiteral("=="),
                            QStringLiteral("Remaining | ৳4,000 *"),
                            QStringLiteral("Thank you! Please come again.")};
  // The last line is the thanks in the receipt's language and not the footer in the reply, because
  // footer_is_default is true.
  EXPECT_EQ(seen, want) << seen.join(QStringLiteral("\n")).toStdString();

  // No entry and no sale: neither line; the shop's own footer, blank lines left out.
  Json bare = reply;
  bare["receipt"]["seq"] = 0;
  bare["receipt"]["sale_id"] = 0;
  bare["receipt"]["footer_is_default"] = false;
  bare["receipt"]["footer"] = "এক\n\nদুই";
  // Emptied so that the checks below see the second drawing alone.
  trace.clear();
  render_installment_receipt(installment_receipt_model(bare), "en", 58, &trace);
  QStringList texts;
  int blank_lines = 0;
  for (const auto& op : trace) {
    texts << op.text;
    // The footer's empty middle line would show up as a centred text with nothing in it. Only
    // centred text is counted, because other operations may have no text by nature.
    if (op.kind == PenOp::Center && op.text.trimmed().isEmpty()) ++blank_lines;
  }
  EXPECT_FALSE(texts.join(QStringLiteral("\n")).contains(QStringLiteral("Installment:")));
  EXPECT_FALSE(texts.join(QStringLiteral("\n")).contains(QStringLiteral("Memo")));
  EXPECT_EQ(texts.count(QStringLiteral("এক")) + texts.count(QStringLiteral("দুই")), 2);
  EXPECT_EQ(blank_lines, 0);
}

TEST(InstallmentsPage, Screenshot) {
  const QString shots = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  // Skipped unless a folder for the pictures is set; the test writes images and compares nothing.
  if (shots.isEmpty()) GTEST_SKIP() << "KAVELO_SCREENSHOT_DIR not set";
  for (const char* lang : {"bn", "en"}) {
    Fixture f(lang);
    f.page.grab().save(QDir(shots).filePath(QStringLiteral("installments-%1.png").arg(lang)));
    InstallmentDetailDialog* d = open_plan(f.page, QStringLiteral("রাবেয়া খাতুন"));
    ASSERT_NE(d, nullptr);
    // Lets the event loop run, so the dialog is laid out and painted before it is grabbed.
    QTest::qWait(100);
    d->grab().save(QDir(shots).filePath(QStringLiteral("installment-detail-%1.png").arg(lang)));
    d->accept();
  }
}

}  // namespace
