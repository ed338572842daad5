// Small helpers shared by the shop server: money rounding, local time texts,
// EAN-13 check digits and tolerant reading of JSON request members.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kavelo::server {

using Json = nlohmann::ordered_json;

// Rounds to 2 decimals exactly as the counter does: the nearest hundredth of
// the binary value, ties to even, through the C library's correctly rounded
// formatting.
double round2(double v);

// Money in whole cents, so that sums and comparisons do not depend on how
// binary fractions happened to round, and back.
std::int64_t cents(double v);
double from_cents(std::int64_t c);
// Money for a message: "৳450" or "৳158.75".
std::string taka(double v);

// A number for a reply: whole values as integers (3, not 3.0).
Json number_json(double v);

// Seconds since the epoch, wall clock.
std::int64_t now_ts();

// The server's own data folder: $XDG_DATA_HOME/kavelo-server (an absolute
// one), else ~/.local/share/kavelo-server.
std::string server_data_folder();

// Local calendar texts of a time stamp.
std::string local_date(std::int64_t ts);      // "2024-03-05"
std::string local_datetime(std::int64_t ts);  // "2024-03-05 14:30:00"
std::string receipt_date(std::int64_t ts);    // "05 Mar 2024, 02:30 PM"
// Start of the local day that holds ts.
std::int64_t local_day_start(std::int64_t ts);

// True for "YYYY-MM-DD" naming a day of the calendar (no 30 February, no
// 29 February outside leap years).
bool is_iso_date(std::string_view s);
// "2024-03-05T14:30", "2024-03-05 14:30" or with seconds, on the shop's
// clock: the time stamp and the stored text; nullopt when it cannot be read.
std::optional<std::pair<std::int64_t, std::string>> read_local_datetime(const std::string& in);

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

// Bengali digits ০-৯ as Latin 0-9; nothing else changes. Every search folds
// its query with it and compares the searched columns through the SQL
// function of the same name (registered on each connection), so that a
// mobile, a code or a name matches whichever digits it was typed or stored in.
std::string fold_digits(std::string_view s);
// Whether `s` holds a Bengali digit: fold_digits(s) == s when it does not.
bool has_bengali_digit(std::string_view s);
// The LIKE pattern of a search: the folded text, escaped, between %.
std::string search_pattern(std::string_view folded_query);

// Hex of raw bytes.
std::string to_hex(const unsigned char* data, std::size_t n);
std::string sha256_hex(std::string_view s);

// What a repeated request must match: the payload without its "request_id",
// compared by value: keys sorted so that their order does not matter, and
// numbers by their value (30, 30.0 and 3e1 alike), as a SHA-256 hex text.
// Payloads without a whole number written as a fraction keep the fingerprint
// they always had.
std::string request_fingerprint(const Json& payload);

// Bounds of what the shop accepts, the counter's own limits included.
namespace limits {
inline constexpr double MAX_PRICE = 10'000'000;        // a unit price, as the counter's price field
inline constexpr double MAX_QTY = 100'000;             // a line's quantity, as the counter's quantity field
inline constexpr double MAX_AMOUNT = 1'000'000'000'000;  // any amount or total; cents stay exact far beyond
inline constexpr std::int64_t MAX_POINTS = 1'000'000'000'000;  // points used, earned or held
inline constexpr std::int64_t MAX_ID = 9'007'199'254'740'991;  // record ids (2^53 - 1)
inline constexpr int MAX_WARRANTY_MONTHS = 1200;
inline constexpr std::size_t MAX_LINES = 1000;  // lines of a sale or ticket
inline constexpr std::size_t NAME_CHARS = 200;  // names, identifiers, tables, methods, searches
inline constexpr std::size_t NOTE_CHARS = 2000; // any other text
inline constexpr std::size_t PIN_CHARS = 64;
inline constexpr std::size_t CODE_CHARS = 32;   // mobile numbers, order types, line keys
inline constexpr std::size_t REQUEST_ID_CHARS = 64;  // a client's request id (a UUID is 36)
inline constexpr int JSON_DEPTH = 64;           // nesting of a request body
}  // namespace limits

// True when a text holds a control character (U+0000..U+001F, U+007F,
// U+0080..U+009F): never part of a name, a code or a search.
bool has_control_chars(std::string_view s);

// Characters (Unicode code points) of a UTF-8 text.
std::size_t char_count(std::string_view s);

// True when a JSON text nests lists and objects deeper than max_depth.
// A linear scan that needs no parsing, so any body can be checked first.
bool json_deeper_than(std::string_view text, int max_depth);

// The numbers of texts, by the counter's own reading rules: an optional sign,
// decimal digits (Latin or Bengali ০-৯), one point and an exponent, blanks
// around allowed. Hexadecimal, "inf", "nan" and anything else are not numbers.
// nullopt for a blank text; BadField for anything that is not one number.
std::optional<double> decimal_from_text(std::string_view text);

// JSON reading. The "opt" readers give nullopt for an absent or null member and
// throw BadField for a member of the wrong kind; numbers may also arrive as text.
// `reason` says what was wrong when more than the kind (a range, a length).
struct BadField {
  std::string field;
  std::string reason;
};
std::optional<double> opt_number(const Json& obj, const char* key);
std::optional<std::int64_t> opt_int(const Json& obj, const char* key);
std::optional<std::string> opt_text(const Json& obj, const char* key);
// The same, range-checked before any conversion: BadField with the bounds in
// its reason when the value lies outside [lo, hi].
std::optional<double> opt_number_in(const Json& obj, const char* key, double lo, double hi);
std::optional<std::int64_t> opt_int_in(const Json& obj, const char* key, std::int64_t lo, std::int64_t hi);
// A text of at most max_chars characters (BadField beyond).
std::optional<std::string> opt_text_max(const Json& obj, const char* key, std::size_t max_chars);
// Truthy as the client reads flags: true, a non-zero number, a non-empty text,
// list or object.
bool truthy(const Json& v);
bool member_truthy(const Json& obj, const char* key);

// Parses a query-string value: a whole number in decimal or Bengali digits, or
// nullopt when blank; BadField when unreadable or beyond 64 bits.
std::optional<std::int64_t> parse_int_text(std::string_view s);

}  // namespace kavelo::server
