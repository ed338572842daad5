/*
 * Turns images into one-bit-per-pixel ESC/POS raster jobs and delivers those, or other ready-made
 * bytes, through the system spooler or a TCP connection. The image functions encode the whole job
 * first, then resolve the settings into a PrintTarget, and guarded and dispatch pick the route by
 * its backend. Overloads taking Settings copy the printer keys into a Json record and call their
 * Json twins. Send failures come back as a PrintResult with an error text rather than as
 * exceptions. The state shared between calls is one atomic pointer that can replace the system
 * spooler.
 */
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
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace kavelo {

// ---------------------------------------------------------------- raster

namespace {

const Bytes JOB_START{"\x1b\x40", 2};
const Bytes FEED{"\x1b\x64\x03", 3};
// The explicit length matters: the last byte is zero, so a construction from a plain C string
// would drop it and send three bytes.
const Bytes CUT{"\x1d\x56\x42\x00", 4};

#if defined(__SSE2__) || defined(_M_X64)
// The high bits of 8 pixels (the leftmost in bit 0, as a byte mask gives
// them) to the printer's byte: a pixel whose high bit is clear (grey below
// 128) is a dot, the leftmost pixel the highest bit.
struct DarkBits {
  unsigned char v[256];
  constexpr DarkBits() : v{} {
    for (int m = 0; m < 256; ++m) {
      // Index 0xfe has only bit 0 clear, so only the leftmost pixel is dark and the entry is 0x80;
      // index 0xff, eight light pixels, gives 0.
      unsigned r = 0;
      for (int i = 0; i < 8; ++i)
        if (!((m >> i) & 1)) r |= 0x80u >> i;
      v[m] = static_cast<unsigned char>(r);
    }
  }
};
constexpr DarkBits DARK;
#endif

// One row of 8-bit grey values into packed bits: grey below 128 is a dot.
void pack_grey_row(const uchar* grey, int width, char* out) {
  // Whole output bytes; b carries on from the vector loop into the scalar one. With width 27, full
  // is 3: the vector loop fills bytes 0 and 1, the scalar loop byte 2, and the last 3 pixels go to
  // byte 3.
  const int full = width / 8;
  int b = 0;
#if defined(__SSE2__) || defined(_M_X64)
  for (; b + 2 <= full; b += 2) {
    // Sixteen grey values per step, loaded unaligned because a row may start at any address. The
    // mask has a bit set for each value of 128 or more, the opposite of a dot, which the table
    // inverts.
    const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + b * 8)));
    out[b] = static_cast<char>(DARK.v[mask & 0xff]);
    out[b + 1] = static_cast<char>(DARK.v[(mask >> 8) & 0xff]);
  }
#endif
  for (; b < full; ++b) {
    const uchar* p = grey + b * 8;
    unsigned v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 1) | (p[i] < 128 ? 1u : 0u);
    out[b] = static_cast<char>(v);
  }
  // The last pixels fill their byte from the top and the unused low bits stay 0, so the padding
  // prints nothing. Width 10 leaves 2 pixels, placed in bits 7 and 6; nothing past the row's end
  // is read.
  if (const int rest = width % 8) {
    unsigned v = 0;
    for (int i = 0; i < rest; ++i) v |= (grey[full * 8 + i] < 128 ? 1u : 0u) << (7 - i);
    out[full] = static_cast<char>(v);
  }
}

