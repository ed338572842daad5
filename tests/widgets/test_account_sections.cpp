// The shop-account sections of the settings page against shop servers of
// their own: a backup taken while the shop sells and restored on a fresh
// server through the page, a damaged archive refused with the data left
// alone, print settings that come back as stored, the current device that
// cannot be revoked, a bridge token shown once, restaurant switches, offers
// and the deletion request.
#include "widgets/done_line.h"
#include "admin/ui_account.h"
#include "core/raw_transfer.h"
#include "test_support.h"

#include <QDir>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <mutex>
#include <thread>

using namespace kavelo;
using namespace kavelo::test;

namespace {


// A manual line, so the sale needs no product in the shop. Paid and tendered both equal the price,
// which settles it in full with no change and no customer.
Json sale_body(double price) {
  return Json{{"items", Json::array({Json{{"manual", true}, {"name", "চা"}, {"price", price}, {"qty", 1}}})},
              {"discount", 0},
              {"tax_amount", 0},
              {"points_used", 0},
              {"payment_method", "নগদ"},
              {"paid", price},
              {"tendered", price},
              {"customer_id", 0},
              {"order_type", "retail"},
              {"table_no", ""}};
}

// Asks the server for the sale by id. Any ApiError counts as "not there", whatever its cause, so
// the context must be signed in to a running server. A reply without an id reads as 0 and matches
// no real sale.
bool has_sale(Ctx& ctx, long long id) {
  try {
    return whole_or(field(record_of(ctx.api().get("sale.php", Json{{"id", id}}), "sale"), "id"), 0) == id;
  } catch (const ApiError&) {
    return false;
  }
}

// A file that cannot be opened gives an empty array, so a check of the contents fails instead of
// stopping the test.
QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// WriteOnly empties a file that already exists. The destructor closes the file, so the bytes are
// on their way to disk before the next reader opens it.
void write_all(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Each test gets its own server, which it may therefore stop or overwrite by a restore. The order
// of the members matters: they are destroyed from the last to the first, so the page goes before
// the context it refers to, and the server goes last.
struct AccountTest : ::testing::Test {
  ShopServer server;
  TestCtx t = make_ctx(server.url());
  std::unique_ptr<ShopSettingsPage> page;
  QTemporaryDir dir;
  void SetUp() override {
    ASSERT_TRUE(login(*t, DEMO_MOBILE, OWNER_PIN));
    page = std::make_unique<ShopSettingsPage>(*t, PageHooks{});
  }
  template <class S>
  S* section(const char* key) {
    // The cast gives null when the key leads to a section of another type. The pointer must not be
    // used after `page` is gone.
    auto* s = qobject_cast<S*>(page->section(key));
    EXPECT_NE(s, nullptr) << key;
    return s;
  }
  template <class S>
  bool reload(S* s) {
    // The spy is set before refresh(), so a signal sent at once is not missed. The result is true
    // only if the signal came in time and its first argument says that the read worked.
    QSignalSpy loaded(s, &S::loaded);
    s->refresh();
    return wait_for([&] { return loaded.count() >= 1; }) && loaded.last().at(0).toBool();
  }
  // Takes a backup and checks the state of the section on the way. The checks come directly after
  // the call, so start_backup must set busy and hold the buttons before it returns. The second
  // call has to be ignored: `finished` comes once, and no ".again" file appears.
  bool backup_to(BackupSection* b, const QString& path) {
    QSignalSpy done(b, &BackupSection::finished);
    b->start_backup(path);
    // One transfer at a time: both buttons are held meanwhile.
    EXPECT_TRUE(b->busy());
    EXPECT_FALSE(b->backup_button()->isEnabled());
    EXPECT_FALSE(b->restore_button()->isEnabled());
    // The page is not shown in this test, so isVisible() would be false here; isVisibleTo asks
    // whether the bar would appear together with its section.
    EXPECT_TRUE(b->progress_bar()->isVisibleTo(b));
    b->start_backup(path + QStringLiteral(".again"));  // ignored while busy
    return wait_for([&] { return done.count() == 1; }, 30000) && done.at(0).at(0).toBool() &&
           !QFile::exists(path + QStringLiteral(".again"));
  }
};

}  // namespace

TEST_F(AccountTest, BackupWhileSellingRestoresOnAFreshServer) {
  auto* backup = section<BackupSection>("backup");
  // A second till sells all the while.
  auto till = make_ctx(server.url());
  // The seller thread has a context and a login of its own, so it does not share an API client
  // with the page.
  ASSERT_TRUE(login(*till, DEMO_MOBILE, OWNER_PIN));
  std::mutex m;
  std::vector<long long> sold;
  std::atomic<bool> stop{false};
  // Sells until told to stop. A refused sale is passed over, and an id is added only after the
  // server has answered, so every id in `sold` belongs to a confirmed sale.
  std::thread seller([&] {
    while (!stop) {
      try {
        Json r = till->api().post("sale_create.php", sale_body(25));
        std::lock_guard lock(m);
        sold.push_back(whole_or(field(r, "sale_id"), 0));
      } catch (const ApiError&) {
      }
    }
  });
  auto sold_count = [&] {
    std::lock_guard lock(m);
    return sold.size();
  };
  // At least three sales must exist first, so that `before` is not empty and the backup has
  // something to prove.
  ASSERT_TRUE(wait_for([&] { return sold_count() >= 3; }, 20000));
  std::vector<long long> before;
  {
    // Copied under the lock because the seller keeps adding to `sold` while the backup runs.
    std::lock_guard lock(m);
    before = sold;
  }
  const QString path = dir.filePath(QStringLiteral("কাভেলো ব্যাকআপ.zip"));
  write_all(path, "an older file of that name");
  MessageBoxes boxes;
  // Kept and asserted after the join, so a failed backup still lets the seller be stopped first.
  const bool backed_up = backup_to(backup, path);
  // One sale may be under way when the backup ends. Three more after this count make sure that the
  // last id in `sold` was made wholly after it, which the check on the restored server relies on.
  const size_t at_end = sold_count();
  ASSERT_TRUE(wait_for([&] { return sold_count() >= at_end + 3; }, 20000));
  stop = true;
  seller.join();
  ASSERT_TRUE(backed_up) << boxes.texts.join(QStringLiteral(" | ")).toStdString();
  // Said on the section with the file's place, not in a box.
  EXPECT_FALSE(boxes.texts.contains(t->i18n().tq("set_backup_done")));
  ASSERT_NE(done_line(backup), nullptr);
  EXPECT_EQ(done_line(backup)->text(),
            QStringLiteral("✓ ") + t->i18n().tq("set_backup_done") + QStringLiteral("\n") + QDir::toNativeSeparators(path));
  EXPECT_FALSE(backup->busy());
  EXPECT_TRUE(backup->backup_button()->isEnabled());
  // These four bytes open a ZIP archive, so the older text file of that name has been replaced.
  EXPECT_TRUE(read_all(path).startsWith(QByteArray("PK\x03\x04", 4)));

  // A fresh server of the same shop takes the archive through the page.
  ShopServer fresh;
  auto t2 = make_ctx(fresh.url());
  ASSERT_TRUE(login(*t2, DEMO_MOBILE, OWNER_PIN));
  // The sale must be missing beforehand, or finding it later would say nothing about the restore.
  ASSERT_FALSE(has_sale(*t2, before.back()));
  boxes.stop();  // the question below is answered Yes
  int refreshed = 0;
  PageHooks hooks;
  // The hook stands in for the main window. It is waited for at the end, as it may be called after
  // `finished`.
  hooks.context_refreshed = [&] { ++refreshed; };
  ShopSettingsPage page2(*t2, hooks);
  auto* restore = qobject_cast<BackupSection*>(page2.section("backup"));
  MessageBoxes yes(QMessageBox::Yes);
  QSignalSpy done(restore, &BackupSection::finished);
  restore->start_restore(path);
  // The button is already held when start_restore returns, so the question has been asked and
  // answered inside that call.
  EXPECT_FALSE(restore->restore_button()->isEnabled());
  ASSERT_TRUE(wait_for([&] { return done.count() == 1; }, 30000));
  ASSERT_TRUE(done.at(0).at(0).toBool()) << yes.texts.join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(yes.texts.contains(t2->i18n().tq("set_restore_q")));
  EXPECT_FALSE(yes.texts.contains(t2->i18n().tq("set_restore_done")));
  ASSERT_NE(done_line(restore), nullptr);
  EXPECT_EQ(done_line(restore)->text(), QStringLiteral("✓ ") + t2->i18n().tq("set_restore_done"));
  // Every sale made before the backup began is there, and the owner is
  // still signed in; the main window was told to reload.
  for (long long id : before) EXPECT_TRUE(has_sale(*t2, id)) << id;
  // The archive holds the shop as it was during the backup. A sale from after its end must not
  // appear, although the first server has it.
  EXPECT_FALSE(has_sale(*t2, sold.back()));  // made after the backup ended
  EXPECT_TRUE(wait_for([&] { return refreshed >= 1; }));
}

// A shop with 40 MB of pictures: the page backs it up and sends the archive
// back in pieces, the bar follows the upload, and the section shows the
// server's own backup taken before the restore.
TEST_F(AccountTest, ALargeBackupIsRestoredWithProgress) {
  std::vector<long long> products;
  const Json listed = t->api().get("products.php", {{"page", 1}});  // kept while its items are read
  for (const Json& p : field(listed, "items"))
    if (products.size() < 9) products.push_back(whole_or(field(p, "id"), 0));
  // Nine pictures of 4700 KiB make 42,300 KiB, a little over 41 MiB, which is enough for the 40
  // MiB asked for below.
  ASSERT_EQ(products.size(), 9u);
  std::mt19937 rng(11);
  for (long long id : products) {
    // The PNG signature makes the upload look like a picture, and its length is given so that all
    // 8 bytes are taken. The rest is filled with random bytes, because zeros would shrink to
    // almost nothing in the archive. The fixed seed gives the same pictures on each run.
    std::string photo = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(4700 * 1024, '\0');
    for (size_t k = 8; k < photo.size(); ++k) photo[k] = static_cast<char>(rng());
    upload_multipart(t->api(), "product_image.php", "image", "p.png", photo, Json{{"id", id}});
  }
  auto* backup = section<BackupSection>("backup");
  const QString path = dir.filePath(QStringLiteral("বড় ব্যাকআপ.zip"));
  {
    MessageBoxes ok;
    ASSERT_TRUE(backup_to(backup, path));
  }
  const qint64 size = QFileInfo(path).size();
  ASSERT_GT(size, 40LL * 1024 * 1024);
  // Made after the backup, so it must be gone after the restore: the archive replaces the data and
  // is not merged into it.
  const long long later = whole_or(field(t->api().post("sale_create.php", sale_body(40)), "sale_id"), 0);

  // Set up before the restore, because the section reads the status again afterwards and the
  // signal may come before anyone waits for it.
  QSignalSpy status(backup, &BackupSection::status_loaded);
  MessageBoxes yes(QMessageBox::Yes);
  QSignalSpy done(backup, &BackupSection::finished);
  backup->start_restore(path);
  EXPECT_TRUE(backup->progress_bar()->isVisibleTo(backup));
  ASSERT_TRUE(wait_for([&] { return done.count() == 1; }, 120000));
  ASSERT_TRUE(done.at(0).at(0).toBool()) << yes.texts.join(QStringLiteral(" | ")).toStdString();
  ASSERT_NE(done_line(backup), nullptr);
  EXPECT_EQ(done_line(backup)->text(), QStringLiteral("✓ ") + t->i18n().tq("set_restore_done"));
  EXPECT_FALSE(has_sale(*t, later));
  // The whole file went up, and the bar reached its end.
  EXPECT_GT(backup->last_moved(), size);
  // At its end the bar stands at 1000, which is not a number of bytes.
  EXPECT_EQ(backup->progress_shown(), 1000);
  EXPECT_FALSE(backup->progress_bar()->isVisibleTo(backup));
  // The server kept the data it replaced, and the section says so.
  ASSERT_TRUE(wait_for([&] { return status.count() >= 1; }));
  EXPECT_TRUE(status.last().at(0).toBool());
  // Only the text before the first % of the translation is compared, since the rest is filled in
  // with a value the test does not know.
  EXPECT_TRUE(backup->auto_status()->text().startsWith(t->i18n().tq("set_auto_backup_last").section('%', 0, 0)))
      << backup->auto_status()->text().toStdString();
  EXPECT_FALSE(backup->auto_warning()->isVisibleTo(backup));

  // The file read in pieces: progress comes in many steps up to the whole body.
  std::vector<std::pair<long long, long long>> steps;
  // The path goes over as UTF-16, so the Bengali file name survives whatever the system's code
  // page is. The callback notes the bytes sent and the total at each step.
  Json r = upload_multipart_file(t->api(), "restore.php", "file", "b.zip", std::filesystem::path(path.toStdU16String()),
                                 Json::object(), RAW_TIMEOUT, [&](long long d, long long total) {
                                   steps.emplace_back(d, total);
                                   return true;
                                 });
  EXPECT_EQ(r["restored"], true);
  ASSERT_GE(steps.size(), 3u);
  // The total is larger than the file because the multipart body also carries its boundaries and
  // headers.
  EXPECT_GT(steps.back().second, size);
  EXPECT_EQ(steps.back().first, steps.back().second);
  // Sent bytes may stand still between two steps but never go back, or the bar would jump.
  for (size_t k = 1; k < steps.size(); ++k) EXPECT_GE(steps[k].first, steps[k - 1].first);
  // A file that is gone is an error of its own, and nothing is sent.
  EXPECT_THROW(upload_multipart_file(t->api(), "restore.php", "file", "x.zip", std::filesystem::path("/nonexistent/x.zip")),
               ApiError);
}

TEST_F(AccountTest, DamagedArchiveIsRefusedAndNothingChanges) {
  auto* backup = section<BackupSection>("backup");
  const QString path = dir.filePath(QStringLiteral("kavelo-backup.zip"));
  {
    MessageBoxes ok;
    ASSERT_TRUE(backup_to(backup, path));
  }
  // Made after the backup and therefore not in the archive. It serves as a marker: as long as it
  // is there, no restore has taken place.
  const long long later = whole_or(field(t->api().post("sale_create.php", sale_body(40)), "sale_id"), 0);
  ASSERT_TRUE(has_sale(*t, later));

  // No to the question: nothing is sent.
  {
    MessageBoxes no(QMessageBox::No);
    QSignalSpy done(backup, &BackupSection::finished);
    backup->start_restore(path);
    EXPECT_FALSE(backup->busy());
    // The wait gives a request sent in spite of the No time to finish and be noticed.
    QTest::qWait(300);
    EXPECT_EQ(done.count(), 0);
    EXPECT_TRUE(has_sale(*t, later));
  }

  QByteArray zip = read_all(path);
  // Writing to this copy leaves `zip` as it was; the whole archive is needed again at the end of
  // the test.
  QByteArray damaged = zip;
  // XOR with a value other than zero is certain to change the byte. It sits in the middle, so the
  // file still starts like a ZIP and the damage shows only when its contents are checked.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5A);
  const QString bad = dir.filePath(QStringLiteral("damaged.zip"));
  write_all(bad, damaged);
  const QString not_zip = dir.filePath(QStringLiteral("notes.zip"));
  write_all(not_zip, "just some notes");
  for (const QString& file : {bad, not_zip}) {
    MessageBoxes yes(QMessageBox::Yes);
    QSignalSpy done(backup, &BackupSection::finished);
    backup->start_restore(file);
    ASSERT_TRUE(wait_for([&] { return done.count() == 1; }, 30000));
    EXPECT_FALSE(done.at(0).at(0).toBool());
    // The first box is the question and the second the refusal. The refusal may come after
    // `finished`, so it is waited for before the last text is read.
    ASSERT_TRUE(wait_for([&] { return yes.texts.size() >= 2; }));
    // The server's own words, not a generic failure, and the buttons are back.
    EXPECT_NE(yes.texts.last(), t->i18n().tq("error_generic")) << file.toStdString();
    EXPECT_NE(yes.texts.last(), t->i18n().tq("set_restore_done"));
    EXPECT_TRUE(backup->restore_button()->isEnabled());
    EXPECT_TRUE(has_sale(*t, later));
  }

  // A backup that fails leaves the file that was there.
  server.stop();
  MessageBoxes ok;
  QSignalSpy done(backup, &BackupSection::finished);
  backup->start_backup(path);
  ASSERT_TRUE(wait_for([&] { return done.count() == 1; }, 30000));
  EXPECT_FALSE(done.at(0).at(0).toBool());
  // The target still holds the earlier archive byte for byte, so a failed backup must not have
  // opened it for writing or left part of a new one there.
  EXPECT_EQ(read_all(path), zip);
  EXPECT_TRUE(backup->backup_button()->isEnabled());
}

TEST_F(AccountTest, PrintSettingsComeBackAsStored) {
  // Format and template were set elsewhere; the section shows them.
  t->api().post("print_settings_save.php", Json{{"print_footer", "পুরনো"},
                                                 {"receipt_header_note", "স্বাগতম"},
                                                 {"receipt_note", ""},
                                                 {"receipt_show_logo", true},
                                                 {"receipt_show_address", false},
                                                 {"receipt_show_mobile", true},
                                                 {"receipt_format", "a4"},
                                                 {"receipt_template", 7}});
  auto* print = section<PrintSection>("print");
  EXPECT_FALSE(print->save_button()->isEnabled());  // nothing read yet
  ASSERT_TRUE(reload(print));
  EXPECT_TRUE(print->save_button()->isEnabled());
  EXPECT_TRUE(print->a4_mode()->isChecked());
  // The template is compared by the data behind the entry, as its visible text depends on the
  // language.
  EXPECT_EQ(print->template_box()->currentData().toInt(), 7);
  EXPECT_FALSE(print->show_address_box()->isChecked());
  EXPECT_EQ(print->header_note_field()->text(), QStringLiteral("স্বাগতম"));
  EXPECT_EQ(print->footer_field()->toPlainText(), QStringLiteral("পুরনো"));

  // Only the footer changes: line breaks and blanks go as typed, the rest as stored.
  const QString footer = QStringLiteral("ধন্যবাদ\n  আবার আসবেন ");
  print->footer_field()->setPlainText(footer);
  MessageBoxes boxes;
  // A save ends with the page fetching the shop record again. Waiting for that signal means the
  // server has stored the settings before they are read back below.
  QSignalSpy reloaded(page.get(), &ShopSettingsPage::bootstrap_refreshed);
  print->save_button()->click();
  ASSERT_TRUE(wait_for([&] { return reloaded.count() >= 1; }));
  EXPECT_TRUE(boxes.texts.isEmpty()) << "told on the section, not in a box";
  EXPECT_EQ(done_line(print)->text(), QStringLiteral("✓ ") + t->i18n().tq("set_saved"));
  // Asked of the server itself, since the widgets would show the typed text even if the save had
  // lost it.
  Json settings = record_of(t->api().get("profile.php"), "settings");
  EXPECT_EQ(settings["print_footer"], footer.toStdString());
  // Neither value was touched in the form. A save sends what the section shows, so both must have
  // been read first; saving before a read would overwrite them, which is why Save starts disabled.
  EXPECT_EQ(settings["receipt_format"], "a4");
  EXPECT_EQ(settings["receipt_template"], 7);

  // A fresh page reads back what was saved, unchanged.
  ShopSettingsPage again(*t, {});
  auto* p2 = qobject_cast<PrintSection*>(again.section("print"));
  ASSERT_TRUE(reload(p2));
  // Both pages are compared by the payload they would send, so one check covers every field that a
  // save carries.
  EXPECT_EQ(build_print_settings_payload(p2->shown()), build_print_settings_payload(print->shown()));

  // A read that fails keeps Save held on a section that never had one.
  server.stop();
  ShopSettingsPage offline(*t, {});
  auto* p3 = qobject_cast<PrintSection*>(offline.section("print"));
  // The read must report failure through `loaded`, or reload would only give up after its
  // time-out; it returns false either way.
  EXPECT_FALSE(reload(p3));
  EXPECT_FALSE(p3->save_button()->isEnabled());
}

TEST_F(AccountTest, DevicesTheCurrentOneCannotBeRevoked) {
  // The second login gives the list a second device, one that may be revoked.
  auto other = make_ctx(server.url());
  ASSERT_TRUE(login(*other, DEMO_MOBILE, STAFF_PIN));
  auto* devices = section<DevicesSection>("devices");
  ASSERT_TRUE(reload(devices));
  ASSERT_EQ(devices->rows().size(), 2u);
  // The order of the two rows is not relied on: `mine` is 0 or 1, and the other row is therefore 1
  // - mine.
  int mine = devices->rows()[0].current ? 0 : 1;
  ASSERT_TRUE(devices->rows()[static_cast<size_t>(mine)].current);
  EXPECT_TRUE(devices->table()->item(mine, 3)->text().contains(t->i18n().tq("set_current")));

  MessageBoxes yes(QMessageBox::Yes);
  devices->table()->selectRow(mine);
  EXPECT_FALSE(devices->revoke_button()->isEnabled());
  // Called directly, past the disabled button, because the method has to refuse the current device
  // by itself.
  devices->revoke_selected();
  QTest::qWait(300);
  EXPECT_TRUE(yes.texts.isEmpty());  // not even asked
  ASSERT_TRUE(reload(devices));
  EXPECT_EQ(devices->rows().size(), 2u);

  devices->table()->selectRow(1 - mine);
  EXPECT_TRUE(devices->revoke_button()->isEnabled());
  // Created after the last reload, so the first signal it counts is the one that follows the
  // revoke.
  QSignalSpy loaded(devices, &DevicesSection::loaded);
  devices->revoke_selected();
  ASSERT_TRUE(wait_for([&] { return loaded.count() >= 1; }));
  EXPECT_EQ(yes.texts, QStringList{t->i18n().tq("set_revoke_q")});
  ASSERT_EQ(devices->rows().size(), 1u);
  EXPECT_TRUE(devices->rows()[0].current);
  // The revoked login is turned away by the server at its next request, while the login that did
  // the revoking goes on working.
  EXPECT_THROW(other->api().get("bootstrap.php"), ApiError);
  EXPECT_NO_THROW(t->api().get("bootstrap.php"));
}

TEST_F(AccountTest, BridgeTokenShownOnceThenRevoked) {
  auto* bridge = section<BridgeSection>("bridge");
  ASSERT_TRUE(reload(bridge));
  EXPECT_TRUE(bridge->rows().empty());
  QString shown;
  // Must be set before create(), because the token dialog is modal and the test could not reach it
  // once it is open. The handler reads the token, copies it and closes the dialog, after which the
  // flow can go on.
  on_next_modal([&](QWidget* w) {
    auto* d = qobject_cast<BridgeTokenDialog*>(w);
    ASSERT_NE(d, nullptr);
    shown = d->token_field()->text();
    EXPECT_TRUE(d->token_field()->isReadOnly());
    // The whole token is already selected, ready to be copied by hand.
    EXPECT_EQ(d->token_field()->selectedText(), shown);
    d->copy_button()->click();
    d->accept();
  });
  QSignalSpy loaded(bridge, &BridgeSection::loaded);
  bridge->name_field()->setText(QStringLiteral("  রান্নাঘর প্রিন্টার "));
  bridge->create();
  EXPECT_FALSE(bridge->create_button()->isEnabled());
  ASSERT_TRUE(wait_for([&] { return loaded.count() >= 1; }));
  // The minimum length also gives the later searches a meaning: an empty text is contained in
  // every string.
  ASSERT_GE(shown.size(), 16);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), shown);
  EXPECT_TRUE(bridge->name_field()->text().isEmpty());
  ASSERT_EQ(bridge->list()->count(), 1);
  EXPECT_TRUE(bridge->list()->item(0)->text().startsWith(QStringLiteral("রান্নাঘর প্রিন্টার")));
  // Nowhere else: not in the list, not in what the server lists.
  EXPECT_FALSE(bridge->list()->item(0)->text().contains(shown));
  // Searches the whole reply as text, so the token is found in whatever member it might stand.
  EXPECT_EQ(t->api().get("bridge.php").dump().find(shown.toStdString()), std::string::npos);

  MessageBoxes yes(QMessageBox::Yes);
  bridge->list()->setCurrentRow(0);
  bridge->revoke_selected();
  // The spy still holds the signal from the create, so the revoke is the second one.
  ASSERT_TRUE(wait_for([&] { return loaded.count() >= 2; }));
  EXPECT_EQ(yes.texts, QStringList{t->i18n().tq("set_bridge_revoke_q")});
  EXPECT_EQ(bridge->list()->count(), 0);
}

