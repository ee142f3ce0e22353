// A document read into a record: every refusal says what, where in the record and where
// in the text, and whether the text itself is at fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/strict_json_document.hpp"

namespace sj = utils::strict_json;

namespace {

struct Record {
  std::string name;
  std::vector<std::string> ids;
};

sj::Result<Record> read_record(const sj::Value& value) {
  Record r;
  auto read = sj::read_struct(value, "Record", {{"name"}, {"ids"}},
                              [&](std::size_t i, const sj::Value& field) -> sj::Result<void> {
                                if (i == 0) {
                                  auto name = sj::read_string(field);
                                  if (!name) return tl::unexpected("name: " + name.error());
                                  r.name = std::move(*name);
                                  return {};
                                }
                                auto ids = sj::read_string_list(field, "ids");
                                if (!ids) return tl::unexpected(ids.error());
                                r.ids = std::move(*ids);
                                return {};
                              });
  if (!read) return tl::unexpected(read.error());
  return r;
}

TEST(StrictJsonDocument, RefusalsSayWhatWhereAndWhose) {
  struct Row {
    std::string text;
    bool syntax;
    std::string detail;
  };
  const std::vector<Row> rows = {
      {R"({"name":"x","ids":["1",2]})", false,
       "ids[1]: invalid type: integer `2`, expected a string at line 1 column 24"},
      {R"({"ids":[]})", false, "missing field `name` at line 1 column 10"},
      {R"({"name":{},"ids":[]})", false, "name: invalid type: map, expected a string at line 1 column 9"},
      {R"("s")", false, "invalid type: string \"s\", expected struct Record at line 1 column 3"},
      {R"(["x"])", false, "invalid length 1, expected struct Record with 2 elements at line 1 column 5"},
      {R"(["x",[],3])", true, "trailing characters at line 1 column 10"},
      {R"({"name":"x","ids":[]} x)", true, "trailing characters at line 1 column 23"},
      {"1x y", true, "trailing characters at line 1 column 2"},
      {"[1,2,3]", true, "trailing characters at line 1 column 7"},
      {"{\n  \"name\": \"a\",\n  \"name\": \"b\"\n}", false, "duplicate field `name` at line 3 column 8"},
      // Keys compare by their text, escapes read; columns count characters.
      {R"({"n\u0061me":"x","name":"y","ids":[]})", false, "duplicate field `name` at line 1 column 23"},
      {"{\"name\":\"\xC3\xA9\",\"ids\":[1]}", false,
       "ids[0]: invalid type: integer `1`, expected a string at line 1 column 20"},
      {"\xEF\xBB\xBF{}", true, "expected value at line 1 column 1"},
      {R"({"name":)", true, "EOF while parsing a value at line 1 column 8"},
      {R"({"name":"x",})", true, "trailing comma at line 1 column 13"},
      {"[" + std::string(600, '[') + std::string(601, ']'), true, "nesting deeper than 512 levels"},
  };
  for (const auto& row : rows) {
    auto record = sj::read_document(row.text, read_record);
    ASSERT_FALSE(record.has_value()) << row.text;
    EXPECT_EQ(record.error().syntax, row.syntax) << row.text;
    EXPECT_EQ(record.error().detail, row.detail) << row.text;
  }
}

// Text that ends inside its value names what was open; a comma before a closing bracket
// is a trailing comma. The end of the text is placed after its last character, at
// column 0 of an empty text or of a line just begun.
TEST(StrictJsonDocument, EarlyEndsAndTrailingCommasSayWhatWasOpen) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {R"({"name":"x",)", "EOF while parsing a value at line 1 column 12"},
      {"{\"name\":\"x\",\n", "EOF while parsing a value at line 2 column 0"},
      {R"(["x",)", "EOF while parsing a value at line 1 column 5"},
      {R"({"name":tr)", "EOF while parsing a value at line 1 column 10"},
      {R"([-)", "EOF while parsing a value at line 1 column 2"},
      {R"([1.)", "EOF while parsing a value at line 1 column 3"},
      {R"([1e+)", "EOF while parsing a value at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"name")", "EOF while parsing an object at line 1 column 7"},
      {R"({"name":"x")", "EOF while parsing an object at line 1 column 11"},
      {R"({"name":"x","ids":[])", "EOF while parsing an object at line 1 column 20"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {R"({"ids":["1")", "EOF while parsing a list at line 1 column 11"},
      {"[\"\xC3\xA9\"", "EOF while parsing a list at line 1 column 4"},
      {R"({"na)", "EOF while parsing a string at line 1 column 4"},
      {R"({"name":"x\)", "EOF while parsing a string at line 1 column 11"},
      {R"({"name":"\u00)", "EOF while parsing a string at line 1 column 13"},
      {R"({"name":"\ud83d)", "EOF while parsing a string at line 1 column 15"},
      {"[\"\xff", "EOF while parsing a string at line 1 column 3"},
      {R"([1,])", "trailing comma at line 1 column 4"},
      {"[1,\n ]", "trailing comma at line 2 column 2"},
      {R"({"name":"x","ids":["1",]})", "trailing comma at line 1 column 24"},
  };
  for (const auto& [text, detail] : rows) {
    auto record = sj::read_document(text, read_record);
    ASSERT_FALSE(record.has_value()) << text;
    EXPECT_TRUE(record.error().syntax) << text;
    EXPECT_EQ(record.error().detail, detail) << text;
  }
  // A fault before the end is told as the fault, however the text ends.
  for (const std::string text : {"[1 2", "[01", R"(["\x)", "[\"\xff\",", "[1e999,", R"(["\udc00)", "[tru,"}) {
    auto record = sj::read_document(text, read_record);
    ASSERT_FALSE(record.has_value()) << text;
    EXPECT_TRUE(record.error().syntax) << text;
    EXPECT_FALSE(record.error().detail.starts_with("EOF")) << text << ": " << record.error().detail;
    EXPECT_FALSE(record.error().detail.starts_with("trailing comma")) << text << ": " << record.error().detail;
  }
}

TEST(StrictJsonDocument, WhiteSpaceAroundTheValueIsAccepted) {
  auto record = sj::read_document(std::string(" \n{\"name\":\"x\",\"ids\":[\"1\"]}\r\n\t "), read_record);
  ASSERT_TRUE(record.has_value()) << record.error().detail;
  EXPECT_EQ(record->name, "x");
  EXPECT_EQ(record->ids, std::vector<std::string>{"1"});
}

TEST(StrictJsonDocument, PositionsCountLinesAndCharacters) {
  const std::string text =
      "ab\nc\xC3\xA9"
      "d";
  EXPECT_EQ(sj::position_text(sj::position_at(text, 0)), " at line 1 column 1");
  EXPECT_EQ(sj::position_text(sj::position_at(text, 2)), " at line 1 column 3");
  EXPECT_EQ(sj::position_text(sj::position_at(text, 3)), " at line 2 column 1");
  EXPECT_EQ(sj::position_text(sj::position_at(text, 6)), " at line 2 column 3");
  EXPECT_EQ(sj::position_text(sj::position_at(text, 99)), " at line 2 column 3");
}

}  // namespace
