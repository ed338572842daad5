// Where jobs go and what comes back: targets from the settings, "host:port"
// texts, TCP to a loopback printer (exact bytes, refusal, a printer that
// never reads, no IP), and the spooler path's rules on a stand-in spooler.
#include "core/config.h"
#include "printing/printer_io.h"
#include "printing/receipt_render.h"

#include "loopback_printer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

using namespace kavelo;
using kavelo::test::LoopbackPrinter;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A spooler that records what it was asked to do.
class FakeSpooler : public Spooler {
 public:
  // The public fields are the script for a test: it sets what the spooler reports before the call
  // and reads the recorded jobs afterwards.
  bool is_available = true;
  bool list_ok = true;
  std::vector<std::string> printers;
  std::string default_name;
  PrintResult write_result{true, ""};
  struct Job {
    std::string printer, name, data;
  };
  std::vector<Job> jobs;

  bool available() const override { return is_available; }
  bool list(std::vector<std::string>& names, std::string& error) override {
    if (!list_ok) {
      error = "access denied";
      return false;
    }
    names = printers;
    return true;
  }
  std::string default_printer() override { return default_name; }
  PrintResult write_raw(const std::string& printer, const std::string& job_name, std::string_view data) override {
    // The job is recorded before the result is returned, so a write scripted to fail still counts
    // in jobs. The data is copied because a string_view does not own its bytes.
    jobs.push_back({printer, job_name, std::string(data)});
    return write_result;
  }
};

// Installs a FakeSpooler for one test.
class SpoolerTest : public ::testing::Test {
 protected:
  // use_spooler hands back the spooler that was in place. TearDown puts it back, otherwise a
  // pointer to this fixture's member would outlive the fixture.
  void SetUp() override { previous_ = use_spooler(&fake_); }
  void TearDown() override { use_spooler(previous_); }
  FakeSpooler fake_;
  Spooler* previous_ = nullptr;
};

Json network_settings(int port, const std::string& ip = "127.0.0.1") {
  return {{"printer_backend", "network"}, {"printer_ip", ip}, {"printer_port", port}};
}

}  // namespace

TEST(Targets, ParseTcp) {
  struct Case {
    std::string text, host;
    int port;
  };
  // A port is taken only when digits follow the last colon, so "[fe80::1]:9100" splits after the
  // bracket. Without a readable port the whole trimmed text stays the host and the port is 9100,
  // as with "host:abc" and "host:". Spaces before the colon are trimmed from the host too.
  for (const Case& c : {Case{"192.168.1.51:9100", "192.168.1.51", 9100}, Case{"192.168.1.51", "192.168.1.51", 9100},
                        Case{"  kitchen.local:9101  ", "kitchen.local", 9101}, Case{"", "", 9100},
                        Case{"   ", "", 9100}, Case{"printer :9102", "printer", 9102},
                        Case{"host:abc", "host:abc", 9100}, Case{"host:", "host:", 9100},
                        Case{"[fe80::1]:9100", "[fe80::1]", 9100}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_tcp(c.text), std::make_pair(c.host, c.port));
  }
}

TEST(Targets, ReceiptAndKitchenFromSettings) {
  const Json base = {{"printer_backend", "network"}, {"printer_name", "Counter"}, {"printer_ip", "10.0.0.9"},
                     {"printer_port", "9101"}, {"kitchen_printer_name", "Kitchen"}, {"kitchen_tcp", "10.0.0.7:9200"}};
  // The port is stored as the text "9101" here and must come out as a number.
  const PrintTarget receipt = receipt_target(base);
  EXPECT_EQ(receipt, (PrintTarget{"network", "Counter", "10.0.0.9", 9101}));

  // Defaults: the spooler, the default printer, port 9100.
  EXPECT_EQ(receipt_target(Json::object()), (PrintTarget{"windows", "", "", 9100}));
  // Null, empty text and 0 all count as a port that was not set, and give 9100.
  for (const Json& port : {Json(), Json(""), Json(0)})
    EXPECT_EQ(receipt_target(Json{{"printer_port", port}}).port, 9100) << port.dump();
  // A port that is set but unusable becomes -1 instead of the default. Sending can then refuse it,
  // rather than quietly going to port 9100.
  EXPECT_EQ(receipt_target(Json{{"printer_port", "abc"}}).port, -1);
  EXPECT_EQ(receipt_target(Json{{"printer_port", 70000}}).port, -1);

  // Only "windows" and "network" give the kitchen a target of its own. Other values, including the
  // unknown "usb", send kitchen copies to the receipt printer.
  for (const Json& kind : {Json("same"), Json(), Json(""), Json("usb")}) {
    Json s = base;
    s["kitchen_printer"] = kind;
    EXPECT_EQ(kitchen_target(s), receipt) << kind.dump();
  }
  Json s = base;
  s["kitchen_printer"] = "windows";
  // A kitchen target carries only what its own kind needs. The receipt printer's name, address and
  // port 9101 must not leak into it, hence the empty fields and the 9100 here.
  EXPECT_EQ(kitchen_target(s), (PrintTarget{"windows", "Kitchen", "", 9100}));
  s["kitchen_printer"] = "network";
  EXPECT_EQ(kitchen_target(s), (PrintTarget{"network", "", "10.0.0.7", 9200}));
}

