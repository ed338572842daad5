#include "printing/printer_io.h"

#include "core/config.h"
#include "core/log.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <exception>
#include <set>
#include <stdexcept>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace kavelo {

// ---------------------------------------------------------------- raster

namespace {

const Bytes JOB_START{"\x1b\x40", 2};
const Bytes FEED{"\x1b\x64\x03", 3};
const Bytes CUT{"\x1d\x56\x42\x00", 4};

struct PackedImage {
  int bytes_per_row = 0;
  int rows = 0;
  Bytes data;  // rows * bytes_per_row
};

// One row of 8-bit grey values into packed bits: grey below 128 is a dot.
void pack_grey_row(const uchar* grey, int width, char* out) {
  const int full = width / 8;
  for (int b = 0; b < full; ++b) {
    const uchar* p = grey + b * 8;
    unsigned v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 1) | (p[i] < 128 ? 1u : 0u);
    out[b] = static_cast<char>(v);
  }
  if (const int rest = width % 8) {
    unsigned v = 0;
    for (int i = 0; i < rest; ++i) v |= (grey[full * 8 + i] < 128 ? 1u : 0u) << (7 - i);
    out[full] = static_cast<char>(v);
  }
}

// An RGB32 row whose pixels are all neutral (r = g = b) has grey = blue in
// Qt's conversion, so it packs straight from the blue bits. Returns false
// (row untouched) when a coloured pixel needs the full conversion.
bool pack_neutral_rgb32_row(const QRgb* px, int width, char* out) {
  uint32_t coloured = 0;
  for (int x = 0; x < width; ++x) coloured |= (px[x] ^ (px[x] >> 8)) & 0xffffu;
  if (coloured != 0) return false;
  const int full = width / 8;
#if defined(__SSE2__) || defined(_M_X64)
  // Four pixels per vector; the sign bits of their blue bytes land in mask
  // bits 0, 4, 8 and 12. A table turns those into the printer's nibble
  // (dark = 1, leftmost pixel highest).
  static constexpr unsigned char NIBBLE[16] = {0xF, 0x7, 0xB, 0x3, 0xD, 0x5, 0x9, 0x1,
                                               0xE, 0x6, 0xA, 0x2, 0xC, 0x4, 0x8, 0x0};
  auto nibble = [](int mask) {
    const int m = mask & 0x1111;
    return NIBBLE[(m | (m >> 3) | (m >> 6) | (m >> 9)) & 0xF];
  };
  for (int b = 0; b < full; ++b) {
    const auto* p = reinterpret_cast<const __m128i*>(px + b * 8);
    const int lo = _mm_movemask_epi8(_mm_loadu_si128(p));
    const int hi = _mm_movemask_epi8(_mm_loadu_si128(p + 1));
    out[b] = static_cast<char>((nibble(lo) << 4) | nibble(hi));
  }
#else
  for (int b = 0; b < full; ++b) {
    const QRgb* p = px + b * 8;
    unsigned v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 1) | ((p[i] & 0x80u) ? 0u : 1u);
    out[b] = static_cast<char>(v);
  }
#endif
  if (const int rest = width % 8) {
    unsigned v = 0;
    for (int i = 0; i < rest; ++i) v |= ((px[full * 8 + i] & 0x80u) ? 0u : 1u) << (7 - i);
    out[full] = static_cast<char>(v);
  }
  return true;
}

PackedImage pack_image(const QImage& image) {
  PackedImage packed;
  if (image.isNull()) return packed;
  const int width = image.width();
  const int height = image.height();
  packed.bytes_per_row = (width + 7) / 8;
  packed.rows = height;
  if (packed.bytes_per_row > 0xffff) throw std::length_error("image too wide for the printer");
  packed.data.assign(static_cast<size_t>(packed.bytes_per_row) * static_cast<size_t>(height), '\0');
  char* out = packed.data.data();
  const size_t stride_out = static_cast<size_t>(packed.bytes_per_row);

  if (image.format() == QImage::Format_RGB32) {
    for (int y = 0; y < height; ++y) {
      const auto* px = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      char* row_out = out + y * stride_out;
      if (pack_neutral_rgb32_row(px, width, row_out)) continue;
      // A coloured row: Qt's own grey conversion of just this row.
      const QImage row(reinterpret_cast<const uchar*>(px), width, 1, image.bytesPerLine(), QImage::Format_RGB32);
      const QImage grey = row.convertToFormat(QImage::Format_Grayscale8);
      pack_grey_row(grey.constScanLine(0), width, row_out);
    }
    return packed;
  }
  const QImage grey =
      image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
  for (int y = 0; y < height; ++y) pack_grey_row(grey.constScanLine(y), width, out + y * stride_out);
  return packed;
}

