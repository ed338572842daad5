/*
 * Converts values between the forms the server works with: money and numbers for replies, time
 * stamps to local texts, barcodes, LIKE patterns, hashes, and JSON or query members to typed
 * values. The functions keep no state of their own. The readers build on each other: opt_int falls
 * back to opt_number, which hands texts to number_from_text, and a BadField thrown without a name
 * there gets its key on the way out.
 */
#include "util.h"

#include <openssl/sha.h>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kavelo::server {

// Goes through decimal text instead of multiplying by 100, which would add its own rounding error.
// 0.125 is an exact tie and gives 0.12; 1.005 is stored slightly below its written value and gives
// 1.0. NaN and infinities become 0, and -0.001, printed as "-0.00", ends as plain 0.
double round2(double v) {
  if (!std::isfinite(v)) return 0.0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  double r = std::strtod(buf, nullptr);
  if (r == 0.0) r = 0.0;  // no negative zero in replies
  return r;
}

Json number_json(double v) {
  // The bound lies just under 2^53, up to which a double holds every whole number exactly, so the
  // cast neither overflows nor changes the value.
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15) return static_cast<std::int64_t>(v);
  return v;
}

std::int64_t now_ts() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

static std::tm local_tm(std::int64_t ts) {
  std::time_t t = static_cast<std::time_t>(ts);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

static std::string fmt_tm(std::int64_t ts, const char* fmt) {
  std::tm tm = local_tm(ts);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

std::string local_date(std::int64_t ts) { return fmt_tm(ts, "%Y-%m-%d"); }
std::string local_datetime(std::int64_t ts) { return fmt_tm(ts, "%Y-%m-%d %H:%M:%S"); }

std::string receipt_date(std::int64_t ts) {
  // strftime's %b and %p follow the C locale, which the server never changes.
  return fmt_tm(ts, "%d %b %Y, %I:%M %p");
}

std::int64_t local_day_start(std::int64_t ts) {
  std::tm tm = local_tm(ts);
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  // Midnight may fall under a different daylight saving rule than ts on the day the clocks change.
  // -1 makes mktime work it out; keeping the flag of ts could move the result by an hour.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

bool is_iso_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  int month = (s[5] - '0') * 10 + (s[6] - '0');
  int day = (s[8] - '0') * 10 + (s[9] - '0');
  // The day is not compared with the length of the month, so "2024-02-31" passes.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

std::string trim(std::string_view s) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int ean13_check_digit(std::string_view first12) {
  if (first12.size() != 12) return -1;
  int sum = 0;
  for (std::size_t i = 0; i < 12; ++i) {
    char c = first12[i];
    if (c < '0' || c > '9') return -1;
    // Weights run 1, 3, 1, 3 from the left. For "123456789012" the sum is 26 + 3 * 22 = 92, so the
    // check digit is 8.
    sum += (c - '0') * (i % 2 == 0 ? 1 : 3);
  }
  // The outer remainder turns 10 into 0 when the sum is already a multiple of ten.
  return (10 - sum % 10) % 10;
}

std::string ean13_complete(std::string_view first12) {
  int d = ean13_check_digit(first12);
  if (d < 0) return {};
  return std::string(first12) + static_cast<char>('0' + d);
}

bool ean13_valid(std::string_view code) {
  if (code.size() != 13) return false;
  int d = ean13_check_digit(code.substr(0, 12));
  // Without the d >= 0 test, a -1 for non-digits would match a code ending in '/', the character
  // just before '0'.
  return d >= 0 && code[12] == static_cast<char>('0' + d);
}

std::string like_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  for (char c : s) {
    // The backslash is escaped too, or one in the user's text would change the meaning of the
    // character after it. "50%" becomes "50\%".
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string to_hex(const unsigned char* data, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0xf]);
  }
  return out;
}

std::string sha256_hex(std::string_view s) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
  return to_hex(md, sizeof md);
}

static std::optional<double> number_from_text(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno on a range error but does not reset it on success, so an old value has to be
  // cleared first.
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  // The whole text must be used up, so "12abc" is refused, as are "inf" and "nan", which strtod
  // itself accepts. A blank text has already counted as absent.
  if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(v)) throw BadField{};
  return v;
}

std::optional<double> opt_number(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  try {
    if (it->is_number()) {
      double v = it->get<double>();
      if (!std::isfinite(v)) throw BadField{key};
      return v;
    }
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_string()) return number_from_text(it->get_ref<const std::string&>());
  } catch (const BadField&) {
    // number_from_text does not know which member it reads; its nameless error is thrown again
    // here with the key.
    throw BadField{key};
  }
  throw BadField{key};
}

std::optional<std::int64_t> opt_int(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  // Integers are taken directly, since the way through a double would lose digits above 2^53.
  // Other numbers and texts must be whole: 3.0 and "3" give 3, while 3.5 throws.
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  std::optional<double> d = opt_number(obj, key);
  if (!d) return std::nullopt;
  if (std::fabs(*d) > 9.0e15 || std::floor(*d) != *d) throw BadField{key};
  return static_cast<std::int64_t>(*d);
}

std::optional<std::string> opt_text(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  // Tested before is_number, which is true for integers as well. Booleans, lists and objects fall
  // through to the throw.
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  if (it->is_number()) return it->dump();
  throw BadField{key};
}

bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  if (v.is_number()) return v.get<double>() != 0.0;
  // Any non-empty text counts, so "0" and "false" are true here.
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return false;
}

bool member_truthy(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && truthy(*it);
}

std::optional<std::int64_t> parse_int_text(std::string_view s) {
  std::string t = trim(s);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  // Base 10 is fixed: "010" reads as 10, and "0x10" is refused because reading stops at the x.
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (end != t.c_str() + t.size() || errno == ERANGE) throw BadField{};
  return v;
}

}  // namespace kavelo::server
