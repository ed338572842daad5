#include "devices/serial_scanner.h"

#include "core/log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kavelo {

// ---------------- lines and codes ----------------

std::vector<QByteArray> take_lines(QByteArray& buffer) {
  std::vector<QByteArray> lines;
  for (;;) {
    qsizetype cut = buffer.indexOf('\n');
    if (cut < 0) cut = buffer.indexOf('\r');
    if (cut < 0) break;
    lines.push_back(buffer.left(cut));
    buffer.remove(0, cut + 1);
  }
  return lines;
}

// UTF-8 with every byte that does not belong to a well-formed sequence left
// out (no replacement characters): stray continuation bytes, overlong forms,
// surrogates, values past U+10FFFF and sequences cut short.
static QString decode_utf8_dropping_invalid(const QByteArray& bytes) {
  QString out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  qsizetype i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.append(QChar(b));
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;  // overlong
      if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;  // overlong
      if (b == 0xF4) hi = 0x8F;  // past U+10FFFF
    }
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      unsigned char c = s[i + k];
      unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (c < min || c > max) ok = false;
      else cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {  // drop the lead byte; what follows is looked at afresh
      ++i;
      continue;
    }
    char32_t one[1] = {cp};
    out.append(QString::fromUcs4(one, 1));
    i += len;
  }
  return out;
}

static bool blank_or_control(QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; }

QString code_of_line(const QByteArray& line) {
  QString text = decode_utf8_dropping_invalid(line);
  qsizetype begin = 0, end = text.size();
  while (begin < end && blank_or_control(text.at(begin))) ++begin;
  while (end > begin && blank_or_control(text.at(end - 1))) --end;
  return text.mid(begin, end - begin);
}

// ---------------- readers ----------------

namespace {

// Reader threads not yet ended, process-wide. A new reader waits here until
// no older reader holds its port any more: a restart, or a window rebuilt
// while the old one is still being released, must not find the port taken.
// The application's shutdown also gives them a moment to close their ports.
std::mutex live_mutex;
std::condition_variable live_cv;
std::vector<SerialScanner::Reader*> live_readers;

void wait_for_readers_at_exit() {
  std::unique_lock<std::mutex> lock(live_mutex);
  live_cv.wait_for(lock, std::chrono::seconds(1), [] { return live_readers.empty(); });
}

// How often a waiting read looks at its reader's stop flag.
constexpr int STOP_POLL_MS = 50;
// How long a new reader waits for an older one to let go of the port.
constexpr int PORT_HANDOVER_MS = 3000;

// One name per device, so that a link and its target count as one port.
QString port_key(const QString& port) {
  QString canonical = QFileInfo(port).canonicalFilePath();
  return canonical.isEmpty() ? port : canonical;
}

}  // namespace

struct SerialScanner::Reader {
  QString port;
  QString key;  // port_key(port)
  int baud = DEFAULT_SERIAL_BAUD;
  std::atomic<bool> stop{false};
  std::atomic<bool> alive{true};

  // The scanner to deliver to; cleared by stop() (under the lock), so a
  // reader that is told to end never reaches a scanner again.
  std::mutex owner_mutex;
  SerialScanner* owner = nullptr;

  // Registered before its thread starts, so readers queue up in start order.
  void enlist() {
    std::lock_guard<std::mutex> lock(live_mutex);
    live_readers.push_back(this);
  }

  // Waits (on this reader's thread) until every reader started before this
  // one on the same port has ended, this one is stopped, or time runs out.
  void wait_for_port() {
    std::unique_lock<std::mutex> lock(live_mutex);
    live_cv.wait_for(lock, std::chrono::milliseconds(PORT_HANDOVER_MS), [this] {
      if (stop) return true;
      for (Reader* r : live_readers) {
        if (r == this) return true;  // only older ones come first
        if (r->key == key) return false;
      }
      return true;
    });
  }

  void finish() {
    alive = false;
    {
      std::lock_guard<std::mutex> lock(live_mutex);
      live_readers.erase(std::remove(live_readers.begin(), live_readers.end(), this), live_readers.end());
    }
    live_cv.notify_all();
  }
};

