// The device settings page: what it shows and stores, and where its three
// hardware tests go (a loopback network printer, a stand-in spooler, a
// private CUPS scheduler).
#include "devices/ui_settings.h"

#include "core/config.h"
#include "kitchen/kot_render.h"
#include "printing/printer_io.h"
#include "printing/receipt_render.h"
#include "test_support.h"

#include "../unit/loopback_printer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

using namespace kavelo;
using kavelo::test::LoopbackPrinter;

namespace {

// A spooler that lists fixed printers, has no default one and records jobs
// (they arrive on worker threads).
class FakeSpooler : public Spooler {
 public:
  // Set before a page is shown: list() reads it on a worker thread without taking the lock.
  std::vector<std::string> printers;
  struct Job {
    std::string printer, name, data;
  };
  bool available() const override { return true; }
  bool list(std::vector<std::string>& names, std::string&) override {
    // A print server that answers only when the test lets it (or after 5 s).
    if (hold_list) {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate covers a release that came before the wait began as well as spurious
      // wakeups. wait_for returns the predicate's value, so list_timed_out becomes true only if
      // five seconds pass without a release.
      list_timed_out = !released_.wait_for(lock, std::chrono::seconds(5), [this] { return release_list; });
    }
    names = printers;
    return true;
  }
  void let_list_answer() {
    {
      // The flag changes under the mutex, so the change cannot slip in between the waiter's check
      // and its going to sleep, where the notification would be lost.
      std::lock_guard<std::mutex> lock(mutex_);
      release_list = true;
    }
    released_.notify_all();
  }
  // Atomic because the test thread and the worker thread both touch these two flags without
  // sharing a lock.
  std::atomic<bool> hold_list{false};
  std::atomic<bool> list_timed_out{false};
  // With no default, an empty printer name has nothing to fall back on; the drawer test relies on
  // that.
  std::string default_printer() override { return {}; }
  PrintResult write_raw(const std::string& printer, const std::string& job_name, std::string_view data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The bytes are copied, since a string_view does not keep the caller's buffer alive.
    jobs_.push_back({printer, job_name, std::string(data)});
    return {true, ""};
  }
  // Returns a copy made under the lock, so a test can look through it while a worker adds another
  // job.
  std::vector<Job> jobs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_list = false;
  std::vector<Job> jobs_;
};

// A page on a context of its own, with the stand-in spooler installed.
class SettingsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unsorted and with one name twice, so the page has to sort the names and drop the repeat.
    spooler_.printers = {"Zebra Counter", "Bar Kitchen", "Zebra Counter"};
    previous_ = use_spooler(&spooler_);
  }
  void TearDown() override {
    // The page goes first, while the spooler it was opened with is still installed; then the one
    // from before the test is put back.
    page_.reset();
    use_spooler(previous_);
  }

  // Builds a new context and page, with `settings` laid over the context's defaults. The reference
  // returned by an earlier call is dead afterwards. No shop server is started, as nothing here
  // logs in.
  SettingsPage& open(const Json& settings = Json::object(), const std::string& lang = "en") {
    page_.reset();  // before the context it works on
    t_ = test::make_ctx("http://127.0.0.1:9", lang);
    // Stored before the page is built, so that the page finds them when it fills its controls.
    if (!settings.empty()) t_->settings().update(settings);
    page_ = std::make_unique<SettingsPage>(*t_, [this] { ++saved_; });
    return *page_;
  }

  Settings& settings() { return t_->settings(); }

  // Shows the page as the main window does and waits for the printer list.
  void show_and_list(SettingsPage& p) {
    // The spy comes before show(), because showing the page is what starts the listing.
    QSignalSpy listed(&p, &SettingsPage::printers_listed);
    p.show();
    ASSERT_TRUE(test::wait_for([&] { return listed.count() == 1; }, 10000));
  }

  // Waits for a test's outcome in the status line (anything but "Saved").
  QString outcome() {
    // The word for "saved" is taken in the context's current language. An outcome left from an
    // earlier test would end the wait at once, so the label has to be empty, or freshly set to
    // "saved", when the next test starts. If the wait runs out, the text standing there is
    // returned and the caller's comparison fails.
    QString saved = t_->i18n().tq("saved");
    test::wait_for([&] { return !page_->status_label()->text().isEmpty() && page_->status_label()->text() != saved; },
                   15000);
    return page_->status_label()->text();
  }

  // Declared first and so destroyed last, after the page and the context.
  FakeSpooler spooler_;
  Spooler* previous_ = nullptr;
  test::TestCtx t_;
  std::unique_ptr<SettingsPage> page_;
  // Counts the page's saved callback; it is not reset by open().
  int saved_ = 0;
};