TEST_F(AccountTest, RestaurantSwitchesTablesAndOffers) {
  // A record without the QR switches shows them off, and a save keeps them off.
  Json boot = t->bootstrap();
  // Changed only in the context, not on the server; refresh() fills the section from this record.
  boot["restaurant"] = Json{{"enabled", true}, {"tables", Json::array({"১", "২"})}};
  t->set_bootstrap(boot);
  auto* rest = section<RestaurantSection>("restaurant");
  rest->refresh();
  EXPECT_TRUE(rest->enabled_box()->isChecked());
  EXPECT_FALSE(rest->qr_order_box()->isChecked());
  EXPECT_FALSE(rest->qr_auto_kot_box()->isChecked());
  MessageBoxes boxes;
  // The name is trimmed before it is compared, so " ২ " equals the existing "২". It is refused
  // with a message, and the list keeps its 2 entries.
  rest->name_field()->setText(QStringLiteral(" ২ "));
  rest->add();
  EXPECT_TRUE(boxes.texts.contains(t->i18n().tq("set_rest_table_dup")));
  EXPECT_EQ(rest->list()->count(), 2);
  rest->name_field()->setText(QStringLiteral(" ছাদ ১ "));
  rest->add();
  EXPECT_TRUE(rest->name_field()->text().isEmpty());
  // Row 0 is "১", so the tables saved are "২" and the new "ছাদ ১", in that order.
  rest->list()->setCurrentRow(0);
  rest->remove_selected();
  QSignalSpy reloaded(page.get(), &ShopSettingsPage::bootstrap_refreshed);
  rest->save_button()->click();
  ASSERT_TRUE(wait_for([&] { return reloaded.count() >= 1; }));
  Json r = t->restaurant();
  EXPECT_EQ(r["tables"], Json::array({"২", "ছাদ ১"}));
  EXPECT_FALSE(truthy(field(r, "qr_order")));

  // Offers: added and edited through the dialog, deleted after the question.
  auto* offers = section<OffersSection>("offers");
  ASSERT_TRUE(reload(offers));
  // The shop may already have offers, so later counts are taken relative to this one.
  const int start = offers->table()->rowCount();
  on_next_modal([](QWidget* w) {
    auto* d = qobject_cast<OfferDialog*>(w);
    ASSERT_NE(d, nullptr);
    d->save();  // no title: refused by the server, the dialog stays
    // The delay leaves time for the refusal to arrive, while the dialog keeps running its own
    // event loop. With `d` as context the call is dropped if the dialog is destroyed earlier, so
    // the lambda cannot use a dead pointer.
    QTimer::singleShot(500, d, [d] {
      d->title_field()->setText(QStringLiteral(" দুপুরের থালি "));
      d->price_field()->setText(QStringLiteral("৳১২০ মাত্র"));
      d->sort_field()->setValue(3);
      d->save();
    });
  });
  QSignalSpy loaded(offers, &OffersSection::loaded);
  const int boxes_before = boxes.texts.size();
  offers->add();
  ASSERT_TRUE(wait_for([&] { return loaded.count() >= 1; }));
  ASSERT_EQ(offers->table()->rowCount(), start + 1);
  EXPECT_EQ(boxes.texts.size(), boxes_before + 1);  // the refusal of the untitled offer
  // The new offer is searched for by its trimmed title, since its place depends on the sort order
  // of the others.
  int row = -1;
  for (int i = 0; i < offers->table()->rowCount(); ++i)
    if (offers->table()->item(i, 0)->text() == QStringLiteral("দুপুরের থালি")) row = i;
  ASSERT_GE(row, 0);
  EXPECT_EQ(offers->table()->item(row, 2)->text(), QStringLiteral("৳১২০ মাত্র"));
  offers->table()->selectRow(row);
  on_next_modal([](QWidget* w) {
    auto* d = qobject_cast<OfferDialog*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->title_field()->text(), QStringLiteral("দুপুরের থালি"));
    EXPECT_EQ(d->sort_field()->value(), 3);
    d->active_box()->setChecked(false);
    d->save();
  });
  offers->edit_selected();
  ASSERT_TRUE(wait_for([&] { return loaded.count() >= 2; }));
  // The row number is used again after the reload. Only the active switch was changed, so the
  // offer keeps its place.
  EXPECT_EQ(offers->table()->item(row, 3)->text(), t->i18n().tq("stf_active_no"));
  // The first box helper is stopped before one that answers Yes takes over, so that two of them do
  // not compete for the delete question.
  boxes.stop();
  MessageBoxes yes(QMessageBox::Yes);
  offers->table()->selectRow(row);
  offers->delete_selected();
  ASSERT_TRUE(wait_for([&] { return loaded.count() >= 3; }));
  EXPECT_EQ(offers->table()->rowCount(), start);
}

