// Serial numbers and their text utilities: the documented cases.
#include <gtest/gtest.h>

#include "lexavo/stages/serial_number.hpp"

namespace {

using namespace lexavo::stages;

// Full-width letters, digits, brackets and the ideographic space become their ASCII forms, while
// "、" is left alone. A closing square bracket also gains a trailing space, which the round one in
// "(1)" does not.
TEST(SerialNumber, TextUtilities) {
  EXPECT_EQ(convert_q2b("ＡＢＣ　１２（１）"), "ABC 12(1)");
  EXPECT_EQ(convert_q2b("一、"), "一、");
  EXPECT_EQ(convert_q2b("［注］"), "[注] ");
  // The flag decides only whether digits survive: "1" goes with false and stays with true. The
  // space and the Latin letters are dropped both ways.
  EXPECT_EQ(chinese_substr("第1章 概述abc", false, ""), "第章概述");
  EXPECT_EQ(chinese_substr("第1章 概述abc", true, ""), "第1章概述");
  struct Case {
    std::uint64_t n;
    std::optional<std::string> text;
  } cases[] = {{1, "一"},       {11, "十一"},      {12, "十二"}, {20, "二十"},
               {100, "一百十"}, {105, "一百十五"}, {0, ""},      {123456, std::nullopt}};
  // Zero gives an empty string and 123456 gives no value at all. Comparing the optionals keeps
  // these two results apart.
  for (const auto& c : cases) EXPECT_EQ(number_to_chinese(c.n), c.text) << c.n;
}

TEST(SerialNumber, DefinitelyNotSerial) {
  EXPECT_FALSE(definitely_not_serial("3.2", {}));
  EXPECT_FALSE(definitely_not_serial("3.2", {"1.1", ""}));
  // A history holding only "一、" rules out "3.2" but not "3.1", since a number ending in 1 can open
  // a new level.
  EXPECT_TRUE(definitely_not_serial("3.2", {"一、"}));
  EXPECT_FALSE(definitely_not_serial("3.1", {"一、"}));
}

TEST(SerialNumber, Recognition) {
  struct Case {
    std::string text;
    std::vector<std::string> previous;
    std::optional<std::string> serial;
    // A byte offset into the text, or -1 without a serial. "第12章。" ends at 3 + 2 + 3 + 3 = 11,
    // though the serial is rewritten as "第十二章", so the offset cannot be worked out from the
    // serial's length.
    std::int64_t end;
  } cases[] = {
      {"1.2%增长", {}, "1.2%", 4},
      {"1.2%增长", {"1.1%"}, "1.2%", 4},
      {"1.2% of the samples", {}, std::nullopt, -1},
      {"1.2% of the samples", {"1.1%", ""}, std::nullopt, -1},
      {"1.2% of the samples", {"1.1%"}, "1.2%", 4},
      {"一。概述", {}, std::nullopt, -1},
      {"一、概述", {}, std::nullopt, -1},
      {"1.2%增长  ", {}, std::nullopt, -1},
      {"1.2%增长 ", {}, "1.2%", 4},
      {"一。概述 ", {}, "一。", 6},
      {"1,000 units", {}, std::nullopt, -1},
      {"[12], then", {}, std::nullopt, -1},
      {"1200%增长", {}, std::nullopt, -1},  // reads as a year
      {"第12章。总则", {}, "第十二章", 11},
      {"Plain text", {}, std::nullopt, -1},
      // Numbered headings as papers write them.
      {"1 Introduction", {}, "1", 1},
      {"3.1 Web Crawling", {""}, "3.1", 3},
      {"3.2 Politeness", {"3.1"}, "3.2", 3},
      {"A. Proofs", {}, "A.", 2},
      {"II. Related Work", {""}, "II.", 3},
      {"1. Introduction", {}, "1.", 2},
      // Numbers that start a sentence are no serials without a numbered predecessor.
      {"3 times more pages", {}, std::nullopt, -1},
      {"12 pages were fetched", {""}, std::nullopt, -1},
      {"U.S. agencies", {}, std::nullopt, -1},
      {"2019 was the year", {}, std::nullopt, -1},
      // A year in brackets leaves nothing once stripped: no serial, not an empty one.
      {"(2004) tried to parse", {}, std::nullopt, -1},
      {"(2020a) use pretrained encoders", {"1"}, std::nullopt, -1},
  };
  for (const auto& c : cases) {
    auto got = get_serial_number_from_paragraph_new(c.text, c.previous);
    EXPECT_EQ(got.serial, c.serial) << c.text;
    EXPECT_EQ(got.end, c.end) << c.text;
  }
}

}  // namespace
