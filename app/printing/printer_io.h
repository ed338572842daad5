// ESC/POS print jobs and their delivery: a rendered page becomes one raster
// job, sent either as a raw job through the system spooler or over TCP to a
// network printer; the cash drawer pulse goes the receipt printer's way.
// Every operation returns a PrintResult and never throws; all of them block
// and belong on a background thread (run_bg).
#pragma once

#include "core/config.h"
#include "core/records.h"
#include "printing/transport.h"

#include <QImage>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavelo {

// Raw printer bytes.
using Bytes = std::string;

// ESC p 0 25 250: pulse drawer pin 2, 50 ms on, 500 ms off.
inline const Bytes DRAWER_PULSE{"\x1b\x70\x00\x19\xfa", 5};
inline constexpr int DEFAULT_PRINTER_PORT = 9100;
// Connect, and every stalled write, give up after this long.
inline constexpr int PRINTER_TIMEOUT_MS = 6000;
// Thermal printers overflow on one GS v 0 image much taller than this; a
// taller page goes out as consecutive images of at most this many rows.
inline constexpr int RASTER_BAND_ROWS = 2048;

// Where a job goes.
struct PrintTarget {
  std::string backend = "windows";  // "windows" (spooler) or "network" (TCP)
  std::string name;                 // spooler printer; "" = the default printer
  std::string ip;                   // network printer host
  int port = DEFAULT_PRINTER_PORT;  // -1 when the configured port is unreadable
  bool operator==(const PrintTarget&) const = default;
};

// GS v 0 header and the packed 1-bit rows (grey below 128 is black, the
// leftmost dot the most significant bit). A null image gives "". Throws
// std::length_error for an image too large for one GS v 0 header.
Bytes image_to_raster(const QImage& image);
// ESC @, the page as raster image(s) of at most RASTER_BAND_ROWS rows each,
// ESC d 3, GS V 66 0.
Bytes escpos_image_job(const QImage& image);

// The system spooler (Win32 spooler on Windows, CUPS elsewhere).
bool windows_available();
std::vector<std::string> list_windows_printers();  // sorted, unique
std::string default_windows_printer();               // "" on any failure

// Targets from the settings (a Settings object or its record).
PrintTarget receipt_target(const Settings& settings);
PrintTarget receipt_target(const Json& settings);
PrintTarget kitchen_target(const Settings& settings);
PrintTarget kitchen_target(const Json& settings);
// "host:port" (port optional) -> host and port; 9100 when none is given.
std::pair<std::string, int> parse_tcp(std::string_view text);

// The two transports on their own.
PrintResult spooler_job(const std::string& printer, const Bytes& data, const std::string& job_name);
PrintResult tcp_job(const std::string& host, int port, const Bytes& data);

PrintResult send_raw(const Settings& settings, const Bytes& data, const std::string& job_name = "Kavelo");
PrintResult send_raw(const Json& settings, const Bytes& data, const std::string& job_name = "Kavelo");
PrintResult send_to_target(const PrintTarget& target, const Bytes& data, const std::string& job_name = "Kavelo");
PrintResult print_receipt_image(const Settings& settings, const QImage& image,
                                const std::string& job_name = "Kavelo Receipt");
PrintResult print_kitchen_image(const Settings& settings, const QImage& image,
                                const std::string& job_name = "Kavelo KOT");
PrintResult kick_drawer(const Settings& settings);
// The same on a copy of the settings record (taken on the interface thread
// when the job may outlive the Settings object).
PrintResult print_receipt_image(const Json& settings, const QImage& image,
                                const std::string& job_name = "Kavelo Receipt");
PrintResult print_kitchen_image(const Json& settings, const QImage& image, const std::string& job_name = "Kavelo KOT");
PrintResult kick_drawer(const Json& settings);

// Replaces the spooler used by every call here (tests); nullptr puts the
// system spooler back. Returns the one replaced.
Spooler* use_spooler(Spooler* spooler);

}  // namespace kavelo