namespace {

// Hands a code (or an open failure) to the scanner on its own thread; the
// delivery is dropped when the reader has been stopped by then.
void deliver(const std::shared_ptr<SerialScanner::Reader>& reader, bool failure, const QString& text) {
  std::lock_guard<std::mutex> lock(reader->owner_mutex);
  SerialScanner* owner = reader->owner;
  if (!owner) return;
  QMetaObject::invokeMethod(
      owner,
      [reader, owner, failure, text] {
        if (reader->stop) return;
        if (failure)
          emit owner->failed(text);
        else
          emit owner->scanned(text);
      },
      Qt::QueuedConnection);
}

// Up to SERIAL_READ_CHUNK bytes: what has arrived, or empty after the read
// time-out. Sets `error` when the port fails (unplugged, hung up).
QByteArray read_some(QSerialPort& port, const std::atomic<bool>& stop, bool& error) {
  QDeadlineTimer deadline(SERIAL_READ_TIMEOUT_MS);
  while (!stop) {
    if (port.bytesAvailable() > 0) return port.read(SERIAL_READ_CHUNK);
    qint64 left = deadline.remainingTime();
    if (left <= 0) return {};
    if (port.waitForReadyRead(static_cast<int>(std::min<qint64>(left, STOP_POLL_MS)))) continue;
    QSerialPort::SerialPortError e = port.error();
    if (e == QSerialPort::TimeoutError || e == QSerialPort::NoError) {
      port.clearError();
      continue;
    }
    error = true;
    return {};
  }
  return {};
}

void run_reader(const std::shared_ptr<SerialScanner::Reader>& reader) {
  reader->wait_for_port();
  if (reader->stop) {
    reader->finish();
    return;
  }
  // The port (and the lock file Qt keeps for it) is gone before this
  // reader leaves the list, so the next reader on it finds it free.
  QString open_error;
  {
    QSerialPort port;
    port.setPortName(reader->port);
    port.setBaudRate(reader->baud);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    if (!port.open(QIODevice::ReadOnly)) {
      open_error = port.errorString();
    } else {
      QByteArray buffer;
      bool error = false;
      while (!reader->stop && !error) {
        QByteArray chunk = read_some(port, reader->stop, error);
        if (chunk.isEmpty()) continue;
        buffer.append(chunk);
        for (const QByteArray& line : take_lines(buffer)) {
          QString code = code_of_line(line);
          if (!code.isEmpty()) deliver(reader, false, code);
        }
      }
      port.close();
    }
  }
  if (!open_error.isEmpty()) {
    qCWarning(LOG_SERIAL, "serial open failed: %s", qUtf8Printable(open_error));
    reader->finish();
    deliver(reader, true, open_error);
    return;
  }
  reader->finish();
}

}  // namespace

// ---------------- the scanner ----------------

SerialScanner::SerialScanner(QObject* parent) : QObject(parent) {
  static std::once_flag once;
  std::call_once(once, [] { qAddPostRoutine(wait_for_readers_at_exit); });
}

SerialScanner::~SerialScanner() { stop(); }

bool SerialScanner::serial_available() {
  // Qt SerialPort is part of every build of this program.
  return true;
}

QStringList SerialScanner::available_ports() {
  QStringList names;
  if (!serial_available()) return names;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
    QString name = info.portName();
#else
    QString name = info.systemLocation();
#endif
    if (!name.isEmpty()) names.append(name);
  }
  names.sort();
  names.removeDuplicates();
  return names;
}

bool SerialScanner::running() const { return reader_ && reader_->alive; }

void SerialScanner::start(const QString& port, int baud) {
  stop();
  if (!serial_available()) {
    emit failed(QStringLiteral("serial port support is not available"));
    return;
  }
  if (port.trimmed().isEmpty()) return;

  auto reader = std::make_shared<Reader>();
  reader->port = port.trimmed();
  reader->key = port_key(reader->port);
  reader->baud = baud > 0 ? baud : DEFAULT_SERIAL_BAUD;
  reader->owner = this;
  reader->enlist();
  // A QThread rather than a bare thread: the port needs Qt's per-thread
  // machinery. Nobody waits for it; it deletes itself once ended.
  QThread* thread = QThread::create([reader] { run_reader(reader); });
  thread->setObjectName(QStringLiteral("serial reader"));
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  reader_ = reader;
  thread->start();
}

void SerialScanner::stop() {
  if (!reader_) return;
  std::shared_ptr<Reader> reader = std::move(reader_);
  reader_.reset();
  reader->stop = true;
  {
    std::lock_guard<std::mutex> lock(reader->owner_mutex);
    reader->owner = nullptr;
  }
  live_cv.notify_all();  // a reader still waiting for its port gives up at once
}

}  // namespace kavelo