Json network_printer(int port) {
  return {{"printer_backend", "network"}, {"printer_ip", "127.0.0.1"}, {"printer_port", port}};
}

// ESC @ then GS v 0 with the row width of the paper.
bool is_raster_job(const std::string& data, int bytes_per_row) {
  // The length 6 is given because the sequence ends in a zero byte, at which a plain C string
  // would stop. The row width follows as low byte and high byte; the high byte is fixed at 0, so
  // bytes_per_row must stay below 256.
  const std::string head = std::string("\x1b\x40\x1d\x76\x30\x00", 6) + char(bytes_per_row) + char(0);
  // Data shorter than the header simply compares as different, so an empty or cut-off job gives
  // false.
  return data.compare(0, head.size(), head) == 0;
}

}  // namespace

TEST_F(SettingsPageTest, ShowsTheStoredSettings) {
  // Some values are odd on purpose: a port of 0, the paper width as a string, an unknown kitchen
  // target and a printer the spooler does not list. kot_auto_ticket is left out to show its
  // default.
  SettingsPage& p = open({{"server_base", "pos.example.test"},
                          {"printer_backend", "network"},
                          {"printer_name", "Not Listed"},
                          {"printer_ip", "10.0.0.7"},
                          {"printer_port", 0},
                          {"paper_mm", "80"},
                          {"auto_print", false},
                          {"kitchen_printer", "whatever"},
                          {"kitchen_printer_name", "Bar Kitchen"},
                          {"kitchen_tcp", "10.0.0.8:9101"},
                          {"kot_auto_qr", true},
                          {"drawer_connected", true},
                          {"drawer_auto", false},
                          {"serial_enabled", true},
                          {"serial_port", "COM7"}});
  // The spooler is asked only once the page is shown.
  EXPECT_EQ(p.printer_name_combo()->count(), 0);
  show_and_list(p);
  EXPECT_EQ(p.server_edit()->text(), "pos.example.test");
  EXPECT_EQ(p.language_combo()->currentData().toString(), "en");
  EXPECT_TRUE(p.backend_network()->isChecked());
  EXPECT_FALSE(p.backend_windows()->isChecked());
  // Spooler names, sorted and once each, in both printer drop-downs; the
  // stored name shows even when the spooler does not list it.
  for (QComboBox* box : {p.printer_name_combo(), p.kitchen_name_combo()}) {
    // The spooler lists three names, one of them twice, so two remain. The stored "Not Listed" is
    // shown as edit text and not added as an entry.
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0), "Bar Kitchen");
    EXPECT_EQ(box->itemText(1), "Zebra Counter");
    EXPECT_TRUE(box->isEditable());
  }
  EXPECT_EQ(p.printer_name_combo()->currentText(), "Not Listed");
  EXPECT_EQ(p.kitchen_name_combo()->currentText(), "Bar Kitchen");
  EXPECT_EQ(p.printer_ip_edit()->text(), "10.0.0.7");
  EXPECT_EQ(p.printer_port_spin()->value(), 9100);  // 0 stands for the default port
  // The string "80" is read like the number 80.
  EXPECT_TRUE(p.paper_80()->isChecked());
  EXPECT_FALSE(p.auto_print_check()->isChecked());
  EXPECT_TRUE(p.kitchen_same()->isChecked());  // anything unknown is "same"
  EXPECT_EQ(p.kitchen_tcp_edit()->text(), "10.0.0.8:9101");
  EXPECT_FALSE(p.kot_auto_ticket_check()->isChecked());
  EXPECT_TRUE(p.kot_auto_qr_check()->isChecked());
  EXPECT_TRUE(p.drawer_connected_check()->isChecked());
  EXPECT_FALSE(p.drawer_auto_check()->isChecked());
  EXPECT_TRUE(p.serial_enabled_check()->isChecked());
  EXPECT_EQ(p.serial_port_combo()->currentText(), "COM7");
  EXPECT_TRUE(p.status_label()->text().isEmpty());
  // Nothing is greyed out by the choice of backend.
  for (QWidget* w : p.findChildren<QWidget*>()) EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
  // Every input can be found by a screen reader.
  for (QWidget* w : p.findChildren<QWidget*>())
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QSpinBox*>(w))
      if (!qobject_cast<QComboBox*>(w->parentWidget()) && !qobject_cast<QSpinBox*>(w->parentWidget()))  // inner edits
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
}