// An RGB32 row whose pixels are all neutral (r = g = b) has grey = blue in
// Qt's conversion, so it packs straight from the blue bits. One pass reads
// each pixel once: it packs and, alongside, gathers whether any pixel is
// coloured. Returns false when one is; the row's bytes are then to be
// written again from the full conversion.
bool pack_neutral_rgb32_row(const QRgb* px, int width, char* out) {
  const int full = width / 8;
  int b = 0;
  // Collects colour differences from the scalar loops only; the vector part keeps its own in mixed
  // and tests them separately.
  uint32_t coloured = 0;
#if defined(__SSE2__) || defined(_M_X64)
  // A pixel's blue byte moved to the top of its lane keeps its high bit as
  // the lane's sign through the saturating packs 32 -> 16 -> 8 bits, so one
  // mask holds 16 pixels, the leftmost in bit 0.
  __m128i mixed = _mm_setzero_si128();
  auto top_blue = [&mixed](__m128i v) {
    // After the xor, a lane's lowest byte is blue against green and the next is green against red,
    // both 0 for a neutral pixel. Or-ing them together lets one test at the end cover the pixels
    // of all vector steps.
    mixed = _mm_or_si128(mixed, _mm_xor_si128(v, _mm_srli_epi32(v, 8)));
    return _mm_slli_epi32(v, 24);
  };
  for (; b + 2 <= full; b += 2) {
    const auto* p = reinterpret_cast<const __m128i*>(px + b * 8);
    const __m128i lo = _mm_packs_epi32(top_blue(_mm_loadu_si128(p)), top_blue(_mm_loadu_si128(p + 1)));
    const __m128i hi = _mm_packs_epi32(top_blue(_mm_loadu_si128(p + 2)), top_blue(_mm_loadu_si128(p + 3)));
    const int mask = _mm_movemask_epi8(_mm_packs_epi16(lo, hi));
    out[b] = static_cast<char>(DARK.v[mask & 0xff]);
    out[b + 1] = static_cast<char>(DARK.v[(mask >> 8) & 0xff]);
  }
  // An odd whole byte is left over: 8 pixels, half a vector step. Packing lo with itself repeats
  // its 8 signs in both halves of the mask, so the low byte is enough.
  if (b < full) {
    const auto* p = reinterpret_cast<const __m128i*>(px + b * 8);
    const __m128i lo = _mm_packs_epi32(top_blue(_mm_loadu_si128(p)), top_blue(_mm_loadu_si128(p + 1)));
    out[b] = static_cast<char>(DARK.v[_mm_movemask_epi8(_mm_packs_epi16(lo, lo)) & 0xff]);
    ++b;
  }
  // Only blue against green and green against red count.
  const __m128i neutral = _mm_cmpeq_epi32(_mm_and_si128(mixed, _mm_set1_epi32(0xffff)), _mm_setzero_si128());
  // Leaving here skips the tail pixels, so the row may be partly written; pack_image overwrites
  // all of it after a false return.
  if (_mm_movemask_epi8(neutral) != 0xffff) return false;
#endif
  // With SSE2 the steps above have already reached full and this loop does nothing; without it,
  // the loop packs the whole bytes of the row.
  for (; b < full; ++b) {
    const QRgb* p = px + b * 8;
    unsigned v = 0;
    for (int i = 0; i < 8; ++i) {
      // A pixel 0xff404040 gives 0x4040 ^ 0x4040 = 0; 0xff404041 gives 0x4041 ^ 0x4040 = 1 and
      // marks the row as coloured. The mask drops the top byte, which is not a colour.
      coloured |= (p[i] ^ (p[i] >> 8)) & 0xffffu;
      v = (v << 1) | ((p[i] & 0x80u) ? 0u : 1u);
    }
    out[b] = static_cast<char>(v);
  }
  if (const int rest = width % 8) {
    unsigned v = 0;
    for (int i = 0; i < rest; ++i) {
      const QRgb q = px[full * 8 + i];
      coloured |= (q ^ (q >> 8)) & 0xffffu;
      v |= ((q & 0x80u) ? 0u : 1u) << (7 - i);
    }
    out[full] = static_cast<char>(v);
  }
  return coloured == 0;
}

// Rounds up to whole bytes: 576 pixels take 72 bytes, 577 take 73. The limit comes from the raster
// header, which holds this number in two bytes.
int bytes_per_row_of(const QImage& image) {
  const int bpr = (image.width() + 7) / 8;
  if (bpr > 0xffff) throw std::length_error("image too wide for the printer");
  return bpr;
}

// Packs every row of `image` to where `row_out(y)` points (bytes_per_row_of
// bytes each), straight into the job that is sent.
template <class RowOut>
void pack_image(const QImage& image, RowOut row_out) {
  // A null image has no rows, so row_out is never called.
  if (image.isNull()) return;
  const int width = image.width();
  const int height = image.height();
  if (image.format() == QImage::Format_RGB32) {
    for (int y = 0; y < height; ++y) {
      const auto* px = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      char* out = row_out(y);
      if (pack_neutral_rgb32_row(px, width, out)) continue;
      // A coloured row: Qt's own grey conversion of just this row.
      const QImage row(reinterpret_cast<const uchar*>(px), width, 1, image.bytesPerLine(), QImage::Format_RGB32);
      // The one-row image only points at the pixels of the source, which outlives it; the
      // conversion then allocates its own grey row. Rows that are neutral avoid this cost.
      const QImage grey = row.convertToFormat(QImage::Format_Grayscale8);
      pack_grey_row(grey.constScanLine(0), width, out);
    }
    return;
  }
  // An image already in 8-bit grey is shared here, not copied; other formats are converted once as
  // a whole.
  const QImage grey =
      image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
  for (int y = 0; y < height; ++y) pack_grey_row(grey.constScanLine(y), width, row_out(y));
}

