// EAN-13 against published examples, and what a shelf label prints for a
// stored code.
#include "catalog/logic_ean13.h"

#include <gtest/gtest.h>

using namespace kavelo;

TEST(Ean13, CheckDigitsAndCompletion) {
  // Published examples (GS1, ISO/IEC 15420 annex).
  struct Case {
    const char* first12;
    int check;
  };
  for (const Case& c : {Case{"400638133393", 1}, Case{"590123412345", 7}, Case{"978020137962", 4},
                        Case{"501234567890", 0}, Case{"000000000000", 0}})
    EXPECT_EQ(ean13_check_digit(c.first12), c.check) << c.first12;
  EXPECT_EQ(ean13_check_digit("৪০০৬৩৮১৩৩৩৯৩"), 1) << "Bengali digits count by value";
  for (const char* bad : {"", "40063813339", "4006381333931", "40063813339a", " 400638133393"})
    EXPECT_EQ(ean13_check_digit(bad), std::nullopt) << bad;

  EXPECT_EQ(ean13_complete(" 400638133393 "), "4006381333931");
  EXPECT_EQ(ean13_complete("4006381333931"), "4006381333931");
  EXPECT_EQ(ean13_complete("৪০০৬৩৮১৩৩৩৯৩১"), "4006381333931");
  EXPECT_EQ(ean13_complete("4006381333932"), std::nullopt);
  EXPECT_EQ(ean13_complete("ABC-1"), std::nullopt);
  EXPECT_TRUE(is_valid_ean13("5901234123457"));
  EXPECT_FALSE(is_valid_ean13("590123412345"));

  EXPECT_EQ(generate_ean13("400638133393"), "4006381333931");
  EXPECT_EQ(generate_ean13("12"), "2000000000008");
  EXPECT_EQ(id_code(42), "2000000000428");
}

TEST(Ean13, ModulePatterns) {
  auto m = ean13_modules("5901234123457");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->size(), 95u);
  EXPECT_EQ(m->substr(0, 3), "101");
  EXPECT_EQ(m->substr(45, 5), "01010");
  EXPECT_EQ(m->substr(92, 3), "101");
  // 5901234123457 from the symbology tables: the first digit 5 selects
  // L G G L L G for the left digits 9 0 1 2 3 4.
  EXPECT_EQ(m->substr(3, 42), std::string("0001011") + "0100111" + "0110011" + "0010011" + "0111101" + "0011101");
  // Right half: digits 1 2 3 4 5 7 in the R set.
  EXPECT_EQ(m->substr(50, 42), std::string("1100110") + "1101100" + "1000010" + "1011100" + "1001110" + "1000100");
  // Digit 0 first: all six left digits in L.
  auto zero = ean13_modules("0000000000000");
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->substr(3, 7), "0001101");
  EXPECT_EQ(zero->substr(50, 7), "1110010");
  // A 12-digit code is completed before it is drawn; a bad one is not drawn.
  EXPECT_EQ(ean13_modules("590123412345"), m);
  EXPECT_EQ(ean13_modules("5901234123458"), std::nullopt);
}

TEST(Ean13, WhatALabelPrints) {
  struct Case {
    const char* stored;
    const char* text;
    std::optional<std::string> bars;
  };
  const Case cases[] = {
      {" 4006381333931 ", "4006381333931", "4006381333931"},
      // Bars only for what the scanner gives back exactly as stored.
      {"400638133393", "400638133393", std::nullopt},
      {"4006381333932", "4006381333932", std::nullopt},
      {"৪০০৬৩৮১৩৩৩৯৩১", "৪০০৬৩৮১৩৩৩৯৩১", std::nullopt},
      {"ABC-1", "ABC-1", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    LabelCode l = label_code(c.stored);
    EXPECT_EQ(l.text, c.text) << c.stored;
    EXPECT_EQ(l.bars, c.bars) << c.stored;
  }
}