TEST(Targets, SettingsObjectAndRecordAgree) {
  QTemporaryDir dir;
  Settings settings(std::filesystem::path(dir.path().toStdString()) / "settings.json");
  EXPECT_EQ(receipt_target(settings), (PrintTarget{"windows", "", "", 9100}));
  settings.update({{"printer_backend", "network"}, {"printer_ip", "10.1.1.1"}, {"kitchen_printer", "network"},
                   {"kitchen_tcp", "10.1.1.2"}});
  // The Settings object and its plain snapshot must lead to the same target, so callers may pass
  // either one.
  EXPECT_EQ(receipt_target(settings), receipt_target(settings.snapshot()));
  EXPECT_EQ(kitchen_target(settings), (PrintTarget{"network", "", "10.1.1.2", 9100}));
}

TEST(Tcp, PrinterReceivesExactlyTheJob) {
  LoopbackPrinter printer;
  ASSERT_GT(printer.port(), 0);
  const QImage page = render_receipt(sample_receipt("en"), "en", 80);
  // The expected bytes are built from the same page with the same encoder, so the comparison below
  // shows that sending adds and loses nothing.
  const Bytes job = escpos_image_job(page);

  QTemporaryDir dir;
  Settings settings(std::filesystem::path(dir.path().toStdString()) / "settings.json");
  settings.update(network_settings(printer.port()));
  const PrintResult r = print_receipt_image(settings, page);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.error, "");
  // A send can return before the other end has taken in the job, so the test waits before it reads
  // jobs(). The list grows through the whole test, which is why the awaited counts run from 1 to
  // 4.
  ASSERT_TRUE(printer.wait_jobs(1));
  EXPECT_EQ(printer.jobs()[0], job);

  // The drawer pulse goes the same way as a job of its own.
  EXPECT_TRUE(kick_drawer(settings).ok);
  ASSERT_TRUE(printer.wait_jobs(2));
  EXPECT_EQ(printer.jobs()[1], DRAWER_PULSE);

  // Kitchen copies to "host:port" from the kitchen setting.
  settings.update({{"printer_ip", ""}, {"kitchen_printer", "network"},
                   {"kitchen_tcp", " 127.0.0.1:" + std::to_string(printer.port()) + " "}});
  EXPECT_TRUE(print_kitchen_image(settings, page).ok);
  ASSERT_TRUE(printer.wait_jobs(3));
  EXPECT_EQ(printer.jobs()[2], job);

  // A host name resolves as well.
  EXPECT_TRUE(send_to_target({"network", "", "localhost", printer.port()}, "abc").ok);
  ASSERT_TRUE(printer.wait_jobs(4));
  EXPECT_EQ(printer.jobs()[3], "abc");
}

// A supermarket bill of 300 lines goes to a network printer whole: every
// raster row of the receipt (totals and footer at its end) reaches the
// printer, in bands the printer takes.
TEST(Tcp, ThreeHundredLineBillArrivesWhole) {
  LoopbackPrinter printer;
  ASSERT_GT(printer.port(), 0);
  Json items = Json::array();
  for (int i = 0; i < 300; ++i)
    items.push_back({{"name", "Item " + std::to_string(i)}, {"qty", 1}, {"price", 10}, {"line_total", 10}});
  const QImage page = render_receipt(
      {{"items", items}, {"sale", {{"total", 3000}, {"paid", 3000}}}, {"footer", "Thank you"}}, "en", 80);
  // The page has to be taller than MAX_H, or the job would not need more than one band and the
  // test would prove little.
  ASSERT_GT(page.height(), MAX_H);
  QTemporaryDir dir;
  Settings settings(std::filesystem::path(dir.path().toStdString()) / "settings.json");
  settings.update(network_settings(printer.port()));
  const PrintResult r = print_receipt_image(settings, page);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(printer.wait_jobs(1));
  const Bytes got = printer.jobs()[0];
  // Comparing inside EXPECT_TRUE keeps a failure short: it prints the size that arrived instead of
  // dumping the whole job.
  EXPECT_TRUE(got == escpos_image_job(page)) << got.size() << " bytes arrived";
  // 72 bytes a row on 80 mm: all of the page's rows are in the job.
  EXPECT_GE(got.size(), static_cast<size_t>(page.height()) * 72);
}