// Width in bytes and row count follow the four command bytes, low byte first: 72 and 300 become 48
// 00 2c 01 in hex. Higher bits are cut off silently, so callers must keep both values within
// 0xffff.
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

// One header and one block of rows, without the start, feed and cut of a full job. A null image
// gives empty bytes; an image too tall or too wide for the header throws std::length_error.
Bytes image_to_raster(const QImage& image) {
  if (image.isNull()) return {};
  if (image.height() > 0xffff) throw std::length_error("image too tall for one raster block");
  const int bpr = bytes_per_row_of(image);
  Bytes out;
  append_header(out, bpr, image.height());
  out.resize(8 + static_cast<size_t>(bpr) * static_cast<size_t>(image.height()));
  // Taken only after the resize, which may move the buffer.
  char* rows = out.data() + 8;
  pack_image(image, [&](int y) { return rows + static_cast<size_t>(y) * bpr; });
  return out;
}

// Splits the image into bands with a header each, so the height is not bound by the header's
// two-byte row count. A null image still yields a job, made of start, feed and cut alone. Too wide
// an image throws.
Bytes escpos_image_job(const QImage& image) {
  const int bpr = image.isNull() ? 0 : bytes_per_row_of(image);
  const int height = image.isNull() ? 0 : image.height();
  // Rounds up so that a shorter last band counts. If a band were 256 rows, a height of 600 would
  // give 3 bands, the last of 88 rows.
  const int bands = (height + RASTER_BAND_ROWS - 1) / RASTER_BAND_ROWS;
  Bytes job;
  // Reserves the exact final size, 8 being the header length, so the appends below need not
  // reallocate.
  job.reserve(JOB_START.size() + static_cast<size_t>(bpr) * height + 8 * static_cast<size_t>(bands) + FEED.size() +
              CUT.size());
  job += JOB_START;
  // Each band's header, then room for its rows, which are packed in place.
  std::vector<size_t> band_at;
  for (int first = 0; first < height; first += RASTER_BAND_ROWS) {
    const int rows = std::min(RASTER_BAND_ROWS, height - first);
    append_header(job, bpr, rows);
    // Kept as an offset, not a pointer, so it stays valid if the job's buffer moves while later
    // bands are added.
    band_at.push_back(job.size());
    job.resize(job.size() + static_cast<size_t>(rows) * bpr);
  }
  // The job must not grow while rows are packed through this pointer; the feed and cut are
  // therefore appended afterwards.
  char* base = job.data();
  pack_image(image, [&](int y) {
    // Finds the band, then the row within it: with 256-row bands, y = 300 is row 44 of band 1,
    // past that band's header.
    return base + band_at[static_cast<size_t>(y / RASTER_BAND_ROWS)] +
           static_cast<size_t>(y % RASTER_BAND_ROWS) * bpr;
  });
  job += FEED;
  job += CUT;
  return job;
}

// ---------------------------------------------------------------- spooler

namespace {
// Null means that the system spooler is used.
std::atomic<Spooler*> g_spooler{nullptr};
Spooler& spooler() {
  Spooler* s = g_spooler.load();
  return s ? *s : system_spooler();
}
}  // namespace

// Returns the previous pointer so a caller can put it back; passing null returns to the system
// spooler. Nothing here deletes the replacement, so it has to outlive every call that may be using
// it.
Spooler* use_spooler(Spooler* replacement) { return g_spooler.exchange(replacement); }

bool windows_available() { return spooler().available(); }

// An unavailable spooler and a failed listing both give an empty list, so a caller can't tell them
// from having no printers; a failure shows only in the log.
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
  // The set sorts the names and removes repeats: B, A, B becomes A, B.
  std::set<std::string> unique(names.begin(), names.end());
  return {unique.begin(), unique.end()};
}

