// The bridge's request record: reading both JSON forms and building the router request.
#include <gtest/gtest.h>

#include "velmora_lib/command/args.hpp"
#include "velmora_lib/command/http_request.hpp"

using namespace velmora_lib::command;
using nlohmann::json;

// The array form is positional: path, method, body, headers. The object form leaves `body` out
// while the array gives null in its place, and both must read as no body. The unknown key `extra`
// is ignored, not refused.
TEST(HttpRequestRecord, ObjectAndArrayFormsReadAlike) {
  const auto object = read_text_request(
      json{{"path", "/v1/api/x?page=2"}, {"method", "GET"}, {"headers", json::object()}, {"extra", 1}});
  const auto array = read_text_request(json::array({"/v1/api/x?page=2", "GET", nullptr, json::object()}));
  ASSERT_TRUE(object) << object.error();
  ASSERT_TRUE(array) << array.error();
  // Both results pass through one set of checks, so the two forms cannot drift apart unnoticed.
  for (const auto* r : {&*object, &*array}) {
    EXPECT_EQ(r->path, "/v1/api/x?page=2");
    EXPECT_EQ(r->method, "GET");
    EXPECT_FALSE(r->body.has_value());
    EXPECT_TRUE(r->headers.empty());
  }
}

// Each pair holds a record and the complete error text, compared word for word, so a reworded
// message fails here. Scalars are quoted with their value, while a map or sequence is named by its
// kind alone. The array form needs exactly 4 elements: a null body still has to be written, so 3
// and 5 are both refused.
TEST(HttpRequestRecord, BadRecordsAreRefusedInTheStrictReadersWords) {
  const json headers = json::object();
  // The braces decide the JSON kind: `{"a"}` becomes an array, whereas `{{"X-A", 1.5}}` becomes an
  // object because its one element is a pair that starts with a string. A lost brace would
  // silently test another case.
  const std::vector<std::pair<json, std::string>> cases = {
      {json{{"method", "GET"}, {"headers", headers}}, "missing field `path`"},
      {json{{"path", "/"}, {"headers", headers}}, "missing field `method`"},
      {json{{"path", "/"}, {"method", "GET"}}, "missing field `headers`"},
      {json{{"path", 1}, {"method", "GET"}, {"headers", headers}}, "path: invalid type: integer `1`, expected a string"},
      {json{{"path", "/"}, {"method", nullptr}, {"headers", headers}}, "method: invalid type: null, expected a string"},
      {json{{"path", "/"}, {"method", "GET"}, {"headers", {"a"}}}, "headers: invalid type: sequence, expected a map"},
      {json{{"path", "/"}, {"method", "GET"}, {"headers", {{"X-A", 1.5}}}},
       "headers.X-A: invalid type: floating point `1.5`, expected a string"},
      {json{{"path", "/"}, {"method", "GET"}, {"body", 5}, {"headers", headers}},
       "body: invalid type: integer `5`, expected a string"},
      {json{{"path", "/"}, {"method", "GET"}, {"body", {{"big", {1, 2, 3}}}}, {"headers", headers}},
       "body: invalid type: map, expected a string"},
      {json("text"), "invalid type: string \"text\", expected struct HttpRequest"},
      {json::array({"/", "GET", nullptr}), "invalid length 3, expected struct HttpRequest with 4 elements"},
      {json::array({"/", "GET", nullptr, headers, 1}), "invalid length 5, expected struct HttpRequest with 4 elements"},
      {json::array({"/", "GET", true, headers}), "body: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& [value, expected] : cases) {
    auto r = read_text_request(value);
    // An assert, because the error may be read only when the result holds no value.
    ASSERT_FALSE(r) << value.dump();
    EXPECT_EQ(r.error(), expected) << value.dump();
  }
}

TEST(HttpRequestRecord, RecordErrorsNameTheCommandArgument) {
  const json args = {{"request", {{"path", "/"}, {"headers", json::object()}}}};
  // `read_arg` puts the argument and command in front of the reader's own message, so the part
  // after the colon is the same text `read_text_request` gives for a missing method.
  auto r = read_arg<TextHttpRequest>(args, "velmora", "request", &read_text_request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `request` for command `velmora`: missing field `method`");
}

// Unlike the text reader, which refuses a body of 5 or a map, this reader accepts objects and
// arrays. Null still means no body, so a caller cannot send a literal JSON null.
TEST(HttpRequestRecord, JsonVariantTakesAnyBodyButNull) {
  auto with_object =
      read_json_request(json{{"path", "/"}, {"method", "POST"}, {"body", {{"b", 1}}}, {"headers", json::object()}});
  auto with_array =
      read_json_request(json{{"path", "/"}, {"method", "POST"}, {"body", {1, 2}}, {"headers", json::object()}});
  auto with_null =
      read_json_request(json{{"path", "/"}, {"method", "POST"}, {"body", nullptr}, {"headers", json::object()}});
  ASSERT_TRUE(with_object && with_array && with_null);
  EXPECT_TRUE(with_object->body.has_value());
  EXPECT_TRUE(with_array->body.has_value());
  EXPECT_FALSE(with_null->body.has_value());
}

// The target keeps its percent escape `%20` undecoded, and the builder adds no headers of its own.
TEST(RouterRequest, CarriesExactlyWhatTheRecordGave) {
  TextHttpRequest record{"/v1/api/kb?name=a%20b",
                         "POST",
                         std::string("{\"x\":1}"),
                         {{"Authorization", "Bearer k"}, {"authorization", "second"}}};
  auto built = build_router_request(record);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->method(), server::http::verb::post);
  EXPECT_EQ(built->target(), "/v1/api/kb?name=a%20b");
  EXPECT_EQ(built->body(), "{\"x\":1}");
  // Beast compares field names without regard to case, so this range covers both spellings. A
  // count of 2 means the second value was added beside the first; replacing it would leave 1.
  auto values = built->equal_range("authorization");
  EXPECT_EQ(std::distance(values.first, values.second), 2);
  // The record has a body but names neither header, so both counts must stay 0.
  EXPECT_EQ(built->count(server::http::field::content_type), 0u);
  EXPECT_EQ(built->count(server::http::field::content_length), 0u);

  // HTTP methods are case-sensitive: `get` is not turned into GET but kept as text under the
  // unknown verb. An absent body becomes an empty one.
  auto lower = build_router_request({"/", "get", std::nullopt, {}});
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->method(), server::http::verb::unknown);
  EXPECT_EQ(lower->method_string(), "get");
  EXPECT_TRUE(lower->body().empty());
}