TEST_F(AccountTest, DeletionRequestNeedsTheOwnerPinAndCanBeCancelled) {
  auto* danger = section<DangerSection>("danger");
  ASSERT_TRUE(reload(danger));
  EXPECT_TRUE(danger->request_button()->isVisibleTo(danger));
  EXPECT_FALSE(danger->cancel_button()->isVisibleTo(danger));
  MessageBoxes yes(QMessageBox::Yes);
  // The wrong PIN comes first because it must leave the request open. The right one then changes
  // the state, and the buttons swap.
  struct Case {
    const char* pin;
    bool ok;
  } cases[] = {{"9999", false}, {OWNER_PIN, true}};
  for (const auto& c : cases) {
    // Both spies are made anew in each round, so their counts start from 0 and do not include the
    // round before.
    QSignalSpy answered(danger, &DangerSection::answered);
    QSignalSpy loaded(danger, &DangerSection::loaded);
    danger->pin_field()->setText(QString::fromLatin1(c.pin));
    danger->request();
    // The buttons depend on the state read back after the answer, so both signals are needed
    // before they are checked.
    ASSERT_TRUE(wait_for([&] { return answered.count() == 1 && loaded.count() >= 1; }));
    EXPECT_EQ(answered.at(0).at(0).toBool(), c.ok) << c.pin;
    EXPECT_TRUE(danger->pin_field()->text().isEmpty()) << c.pin;  // cleared either way
    // The PIN must not be repeated in the message, whether the request was accepted or refused.
    EXPECT_FALSE(yes.texts.last().contains(QString::fromLatin1(c.pin)));
    EXPECT_EQ(danger->cancel_button()->isVisibleTo(danger), c.ok);
    EXPECT_EQ(danger->request_button()->isVisibleTo(danger), !c.ok);
  }
  EXPECT_EQ(danger->status_label()->text(), t->i18n().tq("set_danger_pending"));
  QSignalSpy answered(danger, &DangerSection::answered);
  QSignalSpy loaded(danger, &DangerSection::loaded);
  danger->cancel();
  ASSERT_TRUE(wait_for([&] { return answered.count() == 1 && loaded.count() >= 1; }));
  EXPECT_TRUE(danger->request_button()->isVisibleTo(danger));
  // The server is asked as well, since the buttons alone would not prove that the request was
  // withdrawn there.
  EXPECT_FALSE(truthy(field(t->api().get("account_delete.php"), "pending")));
}

