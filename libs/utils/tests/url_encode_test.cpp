// Texts encoded for URLs, and random identifiers.
#include <set>

#include <gtest/gtest.h>

#include "utils/url_encode.hpp"
#include "utils/uuid.hpp"

namespace {

// The two encodings differ in three characters here: a space is %20 or +, ~ is kept only by
// percent, and * is kept only by form_value. Other text is escaped byte by byte, so é gives two
// escapes.
TEST(UrlEncode, PercentAndFormTables) {
  struct Case {
    std::string text, percent, form;
  };
  for (const auto& c : std::vector<Case>{{"AZaz09-._~", "AZaz09-._~", "AZaz09-._%7E"},
                                         {"a b/c", "a%20b%2Fc", "a+b%2Fc"},
                                         {"é", "%C3%A9", "%C3%A9"},
                                         {"x=1&y*", "x%3D1%26y%2A", "x%3D1%26y*"},
                                         {"", "", ""}}) {
    EXPECT_EQ(utils::url_encode::percent(c.text), c.percent) << c.text;
    EXPECT_EQ(utils::url_encode::form_value(c.text), c.form) << c.text;
  }
  EXPECT_EQ(utils::url_encode::form({{"term", "a b"}, {"retmax", "10"}}), "term=a+b&retmax=10");
}

TEST(Uuid, VersionFourTextsDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto id = utils::uuid::v4();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    // The variant bits 10 lead this hex digit, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    for (std::size_t k : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[k], '-');
    seen.insert(id);
  }
  // The set drops duplicates, so a repeated identifier would leave fewer than 100.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
