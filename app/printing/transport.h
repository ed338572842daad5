// How raw printer bytes leave this PC: the system print spooler (Win32
// spooler on Windows, CUPS elsewhere) and plain TCP to a network printer.
// Plain C++ without Qt, so the Windows layer compiles on its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kavelo {

// Outcome of every printer operation: nothing here throws.
struct PrintResult {
  bool ok = false;
  std::string error;  // "" when ok
};

inline constexpr const char* NO_PRINTER_SELECTED = "no printer selected";
inline constexpr const char* NO_PRINTER_IP = "no printer IP set";
inline constexpr const char* SPOOLER_UNAVAILABLE =
    "Windows spooler interface unavailable (not a Windows build)";
inline constexpr const char* TIMED_OUT = "timed out";

// The system spooler: named printers that take raw jobs.
class Spooler {
 public:
  virtual ~Spooler() = default;
  virtual bool available() const = 0;
  // Printer names (unsorted, may repeat); false with `error` on failure.
  virtual bool list(std::vector<std::string>& names, std::string& error) = 0;
  // The default printer's name, "" when there is none or on any failure.
  virtual std::string default_printer() = 0;
  // One raw job with all of `data` to `printer` (never empty here).
  virtual PrintResult write_raw(const std::string& printer, const std::string& job_name,
                                std::string_view data) = 0;
};

// This platform's spooler (printer_io_win.cpp / printer_io_cups.cpp).
// A raw job counts as printed only once the spooler has handed it to the
// printer: a queue that is stopped, refuses jobs or reports its printer
// offline is a failure before anything is sent, and a job still in the
// queue after SPOOLER_FOLLOW_MS is taken back and reported.
Spooler& system_spooler();
inline constexpr int SPOOLER_FOLLOW_MS = 15000;
// Tests: a shorter bound for following a job.
void set_spooler_follow_ms(int ms);

// The bound for a job of `bytes`: `base_ms` covers what a slow printer
// (SPOOLER_SLOW_BYTES_PER_S) takes in that time; a longer job gets the time
// its bytes need on such a printer on top, so that a long receipt is never
// taken back mid-print and reported failed (a 300-line bill on 80 mm paper
// is about 2 MB of raster).
inline constexpr long long SPOOLER_SLOW_BYTES_PER_S = 8 * 1024;
inline int spooler_follow_ms(int base_ms, std::size_t bytes) {
  const long long covered = static_cast<long long>(base_ms) * SPOOLER_SLOW_BYTES_PER_S / 1000;
  const long long size = static_cast<long long>(bytes);
  if (size <= covered) return base_ms;
  const long long total = base_ms + (size - covered) * 1000 / SPOOLER_SLOW_BYTES_PER_S;
  return static_cast<int>(std::min<long long>(total, 24LL * 3600 * 1000));
}

// Connects to host:port (a bracketed IPv6 literal is accepted) within
// `timeout_ms` for name resolution and connection together, then writes
// all of `data`, failing when the peer takes nothing for `timeout_ms`.
// Errors are the system's texts, or "timed out".
PrintResult tcp_send(const std::string& host, int port, std::string_view data, int timeout_ms);

}  // namespace kavelo
