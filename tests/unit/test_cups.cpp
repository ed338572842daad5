// The spooler path on Linux against a real CUPS scheduler: a private cupsd
// per test with all its state in a temporary folder, and a raw queue whose
// device is a socket to a loopback printer, so the bytes that leave CUPS can
// be compared with the job.
#include "printing/printer_io.h"
#include "printing/receipt_render.h"

#include "loopback_printer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace kavelo;
using kavelo::test::LoopbackPrinter;

namespace {

// Absolute paths keep the tests independent of PATH and let SetUp look for each tool with a plain
// file check.
const char* const CUPSD = "/usr/sbin/cupsd";
const char* const LPADMIN = "/usr/sbin/lpadmin";
const char* const LPSTAT = "/usr/bin/lpstat";
const char* const CUPSDISABLE = "/usr/sbin/cupsdisable";
const char* const CUPSENABLE = "/usr/sbin/cupsenable";
const char* const CUPSREJECT = "/usr/sbin/cupsreject";

// googletest builds a new fixture object for each test, so no queue, default or job carries over.
// Members are destroyed in reverse order of declaration: cupsd_ goes before dir_, and the QProcess
// destructor kills and waits for a scheduler that still runs before the folder is removed.
class PrivateCups : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from SetUp and the test body does not run, but TearDown still does, so it
    // must cope with a scheduler that was never started.
    for (const char* tool : {CUPSD, LPADMIN, LPSTAT, CUPSDISABLE, CUPSENABLE, CUPSREJECT})
      if (!QFile::exists(QString::fromLatin1(tool)))
        GTEST_SKIP() << "CUPS is not installed (" << tool << " missing; packages cups, cups-client)";
    ASSERT_TRUE(dir_.isValid());
    root_ = dir_.path();
    // Backends run as the lp user and must reach the spool folder.
    QFile::setPermissions(root_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                     QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                     QFileDevice::ExeOther);
    // These must exist before write() runs, which creates files but no folders. "run" holds the
    // socket and "home" becomes HOME.
    for (const char* sub : {"etc", "spool", "cache", "state", "tmp", "log", "run", "lib", "home"})
      QDir(root_).mkpath(QString::fromLatin1(sub));
    // ServerBin is set to root_/lib below, so the scheduler finds its backends and filters through
    // these links.
    for (const QString& entry : QDir(QStringLiteral("/usr/lib/cups")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
      QFile::link(QStringLiteral("/usr/lib/cups/") + entry, root_ + QStringLiteral("/lib/") + entry);
    // One arg() call fills every %1, since QString::arg replaces all occurrences of the
    // lowest-numbered marker.
    write(QStringLiteral("etc/cups-files.conf"), QStringLiteral("ServerRoot %1/etc\n"
                                                                "RequestRoot %1/spool\n"
                                                                "CacheDir %1/cache\n"
                                                                "StateDir %1/state\n"
                                                                "TempDir %1/tmp\n"
                                                                "AccessLog %1/log/access_log\n"
                                                                "ErrorLog %1/log/error_log\n"
                                                                "PageLog %1/log/page_log\n"
                                                                "FileDevice Yes\n"
                                                                "SystemGroup root\n"
                                                                "ServerBin %1/lib\n")
                                                     .arg(root_));
    // Linux limits a Unix socket path to about 108 bytes, so a very long temporary folder path
    // would keep the scheduler from listening.
    socket_ = root_ + QStringLiteral("/run/cups.sock");
    write(QStringLiteral("etc/cupsd.conf"), QStringLiteral("Listen %1\n"
                                                           "LogLevel warn\n"
                                                           "Browsing No\n"
                                                           "WebInterface No\n"
                                                           "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n")
                                                .arg(socket_));

    cupsd_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // -f keeps cupsd in the foreground. Without it the daemon would fork away, and cupsd_ would no
    // longer be the process that TearDown has to stop.
    cupsd_.start(QString::fromLatin1(CUPSD), {QStringLiteral("-f"), QStringLiteral("-c"), root_ + "/etc/cupsd.conf",
                                              QStringLiteral("-s"), root_ + "/etc/cups-files.conf"});
    ASSERT_TRUE(cupsd_.waitForStarted(5000)) << "cupsd did not start";
    bool running = false;
    // waitForStarted only proves that the process was launched, not that it listens yet. So lpstat
    // asks up to 100 times with 50 ms between tries, about 5 seconds plus the time lpstat takes.
    // The text "is not running" does not contain "is running", so it cannot end the loop early.
    for (int i = 0; i < 100 && !running; ++i) {
      running = tool(LPSTAT, {QStringLiteral("-h"), socket_, QStringLiteral("-r")}).contains("is running");
      if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(running) << "cupsd did not come up";

    // This process and every job thread talk to the private scheduler only.
    saved_home_ = qgetenv("HOME");
    // libcups reads per-user options, a default printer among them, from below HOME. An empty
    // folder keeps the developer's own choice out of the tests.
    qputenv("HOME", (root_ + QStringLiteral("/home")).toUtf8());
    // cupsSetServer holds for the calling thread only, because libcups keeps the server name per
    // thread. The environment variable is what leads the other threads to the private socket.
    qputenv("CUPS_SERVER", socket_.toUtf8());
    // libcups also takes a default destination from PRINTER and LPDEST, which would upset the
    // tests that expect none.
    qunsetenv("PRINTER");
    qunsetenv("LPDEST");
    cupsSetServer(socket_.toUtf8().constData());
  }

  void TearDown() override {
    if (cupsd_.state() != QProcess::NotRunning) {
      cupsd_.terminate();
      if (!cupsd_.waitForFinished(5000)) cupsd_.kill();
    }
    cupsSetServer(nullptr);
    // The follow time is global to the process and one test lowers it to 2000, so it is put back
    // here for the tests that follow.
    set_spooler_follow_ms(SPOOLER_FOLLOW_MS);
    qunsetenv("CUPS_SERVER");
    if (!saved_home_.isNull()) qputenv("HOME", saved_home_);
  }

  // The path is relative to root_. A failed ASSERT leaves only this helper, not its caller, but
  // googletest then still skips the test body.
  void write(const QString& rel, const QString& text) {
    QFile f(root_ + "/" + rel);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
  }

  // Returns standard output and error as one text and ignores the exit code, so callers judge by
  // the text. A tool still running after 10 seconds is killed when p is destroyed.
  static QString tool(const char* program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromLatin1(program), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAll());
  }

  // A raw queue (no driver) whose device is the loopback printer.
  void add_queue(const std::string& name, int port, bool make_default = false) {
    // The order matters to lpadmin: -E after -p enables the queue and makes it accept jobs, while
    // before -p it would ask for encryption. lpadmin prints nothing on success, hence the check
    // for empty output.
    QStringList args = {QStringLiteral("-h"), socket_, QStringLiteral("-p"), QString::fromStdString(name),
                        QStringLiteral("-E"), QStringLiteral("-v"),
                        QStringLiteral("socket://127.0.0.1:%1").arg(port)};
    QString out = tool(LPADMIN, args);
    ASSERT_TRUE(out.trimmed().isEmpty()) << out.toStdString();
    if (make_default) {
      out = tool(LPADMIN, {QStringLiteral("-h"), socket_, QStringLiteral("-d"), QString::fromStdString(name)});
      ASSERT_TRUE(out.trimmed().isEmpty()) << out.toStdString();
    }
  }

  QTemporaryDir dir_;
  QString root_, socket_;
  QProcess cupsd_;
  QByteArray saved_home_;
};

// Every byte value, in both orders: nothing may be filtered or converted.
Bytes binary_payload() {
  // 512 bytes, with a zero byte both first and last. Code that took the data for a C string would
  // send nothing at all.
  Bytes b;
  for (int i = 0; i < 256; ++i) b.push_back(static_cast<char>(i));
  for (int i = 255; i >= 0; --i) b.push_back(static_cast<char>(i));
  return b;
}

}  // namespace

