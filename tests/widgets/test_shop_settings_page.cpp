// The shop settings page against a shop server of its own: the owner gate,
// payment methods edited as a draft and saved, tax saved and followed by
// the context at once, and the logo upload with the server's refusal shown.
#include "widgets/done_line.h"
#include "admin/ui_shop_settings.h"
#include "test_support.h"
#include "widgets/number_fields.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <QTest>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

namespace {


// Drives the shop settings page as a user would, filling in section fields and clicking their
// buttons, then checks the widgets, the message boxes and the context the page shares with the
// rest of the program. Tests that save use a fixture with a server, a logged-in owner and a page
// of their own, while the staff gate and the section walk only read and share one demo server.
// Saves and uploads finish later, so those tests set a signal spy first, act, and wait for its
// count before checking results.
QStringList items(QListWidget* l) {
  QStringList out;
  for (int r = 0; r < l->count(); ++r) out << l->item(r)->text();
  return out;
}

// Member order matters. The context is made from the server's address, and the page keeps using
// the context and a hook that writes to the counter. Members are destroyed in reverse, so the page
// goes first and the server last.
struct SettingsPageTest : ::testing::Test {
  ShopServer server;
  TestCtx t = make_ctx(server.url());
  int refreshed = 0;
  std::unique_ptr<ShopSettingsPage> page;
  void SetUp() override {
    ASSERT_TRUE(login(*t, DEMO_MOBILE, OWNER_PIN));
    PageHooks hooks;
    hooks.context_refreshed = [this] { ++refreshed; };
    page = std::make_unique<ShopSettingsPage>(*t, hooks);
    page->refresh();
  }
  // Gives null when the key's widget is of another type, so a wrong key shows up as a null
  // pointer.
  template <class S>
  S* section(const char* key) {
    return qobject_cast<S*>(page->section(key));
  }
};

}  // namespace

TEST(ShopSettingsGate, StaffSeeOnlyTheOwnerLine) {
  auto t = make_ctx(shared_demo_server().url());
  ASSERT_TRUE(login(*t, DEMO_MOBILE, STAFF_PIN));
  ShopSettingsPage page(*t, {});
  page.refresh();
  // The page is never shown here, so isVisible() would be false for both widgets. isVisibleTo()
  // tells whether each would appear if the page were shown.
  EXPECT_FALSE(page.body()->isVisibleTo(&page));
  EXPECT_TRUE(page.denial()->isVisibleTo(&page));
  // Gives a request sent by mistake time to be answered and fill the form before the check that it
  // is empty.
  QTest::qWait(200);
  // No section asked the server: the profile form stays empty.
  auto* profile = qobject_cast<ProfileSection*>(page.section("profile"));
  EXPECT_TRUE(profile->name_field()->text().isEmpty());
}

TEST_F(SettingsPageTest, PaymentMethodsDraftAndSave) {
  auto* pay = section<PaymentsSection>("payments");
  ASSERT_NE(pay, nullptr);
  EXPECT_EQ(items(pay->list()), (QStringList{"নগদ", "বিকাশ", "কার্ড"}));
  MessageBoxes boxes;
  const I18n& i = t->i18n();
  // A name already there is refused; a new one joins, cleaned.
  pay->name_field()->setText(QStringLiteral(" বিকাশ "));
  pay->add();
  EXPECT_TRUE(boxes.texts.contains(i.tq("set_pay_dup")));
  pay->name_field()->setText(QStringLiteral(" নগদ অ্যাপ "));
  pay->add();
  EXPECT_EQ(items(pay->list()), (QStringList{"নগদ", "বিকাশ", "কার্ড", "নগদ অ্যাপ"}));
  EXPECT_TRUE(pay->name_field()->text().isEmpty());
  // Cash is locked; another method is renamed in place.
  pay->list()->setCurrentRow(0);
  pay->rename_selected();
  pay->remove_selected();
  // One notice comes from the rename and one from the removal.
  EXPECT_EQ(boxes.texts.count(i.tq("set_pay_locked")), 2);
  pay->list()->setCurrentRow(1);
  // Set before the rename, because that call blocks in its dialog until this handler closes it.
  on_next_modal([](QWidget* w) {
    auto* d = qobject_cast<QInputDialog*>(w);
    // A failed ASSERT leaves only this lambda, not the whole test.
    ASSERT_NE(d, nullptr);
    d->setTextValue(QStringLiteral("বিকাশ মার্চেন্ট"));
    d->accept();
  });
  pay->rename_selected();
  EXPECT_EQ(items(pay->list()), (QStringList{"নগদ", "বিকাশ মার্চেন্ট", "কার্ড", "নগদ অ্যাপ"}));
  // Renaming to another method's name changes nothing.
  pay->list()->setCurrentRow(2);
  on_next_modal([](QWidget* w) {
    auto* d = qobject_cast<QInputDialog*>(w);
    d->setTextValue(QStringLiteral("নগদ অ্যাপ"));
    d->accept();
  });
  pay->rename_selected();
  EXPECT_EQ(items(pay->list()).at(2), QStringLiteral("কার্ড"));
  // One refusal came from adding the padded duplicate above, the other from this rename.
  EXPECT_GE(boxes.texts.count(i.tq("set_pay_dup")), 2);

  // Created before the click so that the signal cannot be missed.
  QSignalSpy reloaded(page.get(), &ShopSettingsPage::bootstrap_refreshed);
  pay->save_button()->click();
  ASSERT_TRUE(wait_for([&] { return reloaded.count() >= 1; }));
  EXPECT_EQ(t->payment_methods(), (std::vector<std::string>{"নগদ", "বিকাশ মার্চেন্ট", "কার্ড", "নগদ অ্যাপ"}));
  // The fixture's own refresh() did not call the hook; only the save did.
  EXPECT_EQ(refreshed, 1);  // the main window follows at once
  EXPECT_FALSE(boxes.texts.contains(i.tq("set_saved"))) << "told on the section, not in a box";
  EXPECT_EQ(done_line(pay)->text(), QStringLiteral("✓ ") + i.tq("set_saved"));
}