// Records with two faults fix the order of the checks: a bad header name wins over the method `G
// T`, and the empty method wins over the path `/ x`. Headers are therefore judged first, then the
// method, then the target.
TEST(RouterRequest, FirstInvalidPartDecidesTheError) {
  const std::vector<std::pair<TextHttpRequest, std::string>> cases = {
      {{"/", "G T", std::nullopt, {{"bad name", "v"}}}, "invalid HTTP header name"},
      {{"/", "GET", std::nullopt, {{"X-A", "line\nbreak"}}}, "failed to parse header value"},
      {{"/ x", "", std::nullopt, {}}, "invalid HTTP method"},
      {{"/ x", "GET", std::nullopt, {}}, "invalid uri character"},
      {{"", "GET", std::nullopt, {}}, "empty string"},
  };
  for (const auto& [record, expected] : cases) {
    auto built = build_router_request(record);
    ASSERT_FALSE(built) << record.path;
    EXPECT_EQ(built.error(), expected);
  }
}

// Header names are matched whatever their case, and the `api_key` value in the query is masked as
// well. The `X-A` pair must still appear in full, so masking every header would fail the test.
TEST(HttpRequestRecord, DebugTextMasksTheAuthorizationValue) {
  TextHttpRequest record{
      "/p?api_key=query-key", "GET", std::nullopt, {{"AUTHORIZATION", "Bearer secret-key"}, {"X-A", "b"}}};
  const std::string text = debug_text(record);
  EXPECT_EQ(text.find("secret-key"), std::string::npos) << text;
  EXPECT_EQ(text.find("query-key"), std::string::npos) << text;
  EXPECT_NE(text.find("HttpRequest { path: \"/p?api_key="), std::string::npos) << text;
  EXPECT_NE(text.find("method: \"GET\", body: None"), std::string::npos) << text;
  EXPECT_NE(text.find("(\"X-A\", \"b\")"), std::string::npos) << text;
}

TEST(CommandArgs, MissingKeyNamesArgumentAndCommand) {
  auto missing = required_arg(json::object(), "select_model", "progressChannel");
  ASSERT_FALSE(missing);
  // The key is named twice, once in the prefix and once in the reason.
  EXPECT_EQ(missing.error(),
            "invalid args `progressChannel` for command `select_model`: command select_model missing required key "
            "progressChannel");
}