TEST_F(PrivateCups, NoPrinterNameAndNoDefault) {
  EXPECT_TRUE(windows_available());
  EXPECT_TRUE(list_windows_printers().empty());
  EXPECT_EQ(default_windows_printer(), "");
  const PrintResult r = send_raw(Json{{"printer_backend", "windows"}, {"printer_name", ""}}, "abc");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "no printer selected");

  // A queue without a default still needs a name.
  LoopbackPrinter printer;
  add_queue("kavelo_raw", printer.port());
  // Settings without any keys end in the same error as an empty name, even though a usable queue
  // now exists.
  EXPECT_EQ(send_raw(Json::object(), "abc").error, "no printer selected");
  EXPECT_EQ(printer.connections(), 0);
}

TEST_F(PrivateCups, RawQueueGetsTheBytesUnchanged) {
  LoopbackPrinter printer;
  add_queue("kavelo_raw", printer.port());
  add_queue("kitchen", printer.port());
  EXPECT_EQ(list_windows_printers(), (std::vector<std::string>{"kavelo_raw", "kitchen"}));

  const QImage page = render_receipt(sample_receipt("bn"), "bn", 58);
  const Json settings = {{"printer_backend", "windows"}, {"printer_name", "kavelo_raw"}};
  const PrintResult r = print_receipt_image(settings, page, "Kavelo Test");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(printer.wait_jobs(1, 20000)) << "the queue never delivered the job";
  EXPECT_EQ(printer.jobs()[0], escpos_image_job(page));

  // From a job thread, as the program sends it.
  PrintResult from_thread;
  // The new thread has its own libcups state and finds the scheduler through CUPS_SERVER. join()
  // comes before from_thread is read, so the two threads never touch it at once.
  std::thread([&] { from_thread = send_raw(settings, binary_payload()); }).join();
  ASSERT_TRUE(from_thread.ok) << from_thread.error;
  ASSERT_TRUE(printer.wait_jobs(2, 20000));
  EXPECT_EQ(printer.jobs()[1], binary_payload());
}

