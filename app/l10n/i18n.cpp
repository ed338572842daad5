/*
 * Turns message keys, numbers, amounts and server dates into interface text, in English or
 * Bengali. strings() fills one shared table from the packs through merge_pack, and an I18n object
 * looks its keys up there or in a table handed to it. The number functions share one path: read
 * the JSON value, format its absolute value with Latin digits and commas, put the sign back, then
 * call digits(). That step must stay last, because trimming and the zero test look for Latin
 * characters.
 */
#include "l10n/i18n.h"
#include "l10n/quantity.h"

#include <QFile>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace kavelo {

// Order matters: merge_pack overwrites, so a key present in two packs ends up with the text of the
// one listed later.
const std::vector<std::string> STRING_PACKS = {
    "main", "strings_catalog", "strings_money", "strings_people",
    "strings_ops", "strings_rest", "strings_staff", "strings_offline"};

std::string normalize_lang(std::string_view lang) { return lang == "en" ? "en" : "bn"; }

std::string digits(std::string_view text, std::string_view lang) {
  if (lang != "bn") return std::string(text);
  static const char* const BN[10] = {"০", "১", "২", "৩", "৪", "৫", "৬", "৭", "৮", "৯"};
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (c >= '0' && c <= '9')
      out += BN[c - '0'];
    else
      out.push_back(c);
  }
  return out;
}

std::string date_words(std::string_view text, std::string_view lang) {
  if (lang != "bn") return std::string(text);
  static const std::pair<const char*, const char*> WORDS[] = {
      {"Jan", "জানু"}, {"Feb", "ফেব্রু"}, {"Mar", "মার্চ"}, {"Apr", "এপ্রিল"}, {"May", "মে"},   {"Jun", "জুন"},
      {"Jul", "জুলাই"}, {"Aug", "আগস্ট"}, {"Sep", "সেপ্টে"}, {"Oct", "অক্টো"}, {"Nov", "নভে"}, {"Dec", "ডিসে"},
      {"AM", "পূর্বাহ্ণ"}, {"PM", "অপরাহ্ণ"}};
  // Whole words only: a name or note in the text keeps its letters.
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // isalpha is undefined for negative values, and bytes of UTF-8 text can be negative where char
    // is signed, hence the cast.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalpha(c)) {
      out.push_back(text[i++]);
      continue;
    }
    size_t end = i;
    while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
    const std::string_view word = text.substr(i, end - i);
    const char* bn = nullptr;
    for (const auto& [en, b] : WORDS)
      if (word == en) bn = b;
    out += bn ? std::string(bn) : std::string(word);
    i = end;
  }
  return digits(out, lang);
}

namespace {

// Puts a comma wherever the count of digits still to come is a positive multiple of three: in
// "1234567" six are left after the 1 and three after the 4, giving "1,234,567". Callers pass
// neither sign nor decimals.
std::string group_thousands(const std::string& int_digits) {
  std::string out;
  int n = static_cast<int>(int_digits.size());
  for (int i = 0; i < n; ++i) {
    out.push_back(int_digits[i]);
    int left = n - 1 - i;
    if (left > 0 && left % 3 == 0) out.push_back(',');
  }
  return out;
}

// Absolute value formatted: grouped integer, or grouped with 2 decimals
// (correctly rounded from the exact binary value, ties to even).
std::string format_abs(double a, bool whole, int decimals = 2) {
  char buf[512];
  if (whole) {
    std::snprintf(buf, sizeof buf, "%.0f", a);
    return group_thousands(buf);
  }
  std::snprintf(buf, sizeof buf, "%.*f", decimals, a);
  std::string s = buf;
  auto dot = s.find('.');
  return group_thousands(s.substr(0, dot)) + s.substr(dot);
}

bool is_zero_text(const std::string& s) {
  for (char c : s)
    if (c >= '1' && c <= '9') return false;
  return true;
}

}  // namespace

