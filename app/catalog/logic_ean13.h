// EAN-13 codes as the shop's labels and scanners use them: the check digit,
// completion of 12 digits, the 95-module bar pattern, fresh codes, and what a
// shelf label prints for a stored code. Plain logic: no Qt.
//
// Digits may be typed in Bengali (০-৯); they count by value. A code is text
// and keeps the digits it was given.
#pragma once

#include "core/records.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavelo {

// The check digit of exactly 12 digits; nullopt for anything else.
std::optional<int> ean13_check_digit(std::string_view digits12);
// 12 digits: the 13-digit code (Latin digits) with its check digit; 13 digits
// with a correct check digit: the code in Latin digits; else nullopt.
std::optional<std::string> ean13_complete(std::string_view text);
bool is_valid_ean13(std::string_view text);
// The 95 modules ('1' dark) of the completed code: start guard, the left six
// digits in the L/G sets by the first digit's parity pattern, centre guard,
// the right six in the R set, end guard.
std::optional<std::string> ean13_modules(std::string_view text);
// 12 random digits and their check digit; 2000000000008 when `digits12` is
// not 12 digits.
std::string generate_ean13(std::string_view digits12);

// The code a product or variant would get from its id alone: "200", the id
// padded to 9 digits, the check digit. Kept for reading codes printed by
// older labels; labels no longer print it (no record holds it).
std::string id_code(long long id);

// What a shelf label prints for a stored code: bars only for a code the
// counter's scanner gives back exactly as stored (13 Latin digits with a
// valid check digit); any other code as plain text; nothing for no code.
struct LabelCode {
  std::string text;  // empty: no code line
  std::optional<std::string> bars;
};
LabelCode label_code(std::string_view stored_code);

}  // namespace kavelo
