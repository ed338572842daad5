/*
 * Supplies the server's shared helpers for money, local time, text, barcodes, hashing and reading
 * JSON fields. Amounts meet in round2, which the money helpers build on, and times are Unix
 * seconds turned into local text. The opt_ readers treat a missing or null field as nullopt and
 * throw BadField for a value they cannot use; the text parsers beneath them throw it without a
 * key, and opt_number adds the key. The functions keep no state of their own, though local times
 * follow the process's time zone.
 */
#include "base/util.h"

#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>

namespace kavelo::server {

// Rounding to the nearest cent absorbs binary error: 0.29 * 100 comes out just below 29 and would
// be cut to 28 by a plain cast.
std::int64_t cents(double v) { return std::llround(v * 100.0); }

double from_cents(std::int64_t c) { return round2(static_cast<double>(c) / 100.0); }

std::string taka(double v) {
  char buf[64];
  // Decided on whole cents, so 119.999 prints as ৳120 rather than ৳120.00, while 120.5 prints as
  // ৳120.50.
  if (cents(v) % 100 == 0)
    std::snprintf(buf, sizeof buf, "৳%.0f", round2(v));
  else
    std::snprintf(buf, sizeof buf, "৳%.2f", round2(v));
  return buf;
}

// Infinity and NaN become 0. Fractions are rounded by printing two decimals and reading them back,
// which gives the double nearest to the decimal value.
double round2(double v) {
  if (!std::isfinite(v)) return 0.0;
  // A whole amount (most prices, stocks and counts) is its own rounding;
  // the text round trip below is for fractions.
  if (v == std::floor(v) && std::fabs(v) < 1e15) return v == 0.0 ? 0.0 : v;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  double r = std::strtod(buf, nullptr);
  // -0.001 prints as "-0.00" and reads back as negative zero; the comparison holds for it, and the
  // assignment drops the sign.
  if (r == 0.0) r = 0.0;  // no negative zero in replies
  return r;
}

// Whole values become JSON integers. The 9.0e15 limit lies below 2^53, so the cast is exact.
Json number_json(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15) return static_cast<std::int64_t>(v);
  return v;
}

// A relative XDG_DATA_HOME is ignored, as is an empty one; without a usable HOME the path starts
// at the current folder. The folder is only named here, not created.
std::string server_data_folder() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && *home ? home : ".") / ".local" / "share";
  }
  return (base / "kavelo-server").string();
}

std::int64_t now_ts() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

static std::tm local_tm(std::int64_t ts) {
  std::time_t t = static_cast<std::time_t>(ts);
  std::tm tm{};
  // localtime_r fills the caller's own struct, whereas localtime shares one buffer between
  // threads.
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
  // -1 lets mktime work out whether summer time applies at midnight, which may differ from the
  // time of day given.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

// "2024-03-05T14:30", "2024-03-05 14:30" or with seconds: the local time
// stamp and the stored text; nullopt when it cannot be read.
std::optional<std::pair<std::int64_t, std::string>> read_local_datetime(const std::string& in) {
  std::string s = trim(in);
  int y, mo, d, h, mi, sec = 0;
  char sep;
  // Six fields mean the seconds were absent, and sec keeps its 0. The separator is read as any
  // character and checked afterwards.
  int n = std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &sep, &h, &mi, &sec);
  if (n < 6 || (sep != 'T' && sep != ' ')) return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 59)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  // mktime rolls an impossible date over, so 31 April becomes 1 May; the changed day reveals it.
  // The returned text is written anew from the time stamp, so it always has seconds and a blank as
  // separator.
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != d) return std::nullopt;
  return std::make_pair(static_cast<std::int64_t>(t), local_datetime(t));
}

// Checks shape and calendar without involving a time zone: 2024-02-29 passes, 2023-02-29 and
// 1900-02-29 do not.
bool is_iso_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  const int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  const int month = (s[5] - '0') * 10 + (s[6] - '0');
  const int day = (s[8] - '0') * 10 + (s[9] - '0');
  if (month < 1 || month > 12 || day < 1) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Strips ASCII blanks only, so the bytes of multi-byte characters are never cut; text of blanks
// alone becomes empty.
std::string trim(std::string_view s) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Touches A to Z alone, so UTF-8 text in other scripts passes unchanged and the locale plays no
// part.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Digits are weighted 1 and 3 in turn. For 123456789012 the sum is 26 + 3 * 22 = 92, so the check
// digit is 8. The outer % 10 turns a 10 into 0 when the sum is already a multiple of ten. Wrong
// length or a non-digit gives -1.
int ean13_check_digit(std::string_view first12) {
  if (first12.size() != 12) return -1;
  int sum = 0;
  for (std::size_t i = 0; i < 12; ++i) {
    char c = first12[i];
    if (c < '0' || c > '9') return -1;
    sum += (c - '0') * (i % 2 == 0 ? 1 : 3);
  }
  return (10 - sum % 10) % 10;
}