TEST_F(SettingsPageTest, SaveStoresEveryControl) {
  SettingsPage& p = open();
  // The blanks around this and the other typed texts must be gone from the file, while the slash
  // at the end of the address is kept.
  p.server_edit()->setText("  https://shop.example.test/  ");
  p.backend_network()->setChecked(true);
  p.printer_name_combo()->setCurrentText("  Zebra Counter ");
  p.printer_ip_edit()->setText(" 192.168.1.50 ");
  p.printer_port_spin()->setValue(9101);
  p.paper_80()->setChecked(true);
  p.auto_print_check()->setChecked(false);
  p.kitchen_network()->setChecked(true);
  p.kitchen_name_combo()->setCurrentText("Bar Kitchen");
  p.kitchen_tcp_edit()->setText(" kitchen.local:9102 ");
  p.kot_auto_ticket_check()->setChecked(true);
  p.kot_auto_qr_check()->setChecked(true);
  p.drawer_connected_check()->setChecked(true);
  p.drawer_auto_check()->setChecked(false);
  p.serial_enabled_check()->setChecked(true);
  p.serial_port_combo()->setCurrentText(" /dev/ttyUSB0 ");
  p.save_button()->click();

  // Read back from the file, as the next start of the program would.
  Settings reread(settings().file());
  // Compared as JSON values, so the port and paper width have to be numbers and the check boxes
  // booleans. Kitchen target and receipt backend are stored separately.
  const Json expected = {{"server_base", "https://shop.example.test/"},
                         {"printer_backend", "network"},
                         {"printer_name", "Zebra Counter"},
                         {"printer_ip", "192.168.1.50"},
                         {"printer_port", 9101},
                         {"paper_mm", 80},
                         {"auto_print", false},
                         {"kitchen_printer", "network"},
                         {"kitchen_printer_name", "Bar Kitchen"},
                         {"kitchen_tcp", "kitchen.local:9102"},
                         {"kot_auto_ticket", true},
                         {"kot_auto_qr", true},
                         {"drawer_connected", true},
                         {"drawer_auto", false},
                         {"serial_enabled", true},
                         {"serial_port", "/dev/ttyUSB0"}};
  for (auto it = expected.begin(); it != expected.end(); ++it) EXPECT_EQ(reread.get(it.key()), it.value()) << it.key();
  // The language control was not touched, yet its value must survive the save.
  EXPECT_EQ(reread.get("language"), "en");
  EXPECT_EQ(p.status_label()->text(), "Saved");
  EXPECT_EQ(saved_, 1);
}

TEST_F(SettingsPageTest, ClearedServerAddressStoresTheDefault) {
  // An empty text and one of blanks must end the same way: the text is trimmed before it is tested
  // for being empty.
  for (const char* typed : {"", "   "}) {
    SettingsPage& p = open({{"server_base", "pos.example.test"}});
    p.server_edit()->setText(typed);
    p.save();
    EXPECT_EQ(settings().get("server_base"), default_server_base()) << '"' << typed << '"';
    // The address used for requests has to follow the default too, not just the stored text.
    EXPECT_EQ(settings().api_base(), api_base_for(default_server_base()));
  }
}

