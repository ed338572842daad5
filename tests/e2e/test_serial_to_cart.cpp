// A serial barcode scanner on a pseudo-terminal feeding the POS cart of the
// main window, logged in to the demo shop.
#include "shell/ui_main.h"
#include "devices/serial_scanner.h"
#include "counter/ui_pos.h"
#include "devices/ui_settings.h"
#include "test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

using namespace kavelo;
using namespace kavelo::test;

namespace {

class SerialToCart : public ::testing::Test {
 protected:
  void SetUp() override {
    QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (socat.isEmpty()) GTEST_SKIP() << "socat is not installed (package socat); no pty pair for the scanner";
    ASSERT_TRUE(shared_demo_server().ok());
    ASSERT_TRUE(dir_.isValid());
    port_ = dir_.path() + QStringLiteral("/ttyA");
    const QString far = dir_.path() + QStringLiteral("/ttyB");
    socat_.setProcessChannelMode(QProcess::MergedChannels);
    socat_.start(socat, {QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("pty,raw,echo=0,link=%1").arg(port_),
                         QStringLiteral("pty,raw,echo=0,link=%1").arg(far)});
    ASSERT_TRUE(socat_.waitForStarted(5000));
    ASSERT_TRUE(wait_for([&] { return QFileInfo::exists(port_) && QFileInfo::exists(far); }, 5000));
    far_ = ::open(far.toLocal8Bit().constData(), O_WRONLY | O_NOCTTY);
    ASSERT_GE(far_, 0);

    t_ = make_ctx(shared_demo_server().url(), "en");
    ASSERT_TRUE(login(*t_, DEMO_SHOP, OWNER_PIN));
    t_->settings().update({{"serial_enabled", true}, {"serial_port", port_.toStdString()}});
  }

  void TearDown() override {
    if (far_ >= 0) ::close(far_);
    if (socat_.state() != QProcess::NotRunning) {
      socat_.terminate();
      if (!socat_.waitForFinished(3000)) socat_.kill();
    }
  }

  // A window with its products loaded and its reader on the port.
  std::unique_ptr<MainWindow> open_window() {
    auto w = std::make_unique<MainWindow>(*t_);
    EXPECT_TRUE(wait_for([&] { return !w->pos_page()->products().empty(); }, 20000)) << "no products";
    EXPECT_TRUE(w->serial_scanner()->running());
    QTest::qWait(300);  // the reader opens the port
    return w;
  }

  // A product that a scan adds at once: a SKU, a price, stock, no variants.
  static std::string plain_sku(PosPage* pos) {
    for (const PosProduct& p : pos->products())
      if (!p.sku.empty() && p.sale_price > 0 && p.stock >= 5 && !p.has_variants) return p.sku;
    return {};
  }

  void scan(const std::string& code) {
    std::string bytes = code + "\r\n";
    ASSERT_EQ(::write(far_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  static double qty_in_cart(PosPage* pos) {
    double q = 0;
    for (const CartLine& l : pos->cart().lines()) q += l.qty;
    return q;
  }

  QTemporaryDir dir_;
  QString port_;
  QProcess socat_;
  int far_ = -1;
  TestCtx t_;
};

}  // namespace

TEST_F(SerialToCart, CodeReachesTheCartOnlyWhileThePosPageIsShown) {
  auto w = open_window();
  PosPage* pos = w->pos_page();
  const std::string sku = plain_sku(pos);
  ASSERT_FALSE(sku.empty()) << "the demo shop has no plain product with a SKU";

  w->show_page("pos");
  scan(sku);
  ASSERT_TRUE(wait_for([&] { return qty_in_cart(pos) == 1; }, 5000));
  EXPECT_EQ(pos->cart().size(), 1u);

  // Another page on screen: the code is dropped, not kept for later.
  w->show_page("dashboard");
  scan(sku);
  QTest::qWait(SERIAL_READ_TIMEOUT_MS + 400);
  w->show_page("pos");
  QTest::qWait(200);
  EXPECT_EQ(qty_in_cart(pos), 1);

  // And the reader is still there for the next one.
  scan(sku);
  ASSERT_TRUE(wait_for([&] { return qty_in_cart(pos) == 2; }, 5000));
  EXPECT_EQ(pos->cart().size(), 1u);  // merged into the same line
}

TEST_F(SerialToCart, SettingsPageTurnsTheReaderOffAndOnAndLogoutStopsIt) {
  auto w = open_window();
  auto* page = qobject_cast<SettingsPage*>(w->page("settings"));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->serial_enabled_check()->isChecked());
  EXPECT_EQ(page->serial_port_combo()->currentText(), port_);

  page->serial_enabled_check()->setChecked(false);
  page->save_button()->click();
  EXPECT_FALSE(w->serial_scanner()->running());

  page->serial_enabled_check()->setChecked(true);
  page->save_button()->click();
  EXPECT_TRUE(w->serial_scanner()->running());
  QTest::qWait(300);
  w->show_page("pos");
  scan(plain_sku(w->pos_page()));
  ASSERT_TRUE(wait_for([&] { return qty_in_cart(w->pos_page()) == 1; }, 5000));

  // An empty port name with the box ticked also means no reader.
  page->serial_port_combo()->setCurrentText("  ");
  page->save_button()->click();
  EXPECT_FALSE(w->serial_scanner()->running());
  page->serial_port_combo()->setCurrentText(port_);
  page->save_button()->click();
  EXPECT_TRUE(w->serial_scanner()->running());

  w->logout();
  EXPECT_FALSE(w->serial_scanner()->running());  // told to end; it lets go of the port by itself
}

TEST_F(SerialToCart, RebuiltWindowTakesOverThePort) {
  // A language change builds the new window first and releases the old one
  // afterwards; the old reader must end and the new one must get the port.
  auto old_window = open_window();
  auto w = std::make_unique<MainWindow>(*t_);
  ASSERT_TRUE(wait_for([&] { return !w->pos_page()->products().empty(); }, 20000));
  QSignalSpy failures(w->serial_scanner(), &SerialScanner::failed);
  old_window.reset();
  QTest::qWait(500);
  EXPECT_TRUE(w->serial_scanner()->running());
  EXPECT_EQ(failures.size(), 0);
  w->show_page("pos");
  scan(plain_sku(w->pos_page()));
  ASSERT_TRUE(wait_for([&] { return qty_in_cart(w->pos_page()) == 1; }, 5000));
}
