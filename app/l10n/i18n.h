// The language object: key lookup with fallbacks, Bengali digits, number and
// money formats. Strings come from the main table and the string packs,
// which are JSON data files under l10n/strings/ compiled in as resources.
#pragma once

#include "core/records.h"

#include <QString>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kavelo {

// "en" when exactly "en", else "bn".
std::string normalize_lang(std::string_view lang);

// Latin digits 0-9 replaced by Bengali digits when lang is "bn".
std::string digits(std::string_view text, std::string_view lang);
// A date and time the server wrote in English words ("05 Mar 2024, 02:30
// PM") in the interface language: Bengali month names, the time of day and
// digits when lang is "bn"; other words stay.
std::string date_words(std::string_view text, std::string_view lang);

// A plain number: whole values as grouped integers, others with up to 2
// decimals (trailing zeros trimmed). Unreadable values give "0".
std::string num(const Json& value, std::string_view lang = "bn");
// An amount: "৳" (when asked), "-" for a negative value, the grouped absolute
// value; whole values without decimals, others with exactly 2.
std::string money(const Json& value, std::string_view lang = "bn", bool symbol = true);

// Merged string tables: lang -> key -> text.
using StringTable = std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;

// The packs in merge order; each is a resource ":/l10n/strings/<name>.json"
// holding {"bn": {...}, "en": {...}}.
extern const std::vector<std::string> STRING_PACKS;

// Built once on first use, read-only afterwards.
const StringTable& strings();

// Merge one pack's text into a table; false (table untouched) when the text
// is not a record with "bn"/"en" records. Used by strings() and by tests.
bool merge_pack(StringTable& table, std::string_view json_text);

class I18n {
 public:
  // `table` defaults to the program's merged strings().
  explicit I18n(std::string_view lang = "bn", const StringTable* table = nullptr);

  const std::string& lang() const { return lang_; }
  bool is_bn() const { return lang_ == "bn"; }

  std::string t(std::string_view key) const;
  QString tq(std::string_view key) const { return QString::fromStdString(t(key)); }

  std::string num(const Json& v) const { return kavelo::num(v, lang_); }
  std::string money(const Json& v) const { return kavelo::money(v, lang_, true); }
  std::string digits(std::string_view text) const { return kavelo::digits(text, lang_); }
  std::string date_words(std::string_view text) const { return kavelo::date_words(text, lang_); }
  QString numq(const Json& v) const { return QString::fromStdString(num(v)); }
  QString moneyq(const Json& v) const { return QString::fromStdString(money(v)); }

 private:
  std::string lang_;
  const StringTable* table_;
};

}  // namespace kavelo
