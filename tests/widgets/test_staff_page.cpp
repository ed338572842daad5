// The staff page against a shop server of its own: the owner gate, adding a
// cashier with exactly the rights ticked, deactivating, paying a salary once,
// and the attendance shifts.
#include "widgets/done_line.h"
#include "admin/logic_staff.h"
#include "admin/ui_staff.h"
#include "test_support.h"
#include "widgets/number_fields.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>

#include <QTest>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

namespace {


bool reload(StaffPage& page) {
  QSignalSpy loaded(&page, &StaffPage::loaded);
  page.refresh();
  return wait_for([&] { return loaded.count() >= 1 && !page.loading(); });
}

int row_named(StaffPage& page, const QString& name) {
  for (int r = 0; r < page.table()->rowCount(); ++r)
    if (page.table()->item(r, 0)->text() == name) return r;
  return -1;
}

Json member_on_server(Ctx& ctx, const std::string& name) {
  const Json reply = ctx.api().get("staff.php");  // kept: field() returns a reference into it
  for (const auto& m : field(reply, "items"))
    if (text_of(field(m, "name")) == name) return m;
  return Json();
}

struct StaffPageTest : ::testing::Test {
  ShopServer server;
  TestCtx t = make_ctx(server.url());
  void SetUp() override { ASSERT_TRUE(login(*t, DEMO_MOBILE, OWNER_PIN)); }
};

}  // namespace

TEST(StaffPageGate, StaffSeeOnlyTheOwnerLine) {
  auto t = make_ctx(shared_demo_server().url());
  ASSERT_TRUE(login(*t, DEMO_MOBILE, STAFF_PIN));
  StaffPage page(*t, {});
  page.refresh();
  EXPECT_FALSE(page.loading());  // nothing asked of the server
  EXPECT_FALSE(page.body()->isVisibleTo(&page));
  EXPECT_TRUE(page.denial()->isVisibleTo(&page));
  EXPECT_EQ(page.table()->rowCount(), 0);
}

TEST_F(StaffPageTest, AddACashierWithExactlyTheTickedRights) {
  StaffPage page(*t, {});
  ASSERT_TRUE(reload(page));
  EXPECT_TRUE(page.denial()->isHidden());
  MessageBoxes boxes(QMessageBox::Ok);
  on_next_modal([](QWidget* w) {
    auto* d = qobject_cast<StaffEditDialog*>(w);
    ASSERT_NE(d, nullptr);
    d->name_field()->setText(QStringLiteral("সুমি আক্তার"));
    d->designation_field()->setText(QStringLiteral("ক্যাশিয়ার"));
    d->pin_field()->setText(QStringLiteral(" 4455 "));
    EXPECT_EQ(d->pin_field()->echoMode(), QLineEdit::Password);
    d->permission_box("reservations")->setChecked(true);
    d->permission_box("sales")->setChecked(true);
    d->salary_field()->setValue(0);
    d->save_button()->click();
  });
  page.add_button()->click();
  ASSERT_TRUE(wait_for([&] { return row_named(page, QStringLiteral("সুমি আক্তার")) >= 0; }));
  EXPECT_TRUE(boxes.texts.isEmpty()) << "told on the page, not in a box";
  EXPECT_EQ(done_line(&page)->text(), QStringLiteral("✓ ") + t->i18n().tq("stf_saved"));
  Json m = member_on_server(*t, "সুমি আক্তার");
  EXPECT_EQ(m["permissions"], Json::array({"sales", "reservations"}));
  EXPECT_EQ(m["salary"], 0);  // a new member's 0 is sent

  // The cashier logs in with the trimmed PIN and has exactly those rights.
  auto cashier = make_ctx(server.url());
  ASSERT_TRUE(login(*cashier, DEMO_MOBILE, "4455"));
  EXPECT_TRUE(cashier->has_perm("sales"));
  EXPECT_TRUE(cashier->has_perm("reservations"));
  EXPECT_FALSE(cashier->has_perm("cashbox"));
  EXPECT_FALSE(cashier->is_owner());

  // Edit without a PIN: the PIN stays, no salary member is made up.
  page.table()->selectRow(row_named(page, QStringLiteral("সুমি আক্তার")));
  on_next_modal([](QWidget* w) {
    auto* d = qobject_cast<StaffEditDialog*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->permission_box("sales")->isChecked());
    EXPECT_FALSE(d->payload().contains("pin"));
    d->permission_box("cashbox")->setChecked(true);
    d->save_button()->click();
  });
  page.edit_button()->click();
  ASSERT_TRUE(wait_for([&] { return member_on_server(*t, "সুমি আক্তার")["permissions"].size() == 3; }))
      << member_on_server(*t, "সুমি আক্তার").dump();
  auto again = make_ctx(server.url());
  EXPECT_TRUE(login(*again, DEMO_MOBILE, "4455"));
}