TEST_F(SettingsPageTest, UnwritableSettingsFileStopsTheSave) {
  SettingsPage& p = open();
  // The replacement file cannot be written where a folder is in the way.
  std::filesystem::path tmp = settings().file();
  // Swaps the last extension, so a file x.json would give x.tmp. A folder of that name blocks the
  // write even for a user whom file permissions would not stop.
  tmp.replace_extension(".tmp");
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(tmp.string())));
  QString before;
  {
    // The settings file must already exist at this point; its content is kept to compare with
    // after the failed save.
    QFile f(QString::fromStdString(settings().file().string()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    before = QString::fromUtf8(f.readAll());
  }
  p.auto_print_check()->setChecked(false);
  p.save();
  // The saved callback belongs to a successful write, so it must not have run.
  EXPECT_EQ(saved_, 0);
  EXPECT_FALSE(p.status_label()->text().isEmpty());
  EXPECT_NE(p.status_label()->text(), "Saved");
  QFile f(QString::fromStdString(settings().file().string()));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()), before);
}

TEST_F(SettingsPageTest, NetworkPrinterPortIsStoredAndTheTestPrintGoesThere) {
  LoopbackPrinter printer;
  SettingsPage& p = open();
  p.backend_network()->setChecked(true);
  p.printer_ip_edit()->setText("127.0.0.1");
  // Selecting the old port makes the typed digits replace it instead of being added to it.
  p.printer_port_spin()->selectAll();
  // Typed as keystrokes and not through setValue(), so the test also covers a number still being
  // edited when Save is clicked.
  test::type_text(p.printer_port_spin(), "9101");
  p.save_button()->click();
  EXPECT_EQ(settings().get("printer_backend"), "network");
  EXPECT_EQ(settings().get("printer_port"), 9101);

  // The printer answers on another port: the test print saves that first
  // and then goes over TCP to it, not through the spooler.
  p.printer_port_spin()->setValue(printer.port());
  p.test_print_button()->click();
  // Checked before waiting for the outcome: the save happens within the click, and the printing
  // follows.
  EXPECT_EQ(settings().get("printer_port"), printer.port());
  EXPECT_EQ(outcome(), "✓");
  ASSERT_TRUE(printer.wait_jobs(1));
  // 48 bytes of 8 dots are 384 dots a row, the width for the 58 mm paper this page starts with.
  EXPECT_TRUE(is_raster_job(printer.jobs()[0], 48));
  EXPECT_TRUE(spooler_.jobs().empty());
  // One save from the Save button and one from the test print.
  EXPECT_EQ(saved_, 2);
}

TEST_F(SettingsPageTest, KitchenTestGoesToTheChosenKitchenTarget) {
  LoopbackPrinter receipt_printer, kitchen_printer;
  SettingsPage& p = open(network_printer(receipt_printer.port()));
  // Set on the page alone; the expected ticket is drawn for 80 mm, so the test must print with the
  // controls as they stand, not with what was stored before.
  p.paper_80()->setChecked(true);
  const std::string sample = escpos_image_job(render_kot(sample_kot("en", false), "en", 80));

  // "same": the receipt printer.
  p.kitchen_same()->setChecked(true);
  // Filled in while "same" is chosen, to show that the address is ignored until the network target
  // is selected.
  p.kitchen_tcp_edit()->setText(QStringLiteral("127.0.0.1:%1").arg(kitchen_printer.port()));
  p.kitchen_test_button()->click();
  EXPECT_EQ(outcome(), "✓");
  ASSERT_TRUE(receipt_printer.wait_jobs(1));
  EXPECT_EQ(receipt_printer.jobs()[0], sample);
  EXPECT_EQ(kitchen_printer.connections(), 0);

  // "network": host and port typed together.
  p.status_label()->clear();
  // The label was emptied first, as outcome() would otherwise return the tick of the previous
  // print.
  p.kitchen_network()->setChecked(true);
  p.kitchen_test_button()->click();
  EXPECT_EQ(outcome(), "✓");
  ASSERT_TRUE(kitchen_printer.wait_jobs(1));
  EXPECT_EQ(kitchen_printer.jobs()[0], sample);
  // Still the one job from the first round: the receipt printer gets no copy of the network
  // ticket.
  EXPECT_EQ(receipt_printer.jobs().size(), 1u);

  // "windows": the named spooler printer, under the kitchen test's job name.
  p.status_label()->clear();
  p.kitchen_windows()->setChecked(true);
  p.kitchen_name_combo()->setCurrentText("Bar Kitchen");
  p.kitchen_test_button()->click();
  EXPECT_EQ(outcome(), "✓");
  auto jobs = spooler_.jobs();
  // The two network rounds left nothing in the spooler, so this is its first job.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].printer, "Bar Kitchen");
  EXPECT_EQ(jobs[0].name, "Kavelo KOT Test");
  EXPECT_EQ(jobs[0].data, sample);
}

