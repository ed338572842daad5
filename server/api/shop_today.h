// The shop's calendar day for rules that depend on it (an installment falls
// overdue, a warranty runs out). KAVELO_TODAY="yyyy-MM-dd" in the server's
// environment fixes the day, so that tests can stand on a known date; any
// other value is ignored and the local date is used.
#pragma once

#include <cstdlib>
#include <string>

#include "base/util.h"

namespace kavelo::server {

inline std::string shop_today() {
  if (const char* fixed = std::getenv("KAVELO_TODAY"); fixed && is_iso_date(fixed)) return fixed;
  return local_date(now_ts());
}

// A "yyyy-MM-dd" text naming a day that exists (not 30 February).
inline bool real_date(const std::string& s) { return is_iso_date(s); }

}  // namespace kavelo::server