// Returns an empty string when the input is not exactly twelve digits.
std::string ean13_complete(std::string_view first12) {
  int d = ean13_check_digit(first12);
  if (d < 0) return {};
  return std::string(first12) + static_cast<char>('0' + d);
}

bool ean13_valid(std::string_view code) {
  if (code.size() != 13) return false;
  int d = ean13_check_digit(code.substr(0, 12));
  return d >= 0 && code[12] == static_cast<char>('0' + d);
}

namespace {
// The Bengali digit (0..9) whose UTF-8 bytes start at `at`, or -1.
// U+09E6..U+09EF: E0 A7 A6..AF
int bengali_digit_at(std::string_view s, std::size_t at) {
  // All three bytes must lie inside the text, so a sequence cut off at the end is no digit.
  if (at + 2 >= s.size() || static_cast<unsigned char>(s[at]) != 0xE0 || static_cast<unsigned char>(s[at + 1]) != 0xA7)
    return -1;
  const auto last = static_cast<unsigned char>(s[at + 2]);
  return last >= 0xA6 && last <= 0xAF ? last - 0xA6 : -1;
}
}  // namespace

std::string fold_digits(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (const int d = bengali_digit_at(s, i); d >= 0) {
      out.push_back(static_cast<char>('0' + d));
      // Together with the loop's own step this passes the digit's three bytes.
      i += 2;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

bool has_bengali_digit(std::string_view s) {
  // Jumps between the lead bytes a Bengali digit can start with, and goes on when one belongs to
  // another character.
  for (std::size_t at = s.find('\xE0'); at != std::string_view::npos; at = s.find('\xE0', at + 1))
    if (bengali_digit_at(s, at) >= 0) return true;
  return false;
}

// The query using this pattern must declare ESCAPE '\', or the added backslashes would be matched
// as text.
std::string search_pattern(std::string_view folded_query) { return "%" + like_escape(folded_query) + "%"; }

std::string like_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  for (char c : s) {
    // The backslash is escaped too, as it is the escape character itself: a_b becomes a\_b.
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The output is lower case with the high half first, so 0x0F gives "0f". Token checks and stored
// hashes depend on this exact form.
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

namespace {

// A copy of a JSON value in which equal values are written alike: objects
// with their keys sorted (nlohmann::json keeps them in a sorted map), and
// every number by its value, so that 30, 30.0 and 3e1 are one number and -0
// is 0. Whole numbers within the exact range of a double become integers;
// any other number stays a double, which prints the shortest text that
// reads back to the same value.
nlohmann::json canonical(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = canonical(it.value());
      return out;
    }
    case Json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& e : v) out.push_back(canonical(e));
      return out;
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      constexpr double EXACT = 9007199254740992.0;  // 2^53
      if (v.is_number_float() && std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= EXACT)
        return static_cast<std::int64_t>(d);
      if (v.is_number_float()) return d == 0.0 ? nlohmann::json(0) : nlohmann::json(d);
      // An integer beyond 2^53 as a double equals a float of the same value.
      if (std::fabs(d) > EXACT) return nlohmann::json(d);
      return v.is_number_unsigned() ? nlohmann::json(v.get<std::uint64_t>()) : nlohmann::json(v.get<std::int64_t>());
    }
    case Json::value_t::string:
      return v.get<std::string>();
    case Json::value_t::boolean:
      return v.get<bool>();
    // Null and the remaining kinds all become null.
    default:
      return nullptr;
  }
}

}  // namespace

