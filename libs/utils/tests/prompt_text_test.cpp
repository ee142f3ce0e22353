#include <gtest/gtest.h>

#include "utils/str.hpp"

TEST(Md5sum, KnownDigests) {
  const std::pair<std::string, std::string> rows[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", "7eca689f0d3389d9dea66ae112e5cfd7"},  // UTF-8 bytes of 你好
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
  };
  for (const auto& [input, digest] : rows) EXPECT_EQ(utils::str::md5sum(input), digest);
}

TEST(BuildCriteria, Table) {
  const std::pair<std::vector<std::string>, std::string> rows[] = {
      {{}, "<criteria>\n</criteria>"},
      {{"cites sources", "a < b\nkept"},
       "<criteria>\n  <criterion_1>cites sources</criterion_1>\n  <criterion_2>a < b\nkept</criterion_2>\n</criteria>"},
  };
  for (const auto& [criteria, expected] : rows) EXPECT_EQ(utils::str::build_criteria(criteria), expected);
}
