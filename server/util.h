// Small helpers shared by the shop server: money rounding, local time texts,
// EAN-13 check digits and tolerant reading of JSON request members.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kavelo::server {

using Json = nlohmann::ordered_json;

// Rounds to 2 decimals exactly as the counter does: the nearest hundredth of
// the binary value, ties to even, through the C library's correctly rounded
// formatting.
double round2(double v);

// A number for a reply: whole values as integers (3, not 3.0).
Json number_json(double v);

// Seconds since the epoch, wall clock.
std::int64_t now_ts();

// Local calendar texts of a time stamp.
std::string local_date(std::int64_t ts);      // "2024-03-05"
std::string local_datetime(std::int64_t ts);  // "2024-03-05 14:30:00"
std::string receipt_date(std::int64_t ts);    // "05 Mar 2024, 02:30 PM"
// Start of the local day that holds ts.
std::int64_t local_day_start(std::int64_t ts);

// True for "YYYY-MM-DD" with plausible month and day.
bool is_iso_date(std::string_view s);

// Blanks trimmed at both ends.
std::string trim(std::string_view s);
// ASCII letters lowered; other bytes (Bengali) unchanged.
std::string ascii_lower(std::string_view s);

// EAN-13 check digit of the first 12 digits; -1 when the input is not 12 digits.
int ean13_check_digit(std::string_view first12);
// The 12 digits plus their check digit.
std::string ean13_complete(std::string_view first12);
bool ean13_valid(std::string_view code);

// Escapes %, _ and \ for a LIKE pattern with ESCAPE '\'.
std::string like_escape(std::string_view s);

// Hex of raw bytes.
std::string to_hex(const unsigned char* data, std::size_t n);
std::string sha256_hex(std::string_view s);

// JSON reading. The "opt" readers give nullopt for an absent or null member and
// throw BadField for a member of the wrong kind; numbers may also arrive as text.
struct BadField {
  std::string field;
};
std::optional<double> opt_number(const Json& obj, const char* key);
std::optional<std::int64_t> opt_int(const Json& obj, const char* key);
std::optional<std::string> opt_text(const Json& obj, const char* key);
// Truthy as the client reads flags: true, a non-zero number, a non-empty text,
// list or object.
bool truthy(const Json& v);
bool member_truthy(const Json& obj, const char* key);

// Parses a query-string value: integer or nullopt when absent; BadField when unreadable.
std::optional<std::int64_t> parse_int_text(std::string_view s);

}  // namespace kavelo::server