TEST_F(SettingsPageTest, SpoolerTestPrintUsesTheTypedPrinterAndJobName) {
  // No backend is set here, so this also shows that the spooler is the default way to print.
  SettingsPage& p = open();
  p.printer_name_combo()->setCurrentText("Zebra Counter");
  p.test_print_button()->click();
  EXPECT_EQ(outcome(), "✓");
  auto jobs = spooler_.jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].printer, "Zebra Counter");
  EXPECT_EQ(jobs[0].name, "Kavelo Test");
  EXPECT_EQ(jobs[0].data, escpos_image_job(render_receipt(sample_receipt("en"), "en", 58)));
}

TEST_F(SettingsPageTest, LanguageSwitchSavesFirstAndPrintsInTheNewLanguage) {
  LoopbackPrinter printer;
  SettingsPage& p = open(network_printer(printer.port()), "bn");
  // Turns null when the page is deleted; `p` itself must not be used after the click that triggers
  // the rebuild.
  QPointer<SettingsPage> page = &p;
  std::unique_ptr<SettingsPage> rebuilt;
  // What the window rebuild finds when it runs: the settings already saved,
  // the new language in force, the "saved" note in the old language.
  Json seen;
  // Starts at -1 so that a callback that never ran cannot be taken for one that ran before any
  // save.
  int saved_before_switch = -1;
  QString status_before_switch;
  t_->on_language_changed = [&] {
    // Read from the file through a new Settings object, which shows that the save had reached the
    // disk before the language changed.
    seen = Settings(settings().file()).snapshot();
    saved_before_switch = saved_;
    status_before_switch = page ? page->status_label()->text() : QString();
    seen["i18n"] = t_->i18n().lang();
    // The old page is still inside its click handler here, so deleting it at once would pull the
    // object from under running code. release() hands it over, and deleteLater() frees it when
    // control is back in the event loop.
    page_.release()->deleteLater();  // the old window goes, this page with it
    rebuilt = std::make_unique<SettingsPage>(*t_);  // and the new one comes
  };
  // Setting the index from code does not emit activated(), so the language is not applied yet; the
  // save made by the test print does that.
  p.language_combo()->setCurrentIndex(p.language_combo()->findData("en"));
  p.printer_ip_edit()->setText(" 127.0.0.1 ");
  p.test_print_button()->click();

  EXPECT_EQ(seen["language"], "en");
  EXPECT_EQ(seen["printer_ip"], "127.0.0.1");
  EXPECT_EQ(seen["i18n"], "en");
  EXPECT_EQ(saved_before_switch, 1);
  EXPECT_EQ(status_before_switch, QString::fromUtf8("সংরক্ষিত হয়েছে"));
  ASSERT_TRUE(printer.wait_jobs(1));
  const std::string english = escpos_image_job(render_receipt(sample_receipt("en"), "en", 58));
  const std::string bengali = escpos_image_job(render_receipt(sample_receipt("bn"), "bn", 58));
  // Guards the comparison below: if both languages rendered alike, it would prove nothing.
  ASSERT_NE(english, bengali);
  EXPECT_EQ(printer.jobs()[0], english);
  test::wait_for([&] { return page.isNull(); }, 2000);
  EXPECT_TRUE(page.isNull());
  // The outcome shows on the page that replaced the one it was started on.
  ASSERT_TRUE(rebuilt);
  // The print was started by a page that is gone by now, so its result has to find its way to the
  // new page's label.
  EXPECT_TRUE(test::wait_for([&] { return rebuilt->status_label()->text() == "✓"; }, 10000))
      << rebuilt->status_label()->text().toStdString();
}

