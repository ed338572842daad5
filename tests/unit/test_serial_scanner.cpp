// The serial scanner against a real pseudo-terminal pair made by socat: the
// scanner reads one end, the test writes the other like a scanner would.
#include "devices/serial_scanner.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kavelo;

namespace {

QStringList codes_of(const QSignalSpy& spy) {
  QStringList out;
  for (const auto& args : spy) out << args.at(0).toString();
  return out;
}

// ---------------- lines and codes ----------------

TEST(SerialLines, CutAtLineFeedElseCarriageReturn) {
  struct Case {
    QByteArray in;
    std::vector<QByteArray> lines;
    QByteArray rest;
  };
  const Case cases[] = {
      {"ABC\r\n", {"ABC\r"}, ""},             // CR LF: cut at the LF, the CR is trimmed later
      {"111\r222\r", {"111", "222"}, ""},      // CR only
      {"111\n222\n", {"111", "222"}, ""},      // LF only
      {"AB", {}, "AB"},                        // waits for its terminator
      {"A\r\nB", {"A\r"}, "B"},                // the tail stays for the next read
      {"\n\n", {"", ""}, ""},                  // empty lines are cut too
      {"A\rB\n", {"A\rB"}, ""},                // a line feed anywhere wins over a CR before it
  };
  for (const Case& c : cases) {
    QByteArray buffer = c.in;
    EXPECT_EQ(take_lines(buffer), c.lines) << c.in.toStdString();
    EXPECT_EQ(buffer, c.rest) << c.in.toStdString();
  }
}

TEST(SerialLines, CodesAreTrimmedUtf8WithInvalidBytesDropped) {
  struct Case {
    QByteArray line;
    QString code;
  };
  const Case cases[] = {
      {"  8901234567890 \t\r", QStringLiteral("8901234567890")},
      {"\x02" "ABC" "\x03", QStringLiteral("ABC")},                       // STX/ETX framing
      {"   ", QString()},
      {"\xe0\xa6\x9a\xe0\xa6\xbe", QStringLiteral("চা")},                 // Bengali stays
      {"\xff" "AB\xc3" "C", QStringLiteral("ABC")},                       // stray and cut-short bytes
      {"A\xc0\xaf" "B", QStringLiteral("AB")},                            // overlong "/"
      {"A\xed\xa0\x80" "B", QStringLiteral("AB")},                        // a surrogate
      {"\xe0\xa6" "X", QStringLiteral("X")},                              // sequence cut by a letter
      {"A B", QStringLiteral("A B")},                                     // inner blanks stay
  };
  for (const Case& c : cases) EXPECT_EQ(code_of_line(c.line), c.code) << c.line.toHex().toStdString();
}

// ---------------- a real port ----------------

class SerialPty : public ::testing::Test {
 protected:
  void SetUp() override {
    QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (socat.isEmpty()) GTEST_SKIP() << "socat is not installed (package socat); no pty pair for the serial tests";
    ASSERT_TRUE(dir_.isValid());
    a_ = dir_.path() + QStringLiteral("/ttyA");
    b_ = dir_.path() + QStringLiteral("/ttyB");
    socat_.setProcessChannelMode(QProcess::MergedChannels);  // -d -d chatter stays out of the test log
    socat_.start(socat, {QStringLiteral("-d"), QStringLiteral("-d"),
                         QStringLiteral("pty,raw,echo=0,link=%1").arg(a_),
                         QStringLiteral("pty,raw,echo=0,link=%1").arg(b_)});
    ASSERT_TRUE(socat_.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(a_) && QFileInfo::exists(b_); }, 5000))
        << "socat made no pty pair";
    far_ = ::open(b_.toLocal8Bit().constData(), O_WRONLY | O_NOCTTY);
    ASSERT_GE(far_, 0);
  }

  void TearDown() override {
    if (far_ >= 0) ::close(far_);
    if (socat_.state() != QProcess::NotRunning) {
      socat_.terminate();
      if (!socat_.waitForFinished(3000)) socat_.kill();
    }
  }

  // What the scanner at the far end sends, as one write.
  void send(const QByteArray& bytes) {
    ASSERT_EQ(::write(far_, bytes.constData(), bytes.size()), bytes.size());
  }

  // Starts reading ttyA and gives the reader time to open it.
  void start(SerialScanner& s) {
    s.start(a_, 9600);
    ASSERT_TRUE(s.running());
    QTest::qWait(300);
  }

  static bool ended(SerialScanner& s) {
    return QTest::qWaitFor([&] { return !s.running(); }, 5000);
  }

  QTemporaryDir dir_;
  QString a_, b_;
  QProcess socat_;
  int far_ = -1;
};

