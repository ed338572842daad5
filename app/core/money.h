// The shop's money rules that every subsystem shares: rounding of amounts
// and reading the numbers people type (Bengali or Latin digits, the taka
// sign, thousands commas). Plain logic: no Qt, no network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavelo {

// Money rounding used everywhere: the nearest hundredth of the exact binary
// value, exact ties to the even hundredth (0.125 -> 0.12, 2.675 -> 2.67).
// Never returns negative zero.
double round2(double v);

// A typed value (use text_of for record values) with Bengali digits made Latin, every "," and
// "৳" removed and blanks trimmed at both ends (blanks inside stay).
std::string normalize_number_text(std::string_view text);

// A typed quantity: a finite number above 0, else nullopt.
std::optional<double> parse_qty_text(std::string_view text);
// A typed price: a finite number of at least 0, else nullopt.
std::optional<double> parse_price_text(std::string_view text);

}  // namespace kavelo