TEST_F(SettingsPageTest, ASlowPrintServerNeverHoldsThePage) {
  // Set before the page is shown, since that starts the listing.
  spooler_.hold_list = true;
  SettingsPage& p = open({{"printer_name", "Stored"}});
  QSignalSpy listed(&p, &SettingsPage::printers_listed);
  p.show();  // the list is asked for in the background
  QTest::qWait(50);
  EXPECT_EQ(listed.count(), 0);
  // The page works meanwhile; what is typed stays when the list comes.
  p.kitchen_name_combo()->setCurrentText("Typed Kitchen");
  spooler_.let_list_answer();
  ASSERT_TRUE(test::wait_for([&] { return listed.count() == 1; }));
  // Had the page waited for the list on its own thread, the release above could not have run until
  // the five seconds were over, and this flag would be set.
  EXPECT_FALSE(spooler_.list_timed_out) << "the page waited for the print server";
  EXPECT_EQ(p.printer_name_combo()->count(), 2);
  // Filling the drop-down with two names must not replace the stored text with the first of them.
  EXPECT_EQ(p.printer_name_combo()->currentText(), "Stored");
  EXPECT_EQ(p.kitchen_name_combo()->currentText(), "Typed Kitchen");
  // Shown again: not asked again.
  p.hide();
  p.show();
  QTest::qWait(50);
  EXPECT_EQ(listed.count(), 1);
}

TEST_F(SettingsPageTest, SpoolerChoicesSayWhatTheyAreAndThePortShowsWhole) {
  SettingsPage& p = open();
#ifdef Q_OS_WIN
  EXPECT_EQ(p.backend_windows()->text(), "Windows printer (USB)");
#else
  EXPECT_EQ(p.backend_windows()->text(), "System printer (USB)");
  EXPECT_EQ(p.kitchen_windows()->text(), "Separate system printer");
#endif
  p.resize(420, 900);  // a narrow window
  p.show();
  QApplication::processEvents();
  QSpinBox* port = p.printer_port_spin();
  // Five digits and both arrows fit in the box as laid out.
  port->setValue(65535);
  // The size hint allows for the longest value and the arrows, so a narrower box would cut
  // something off.
  EXPECT_GE(port->width(), port->sizeHint().width());
  // Both arrows are drawn: each one greys out at its end of the range.
  QStyleOptionSpinBox opt;
  // Takes the size and state of the box as laid out now; the arrow rectangles computed from it
  // hold as long as the box is not resized.
  opt.initFrom(port);
  opt.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame;
  // Returns a picture of one arrow at a given value, cut out so that the digits beside it do not
  // affect the comparison.
  auto button = [&](QStyle::SubControl sc, int value) {
    port->setValue(value);
    QApplication::processEvents();
    return port->grab().toImage().copy(port->style()->subControlRect(QStyle::CC_SpinBox, &opt, sc, port));
  };
  // At 65535 the up arrow is disabled and looks different from the one at 9100. If the style drew
  // no arrow, both pictures would be the same. The down arrow is compared in the same way with 1,
  // the lower end.
  EXPECT_NE(button(QStyle::SC_SpinBoxUp, 9100), button(QStyle::SC_SpinBoxUp, 65535)) << "no up arrow";
  EXPECT_NE(button(QStyle::SC_SpinBoxDown, 9100), button(QStyle::SC_SpinBoxDown, 1)) << "no down arrow";
}

TEST_F(SettingsPageTest, SameLanguageSaveDoesNotRebuild) {
  SettingsPage& p = open({}, "bn");
  int rebuilt = 0;
  // Counts rebuilds; the hook must stay silent when the saved language is the one already in
  // force.
  t_->on_language_changed = [&] { ++rebuilt; };
  p.save();
  EXPECT_EQ(rebuilt, 0);
  EXPECT_EQ(t_->i18n().lang(), "bn");
  p.language_combo()->setCurrentIndex(p.language_combo()->findData("en"));
  p.save();
  EXPECT_EQ(rebuilt, 1);
  EXPECT_EQ(settings().get("language"), "en");
}