void append_header(Bytes& out, int bytes_per_row, int rows) {
  const char header[8] = {0x1d,
                          0x76,
                          0x30,
                          0x00,
                          static_cast<char>(bytes_per_row & 0xff),
                          static_cast<char>((bytes_per_row >> 8) & 0xff),
                          static_cast<char>(rows & 0xff),
                          static_cast<char>((rows >> 8) & 0xff)};
  out.append(header, sizeof header);
}

}  // namespace

Bytes image_to_raster(const QImage& image) {
  if (image.isNull()) return {};
  if (image.height() > 0xffff) throw std::length_error("image too tall for one raster block");
  const PackedImage packed = pack_image(image);
  Bytes out;
  out.reserve(8 + packed.data.size());
  append_header(out, packed.bytes_per_row, packed.rows);
  out += packed.data;
  return out;
}

Bytes escpos_image_job(const QImage& image) {
  const PackedImage packed = pack_image(image);
  Bytes job;
  const int bands = (packed.rows + RASTER_BAND_ROWS - 1) / RASTER_BAND_ROWS;
  job.reserve(JOB_START.size() + packed.data.size() + 8 * static_cast<size_t>(bands) + FEED.size() + CUT.size());
  job += JOB_START;
  for (int first = 0; first < packed.rows; first += RASTER_BAND_ROWS) {
    const int rows = std::min(RASTER_BAND_ROWS, packed.rows - first);
    append_header(job, packed.bytes_per_row, rows);
    job.append(packed.data, static_cast<size_t>(first) * packed.bytes_per_row,
               static_cast<size_t>(rows) * packed.bytes_per_row);
  }
  job += FEED;
  job += CUT;
  return job;
}

// ---------------------------------------------------------------- spooler

namespace {
std::atomic<Spooler*> g_spooler{nullptr};
Spooler& spooler() {
  Spooler* s = g_spooler.load();
  return s ? *s : system_spooler();
}
}  // namespace

Spooler* use_spooler(Spooler* replacement) { return g_spooler.exchange(replacement); }

bool windows_available() { return spooler().available(); }

std::vector<std::string> list_windows_printers() {
  Spooler& s = spooler();
  if (!s.available()) return {};
  std::vector<std::string> names;
  std::string error;
  try {
    if (!s.list(names, error)) {
      qCWarning(LOG_PRINTER, "EnumPrinters failed: %s", error.c_str());
      return {};
    }
  } catch (const std::exception& e) {
    qCWarning(LOG_PRINTER, "EnumPrinters failed: %s", e.what());
    return {};
  }
  std::set<std::string> unique(names.begin(), names.end());
  return {unique.begin(), unique.end()};
}

std::string default_windows_printer() {
  Spooler& s = spooler();
  if (!s.available()) return {};
  try {
    return s.default_printer();
  } catch (...) {
    return {};
  }
}

PrintResult spooler_job(const std::string& printer, const Bytes& data, const std::string& job_name) {
  Spooler& s = spooler();
  if (!s.available()) return {false, SPOOLER_UNAVAILABLE};
  PrintResult result;
  try {
    const std::string name = printer.empty() ? default_windows_printer() : printer;
    if (name.empty()) return {false, NO_PRINTER_SELECTED};
    result = s.write_raw(name, job_name, data);
  } catch (const std::exception& e) {
    result = {false, e.what()};
  } catch (...) {
    result = {false, "unknown"};
  }
  if (!result.ok) {
    if (result.error.empty()) result.error = "unknown";
    qCWarning(LOG_PRINTER, "spooler print failed: %s", result.error.c_str());
  }
  return result;
}

// ---------------------------------------------------------------- network

PrintResult tcp_job(const std::string& host_text, int port, const Bytes& data) {
  const std::string host = trim(host_text);
  if (host.empty()) return {false, NO_PRINTER_IP};
  PrintResult result;
  try {
    result = tcp_send(host, port == 0 ? DEFAULT_PRINTER_PORT : port, data, PRINTER_TIMEOUT_MS);
  } catch (const std::exception& e) {
    result = {false, e.what()};
  }
  if (!result.ok) qCWarning(LOG_PRINTER, "network print failed: %s", result.error.c_str());
  return result;
}

// ---------------------------------------------------------------- targets

namespace {

// A port setting: absent, empty or 0 is the default; unreadable or out of
// range is -1.
int port_of(const Json& v) {
  if (v.is_null()) return DEFAULT_PRINTER_PORT;
  if (v.is_string() && trim(v.get<std::string>()).empty()) return DEFAULT_PRINTER_PORT;
  auto n = whole_of(v);
  if (!n) return -1;
  if (*n == 0) return DEFAULT_PRINTER_PORT;
  if (*n < 1 || *n > 65535) return -1;
  return static_cast<int>(*n);
}

std::string text_setting(const Json& settings, std::string_view key) { return text_of(field(settings, key)); }

Json printer_settings(const Settings& settings) {
  Json rec = Json::object();
  for (const char* key : {"printer_backend", "printer_name", "printer_ip", "printer_port", "kitchen_printer",
                          "kitchen_printer_name", "kitchen_tcp"})
    rec[key] = settings.get(key);
  return rec;
}

}  // namespace

