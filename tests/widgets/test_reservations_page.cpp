// The bookings page against a shop server of its own: a booking made
// through the dialog (checked first, sent once), the day it lands on, state
// changes with their question, and the no-permission notice.
#include "widgets/done_line.h"
#include "restaurant/ui_reservations.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

namespace {

// Presses `button` on the next message box and keeps its text.
struct BoxAnswer {
  // Text of the box as it stood when answered; it stays empty if no box was met.
  QString text;
  bool seen = false;
  QTimer timer;
  explicit BoxAnswer(QMessageBox::StandardButton button) {
    // The connection belongs to the timer, which is a member, so it ends with this object and the
    // captured `this` cannot dangle. A BoxAnswer has to exist before the call that opens the box,
    // because that call blocks in the box's own event loop and this timer fires inside it.
    QObject::connect(&timer, &QTimer::timeout, [this, button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible() || box->property("answered").toBool()) return;
      // The mark stays on the box itself, so another poll, or another BoxAnswer, does not press a
      // button on it twice while the click is still pending.
      box->setProperty("answered", true);
      text = box->text();
      seen = true;
      timer.stop();
      // The click is queued so that this handler has returned before the box closes. With the box
      // as context, the click is dropped if the box is destroyed first. The box must offer
      // `button`, since the result of the lookup is used directly.
      QTimer::singleShot(0, box, [box, button] { box->button(button)->click(); });
    });
    timer.start(10);
  }
};

class ReservationsPageTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so the tests can use page_ without
  // checking it.
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    t_ = make_ctx(server_.url(), "en");
    ASSERT_TRUE(login(*t_, DEMO_SHOP, OWNER_PIN));
    page_ = std::make_unique<ReservationsPage>(*t_);
  }
  // Refreshes the page and waits for its answer. The spy is in place before refresh(), so a quick
  // reply still counts. The result is false when the wait runs out.
  bool reload() {
    QSignalSpy loaded(page_.get(), &ReservationsPage::loaded);
    page_->refresh();
    return wait_for([&] { return loaded.count() >= 1; });
  }
  // Posts a booking straight to the server, past the dialog and the page, for three guests each
  // time. Tests load the page afterwards to see it.
  void book(const char* table, const char* name, const QDate& date, const char* time = "") {
    t_->api().post("reservation_save.php",
                   Json{{"table_no", table}, {"customer_name", name}, {"guests", 3},
                        {"reserve_date", date.toString(Qt::ISODate).toStdString()}, {"reserve_time", time}});
  }

  // Members are destroyed in reverse order: the page goes before the context it refers to, and the
  // context before its server.
  ShopServer server_;
  TestCtx t_;
  std::unique_ptr<ReservationsPage> page_;
};

}  // namespace

TEST_F(ReservationsPageTest, BookingThroughTheDialogMovesToItsDay) {
  ASSERT_TRUE(reload());
  EXPECT_FALSE(page_->empty_label()->isHidden());
  const QDate tomorrow = QDate::currentDate().addDays(1);
  QString first_error;
  int sent_while_disabled = 0;
  // Installed before add_booking(), which opens the dialog. An ASSERT that fails in here leaves
  // just this lambda, so the results are copied into locals and checked after the dialog has
  // closed.
  on_next_modal([&](QWidget* w) {
    auto* dlg = qobject_cast<ReservationDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->table_edit()->placeholderText(), "T1");
    // Empty table: its text comes first, before the missing name.
    {
      BoxAnswer box(QMessageBox::Ok);
      dlg->save();
      EXPECT_TRUE(box.seen);
      first_error = box.text;
    }
    dlg->table_edit()->setText("T4");
    dlg->name_edit()->setText("Ruma");
    dlg->guests_box()->setValue(5);
    dlg->date_edit()->setDate(tomorrow);
    dlg->time_edit()->setText("7:05");
    dlg->save_button()->click();
    // Read directly after the click, before any event loop runs, so it shows the button is
    // disabled by the click itself and not by the server's reply.
    sent_while_disabled = dlg->save_button()->isEnabled() ? 0 : 1;
    dlg->save();  // a second press while the first is on its way does nothing
    ASSERT_TRUE(wait_for([&] { return !dlg->isVisible(); }));
  });
  QSignalSpy loaded(page_.get(), &ReservationsPage::loaded);
  page_->add_booking();
  EXPECT_EQ(first_error, "Enter the table.");
  EXPECT_EQ(sent_while_disabled, 1);
  // Told on the page, not in a box to click away.
  ASSERT_NE(done_line(page_.get()), nullptr);
  EXPECT_EQ(done_line(page_.get())->text(), "✓ Booking saved.");
  EXPECT_EQ(page_->date_edit()->date(), tomorrow) << "the page moves to the booking's day";
  ASSERT_TRUE(wait_for([&] { return loaded.count() >= 1; }));
  // One booking shows that the second save() posted nothing, as the server would otherwise hold
  // two for T4.
  ASSERT_EQ(page_->bookings().size(), 1u) << "booked once";
  // The time typed as 7:05 comes back as 07:05.
  EXPECT_EQ(page_->list()->item(0)->text(), "07:05   •   T4   •   Ruma   •   5 guests   •   Booked");
}