// Following a spooler job: a short job keeps the bound, a long one gets the
// time a slow printer needs for its bytes on top.
TEST(Spooler, FollowBoundGrowsWithTheJob) {
  // The bound assumes 8 KiB a second. The 15000 ms base already covers 15 * 8192 = 122880 bytes,
  // so jobs up to that size add nothing, and 8192 bytes more add 1000 ms. For 2 MiB the remainder
  // is 1974272 bytes, or 241000 ms, which gives 256000. In the last case 300 ms covers 2457 bytes,
  // and the other 28263 add 3450 ms, giving 3750.
  struct Case {
    int base_ms;
    size_t bytes;
    int expected;
  } cases[] = {
      {15000, 0, 15000},
      {15000, 100 * 1024, 15000},
      {15000, 15 * 8 * 1024, 15000},
      {15000, 15 * 8 * 1024 + 8 * 1024, 16000},
      {15000, 2 * 1024 * 1024, 15000 + (2 * 1024 * 1024 - 15 * 8 * 1024) * 1000 / (8 * 1024)},
      {300, 30 * 1024, 300 + (30 * 1024 - 300 * 8 * 1024 / 1000) * 1000 / (8 * 1024)},
  };
  for (const Case& c : cases) EXPECT_EQ(spooler_follow_ms(c.base_ms, c.bytes), c.expected) << c.bytes;
  EXPECT_GT(spooler_follow_ms(SPOOLER_FOLLOW_MS, 2 * 1024 * 1024), 200000) << "a 300-line bill on a slow printer";
}

TEST(Tcp, RefusedPortFailsWithTheSystemText) {
  const auto start = Clock::now();
  // Nothing listens on this port, so the connection is refused at once. The time limit below shows
  // that the failure is reported straight away and not after a timeout.
  const PrintResult r = send_raw(network_settings(LoopbackPrinter::closed_port()), "x");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Connection refused");
  EXPECT_LT(seconds_since(start), 2.0);
}

TEST(Tcp, PrinterThatNeverReadsTimesOutWithinTheBound) {
  // The printer accepts the connection but does not read. Its small receive buffer fills early,
  // and the sender is soon blocked.
  LoopbackPrinter stuck(/*reads=*/false, /*rcvbuf=*/4096);
  ASSERT_GT(stuck.port(), 0);
  const Bytes big(64 << 20, '\x55');  // far more than the socket buffers hold
  const auto start = Clock::now();
  const PrintResult r = send_raw(network_settings(stuck.port()), big);
  const double took = seconds_since(start);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "timed out");
  // One connection means the job was not tried again after the timeout.
  EXPECT_EQ(stuck.connections(), 1);
  // The lower limit shows that the sender really waited for the printer, the upper one that the
  // wait ends even though the printer stays connected.
  EXPECT_GE(took, 5.5);
  EXPECT_LT(took, 8.0);
}

TEST(Tcp, NoIpNoConnection) {
  LoopbackPrinter printer;
  // Empty, null and blank addresses are the same case. The port is a working one, so the zero
  // connections counted at the end show that the address is checked before connecting.
  for (const Json& ip : {Json(""), Json(), Json("  ")}) {
    Json s = network_settings(printer.port());
    s["printer_ip"] = ip;
    const PrintResult r = send_raw(s, "x");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "no printer IP set") << ip.dump();
  }
  // The kitchen path gives the same error when its own address is empty.
  const Json kitchen = {{"kitchen_printer", "network"}, {"kitchen_tcp", ""}};
  const PrintResult k = print_kitchen_image(kitchen, render_receipt(Json::object(), "en", 58));
  EXPECT_EQ(k.error, "no printer IP set");
  EXPECT_EQ(printer.connections(), 0);
}

TEST(Tcp, UnreadablePortIsAFailureNotACrash) {
  LoopbackPrinter printer;
  // Text, a negative number and a number above 65535 share one error. It comes back before a
  // connection is made, as the count below confirms.
  for (const Json& port : {Json("abc"), Json(-5), Json(70000)}) {
    Json s = network_settings(printer.port());
    s["printer_port"] = port;
    const PrintResult r = send_raw(s, "x");
    EXPECT_FALSE(r.ok) << port.dump();
    EXPECT_EQ(r.error, "invalid printer port");
  }
  EXPECT_EQ(printer.connections(), 0);
  // parse_tcp keeps any number; a port beyond 65535 is refused when sending.
  const PrintResult r = send_to_target({"network", "", "127.0.0.1", 99999}, "x");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
}

