// Barcode scanners set up as a serial (COM) port. A reader thread takes the
// port's bytes, cuts them into lines at LF or CR and hands every non-empty
// line to the interface thread as one scanned code. Keyboard-wedge scanners
// type into the POS scan field instead and need nothing from here.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace kavelo {

// How long one read waits for bytes before it comes back empty.
inline constexpr int SERIAL_READ_TIMEOUT_MS = 400;
// Bytes taken from the port per read.
inline constexpr int SERIAL_READ_CHUNK = 64;
inline constexpr int DEFAULT_SERIAL_BAUD = 9600;

// Cuts the complete lines off the front of `buffer`: at the first LF when
// there is one, else at the first CR. What follows the last terminator
// stays in `buffer` for the next read.
std::vector<QByteArray> take_lines(QByteArray& buffer);
// One line as a code: UTF-8 with invalid bytes dropped, blanks and control
// characters trimmed at both ends ("" for a blank line).
QString code_of_line(const QByteArray& line);

class SerialScanner : public QObject {
  Q_OBJECT
 public:
  explicit SerialScanner(QObject* parent = nullptr);
  ~SerialScanner() override;

  // Whether this build can reach serial ports at all.
  static bool serial_available();
  // Device names of the serial ports present (COM3, /dev/ttyUSB0), sorted;
  // empty when there are none or the listing fails.
  static QStringList available_ports();

  // True while the current reader thread is alive.
  bool running() const;
  // Stops the current reader, then reads `port` at `baud` (9600 when 0 or
  // less) on a new background thread. An empty port name only stops.
  void start(const QString& port, int baud = DEFAULT_SERIAL_BAUD);
  // Tells the current reader to end and forgets it. The reader closes its
  // port within a fraction of a second on its own; nothing waits for it.
  void stop();

 signals:
  void scanned(const QString& code);
  void failed(const QString& message);

 public:
  struct Reader;  // one reader thread's own state

 private:
  std::shared_ptr<Reader> reader_;
};

}  // namespace kavelo