TEST_F(ReservationsPageTest, StateChangesAskBeforeCancelling) {
  const QDate today = QDate::currentDate();
  book("T2", "Karim", today, "20:00");
  ASSERT_TRUE(reload());
  ASSERT_EQ(page_->bookings().size(), 1u);
  {  // Nothing chosen yet.
    BoxAnswer box(QMessageBox::Ok);
    page_->complete_button()->click();
    EXPECT_EQ(box.text, "Choose a booking in the list first.");
  }
  page_->list()->setCurrentRow(0);
  {
    BoxAnswer box(QMessageBox::No);
    page_->cancel_button()->click();
    EXPECT_EQ(box.text, "Cancel this booking?");
  }
  // Loads the state from the server again, so that the check below does not rest on what the page
  // remembered.
  ASSERT_TRUE(reload());
  EXPECT_EQ(page_->bookings()[0].status, "booked") << "No sends nothing";

  // The row is chosen again because the list has been reloaded since the last choice.
  page_->list()->setCurrentRow(0);
  {
    QSignalSpy changed(page_.get(), &ReservationsPage::status_changed);
    QSignalSpy loaded(page_.get(), &ReservationsPage::loaded);
    page_->complete_button()->click();
    // Both signals are awaited: the status and row text checked below come from the reload that
    // follows the change.
    ASSERT_TRUE(wait_for([&] { return changed.count() == 1 && loaded.count() >= 1; }));
    EXPECT_EQ(done_line(page_.get())->text(), "✓ Booking updated.");
  }
  EXPECT_EQ(page_->bookings()[0].status, "done");
  EXPECT_TRUE(page_->list()->item(0)->text().endsWith("Done"));

  // Already done: pressing done again sends nothing and asks nothing.
  page_->list()->setCurrentRow(0);
  QSignalSpy changed(page_.get(), &ReservationsPage::status_changed);
  page_->complete_button()->click();
  // A signal that must not come can only be waited out, so the count is read after a short pause.
  QTest::qWait(100);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ReservationsPageTest, StaffWithoutThePermissionSeeANotice) {
  TestCtx staff = make_ctx(server_.url(), "en");
  ASSERT_TRUE(login(*staff, DEMO_SHOP, STAFF_PIN));
  ReservationsPage page(*staff);
  QSignalSpy loaded(&page, &ReservationsPage::loaded);
  page.refresh();
  // The page reports loaded for a refused request too; the refusal shows in the status label
  // instead of a box.
  ASSERT_TRUE(wait_for([&] { return loaded.count() >= 1; }));
  EXPECT_EQ(page.status_label()->text(),
            "No permission for this page — the 'reservations' permission is required.");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Not a check: the page and its dialog in both languages, for looking at them.
TEST_F(ReservationsPageTest, Screenshot) {
  const QString dir = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KAVELO_SCREENSHOT_DIR not set";
  book("T2", "করিম সাহেব", QDate::currentDate(), "19:30");
  book("T5", "Ruma", QDate::currentDate(), "");
  for (const char* lang : {"bn", "en"}) {
    // The language belongs to the context, so each round logs in with a new one.
    TestCtx c = make_ctx(server_.url(), lang);
    ASSERT_TRUE(login(*c, DEMO_SHOP, OWNER_PIN));
    ReservationsPage page(*c);
    QSignalSpy loaded(&page, &ReservationsPage::loaded);
    page.refresh();
    ASSERT_TRUE(wait_for([&] { return loaded.count() >= 1; }));
    page.resize(1100, 700);
    page.show();
    QTest::qWait(100);
    page.grab().save(dir + QStringLiteral("/reservations-%1.png").arg(QLatin1String(lang)));
    ReservationDialog dlg(*c, QDate::currentDate());
    // Shown without exec(), so the dialog does not block and can be grabbed.
    dlg.show();
    QTest::qWait(50);
    dlg.grab().save(dir + QStringLiteral("/reservation-dialog-%1.png").arg(QLatin1String(lang)));
  }
}