// Saves pictures for people to look at and compares nothing. It is skipped unless the folder is
// set, and otherwise gives 14 files: seven sections in two languages.
TEST_F(AccountTest, Screenshot) {
  const QString out = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  if (out.isEmpty()) GTEST_SKIP() << "KAVELO_SCREENSHOT_DIR not set";
  auto other = make_ctx(server.url());
  ASSERT_TRUE(login(*other, DEMO_MOBILE, STAFF_PIN));
  // The bridge, the offer and the staff login give the lists something to show. They are added
  // once, as both languages use the same server.
  t->api().post("bridge.php", Json{{"name", "রান্নাঘর প্রিন্টার"}});
  t->api().post("menu_offer_save.php", Json{{"title", "দুপুরের থালি"}, {"subtitle", "ভাত, ডাল, মাছ"},
                                           {"price_text", "৳১২০"}, {"active", true}, {"sort_order", 1}});
  for (const char* lang : {"bn", "en"}) {
    auto c = make_ctx(server.url(), lang);
    ASSERT_TRUE(login(*c, DEMO_MOBILE, OWNER_PIN));
    ShopSettingsPage p(*c, {});
    p.resize(1100, 720);
    p.show();
    p.refresh();
    for (const char* key : {"restaurant", "offers", "print", "devices", "bridge", "backup", "danger"}) {
      p.show_section(key);
      // The sections load in the background, so the wait lets the data arrive and be painted
      // before the page is grabbed.
      QTest::qWait(400);
      p.grab().save(out + QStringLiteral("/account-%1-%2.png").arg(QLatin1String(key), QLatin1String(lang)));
    }
  }
}