// Payloads that differ only in key order, number spelling or the top-level request_id get the same
// fingerprint; a request_id nested deeper still counts.
std::string request_fingerprint(const Json& payload) {
  nlohmann::json sorted = canonical(payload);
  if (sorted.is_object()) sorted.erase("request_id");
  // The replace handler substitutes invalid UTF-8, where the default handler would throw.
  return sha256_hex(sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Tab and line breaks count as control characters too, so this does not suit multi-line text.
bool has_control_chars(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F, the second set of control characters, in UTF-8.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return true;
  }
  return false;
}

// Counts the bytes that do not continue a character, which gives code points: "কি" is 2, though it
// takes six bytes.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Measures nesting by a plain scan, so the depth can be judged without parsing: "[[1]]" exceeds 1
// but not 2. It does not check that the text is valid JSON or that brackets pair up.
bool json_deeper_than(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

// Bengali digits (U+09E6..U+09EF, E0 A7 A6..AF in UTF-8) as Latin ones.
static std::string latin_digits(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0xE0 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA7) {
      unsigned char c3 = static_cast<unsigned char>(text[i + 2]);
      if (c3 >= 0xA6 && c3 <= 0xAF) {
        out.push_back(static_cast<char>('0' + (c3 - 0xA6)));
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Blank text is nullopt, not an error, while unreadable text throws BadField without a key, since
// none is known here.
std::optional<double> decimal_from_text(std::string_view text) {
  // A number text is short; a long one is refused before any copy.
  if (text.size() > 400) throw BadField{};
  std::string t = trim(latin_digits(text));
  if (t.empty()) return std::nullopt;
  // strtod would also accept "inf", "nan" and hex such as "0x10"; this filter stops them.
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) throw BadField{};
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  // Leftover characters, as in "1.2.3" or "1e", are refused, and so is "1e999", which overflows to
  // infinity.
  if (end != t.c_str() + t.size() || !std::isfinite(v)) throw BadField{};
  return v;
}

// Numbers, booleans (1 or 0) and number texts, with Bengali digits too, are accepted; arrays and
// objects are refused.
std::optional<double> opt_number(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  try {
    if (it->is_number()) {
      double v = it->get<double>();
      if (!std::isfinite(v)) throw BadField{key, {}};
      return v;
    }
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_string()) return decimal_from_text(it->get_ref<const std::string&>());
  } catch (const BadField&) {
    // Thrown again with the field's name, which the text parser could not give.
    throw BadField{key, {}};
  }
  throw BadField{key, {}};
}

static std::string bound_text(double v) {
  char buf[64];
  // Whole bounds are printed in full, since %g would show 1000000 as 1e+06.
  if (v == std::floor(v) && std::fabs(v) < 1e18) std::snprintf(buf, sizeof buf, "%.0f", v);
  else std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

static BadField out_of_range(const char* key, double lo, double hi) {
  return BadField{key, "সীমা " + bound_text(lo) + " থেকে " + bound_text(hi)};
}

// Both bounds are allowed values, and an absent field is not measured against them.
std::optional<double> opt_number_in(const Json& obj, const char* key, double lo, double hi) {
  auto v = opt_number(obj, key);
  if (v && !(*v >= lo && *v <= hi)) throw out_of_range(key, lo, hi);
  return v;
}

std::optional<std::int64_t> opt_int_in(const Json& obj, const char* key, std::int64_t lo, std::int64_t hi) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  // Compared as the JSON holds it, before any conversion can wrap.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::max<std::int64_t>(hi, 0)))
    throw out_of_range(key, static_cast<double>(lo), static_cast<double>(hi));
  // This is true for unsigned values as well; those above hi were refused just before, so the
  // conversion cannot wrap.
  if (it->is_number_integer()) {
    std::int64_t v = it->get<std::int64_t>();
    if (v < lo || v > hi) throw out_of_range(key, static_cast<double>(lo), static_cast<double>(hi));
    return v;
  }
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  std::optional<double> d = opt_number(obj, key);
  if (!d) return std::nullopt;
  // The range is checked before the cast below, because casting a double that does not fit is
  // undefined.
  if (!(*d >= static_cast<double>(lo) && *d <= static_cast<double>(hi)))
    throw out_of_range(key, static_cast<double>(lo), static_cast<double>(hi));
  // 2.0 is accepted as 2, while 2.5 is refused rather than cut.
  if (std::floor(*d) != *d) throw BadField{key, {}};
  return static_cast<std::int64_t>(*d);
}

std::optional<std::string> opt_text_max(const Json& obj, const char* key, std::size_t max_chars) {
  auto t = opt_text(obj, key);
  // The limit counts characters, not bytes, so a Bengali letter of three bytes uses up one.
  if (t && char_count(*t) > max_chars) throw BadField{key, "সর্বোচ্চ " + std::to_string(max_chars) + " অক্ষর"};
  return t;
}

std::optional<std::int64_t> opt_int(const Json& obj, const char* key) {
  return opt_int_in(obj, key, -limits::MAX_ID, limits::MAX_ID);
}

// Numbers are accepted and turned into text, so 123 reads as "123"; booleans, arrays and objects
// are refused.
std::optional<std::string> opt_text(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  if (it->is_number()) return it->dump();
  throw BadField{key, {}};
}

// Text is true unless empty, so "0" and "false" are both true; empty arrays and objects are false.
bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return false;
}

bool member_truthy(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && truthy(*it);
}

// "১২" gives 12, blank text gives nullopt, and "12.5" throws.
std::optional<std::int64_t> parse_int_text(std::string_view s) {
  if (s.size() > 200) throw BadField{};
  std::string t = trim(latin_digits(s));
  if (t.empty()) return std::nullopt;
  std::size_t digits_from = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  // A lone sign is refused here. As nothing but digits can follow the sign, strtoll below needs no
  // check for leftover text.
  if (digits_from == t.size() || t.find_first_not_of("0123456789", digits_from) != std::string::npos)
    throw BadField{};
  errno = 0;
  long long v = std::strtoll(t.c_str(), nullptr, 10);
  // On overflow strtoll returns the nearest limit, so errno, cleared beforehand, is what tells it
  // from a real value.
  if (errno == ERANGE) throw BadField{};
  return v;
}

}  // namespace kavelo::server