// Choosing another language takes effect at once, without Save.
TEST_F(SettingsPageTest, ChoosingALanguageAppliesItAtOnce) {
  SettingsPage& p = open({}, "bn");
  int rebuilt = 0;
  t_->on_language_changed = [&] { ++rebuilt; };
  const int en = p.language_combo()->findData("en");
  p.language_combo()->setCurrentIndex(en);
  // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user, so
  // the signal is sent by hand.
  emit p.language_combo()->activated(en);
  ASSERT_TRUE(kavelo::test::wait_for([&] { return rebuilt == 1; }, 3000));
  EXPECT_EQ(settings().get("language"), "en");
  EXPECT_EQ(t_->i18n().lang(), "en");
}

TEST_F(SettingsPageTest, DrawerTestWithoutAPrinterShowsTheFailure) {
  struct Case {
    const char* what;
    Json printer;
    QString expected;  // exact text, or only its start when it ends in ": "
  };
  const Case cases[] = {
      {"no IP", {{"printer_backend", "network"}, {"printer_ip", ""}}, "Could not open the drawer: The printer's IP address is not set; set it on the Settings page"},
      {"nobody listening", network_printer(LoopbackPrinter::closed_port()), "Could not open the drawer: "},
      {"no spooler printer and no default", {{"printer_backend", "windows"}, {"printer_name", ""}},
       "Could not open the drawer: No printer is chosen; choose one on the Settings page"},
  };
  for (const Case& c : cases) {
    // A new page for each case starts with an empty status label, so outcome() cannot pick up the
    // failure of the case before.
    SettingsPage& p = open(c.printer);
    p.drawer_button()->click();
    QString text = outcome();
    // The reason for a refused connection comes from the system and differs between platforms, so
    // just the start is compared, and the text must go on after it.
    if (c.expected.endsWith(": ")) {
      EXPECT_TRUE(text.startsWith(c.expected)) << c.what << ": " << text.toStdString();
      EXPECT_GT(text.size(), c.expected.size()) << c.what << ": the system's error is missing";
    } else {
      EXPECT_EQ(text, c.expected) << c.what;
    }
  }
}

TEST_F(SettingsPageTest, DrawerPulseGoesToTheReceiptPrinter) {
  LoopbackPrinter printer;
  SettingsPage& p = open(network_printer(printer.port()));
  p.drawer_button()->click();
  EXPECT_EQ(outcome(), "✓");
  ASSERT_TRUE(printer.wait_jobs(1));
  // The whole job is compared: the pulse goes out alone, with no picture before or after it.
  EXPECT_EQ(printer.jobs()[0], DRAWER_PULSE);
}

// ---------------- a real CUPS queue ----------------