TEST(Tcp, UnknownHostFailsWithTheResolverText) {
  // Names under .invalid are reserved and do not resolve. The resolver's wording differs between
  // systems, so the test asks only for some text other than the missing-address error.
  const PrintResult r = send_to_target({"network", "", "no-such-printer.invalid", 9100}, "x");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  EXPECT_NE(r.error, "no printer IP set");
}

TEST_F(SpoolerTest, NamedPrinterGetsTheRawJob) {
  // With no printer_backend set, jobs go to the spooler. Each kind of job has its own default
  // name, and a name passed by the caller replaces it.
  const Json settings = {{"printer_name", "Counter"}};
  EXPECT_TRUE(send_raw(settings, "abc").ok);
  const QImage page = render_receipt(Json::object(), "en", 58);
  EXPECT_TRUE(print_receipt_image(settings, page).ok);
  EXPECT_TRUE(kick_drawer(settings).ok);
  EXPECT_TRUE(print_receipt_image(settings, page, "Kavelo Test").ok);
  ASSERT_EQ(fake_.jobs.size(), 4u);
  EXPECT_EQ(fake_.jobs[0].printer, "Counter");
  EXPECT_EQ(fake_.jobs[0].name, "Kavelo");
  EXPECT_EQ(fake_.jobs[0].data, "abc");
  EXPECT_EQ(fake_.jobs[1].name, "Kavelo Receipt");
  EXPECT_EQ(fake_.jobs[1].data, escpos_image_job(page));
  EXPECT_EQ(fake_.jobs[2].name, "Kavelo Drawer");
  EXPECT_EQ(fake_.jobs[2].data, DRAWER_PULSE);
  EXPECT_EQ(fake_.jobs[3].name, "Kavelo Test");
}

TEST_F(SpoolerTest, EmptyNameMeansTheDefaultPrinter) {
  // With neither a chosen nor a default printer the send fails before write_raw is called, so no
  // job is recorded.
  fake_.default_name = "";
  PrintResult r = send_raw(Json::object(), "abc");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "no printer selected");
  EXPECT_TRUE(fake_.jobs.empty());

  fake_.default_name = "Default Thermal";
  EXPECT_TRUE(send_raw(Json::object(), "abc").ok);
  ASSERT_EQ(fake_.jobs.size(), 1u);
  EXPECT_EQ(fake_.jobs[0].printer, "Default Thermal");
  EXPECT_EQ(default_windows_printer(), "Default Thermal");
}

TEST_F(SpoolerTest, KitchenCopiesFollowTheKitchenSetting) {
  const Json settings = {{"printer_name", "Counter"}, {"kitchen_printer", "windows"}, {"kitchen_printer_name", "Hot"}};
  const QImage page = render_receipt(Json::object(), "en", 58);
  EXPECT_TRUE(print_kitchen_image(settings, page).ok);
  // Without a kitchen setting the copy goes to the receipt printer, yet it keeps the job name
  // given here.
  EXPECT_TRUE(print_kitchen_image(Json{{"printer_name", "Counter"}}, page, "Kavelo KOT Test").ok);
  ASSERT_EQ(fake_.jobs.size(), 2u);
  EXPECT_EQ(fake_.jobs[0].printer, "Hot");
  EXPECT_EQ(fake_.jobs[0].name, "Kavelo KOT");
  EXPECT_EQ(fake_.jobs[1].printer, "Counter");
  EXPECT_EQ(fake_.jobs[1].name, "Kavelo KOT Test");
}

TEST_F(SpoolerTest, FailuresComeBackAsText) {
  // The spooler's own error text must come back unchanged.
  fake_.write_result = {false, "OpenPrinter: The printer name is invalid. (1801)"};
  PrintResult r = send_raw(Json{{"printer_name", "Gone"}}, "abc");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "OpenPrinter: The printer name is invalid. (1801)");

  // Availability is checked before the write. The single job counted at the end is the failed
  // write to "Gone" above, which the fake had already recorded.
  fake_.is_available = false;
  r = send_raw(Json{{"printer_name", "Counter"}}, "abc");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, SPOOLER_UNAVAILABLE);
  EXPECT_FALSE(windows_available());
  EXPECT_TRUE(list_windows_printers().empty());
  EXPECT_EQ(default_windows_printer(), "");
  EXPECT_EQ(fake_.jobs.size(), 1u);  // nothing reached an unavailable spooler
}

TEST_F(SpoolerTest, PrinterListIsSortedAndUnique) {
  // "Counter" is listed twice and must appear once in the result.
  fake_.printers = {"Zebra", "Counter", "Kitchen", "Counter"};
  EXPECT_EQ(list_windows_printers(), (std::vector<std::string>{"Counter", "Kitchen", "Zebra"}));
  // A listing that fails gives an empty list and no exception, even though the fake still holds
  // printer names.
  fake_.list_ok = false;
  EXPECT_TRUE(list_windows_printers().empty());
}