TEST_F(SettingsPageTest, TaxAndPointsReachTheCounterAtOnce) {
  auto* tax = section<TaxSection>("tax");
  ASSERT_NE(tax, nullptr);
  EXPECT_TRUE(tax->enabled_box()->isChecked());  // the demo shop's VAT 5 %
  EXPECT_DOUBLE_EQ(tax->value_field()->value(), 5);
  MessageBoxes boxes;
  tax->amount_mode()->setChecked(true);
  tax->value_field()->setValue(12.5);
  QSignalSpy reloaded(page.get(), &ShopSettingsPage::bootstrap_refreshed);
  tax->save_button()->click();
  ASSERT_TRUE(wait_for([&] { return reloaded.count() >= 1; }));
  EXPECT_EQ(text_of(field(t->tax_config(), "mode")), "amount");
  // 12.5 has an exact binary form, so plain equality holds.
  EXPECT_EQ(decimal_or(field(t->tax_config(), "value"), 0), 12.5);

  auto* pts = section<PointsSection>("points");
  pts->per_amount_mode()->setChecked(true);
  pts->per_amount_field()->setValue(1);  // the field's minimum is sent as it is
  EXPECT_EQ(pts->payload()["earn_per_amount"], 1);
  pts->save_button()->click();
  // The same spy counts both saves, so the points save is the second signal.
  ASSERT_TRUE(wait_for([&] { return reloaded.count() >= 2; }));
  EXPECT_EQ(text_of(field(t->points_config(), "earn_mode")), "per_amount");
  EXPECT_EQ(refreshed, 2);
}

// Save stays off until the profile was read: a save over empty fields would
// blank the shop's name, address and mobile (a login key).
TEST_F(SettingsPageTest, ProfileSaveWaitsForTheProfile) {
  auto* profile = section<ProfileSection>("profile");
  // Checked before the first wait; the wait below lets the profile's reply arrive and switch Save
  // on.
  EXPECT_FALSE(profile->save_button()->isEnabled());
  ASSERT_TRUE(wait_for([&] { return profile->save_button()->isEnabled(); }));

  // A second login with its own context, so that logging it out leaves the fixture's page working.
  auto other = make_ctx(server.url());
  ASSERT_TRUE(login(*other, DEMO_MOBILE, OWNER_PIN));
  ShopSettingsPage failing(*other, {});
  auto* unread = qobject_cast<ProfileSection*>(failing.section("profile"));
  other->api().post("logout.php", Json::object());  // its reads fail from now on
  MessageBoxes boxes;
  failing.refresh();
  // A fixed wait, since the expected outcome is that nothing changes and there is no condition to
  // wait for.
  QTest::qWait(1500);
  EXPECT_TRUE(unread->name_field()->text().isEmpty());
  EXPECT_FALSE(unread->save_button()->isEnabled());
}

