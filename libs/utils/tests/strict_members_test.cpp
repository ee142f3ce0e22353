// Records read member by member: the texts of missing, repeated, unknown and mistyped
// members, and null as absent for optional members.
#include <gtest/gtest.h>

#include "utils/strict_json_members.hpp"

namespace sj = utils::strict_json;

namespace {

struct Reply {
  std::string name;
  std::int64_t count = 0;
  // Stays empty both when the member is missing and when it is null, so a caller cannot tell the
  // two apart.
  std::optional<double> score;
  bool done = false;
};

// {"name": string, "count": i64, "score": number or null (optional), "inner": {"done": bool}}
sj::Result<Reply> read_reply(std::string_view text, bool strict) {
  // The order of the steps decides which error is reported when a text has several: syntax first,
  // then the type of the whole value, then unknown members if strict, then the members one by one
  // as read below.
  auto value = sj::parse(text);
  if (!value) return tl::unexpected(value.error());
  auto members = sj::Members::of(*value, "Reply");
  if (!members) return tl::unexpected(members.error());
  if (strict) {
    // Runs before any member is read, so an unknown field wins over a missing one. The names are
    // listed in the order the message repeats them.
    if (auto known = members->deny_unknown({"name", "count", "score", "inner"}); !known)
      return tl::unexpected(known.error());
  }
  Reply r;
  // The reader passed to get decides the accepted type and its wording, such as "expected i64".
  // assign stores the value in the field or hands back the error, and the first error ends the
  // reading.
  if (auto ok = sj::assign(r.name, members->get("name", sj::read_string)); !ok) return tl::unexpected(ok.error());
  if (auto ok = sj::assign(r.count, members->get("count", sj::read_i64)); !ok) return tl::unexpected(ok.error());
  if (auto ok = sj::assign(r.score, members->get_optional("score", sj::read_f64)); !ok)
    return tl::unexpected(ok.error());
  // The second argument is the name used in the message when the member is not an object:
  // "expected struct Inner". Unknown members inside it are not refused, even when strict.
  auto inner = members->record("inner", "Inner");
  if (!inner) return tl::unexpected(inner.error());
  if (auto ok = sj::assign(r.done, inner->get("done", sj::read_bool)); !ok) return tl::unexpected(ok.error());
  return r;
}

}  // namespace

TEST(StrictMembers, TextsOfEveryFailure) {
  struct Row {
    const char* text;
    bool strict;
    const char* error;  // empty: read
  };
  const Row rows[] = {
      {R"({"name":"a","count":1,"inner":{"done":true}})", false, ""},
      {R"({"name":"a","count":1,"score":null,"inner":{"done":true},"extra":[1]})", false, ""},
      {R"({"name":"a","count":1,"inner":{"done":true},"extra":1})", true,
       "unknown field `extra`, expected one of `name`, `count`, `score`, `inner`"},
      {R"({"count":1,"inner":{"done":true}})", false, "missing field `name`"},
      {R"({"name":"a","name":"b","count":1,"inner":{"done":true}})", false, "duplicate field `name`"},
      {R"({"name":"a","count":1,"score":1,"score":2,"inner":{"done":true}})", false, "duplicate field `score`"},
      {R"({"name":"a","count":"1","inner":{"done":true}})", false, "invalid type: string \"1\", expected i64"},
      {R"({"name":null,"count":1,"inner":{"done":true}})", false, "invalid type: null, expected a string"},
      {R"({"name":"a","count":1,"score":"x","inner":{"done":true}})", false,
       "invalid type: string \"x\", expected f64"},
      {R"({"name":"a","count":1,"inner":[true]})", false, "invalid type: sequence, expected struct Inner"},
      {R"({"name":"a","count":1,"inner":{"done":1}})", false, "invalid type: integer `1`, expected a boolean"},
      {R"([])", false, "invalid type: sequence, expected struct Reply"},
      {"[[[[", false, ""},  // a syntax error: the parser's own text
  };
  for (const auto& row : rows) {
    auto read = read_reply(row.text, row.strict);
    // This row has an empty error text like the rows that succeed, so it must be picked out before
    // the empty-text branch, which would expect it to be read.
    if (std::string_view(row.text) == "[[[[") {
      EXPECT_FALSE(read) << row.text;
    } else if (*row.error == '\0') {
      EXPECT_TRUE(read) << row.text << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << row.text;
      EXPECT_EQ(read.error(), row.error) << row.text;
    }
  }
  // All members are known, so the strict reading succeeds, and score, written as the integer 2, is
  // read as the double 2.0.
  auto full = read_reply(R"({"name":"a","count":-3,"score":2,"inner":{"done":false}})", true);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->count, -3);
  EXPECT_EQ(full->score, 2.0);
}

