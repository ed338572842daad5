/*
 * Reduces typed or stored text to a vector of digit values with digit_values, then works on the
 * numbers. The public functions test the length before check_of reads the first twelve entries.
 * ean13_modules builds on ean13_complete, while label_code relies on is_valid_ean13 to decide
 * about bars.
 */
#include "catalog/logic_ean13.h"

#include <cstdio>

namespace kavelo {

namespace {

// Values of the digits of `text`, Latin or Bengali; nullopt when anything
// else is in it.
std::optional<std::vector<int>> digit_values(std::string_view text) {
  // Converting first makes each digit one char, so the callers' size checks count digits, not
  // UTF-8 bytes. Empty text gives an empty vector, not nullopt.
  const std::string latin = latin_digits(text);
  std::vector<int> out;
  out.reserve(latin.size());
  for (char c : latin) {
    if (c < '0' || c > '9') return std::nullopt;
    out.push_back(c - '0');
  }
  return out;
}

// Needs at least 12 entries and ignores a 13th. For 200000000042 the weighted sum is 2 + 4 + 3 * 2
// = 12, so the digit is 8; the outer modulo turns 10 into 0 when the sum ends in 0.
int check_of(const std::vector<int>& d) {
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += d[static_cast<std::size_t>(i)] * (i % 2 == 0 ? 1 : 3);
  return (10 - sum % 10) % 10;
}

std::string text_of_digits(const std::vector<int>& d) {
  std::string s;
  for (int v : d) s += static_cast<char>('0' + v);
  return s;
}

// ISO/IEC 15420 digit sets (L; G is L reversed and inverted; R is L inverted)
// and the left-half parity pattern chosen by the first digit (1 = G).
constexpr const char* CODES_L[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                   "0110001", "0101111", "0111011", "0110111", "0001011"};
constexpr const char* PARITY[10] = {"000000", "001011", "001101", "001110", "010011",
                                    "011001", "011100", "010101", "010110", "011010"};

std::string invert(std::string s) {
  for (char& c : s) c = c == '1' ? '0' : '1';
  return s;
}

}  // namespace

std::optional<int> ean13_check_digit(std::string_view digits12) {
  auto d = digit_values(digits12);
  if (!d || d->size() != 12) return std::nullopt;
  return check_of(*d);
}

std::optional<std::string> ean13_complete(std::string_view text) {
  auto d = digit_values(trim(text));
  if (!d) return std::nullopt;
  if (d->size() == 12) {
    d->push_back(check_of(*d));
    return text_of_digits(*d);
  }
  if (d->size() == 13 && check_of(*d) == (*d)[12]) return text_of_digits(*d);
  return std::nullopt;
}

bool is_valid_ean13(std::string_view text) {
  auto d = digit_values(trim(text));
  return d && d->size() == 13 && check_of(*d) == (*d)[12];
}

std::optional<std::string> ean13_modules(std::string_view text) {
  auto code = ean13_complete(text);
  if (!code) return std::nullopt;
  const std::string& c = *code;
  const char* parity = PARITY[c[0] - '0'];
  std::string m = "101";
  for (int i = 1; i <= 6; ++i) {
    const std::string l = CODES_L[c[static_cast<std::size_t>(i)] - '0'];
    // For the digit 0, L 0001101 reversed is 1011000, and inverted 0100111, its G pattern.
    m += parity[i - 1] == '1' ? invert(std::string(l.rbegin(), l.rend())) : l;
  }
  m += "01010";
  for (int i = 7; i <= 12; ++i) m += invert(CODES_L[c[static_cast<std::size_t>(i)] - '0']);
  m += "101";
  return m;
}

std::string generate_ean13(std::string_view digits12) {
  auto d = digit_values(digits12);
  std::vector<int> body = d && d->size() == 12 ? *d : std::vector<int>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  body.push_back(check_of(body));
  return text_of_digits(body);
}

std::string id_code(long long id) {
  char buf[32];
  // The modulo holds the text to 12 digits, so the completion below has a value to dereference.
  // 1000000042 gives the same text as 42.
  std::snprintf(buf, sizeof buf, "200%09lld", id < 0 ? 0LL : id % 1000000000LL);
  return *ean13_complete(buf);
}

LabelCode label_code(std::string_view stored_code) {
  LabelCode out;
  out.text = trim(stored_code);
  if (out.text.empty()) return out;
  bool latin13 = out.text.size() == 13;
  // is_valid_ean13 also takes Bengali digits by value, so plain digits are tested for here.
  for (char c : out.text) latin13 = latin13 && c >= '0' && c <= '9';
  if (latin13 && is_valid_ean13(out.text)) out.bars = out.text;
  return out;
}

}  // namespace kavelo
