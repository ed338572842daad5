// Reading rules for server records and typed numbers, in one place.
// Every page and logic module reads flags, numbers and texts of records
// through these helpers so that "truthy", "whole number from text" and
// "decimal with Bengali digits" mean the same thing everywhere.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kavelo {

using Json = nlohmann::ordered_json;

// True, a non-zero number, or a non-empty text, list or record.
bool truthy(const Json& v);

// Text form of a value: a text as it is, null/absent as "", whole floats
// without a fraction ("12" for 12.0), other numbers in their shortest form,
// booleans as "true"/"false", lists and records as compact JSON.
std::string text_of(const Json& v);

// Member `key` of a record, or null when `rec` is not a record or lacks it.
const Json& field(const Json& rec, std::string_view key);

// `rec[key]` when it is a non-empty record, else an empty record.
Json record_of(const Json& rec, std::string_view key);

// Bengali digits ০-৯ (U+09E6..U+09EF) replaced by 0-9; nothing else changes.
std::string latin_digits(std::string_view text);

// Blanks (space, tab, CR, LF) trimmed at both ends.
std::string trim(std::string_view text);

// A finite decimal read from a text (Latin or Bengali digits, blanks around
// allowed); nullopt when the text is not exactly one number.
std::optional<double> parse_decimal(std::string_view text);

// A decimal from a record value: numbers as they are, texts through
// parse_decimal, booleans as 0/1; nullopt otherwise.
std::optional<double> decimal_of(const Json& v);
double decimal_or(const Json& v, double fallback);

// A whole number from a record value (number, or text holding a whole
// number; a decimal value is cut toward zero); nullopt otherwise.
std::optional<long long> whole_of(const Json& v);
long long whole_or(const Json& v, long long fallback);

}  // namespace kavelo