std::string num(const Json& value, std::string_view lang) {
  auto d = decimal_of(value);
  if (!d) return digits(std::string_view("0"), lang);
  double v = *d;
  bool whole = v == std::trunc(v);
  std::string body = format_abs(std::fabs(v), whole);
  // Zeros are trimmed only behind a decimal point, which stops the loop: 10.004 becomes "10.00",
  // then "10." and at last "10". Run on a whole value, it would turn 100 into 1.
  if (!whole) {
    while (!body.empty() && body.back() == '0') body.pop_back();
    if (!body.empty() && body.back() == '.') body.pop_back();
  }
  // A value that rounds to nothing shows as plain 0, not "-0".
  bool neg = v < 0 && !is_zero_text(body);
  return digits((neg ? "-" : "") + body, lang);
}

std::string qty_text(const Json& value, std::string_view lang) {
  auto d = decimal_of(value);
  if (!d) return digits(std::string_view("0"), lang);
  const double v = *d;
  const bool whole = v == std::trunc(v);
  std::string body = format_abs(std::fabs(v), whole, 3);
  if (!whole) {
    while (!body.empty() && body.back() == '0') body.pop_back();
    if (!body.empty() && body.back() == '.') body.pop_back();
  }
  const bool neg = v < 0 && !is_zero_text(body);
  return digits((neg ? "-" : "") + body, lang);
}

std::string money(const Json& value, std::string_view lang, bool symbol) {
  double v = decimal_or(value, 0.0);
  // Tested before rounding, so 1.999 counts as not whole and shows as "2.00", while 2 shows as
  // "2".
  bool whole = v == std::trunc(v);
  std::string body = format_abs(std::fabs(v), whole);
  bool neg = v < 0 && !is_zero_text(body);
  std::string out = symbol ? "৳" : "";
  if (neg) out += "-";
  out += body;
  return digits(out, lang);
}

bool merge_pack(StringTable& table, std::string_view json_text) {
  Json pack = Json::parse(json_text, nullptr, false);
  if (pack.is_discarded() || !pack.is_object()) return false;
  // Both languages are checked before either is written, which is what leaves the table untouched
  // on failure. An absent language is fine; one of the wrong type rejects the pack.
  for (const char* lang : {"bn", "en"}) {
    const Json& t = field(pack, lang);
    if (!t.is_null() && !t.is_object()) return false;
  }
  for (const char* lang : {"bn", "en"}) {
    const Json& t = field(pack, lang);
    if (!t.is_object()) continue;
    auto& dst = table[lang];
    for (auto it = t.begin(); it != t.end(); ++it) {
      if (it.value().is_string()) dst[it.key()] = it.value().get<std::string>();
    }
  }
  return true;
}

const StringTable& strings() {
  static StringTable table;
  static std::once_flag once;
  std::call_once(once, [] {
    // Creates both languages up front, so they are in the table even when no pack could be read.
    table["bn"];
    table["en"];
    for (const auto& name : STRING_PACKS) {
      QFile f(QStringLiteral(":/l10n/strings/%1.json").arg(QString::fromStdString(name)));
      if (!f.open(QIODevice::ReadOnly)) continue;  // a missing pack is skipped
      QByteArray data = f.readAll();
      merge_pack(table, std::string_view(data.constData(), static_cast<size_t>(data.size())));
    }
  });
  return table;
}

I18n::I18n(std::string_view lang, const StringTable* table)
    : lang_(normalize_lang(lang)), table_(table ? table : &strings()) {}

// Tries the object's language, then Bengali, then gives back the key itself, so a forgotten string
// shows up as its key. An empty translation counts as absent and falls through too.
std::string I18n::t(std::string_view key) const {
  const auto& table = *table_;
  auto lookup = [&](std::string_view lang) -> const std::string* {
    auto lt = table.find(lang);
    if (lt == table.end()) return nullptr;
    auto it = lt->second.find(key);
    if (it == lt->second.end() || it->second.empty()) return nullptr;
    return &it->second;
  };
  if (const std::string* s = lookup(lang_)) return *s;
  if (const std::string* s = lookup("bn")) return *s;
  return std::string(key);
}

}  // namespace kavelo