TEST_F(PrivateCups, EmptyNameGoesToTheDefaultQueue) {
  LoopbackPrinter printer;
  add_queue("counter_raw", printer.port(), /*make_default=*/true);
  EXPECT_EQ(default_windows_printer(), "counter_raw");
  // Nothing has written settings.json in this temporary folder, so no printer name can come from
  // it and the default queue has to be used.
  const PrintResult r = kick_drawer(Settings(std::filesystem::path(root_.toStdString()) / "settings.json"));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(printer.wait_jobs(1, 20000));
  EXPECT_EQ(printer.jobs()[0], DRAWER_PULSE);
}

TEST_F(PrivateCups, UnknownQueueFailsWithCupsText) {
  const PrintResult r = send_raw(Json{{"printer_name", "no_such_queue"}}, "abc");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "printer not found: no_such_queue");
}

TEST_F(PrivateCups, StoppedSchedulerIsAFailureNotAHang) {
  cupsd_.terminate();
  ASSERT_TRUE(cupsd_.waitForFinished(5000));
  const auto start = std::chrono::steady_clock::now();
  const PrintResult r = send_raw(Json{{"printer_name", "kavelo_raw"}}, "abc");
  EXPECT_FALSE(r.ok);
  // Only the start of the message is compared; rfind(text, 0) looks at position 0 alone.
  EXPECT_EQ(r.error.rfind("print service not reachable", 0), 0u) << r.error;
  EXPECT_TRUE(list_windows_printers().empty());
  EXPECT_EQ(default_windows_printer(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A job counts as printed when the printer has it: a queue that holds jobs
// without printing them is a failure, and nothing is left in it to come out
// later beside the copy sent again.
TEST_F(PrivateCups, AQueueThatDoesNotPrintIsAFailure) {
  LoopbackPrinter printer;
  add_queue("kitchen", printer.port());
  const Json settings = {{"kitchen_printer", "windows"}, {"kitchen_printer_name", "kitchen"}};
  const QImage page = render_receipt(sample_receipt("en"), "en", 58);
  auto jobs_left = [&] { return tool(LPSTAT, {QStringLiteral("-h"), socket_, QStringLiteral("-o")}).trimmed(); };

  // The two tools stop a queue in different ways: cupsdisable lets it take jobs but not print
  // them, cupsreject makes it refuse new ones. Each needs its own error text.
  struct Case {
    const char* tool;
    const char* want;
  } cases[] = {{CUPSDISABLE, "printer stopped: kitchen"}, {CUPSREJECT, "printer not accepting jobs: kitchen"}};
  for (const Case& c : cases) {
    tool(c.tool, {QStringLiteral("-h"), socket_, QStringLiteral("kitchen")});
    const PrintResult r = print_kitchen_image(settings, page);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind(c.want, 0), 0u) << r.error;
    EXPECT_TRUE(jobs_left().isEmpty()) << jobs_left().toStdString();
    // Back in service: the job goes through.
    tool(CUPSENABLE, {QStringLiteral("-h"), socket_, QStringLiteral("kitchen")});
    // cupsenable only restarts printing. It is this -E that makes the queue accept jobs again
    // after cupsreject.
    tool(LPADMIN, {QStringLiteral("-h"), socket_, QStringLiteral("-p"), QStringLiteral("kitchen"), QStringLiteral("-E")});
  }
  // The queue has been back in service after each case, so a job left behind would have reached
  // the printer by now or could still do so.
  EXPECT_EQ(printer.connections(), 0);
  const PrintResult r = print_kitchen_image(settings, page);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(printer.wait_jobs(1, 1000)) << "reported only once the printer had it";

  // A printer that is off: the job waits in the queue past the bound, is
  // taken back and reported.
  set_spooler_follow_ms(2000);
  // Nothing listens on this port, so the socket backend cannot connect and the job stays queued
  // until the 2000 ms follow time runs out.
  add_queue("off", LoopbackPrinter::closed_port());
  const PrintResult off = print_kitchen_image(Json{{"kitchen_printer", "windows"}, {"kitchen_printer_name", "off"}}, page);
  EXPECT_FALSE(off.ok);
  EXPECT_EQ(off.error.rfind("not printed: job ", 0), 0u) << off.error;
  EXPECT_NE(off.error.find("in the queue of off"), std::string::npos) << off.error;
  EXPECT_TRUE(jobs_left().isEmpty()) << jobs_left().toStdString();
}