// A private cupsd with all its state in a temporary folder and one raw queue
// whose device is a loopback printer.
class SettingsPageCups : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without these programs the tests are skipped, not failed. TearDown() still runs then, with
    // no scheduler started.
    for (const char* tool : {"/usr/sbin/cupsd", "/usr/sbin/lpadmin", "/usr/bin/lpstat"})
      if (!QFile::exists(QString::fromLatin1(tool)))
        GTEST_SKIP() << "CUPS is not installed (" << tool << " missing; packages cups, cups-client)";
    ASSERT_TRUE(dir_.isValid());
    const QString root = dir_.path();
    // QTemporaryDir creates a folder for its owner alone. Others may read and enter it here,
    // because CUPS can run its helpers under another account.
    QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther);
    for (const char* sub : {"etc", "spool", "cache", "state", "tmp", "log", "run", "lib", "home"})
      QDir(root).mkpath(QString::fromLatin1(sub));
    // The configuration below names this folder as ServerBin, so the installed backends and
    // filters are linked into it.
    for (const QString& e : QDir(QStringLiteral("/usr/lib/cups")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
      QFile::link(QStringLiteral("/usr/lib/cups/") + e, root + QStringLiteral("/lib/") + e);
    socket_ = root + QStringLiteral("/run/cups.sock");
    write(root + "/etc/cups-files.conf",
          QStringLiteral("ServerRoot %1/etc\nRequestRoot %1/spool\nCacheDir %1/cache\nStateDir %1/state\n"
                         "TempDir %1/tmp\nAccessLog %1/log/access_log\nErrorLog %1/log/error_log\n"
                         "PageLog %1/log/page_log\nFileDevice Yes\nSystemGroup root\nServerBin %1/lib\n")
              .arg(root));
    // Listens on a socket file inside the temporary folder, which keeps it apart from a scheduler
    // already running on the machine.
    write(root + "/etc/cupsd.conf", QStringLiteral("Listen %1\nLogLevel warn\nBrowsing No\nWebInterface No\n"
                                                   "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n")
                                        .arg(socket_));
    cupsd_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With -f the scheduler stays in the foreground, so cupsd_ remains the process that TearDown()
    // can stop.
    cupsd_.start(QStringLiteral("/usr/sbin/cupsd"), {"-f", "-c", root + "/etc/cupsd.conf", "-s",
                                                      root + "/etc/cups-files.conf"});
    ASSERT_TRUE(cupsd_.waitForStarted(5000));
    // A started process does not answer yet, so lpstat is asked until it reports the scheduler as
    // running; lpadmin further down needs that.
    ASSERT_TRUE(test::wait_for([&] { return run("/usr/bin/lpstat", {"-h", socket_, "-r"}).contains("is running"); },
                               5000))
        << "cupsd did not come up";
    saved_home_ = qgetenv("HOME");
    // A home folder of its own keeps the user's personal CUPS options, such as a default printer,
    // out of the test.
    qputenv("HOME", (root + QStringLiteral("/home")).toUtf8());
    // Both settings are needed: libcups keeps the server given to cupsSetServer() per thread,
    // while the variable also reaches worker threads and child processes.
    qputenv("CUPS_SERVER", socket_.toUtf8());
    cupsSetServer(socket_.toUtf8().constData());
    // After -p, the option -E enables the queue and lets it accept jobs. No driver is named, so
    // the data passes through unchanged.
    QString out = run("/usr/sbin/lpadmin", {"-h", socket_, "-p", "Counter80", "-E", "-v",
                                            QStringLiteral("socket://127.0.0.1:%1").arg(printer_.port())});
    // lpadmin is silent on success, so any output counts as an error and is shown.
    ASSERT_TRUE(out.trimmed().isEmpty()) << out.toStdString();
  }

  void TearDown() override {
    // Also reached after a skip or a failed start, when there may be no process to stop. kill() is
    // the last resort if it does not end within five seconds.
    if (cupsd_.state() != QProcess::NotRunning) {
      cupsd_.terminate();
      if (!cupsd_.waitForFinished(5000)) cupsd_.kill();
    }
    cupsSetServer(nullptr);
    qunsetenv("CUPS_SERVER");
    // Null unless SetUp() got as far as saving it, in which case HOME was not changed either.
    if (!saved_home_.isNull()) qputenv("HOME", saved_home_);
  }

  static void write(const QString& path, const QString& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
  }
  // Runs a program to its end, waiting up to ten seconds, and returns its normal and error output
  // as one text.
  static QString run(const char* program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromLatin1(program), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAll());
  }

  // Declared before the process, so the folder is removed after cupsd_ has been destroyed.
  QTemporaryDir dir_;
  QString socket_;
  QProcess cupsd_;
  QByteArray saved_home_;
  LoopbackPrinter printer_;
};

TEST_F(SettingsPageCups, QueueIsListedAndTheTestPrintReachesIt) {
  auto t = test::make_ctx("http://127.0.0.1:9", "en");
  SettingsPage p(*t);
  QSignalSpy listed(&p, &SettingsPage::printers_listed);
  p.show();
  ASSERT_TRUE(test::wait_for([&] { return listed.count() == 1; }, 10000));
  // Index 0 means the queue is listed and comes first, which the next line relies on.
  ASSERT_EQ(p.printer_name_combo()->findText("Counter80"), 0);
  p.printer_name_combo()->setCurrentIndex(0);
  p.backend_windows()->setChecked(true);
  p.test_print_button()->click();
  // The click saves first and leaves "Saved" in the label, so the outcome is the text that
  // replaces it.
  test::wait_for([&] { return p.status_label()->text() != "Saved"; }, 20000);
  EXPECT_EQ(p.status_label()->text(), "✓");
  // A tick means the scheduler took the job; delivery to the device comes later, hence the
  // separate long wait.
  ASSERT_TRUE(printer_.wait_jobs(1, 20000));
  EXPECT_EQ(printer_.jobs()[0], escpos_image_job(render_receipt(sample_receipt("en"), "en", 58)));
}
