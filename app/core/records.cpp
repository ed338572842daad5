/*
 * Turns loosely typed JSON values and typed text into flags, texts and numbers. Lookups go through
 * field, which answers a missing member with a shared null, so the converters treat absent and
 * null alike. Number reading is a chain: whole_of falls back on decimal_of, which hands strings to
 * parse_decimal, which converts Bengali digits and trims before parsing. A failed read is an empty
 * optional, which the _or forms replace with the caller's fallback.
 */
#include "core/records.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kavelo {

// A string counts by length alone, so "0", "false" and a single space are true.
bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<long long>() != 0;
    case Json::value_t::number_unsigned: return v.get<unsigned long long>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    default: return false;
  }
}

static std::string float_text(double d) {
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
  }
  // Shortest text that reads back as the same double.
  char buf[40];
  // Seventeen significant digits restore any finite double, so the loop ends with a faithful text.
  // 0.1 stops at the first pass; NaN equals nothing, so it runs through every pass.
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
}

std::string text_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return {};
    case Json::value_t::string: return v.get<std::string>();
    case Json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer: return std::to_string(v.get<long long>());
    case Json::value_t::number_unsigned: return std::to_string(v.get<unsigned long long>());
    case Json::value_t::number_float: return float_text(v.get<double>());
    // The replace handler substitutes invalid UTF-8, where the default one would throw.
    default: return v.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

// The result refers into `rec` or to the static null, so it must not outlive `rec`.
const Json& field(const Json& rec, std::string_view key) {
  static const Json null_value;
  if (!rec.is_object()) return null_value;
  auto it = rec.find(key);
  return it == rec.end() ? null_value : *it;
}

Json record_of(const Json& rec, std::string_view key) {
  const Json& v = field(rec, key);
  if (v.is_object() && !v.empty()) return v;
  return Json::object();
}

std::string latin_digits(std::string_view text) {
  // Bengali digits are U+09E6..U+09EF: E0 A7 A6 .. E0 A7 AF in UTF-8.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The length check keeps a sequence cut off at the end from being read past; its bytes are
    // copied unchanged.
    if (c == 0xE0 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA7) {
      unsigned char c3 = static_cast<unsigned char>(text[i + 2]);
      if (c3 >= 0xA6 && c3 <= 0xAF) {
        out.push_back(static_cast<char>('0' + (c3 - 0xA6)));
        // With the loop's own ++i this passes three bytes: E0 A7 A8 becomes '0' + 2, that is "2".
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::optional<double> parse_decimal(std::string_view text) {
  std::string s = trim(latin_digits(text));
  if (s.empty()) return std::nullopt;
  // Only plain decimal forms: sign, digits, one point, optional exponent.
  // Words such as "nan", "inf" or hexadecimal forms are not numbers here.
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  // strtod stops at the first character it cannot use, so "1-2" is refused here; "1e999" overflows
  // to infinity and is refused too.
  if (end != s.c_str() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<double> decimal_of(const Json& v) {
  if (v.is_number()) {
    double d = v.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_string()) return parse_decimal(v.get_ref<const std::string&>());
  return std::nullopt;
}

double decimal_or(const Json& v, double fallback) {
  auto d = decimal_of(v);
  return d ? *d : fallback;
}

std::optional<long long> whole_of(const Json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_unsigned()) return static_cast<long long>(v.get<unsigned long long>());
  auto d = decimal_of(v);
  // The limit lies just under 2^63 (about 9.223e18), since casting a double beyond long long is
  // undefined. The cut below gives 2 for "2.9" and -2 for "-2.9".
  if (!d || std::fabs(*d) > 9.2e18) return std::nullopt;
  return static_cast<long long>(std::trunc(*d));
}

long long whole_or(const Json& v, long long fallback) {
  auto w = whole_of(v);
  return w ? *w : fallback;
}

}  // namespace kavelo
