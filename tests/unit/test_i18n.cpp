/*
 * Checks how values and interface texts come out in English and Bengali. The format tests call
 * free functions that take the language as an argument, while the lookup tests go through I18n,
 * which is tied to one language and a string table. Two of them fill a small table of their own
 * with merge_pack, so they do not depend on the real texts; the last one walks the table the
 * program uses.
 */
#include "l10n/i18n.h"

#include <gtest/gtest.h>

using namespace kavelo;

struct FormatCase {
  Json value;
  const char* num_en;
  const char* num_bn;
  const char* money_en;
  const char* money_bn;
};

TEST(Formats, NumAndMoneyInBothLanguages) {
  // num() rounds to two decimals and drops trailing zeros, so 2.999 gives "3". money() keeps both
  // decimals for a fractional value, "৳3.00", but shows none for a whole number such as -20. Text
  // is trimmed and parsed, and what is no number counts as 0.
  const FormatCase cases[] = {
      {1234567, "1,234,567", "১,২৩৪,৫৬৭", "৳1,234,567", "৳১,২৩৪,৫৬৭"},
      {250.5, "250.5", "২৫০.৫", "৳250.50", "৳২৫০.৫০"},
      {250.75, "250.75", "২৫০.৭৫", "৳250.75", "৳২৫০.৭৫"},
      {-1234.5, "-1,234.5", "-১,২৩৪.৫", "৳-1,234.50", "৳-১,২৩৪.৫০"},
      {2.999, "3", "৩", "৳3.00", "৳৩.০০"},
      {0.004, "0", "০", "৳0.00", "৳০.০০"},
      {"not a number", "0", "০", "৳0", "৳০"},
      {Json(), "0", "০", "৳0", "৳০"},
      {"১২৩৪.৫", "1,234.5", "১,২৩৪.৫", "৳1,234.50", "৳১,২৩৪.৫০"},  // typed Bengali digits
      {" 20 ", "20", "২০", "৳20", "৳২০"},
      {-20, "-20", "-২০", "৳-20", "৳-২০"},
      {0.125, "0.12", "০.১২", "৳0.12", "৳০.১২"},  // ties to even on the exact value
      {999999.996, "1,000,000", "১,০০০,০০০", "৳1,000,000.00", "৳১,০০০,০০০.০০"},
      {999999.995, "999,999.99", "৯৯৯,৯৯৯.৯৯", "৳999,999.99", "৳৯৯৯,৯৯৯.৯৯"},  // just below the tie
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(num(c.value, "en"), c.num_en);
    EXPECT_EQ(num(c.value, "bn"), c.num_bn);
    EXPECT_EQ(money(c.value, "en"), c.money_en);
    EXPECT_EQ(money(c.value, "bn"), c.money_bn);
  }
  // The third argument set to false leaves out the currency sign.
  EXPECT_EQ(money(12.5, "en", false), "12.50");
}

TEST(Formats, DigitsConvertsOnlyLatinDigits) {
  EXPECT_EQ(digits("৳ 58mm-x9", "bn"), "৳ ৫৮mm-x৯");
  EXPECT_EQ(digits("58mm", "en"), "58mm");
  EXPECT_EQ(digits("", "bn"), "");
}

TEST(Formats, ServerDatesInTheInterfaceLanguage) {
  EXPECT_EQ(date_words("08 Nov 2026, 05:30 PM", "bn"), "০৮ নভে ২০২৬, ০৫:৩০ অপরাহ্ণ");
  EXPECT_EQ(date_words("01 May 2026, 09:05 AM", "bn"), "০১ মে ২০২৬, ০৯:০৫ পূর্বাহ্ণ");
  EXPECT_EQ(date_words("08 Nov 2026, 05:30 PM", "en"), "08 Nov 2026, 05:30 PM");
  // Only whole words: "Mayfair" and "PMS" are not a month or a time of day.
  EXPECT_EQ(date_words("Mayfair PMS 7", "bn"), "Mayfair PMS ৭");
}

TEST(Lookup, FallsBackToBengaliThenKey) {
  StringTable table;
  ASSERT_TRUE(merge_pack(table, R"({"bn": {"a": "ক", "b": "খ", "only_bn": "গ"},
                                    "en": {"a": "A", "b": "", "only_en": "E"}})"));
  I18n bn("bn", &table), en("en", &table);
  EXPECT_EQ(en.t("a"), "A");
  EXPECT_EQ(en.t("b"), "খ");              // empty English text: Bengali
  EXPECT_EQ(en.t("only_bn"), "গ");
  EXPECT_EQ(bn.t("only_en"), "only_en");  // English only: the key itself
  EXPECT_EQ(en.t("missing"), "missing");
  // An unknown language falls back to Bengali.
  EXPECT_EQ(I18n("fr", &table).lang(), "bn");
}

TEST(Lookup, LaterPacksReplaceAndBrokenPacksAreSkipped) {
  StringTable table;
  ASSERT_TRUE(merge_pack(table, R"({"bn": {"x": "১"}, "en": {"x": "one"}})"));
  // Packs merge key by key: this one has no "bn" part, so the Bengali "x" must survive.
  ASSERT_TRUE(merge_pack(table, R"({"en": {"x": "ONE"}})"));
  EXPECT_FALSE(merge_pack(table, "{not json"));
  // Valid JSON, but a language must map keys to texts, so a list is refused.
  EXPECT_FALSE(merge_pack(table, R"({"bn": ["x"]})"));
  EXPECT_EQ(I18n("en", &table).t("x"), "ONE");
  EXPECT_EQ(I18n("bn", &table).t("x"), "১");
}

TEST(Lookup, MainTableIsComplete) {
  // Every key of the main table has a text in both languages, and table
  // texts are never digit-converted.
  const auto& all = strings();
  ASSERT_GE(all.at("bn").size(), 165u);
  // at() throws when a Bengali key has no English entry, which fails the test as well.
  for (const auto& [key, text] : all.at("bn")) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(all.at("en").at(key).empty());
  }
  I18n bn("bn");
  EXPECT_EQ(bn.t("paper_58"), "58mm");
  EXPECT_EQ(bn.t("app_name"), "Kavelo ডেস্কটপ");
  EXPECT_EQ(I18n("en").t("error_network"), "Cannot reach the server. Check the internet connection.");
}