TEST_F(StaffPageTest, DeactivateAndPaySalaryOnce) {
  StaffPage page(*t, {});
  ASSERT_TRUE(reload(page));
  const QString karim = QStringLiteral("করিম মিয়া");
  int row = row_named(page, karim);
  ASSERT_GE(row, 0);

  // Nothing selected: the select-first notice, no dialog.
  {
    MessageBoxes boxes(QMessageBox::Ok);
    page.table()->clearSelection();
    page.pay_button()->click();
    EXPECT_TRUE(boxes.texts.contains(t->i18n().tq("stf_select_first")));
  }

  auto staff = make_ctx(server.url());
  ASSERT_TRUE(login(*staff, DEMO_MOBILE, STAFF_PIN));
  page.table()->selectRow(row);
  {
    // The question names him and the state the press sets.
    MessageBoxes yes(QMessageBox::Yes);
    page.toggle_button()->click();
    ASSERT_TRUE(wait_for([&] { return page.table()->item(row_named(page, karim), 4)->text() == t->i18n().tq("stf_active_no"); }));
    EXPECT_TRUE(yes.texts.contains(t->i18n().tq("stf_toggle_q_off").arg(karim))) << yes.texts.join("|").toStdString();
  }
  // His session ended at once.
  EXPECT_THROW(staff->api().bootstrap(), ApiError);
  // The request carries the state: sent again (a retry after a lost reply),
  // it leaves him off instead of switching him back on.
  const long long karim_id = whole_or(field(member_on_server(*t, "করিম মিয়া"), "id"), 0);
  EXPECT_EQ(build_toggle_active_payload(karim_id, false)["active"], false);
  t->api().post("staff_action.php", build_toggle_active_payload(karim_id, false));
  EXPECT_EQ(member_on_server(*t, "করিম মিয়া")["is_active"], false);
  // The next press asks to switch him on; No changes nothing.
  page.table()->selectRow(row_named(page, karim));
  {
    MessageBoxes no(QMessageBox::No);
    page.toggle_button()->click();
    EXPECT_TRUE(no.texts.contains(t->i18n().tq("stf_toggle_q_on").arg(karim))) << no.texts.join("|").toStdString();
  }
  EXPECT_EQ(member_on_server(*t, "করিম মিয়া")["is_active"], false);

  page.table()->selectRow(row_named(page, karim));
  // Paying asks first, with the amount and the name; No books nothing.
  {
    MessageBoxes no(QMessageBox::No);
    on_next_modal([](QWidget* w) {
      auto* d = qobject_cast<SalaryPayDialog*>(w);
      ASSERT_NE(d, nullptr);
      d->amount_field()->setValue(5000);
      d->ok_button()->click();
      EXPECT_TRUE(d->ok_button()->isEnabled());
      d->reject();
    });
    page.pay_button()->click();
    EXPECT_TRUE(no.texts.contains(t->i18n().tq("stf_salary_pay_q").arg(t->i18n().moneyq(5000), karim)))
        << no.texts.join("|").toStdString();
  }
  EXPECT_EQ(member_on_server(*t, "করিম মিয়া")["salary_remaining"], 12000);
  MessageBoxes ok(QMessageBox::Yes);  // Yes to the question, then the notice
  on_next_modal([](QWidget* w) {
    auto* d = qobject_cast<SalaryPayDialog*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_DOUBLE_EQ(d->amount_field()->value(), 12000);  // what is left this month
    d->amount_field()->setValue(5000);
    d->ok_button()->click();
    EXPECT_FALSE(d->ok_button()->isEnabled());  // one payment per click
  });
  page.pay_button()->click();
  ASSERT_TRUE(wait_for([&] { return done_line(&page) && done_line(&page)->text().contains(t->i18n().tq("stf_salary_paid")); }));
  ASSERT_TRUE(wait_for([&] { return member_on_server(*t, "করিম মিয়া")["salary_remaining"] == 7000; }))
      << member_on_server(*t, "করিম মিয়া").dump();
}

TEST_F(StaffPageTest, AttendanceShowsTheChosenMembersShifts) {
  StaffPage page(*t, {});
  ASSERT_TRUE(reload(page));
  int row = row_named(page, QStringLiteral("করিম মিয়া"));
  ASSERT_GE(row, 0);
  page.table()->selectRow(row);
  EXPECT_EQ(page.member_box()->currentText(), QStringLiteral("করিম মিয়া"));
  QTableWidget* s = page.shifts_table();
  ASSERT_EQ(s->rowCount(), 3);
  const I18n& i = t->i18n();
  EXPECT_EQ(s->item(0, 1)->text(), i.tq("stf_att_open"));           // newest first, still open
  EXPECT_EQ(s->item(1, 3)->text(), i.tq("stf_loc_none"));           // out without a location
  EXPECT_EQ(s->item(2, 3)->text(), QStringLiteral("২৩.৮১০৪০০, ৯০.৪১২৬০০"));  // in the interface's digits
  EXPECT_FALSE(s->item(2, 0)->text().contains(QLatin1Char('2')));   // Bengali digits
  EXPECT_TRUE(page.shifts_empty_label()->isHidden());
}

TEST_F(StaffPageTest, Screenshot) {
  const QString dir = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KAVELO_SCREENSHOT_DIR not set";
  for (const char* lang : {"bn", "en"}) {
    auto c = make_ctx(server.url(), lang);
    ASSERT_TRUE(login(*c, DEMO_MOBILE, OWNER_PIN));
    StaffPage page(*c, {});
    page.resize(1100, 720);
    page.show();
    ASSERT_TRUE(reload(page));
    page.table()->selectRow(0);
    QTest::qWait(50);
    page.grab().save(dir + QStringLiteral("/staff-%1.png").arg(QLatin1String(lang)));
    StaffEditDialog d(*c, page.members()[0]);
    d.show();
    QTest::qWait(50);
    d.grab().save(dir + QStringLiteral("/staff-edit-%1.png").arg(QLatin1String(lang)));
  }
}