TEST(StrictMembers, ScalarReadersAndUnknownFieldText) {
  // 2147483648 is one past the largest i32 and is refused as a value, not as a type; -2147483648
  // is the smallest and still fits.
  EXPECT_EQ(sj::read_i32(*sj::parse("2147483648")).error(), "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(sj::read_i32(*sj::parse("-2147483648")).value(), INT32_MIN);
  // A double cannot hold this integer exactly. Both the reading and the literal round to 2^64, so
  // exact comparison works.
  EXPECT_EQ(sj::read_f64(*sj::parse("18446744073709551615")).value(), 18446744073709551615.0);
  EXPECT_EQ(sj::unknown_field("x", {"a"}), "unknown field `x`, expected `a`");
  EXPECT_EQ(sj::unknown_field("x", {}), "unknown field `x`, there are no fields");
}

TEST(StrictMembers, PlainJsonRefusesAKeyGivenTwiceAnywhere) {
  // The error begins with the path to the object holding the repeat, keys joined by dots and
  // indexes in brackets: a[1].b is member b of the second element of a. A repeat at the top level
  // has no path. The same key in two sibling objects is no repeat.
  const struct {
    const char* text;
    const char* error;  // empty: read, and equal to the text
  } rows[] = {
      {R"({"a":[1,{"b":null}],"c":"x"})", ""},
      {R"([{"a":1},{"a":2}])", ""},
      {R"({"a":1,"a":1})", "duplicate field `a`"},
      {R"({"a":{"b":1,"b":2}})", "a: duplicate field `b`"},
      {R"({"a":[0,{"b":{"c":1,"c":1}}]})", "a[1].b: duplicate field `c`"},
      {R"([[{"x":1,"x":2}]])", "[0][0]: duplicate field `x`"},
  };
  for (const auto& row : rows) {
    auto plain = sj::plain_json(*sj::parse(row.text));
    if (*row.error == '\0') {
      ASSERT_TRUE(plain) << row.text << ": " << plain.error();
      EXPECT_EQ(*plain, nlohmann::json::parse(row.text)) << row.text;
    } else {
      ASSERT_FALSE(plain) << row.text;
      EXPECT_EQ(plain.error(), row.error) << row.text;
    }
  }
  // The optional second argument names the root, and the path continues from it: the first element
  // becomes args[0] instead of [0].
  EXPECT_EQ(sj::plain_json(*sj::parse(R"({"a":1,"a":1})"), "args").error(), "args: duplicate field `a`");
  EXPECT_EQ(sj::plain_json(*sj::parse(R"([{"a":1,"a":1}])"), "args").error(), "args[0]: duplicate field `a`");
}

TEST(StrictMembers, ValuesHeldAsPlainJsonReadLikeText) {
  const char* text = R"({"name": "n", "count": -3, "score": 1.5, "inner": {"done": true}, "big": 18446744073709551615})";
  // big is the largest uint64, so both the round trip and read_u64 would go wrong if integers were
  // held as int64 alone.
  auto held = sj::from_json(nlohmann::json::parse(text));
  EXPECT_EQ(held.to_json(), nlohmann::json::parse(text));
  auto members = sj::Members::of(held, "Reply");
  ASSERT_TRUE(members);
  EXPECT_EQ(members->get("count", sj::read_i64).value(), -3);
  EXPECT_EQ(members->get("big", sj::read_u64).value(), 18446744073709551615u);
  EXPECT_EQ(sj::read_u32(sj::from_json(nlohmann::json::parse("7"))).value(), 7u);
  // A number held as plain JSON has no source spelling, so the `1.5` in the message has to come
  // from the double.
  EXPECT_EQ(members->get("score", sj::read_i64).error(), "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(members->get("name", sj::read_bool).error(), R"(invalid type: string "n", expected a boolean)");
  EXPECT_TRUE(sj::from_json(nlohmann::json()).is_null());
}
