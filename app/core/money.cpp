#include "core/money.h"

#include "core/records.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kavelo {

double round2(double v) {
  if (!std::isfinite(v)) return v;
  // printf's conversion is correctly rounded from the exact binary value
  // with ties to even, which is exactly the rounding the shop expects.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  double r = std::strtod(buf, nullptr);
  return r + 0.0;  // -0.00 reads back as -0.0; make it 0
}

std::string normalize_number_text(std::string_view text) {
  std::string s = latin_digits(text);
  static const std::string TAKA = "৳";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == ',') {
      ++i;
      continue;
    }
    if (s.compare(i, TAKA.size(), TAKA) == 0) {
      i += TAKA.size();
      continue;
    }
    out.push_back(s[i++]);
  }
  return trim(out);
}

std::optional<double> parse_qty_text(std::string_view text) {
  std::string s = normalize_number_text(text);
  if (s.empty()) return std::nullopt;
  auto d = parse_decimal(s);
  if (!d || !(*d > 0.0)) return std::nullopt;
  return *d;
}

std::optional<double> parse_price_text(std::string_view text) {
  std::string s = normalize_number_text(text);
  if (s.empty()) return std::nullopt;
  auto d = parse_decimal(s);
  if (!d || *d < 0.0) return std::nullopt;
  return *d + 0.0;
}

}  // namespace kavelo
