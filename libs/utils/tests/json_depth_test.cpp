// Outside JSON nested beyond the bound is refused before anything is built from it.
#include <gtest/gtest.h>

#include <string>

#include "utils/strict_json.hpp"

namespace sj = utils::strict_json;

namespace {

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

}  // namespace

TEST(JsonDepth, RefusedBeyondTheBoundByBothReaders) {
  struct Row {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Row rows[] = {
      {"at the bound", nested(sj::kMaxDepth), true},
      {"one beyond", nested(sj::kMaxDepth + 1), false},
      {"150,000 deep", nested(150000), false},
      {"objects", "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}", false},
      {"brackets inside strings do not count", "[\"" + std::string(2000, '[') + "\\\"[\"]", true},
  };
  for (const auto& row : rows) {
    auto plain = sj::parse_json(row.text);
    auto strict = sj::parse(row.text);
    EXPECT_EQ(plain.has_value(), row.accepted) << row.name;
    EXPECT_EQ(strict.has_value(), row.accepted) << row.name;
    if (!row.accepted) {
      EXPECT_EQ(plain.error(), "nesting deeper than 512 levels") << row.name;
      EXPECT_EQ(strict.error(), "nesting deeper than 512 levels") << row.name;
    }
  }
}
