// The pieces of an object's or array's text, found without parsing them.
#include <gtest/gtest.h>

#include "utils/strict_json_spans.hpp"

namespace sj = utils::strict_json;

TEST(StrictJsonSpans, MembersAndElementsStandWhereTheTextPutsThem) {
  // Spans leave out the white space around a piece but keep what is inside it, and keys keep their
  // quotes and escapes as written. The "]}" and "x,y" strings hold characters that would split or
  // close a piece outside a string.
  const auto members = sj::object_member_spans(R"( { "a" : [1, {"b": "]}"}] , "c\"d":"x,y" ,"e":-1.5e3,"f":{} } )");
  ASSERT_TRUE(members.has_value());
  const sj::MemberSpans expected{{R"("a")", R"([1, {"b": "]}"}])"}, {R"("c\"d")", R"("x,y")"}, {R"("e")", "-1.5e3"},
                                 {R"("f")", "{}"}};
  EXPECT_EQ(*members, expected);
  // An empty container is a success with zero pieces, distinct from the missing result given for
  // malformed text.
  EXPECT_EQ(sj::object_member_spans(" {} ")->size(), 0u);

  const auto elements = sj::array_element_spans("[true,null , \"\\\\\" ,[[]],{\"k\":[1,2]}]");
  ASSERT_TRUE(elements.has_value());
  EXPECT_EQ(*elements, (std::vector<std::string_view>{"true", "null", R"("\\")", "[[]]", R"({"k":[1,2]})"}));
  EXPECT_EQ(sj::array_element_spans("[]")->size(), 0u);
}

TEST(StrictJsonSpans, TextNotShapedAsPiecesGivesNone) {
  // Covers the wrong container, a container left open, stray or missing commas and colons, an
  // unquoted key, an unclosed string and text after the end.
  for (const char* text : {"", "[1]", R"({"a":1)", R"({"a":1,})", R"({"a" 1})", R"({a:1})", R"({"a":})",
                           R"({"a":"open})", R"({"a":[1})", R"({"a":1} x)", R"({"a":1}})"})
    EXPECT_FALSE(sj::object_member_spans(text).has_value()) << text;
  for (const char* text : {"{}", "[1,]", "[,1]", "[1 2]", "[1", "[[1]", "[\"]\"", "[1] [2]"})
    EXPECT_FALSE(sj::array_element_spans(text).has_value()) << text;
}
