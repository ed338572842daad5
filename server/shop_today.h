// The shop's calendar day for rules that depend on it (an installment falls
// overdue, a warranty runs out). KAVELO_TODAY="yyyy-MM-dd" in the server's
// environment fixes the day, so that tests can stand on a known date; any
// other value is ignored and the local date is used.
#pragma once

#include <cstdlib>
#include <string>

#include "util.h"

namespace kavelo::server {

inline std::string shop_today() {
  if (const char* fixed = std::getenv("KAVELO_TODAY"); fixed && is_iso_date(fixed)) return fixed;
  return local_date(now_ts());
}

// A "yyyy-MM-dd" text naming a day that exists (not 30 February).
inline bool real_date(const std::string& s) {
  if (!is_iso_date(s)) return false;
  const int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m >= 1 && m <= 12 && d >= 1 && d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

}  // namespace kavelo::server