std::string default_windows_printer() {
  Spooler& s = spooler();
  if (!s.available()) return {};
  try {
    return s.default_printer();
  } catch (...) {
    // An empty name stands for failure too; spooler_job turns it into NO_PRINTER_SELECTED.
    return {};
  }
}

// An empty printer name means the default printer, looked up at the time of the job. The refusals
// for a missing spooler or printer return at once and are not logged; failures of the write itself
// are.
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
    // Makes sure that a failed write has some text to show and log.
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
    // Port 0 stands for the default port here, whether it came from a setting or from parse_tcp.
    // The range is not checked at this point; dispatch does that beforehand.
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
  // The range check comes before the narrowing to int. A port of 70000 becomes -1, which dispatch
  // refuses when the backend is the network, instead of falling back to the default.
  if (*n < 1 || *n > 65535) return -1;
  return static_cast<int>(*n);
}

std::string text_setting(const Json& settings, std::string_view key) { return text_of(field(settings, key)); }

// Gathers the keys that the target functions read. A new key used there must be added to this list
// too, or the overloads taking Settings won't see it.
Json printer_settings(const Settings& settings) {
  Json rec = Json::object();
  for (const char* key : {"printer_backend", "printer_name", "printer_ip", "printer_port", "kitchen_printer",
                          "kitchen_printer_name", "kitchen_tcp"})
    rec[key] = settings.get(key);
  return rec;
}

}  // namespace

// Splits at the last colon if only digits follow it: "kitchen:9200" gives host kitchen and port
// 9200. Otherwise the whole trimmed text is the host with the default port, so "kitchen:" keeps
// its colon.
std::pair<std::string, int> parse_tcp(std::string_view text) {
  const std::string s = trim(text);
  if (s.empty()) return {"", DEFAULT_PRINTER_PORT};
  const size_t colon = s.rfind(':');
  if (colon != std::string::npos) {
    const std::string port = s.substr(colon + 1);
    // The check for an empty port is needed because all_of is true on an empty range.
    if (!port.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      long long n = 0;
      for (char c : port) {
        n = n * 10 + (c - '0');
        // Tested after each digit, so n can't overflow a long long however many digits are typed.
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
  // Without a backend setting, receipts go through the spooler.
  if (t.backend.empty()) t.backend = "windows";
  t.name = text_setting(settings, "printer_name");
  t.ip = text_setting(settings, "printer_ip");
  t.port = port_of(field(settings, "printer_port"));
  return t;
}

// The kitchen has its own printer only when the setting is exactly "windows" or "network"; any
// other value, empty included, sends kitchen jobs to the receipt printer.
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

// Only "network" selects TCP; an unknown backend goes to the spooler like "windows".
PrintResult dispatch(const PrintTarget& target, const Bytes& data, const std::string& job_name) {
  if (target.backend == "network") {
    if (trim(target.ip).empty()) return {false, NO_PRINTER_IP};
    // Catches the -1 from port_of and parse_tcp as well as large ports such as 70000. Port 0
    // passes because tcp_job replaces it. The exception becomes a failed PrintResult in guarded.
    if (target.port < 0 || target.port > 65535) throw std::invalid_argument("invalid printer port");
    return tcp_job(target.ip, target.port, data);
  }
  return spooler_job(target.name, data, job_name);
}

// Turns whatever dispatch throws into a failed result; `what` only names the calling function in
// the log. Failures that dispatch returns normally pass through unchanged, without a second log
// line.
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

// Uses the receipt printer's settings, never the kitchen's.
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
    // On an exception the assignment doesn't happen, so job keeps its old content and failure
    // holds the reason, for example an image that is too wide.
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

// Encoding finishes before anything is sent, so an image that can't be encoded leaves no partial
// job at the printer.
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

// The pulse travels as a raw job to the receipt printer's target, without the start, feed and cut
// of an image job.
PrintResult kick_drawer(const Json& settings) { return send_raw(settings, DRAWER_PULSE, "Kavelo Drawer"); }

PrintResult print_receipt_image(const Settings& settings, const QImage& image, const std::string& job_name) {
  return print_receipt_image(printer_settings(settings), image, job_name);
}

PrintResult print_kitchen_image(const Settings& settings, const QImage& image, const std::string& job_name) {
  return print_kitchen_image(printer_settings(settings), image, job_name);
}

PrintResult kick_drawer(const Settings& settings) { return kick_drawer(printer_settings(settings)); }

}  // namespace kavelo
