#include <gtest/gtest.h>

#include "utils/regex.hpp"

namespace {

using utils::regex::Failure;
using utils::regex::Regex;

// Matches point into their subject: searches that hand them back take no temporary text,
// while literals, views and named strings still go in.
template <class Text>
concept Searchable = requires(const Regex& r, Text&& text) {
  r.first(static_cast<Text&&>(text));
  r.find(static_cast<Text&&>(text), 0);
  r.find_all(static_cast<Text&&>(text));
};
static_assert(!Searchable<std::string>);
static_assert(Searchable<const std::string&> && Searchable<std::string&> && Searchable<std::string_view> &&
              Searchable<const char (&)[2]>);

TEST(Regex, UnicodeClassesEndAnchorAndEscapes) {
  struct Case {
    std::string pattern, subject;
    bool matches;
  } cases[] = {
      {R"(^\d+$)", "١٢٣", true},  // Unicode digits
      {R"(^\w$)", "é", true},
      {R"(^\s$)", "\u3000", true},
      {R"(x$)", "x\n", false},  // `$` only at the very end
      {R"(^[\u4E00-\u9FFF]$)", "中", true},
      {R"(\u00e9)", "café", true},
      {R"(\\s)", "\\ss", true},  // a literal backslash, then s
      {R"(\\s)", " ", false},
      {R"(abc)",
       "ab\xff"
       "abc",
       true},  // invalid UTF-8 elsewhere in the subject
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re) << c.pattern << ": " << re.error();
    EXPECT_EQ(re->is_match(c.subject), c.matches) << c.pattern << " on " << c.subject;
  }
  auto bad = Regex::compile("(unclosed");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("regex error at offset 9: ", 0), 0u) << bad.error();
}

TEST(Regex, GroupsAllMatchesAndReplacement) {
  auto re = Regex::fixed(R"((?<word>[a-z]+)(\d)?)");
  auto m = re.first("  abc7 de");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(), 2u);
  EXPECT_EQ(m->group(0), "abc7");
  EXPECT_EQ(m->group(*re.group_index("word")), "abc");
  EXPECT_EQ(m->group(2), "7");
  auto all = re.find_all("  abc7 de");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].group(1), "de");
  EXPECT_FALSE(all[1].group(2));
  EXPECT_EQ(re.replace_all("ab1-cd-", "<$1>"), "<$1>-<$1>-");
  EXPECT_EQ(Regex::fixed(R"(\s*)").find_all("a  b").size(), 4u);
  EXPECT_EQ(Regex::fixed("x*").replace_all("abc", "-"), "-a-b-c-");
  EXPECT_EQ(Regex::fixed("中").replace_all("中文中", "zh"), "zh文zh");
}

TEST(Regex, LimitHitIsNotNoMatch) {
  auto re = Regex::fixed(R"(^(a+)+$)", {10'000, 1'000});
  const std::string subject = std::string(40, 'a') + "b";
  auto found = re.find(subject);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), Failure::LimitHit);
  EXPECT_FALSE(re.is_match(subject));
  EXPECT_EQ(re.replace_all(subject, "x"), subject);
  auto none = re.find("b");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