TEST_F(SerialPty, LinesBecomeCodes) {
  struct Case {
    const char* what;
    std::vector<QByteArray> reads;  // one write each, apart by more than a read time-out
    QStringList codes;
  };
  const std::vector<Case> cases = {
      {"one code over two reads", {"AB", "C\r\n"}, {"ABC"}},
      {"two CR codes in one read", {"111\r222\r"}, {"111", "222"}},
      {"a blank line gives nothing", {"   \r\n", "X\n"}, {"X"}},
      {"Bengali and a stray byte", {"\xe0\xa6\x9a\xff\xe0\xa6\xbe\r\n"}, {QStringLiteral("চা")}},
  };
  for (const Case& c : cases) {
    SerialScanner s;
    QSignalSpy codes(&s, &SerialScanner::scanned);
    QSignalSpy failures(&s, &SerialScanner::failed);
    start(s);
    for (const QByteArray& r : c.reads) {
      send(r);
      QTest::qWait(SERIAL_READ_TIMEOUT_MS + 200);
    }
    (void)QTest::qWaitFor([&] { return codes.size() >= c.codes.size(); }, 3000);
    QTest::qWait(100);  // nothing more may follow
    EXPECT_EQ(codes_of(codes), c.codes) << c.what;
    EXPECT_EQ(failures.size(), 0) << c.what;
    s.stop();
    EXPECT_TRUE(ended(s)) << c.what;
  }
}

TEST_F(SerialPty, EmptyPortNameLeavesItStopped) {
  SerialScanner s;
  QSignalSpy failures(&s, &SerialScanner::failed);
  start(s);
  s.start(QStringLiteral("  "), 9600);  // also ends the reader that was running
  EXPECT_FALSE(s.running());
  QTest::qWait(100);
  EXPECT_EQ(failures.size(), 0);
}

TEST_F(SerialPty, PortThatCannotBeOpenedFails) {
  SerialScanner s;
  QSignalSpy failures(&s, &SerialScanner::failed);
  QSignalSpy codes(&s, &SerialScanner::scanned);
  s.start(dir_.path() + QStringLiteral("/no-such-tty"), 9600);
  ASSERT_TRUE(failures.wait(5000));
  EXPECT_FALSE(failures.at(0).at(0).toString().isEmpty());
  EXPECT_FALSE(s.running());
  EXPECT_EQ(codes.size(), 0);
}

TEST_F(SerialPty, FarEndClosingEndsTheReaderQuietly) {
  SerialScanner s;
  QSignalSpy failures(&s, &SerialScanner::failed);
  QSignalSpy codes(&s, &SerialScanner::scanned);
  start(s);
  send("42\r");
  ASSERT_TRUE(codes.wait(3000));
  ::close(far_);
  far_ = -1;
  socat_.terminate();  // the device goes away
  ASSERT_TRUE(socat_.waitForFinished(3000));
  EXPECT_TRUE(ended(s));
  EXPECT_EQ(failures.size(), 0);
  EXPECT_EQ(codes_of(codes), QStringList{"42"});
}

TEST_F(SerialPty, RestartOnTheSamePortReadsOnceAndStopDropsCodes) {
  SerialScanner s;
  QSignalSpy codes(&s, &SerialScanner::scanned);
  QSignalSpy failures(&s, &SerialScanner::failed);
  start(s);
  // Saving the settings restarts the reader on the same port at once; the
  // new reader must get the port and the old one must deliver nothing.
  s.start(a_, 9600);
  QTest::qWait(400);
  send("7\r");
  ASSERT_TRUE(QTest::qWaitFor([&] { return codes.size() >= 1; }, 3000));
  QTest::qWait(200);
  EXPECT_EQ(codes_of(codes), QStringList{"7"});
  EXPECT_EQ(failures.size(), 0);

  // After stop nothing more arrives, and the reader ends by itself.
  s.stop();
  send("8\r");
  QTest::qWait(SERIAL_READ_TIMEOUT_MS + 200);
  EXPECT_EQ(codes_of(codes), QStringList{"7"});
  EXPECT_TRUE(ended(s));
}

TEST_F(SerialPty, NextWindowGetsThePortOfAScannerBeingReleased) {
  // A language change builds the new window while the old one, with its
  // reader still on the port, is only released afterwards.
  auto* old_window = new SerialScanner;
  start(*old_window);
  SerialScanner next;
  QSignalSpy codes(&next, &SerialScanner::scanned);
  QSignalSpy failures(&next, &SerialScanner::failed);
  next.start(a_, 9600);
  QTest::qWait(100);
  delete old_window;  // its reader may still be waiting on the port
  QTest::qWait(400);
  send("10\r");
  ASSERT_TRUE(codes.wait(3000));
  QTest::qWait(100);
  EXPECT_EQ(codes_of(codes), QStringList{"10"});
  EXPECT_EQ(failures.size(), 0);
  next.stop();
  EXPECT_TRUE(ended(next));
}

}  // namespace