std::pair<std::string, int> parse_tcp(std::string_view text) {
  const std::string s = trim(text);
  if (s.empty()) return {"", DEFAULT_PRINTER_PORT};
  const size_t colon = s.rfind(':');
  if (colon != std::string::npos) {
    const std::string port = s.substr(colon + 1);
    if (!port.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      long long n = 0;
      for (char c : port) {
        n = n * 10 + (c - '0');
        if (n > INT_MAX) {
          n = -1;  // far beyond any port: refused when sending
          break;
        }
      }
      return {trim(s.substr(0, colon)), static_cast<int>(n)};
    }
  }
  return {s, DEFAULT_PRINTER_PORT};
}

PrintTarget receipt_target(const Json& settings) {
  PrintTarget t;
  t.backend = text_setting(settings, "printer_backend");
  if (t.backend.empty()) t.backend = "windows";
  t.name = text_setting(settings, "printer_name");
  t.ip = text_setting(settings, "printer_ip");
  t.port = port_of(field(settings, "printer_port"));
  return t;
}

PrintTarget kitchen_target(const Json& settings) {
  std::string kind = text_setting(settings, "kitchen_printer");
  if (kind == "windows") {
    PrintTarget t;
    t.backend = "windows";
    t.name = text_setting(settings, "kitchen_printer_name");
    return t;
  }
  if (kind == "network") {
    PrintTarget t;
    t.backend = "network";
    auto [host, port] = parse_tcp(text_setting(settings, "kitchen_tcp"));
    t.ip = host;
    t.port = port;
    return t;
  }
  return receipt_target(settings);
}

PrintTarget receipt_target(const Settings& settings) { return receipt_target(printer_settings(settings)); }
PrintTarget kitchen_target(const Settings& settings) { return kitchen_target(printer_settings(settings)); }

// ---------------------------------------------------------------- sending

namespace {

PrintResult dispatch(const PrintTarget& target, const Bytes& data, const std::string& job_name) {
  if (target.backend == "network") {
    if (trim(target.ip).empty()) return {false, NO_PRINTER_IP};
    if (target.port < 0 || target.port > 65535) throw std::invalid_argument("invalid printer port");
    return tcp_job(target.ip, target.port, data);
  }
  return spooler_job(target.name, data, job_name);
}

PrintResult guarded(const char* what, const PrintTarget& target, const Bytes& data, const std::string& job_name) {
  try {
    return dispatch(target, data, job_name);
  } catch (const std::exception& e) {
    qCWarning(LOG_PRINTER, "%s failed: %s", what, e.what());
    return {false, e.what()};
  } catch (...) {
    qCWarning(LOG_PRINTER, "%s failed: %s", what, "unknown");
    return {false, "unknown"};
  }
}

}  // namespace

PrintResult send_raw(const Json& settings, const Bytes& data, const std::string& job_name) {
  return guarded("send_raw", receipt_target(settings), data, job_name);
}

PrintResult send_raw(const Settings& settings, const Bytes& data, const std::string& job_name) {
  return send_raw(printer_settings(settings), data, job_name);
}

PrintResult send_to_target(const PrintTarget& target, const Bytes& data, const std::string& job_name) {
  return guarded("send_to_target", target, data, job_name);
}

namespace {
// The job bytes of a page, or the reason it could not be encoded.
bool encode(const QImage& image, Bytes& job, PrintResult& failure) {
  try {
    job = escpos_image_job(image);
    return true;
  } catch (const std::exception& e) {
    failure = {false, e.what()};
  } catch (...) {
    failure = {false, "unknown"};
  }
  qCWarning(LOG_PRINTER, "encoding the print job failed: %s", failure.error.c_str());
  return false;
}
}  // namespace

PrintResult print_receipt_image(const Json& settings, const QImage& image, const std::string& job_name) {
  Bytes job;
  PrintResult failure;
  if (!encode(image, job, failure)) return failure;
  return send_raw(settings, job, job_name);
}

PrintResult print_kitchen_image(const Json& settings, const QImage& image, const std::string& job_name) {
  Bytes job;
  PrintResult failure;
  if (!encode(image, job, failure)) return failure;
  return send_to_target(kitchen_target(settings), job, job_name);
}

PrintResult kick_drawer(const Json& settings) { return send_raw(settings, DRAWER_PULSE, "Kavelo Drawer"); }

PrintResult print_receipt_image(const Settings& settings, const QImage& image, const std::string& job_name) {
  return print_receipt_image(printer_settings(settings), image, job_name);
}

PrintResult print_kitchen_image(const Settings& settings, const QImage& image, const std::string& job_name) {
  return print_kitchen_image(printer_settings(settings), image, job_name);
}

PrintResult kick_drawer(const Settings& settings) { return kick_drawer(printer_settings(settings)); }

}  // namespace kavelo