TEST_F(SettingsPageTest, ProfileAndLogo) {
  auto* profile = section<ProfileSection>("profile");
  ASSERT_TRUE(wait_for([&] { return !profile->name_field()->text().isEmpty(); }));
  EXPECT_EQ(profile->mobile_field()->text(), QString::fromLatin1(DEMO_MOBILE));
  MessageBoxes boxes;
  QTemporaryDir dir;
  const QString png = dir.filePath(QStringLiteral("লোগো.png"));
  {
    // The inner block closes the file, which writes out its buffered data before the upload reads
    // it.
    QFile f(png);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The length is given because the literal contains zero bytes: without it the array would stop
    // after the first 8. With the filler the file has 16 + 64 = 80 bytes.
    f.write(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + QByteArray(64, '\x01'));
  }
  const QString txt = dir.filePath(QStringLiteral("logo.png.txt"));
  {
    QFile f(txt);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not an image");
  }
  // In the checks below the first index picks the upload and the second the signal's argument, so
  // at(1).at(0) is the result of the second upload.
  QSignalSpy done(profile, &ProfileSection::logo_finished);
  profile->upload_logo(png);
  ASSERT_TRUE(wait_for([&] { return done.count() == 1; }));
  EXPECT_TRUE(done.at(0).at(0).toBool());
  EXPECT_TRUE(boxes.texts.contains(t->i18n().tq("set_logo_done")));
  profile->upload_logo(txt);
  ASSERT_TRUE(wait_for([&] { return done.count() == 2; }));
  EXPECT_FALSE(done.at(1).at(0).toBool());
  // The server's own refusal text, not the generic one.
  EXPECT_TRUE(boxes.texts.last().contains(QStringLiteral("PNG")));
}

// Sections are built when first picked in the list, and come up loaded:
// the payment methods listed, the tax as the shop has it.
TEST(ShopSettingsSections, APickedSectionIsBuiltAndLoaded) {
  auto t = make_ctx(shared_demo_server().url());
  ASSERT_TRUE(login(*t, DEMO_MOBILE, OWNER_PIN));
  ShopSettingsPage page(*t, {});
  page.resize(1100, 720);
  // Needed for the isVisible() check below, which is true only when the parents are shown too.
  page.show();
  page.refresh();
  auto* stack = page.findChild<QStackedWidget*>();
  ASSERT_NE(stack, nullptr);
  QListWidget* list = page.section_list();
  for (int r = 0; r < list->count(); ++r) {
    const std::string key = list->item(r)->data(Qt::UserRole).toString().toStdString();
    // Adds the section's key to any failure inside the loop.
    SCOPED_TRACE(key);
    // Nothing waits after this, so the section must be built and filled by the time the call
    // returns.
    list->setCurrentRow(r);
    auto* area = qobject_cast<QScrollArea*>(stack->currentWidget());
    ASSERT_NE(area, nullptr);
    ASSERT_NE(area->widget(), nullptr);
    EXPECT_TRUE(area->widget()->isVisible());
    // Asking by key must give the widget already on screen, not a second copy.
    EXPECT_EQ(area->widget(), page.section(key));
    if (key == "payments")
      EXPECT_EQ(items(qobject_cast<PaymentsSection*>(area->widget())->list()), (QStringList{"নগদ", "বিকাশ", "কার্ড"}));
    if (key == "tax") EXPECT_TRUE(qobject_cast<TaxSection*>(area->widget())->enabled_box()->isChecked());
  }
}

TEST_F(SettingsPageTest, Screenshot) {
  const QString dir = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  // Ends the test here as skipped, so ordinary runs write no pictures.
  if (dir.isEmpty()) GTEST_SKIP() << "KAVELO_SCREENSHOT_DIR not set";
  for (const char* lang : {"bn", "en"}) {
    auto c = make_ctx(server.url(), lang);
    ASSERT_TRUE(login(*c, DEMO_MOBILE, OWNER_PIN));
    ShopSettingsPage p(*c, {});
    p.resize(1100, 720);
    p.show();
    p.refresh();
    for (const char* key : {"profile", "payments", "points"}) {
      p.show_section(key);
      // Lets replies and painting happen before the picture is taken.
      QTest::qWait(300);
      // Gives names such as shop-settings-profile-bn.png, six pictures in all: three sections in
      // two languages.
      p.grab().save(dir + QStringLiteral("/shop-settings-%1-%2.png").arg(QLatin1String(key), QLatin1String(lang)));
    }
  }
}
