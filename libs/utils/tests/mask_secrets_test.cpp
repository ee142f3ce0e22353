// Credentials in request lines, headers and bodies never reach a log unmasked.
#include <string>

#include <gtest/gtest.h>

#include "utils/mask_secrets.hpp"

namespace {

TEST(MaskSecrets, CredentialsInUrls) {
  const std::pair<const char*, const char*> rows[] = {
      {"postgres://user:pw@localhost:5432/db", "postgres://user:***@localhost:5432/db"},
      {"https://token@host/path", "https://***@host/path"},
      {"see http://a:b@h/x?api_key=K&x=1 and more", "see http://a:***@h/x?api_key=***&x=1 and more"},
      {"https://h/?API_KEY=zz", "https://h/?API_KEY=***"},
      {"https://h/p?my_api_key=k&keyword=graph", "https://h/p?my_api_key=***&keyword=graph"},
      {"no secrets here: https://host/a@b", "no secrets here: https://host/a@b"},
      {"", ""},
  };
  for (const auto& [input, expected] : rows) EXPECT_EQ(utils::mask_secrets(input), expected) << input;
}

TEST(MaskSecrets, QueryValuesNamedLikeCredentials) {
  const std::pair<const char*, const char*> rows[] = {
      {"/v1/api/x?token=abc&page=2", "/v1/api/x?token=***&page=2"},
      {"/login?user=ann&password=hunter2", "/login?user=ann&password=***"},
      {"/x?access_token=t1;secret=s2#frag", "/x?access_token=***;secret=***#frag"},
      {"/x?apiKey=K&Client-Secret=C", "/x?apiKey=***&Client-Secret=***"},
      {"/x?q=password&page=1", "/x?q=password&page=1"},
      {"/x?keyword=graph&tokens_used=3", "/x?keyword=graph&tokens_used=***"},
  };
  for (const auto& [input, expected] : rows) EXPECT_EQ(utils::mask_secrets(input), expected) << input;
}

TEST(MaskSecrets, HeadersCarryingCredentials) {
  const struct {
    const char* name;
    const char* value;
    const char* expected;
  } rows[] = {
      {"Authorization", "Bearer abc", "***"},
      {"proxy-authorization", "Basic dXNlcjpwdw==", "***"},
      {"Cookie", "velmora_token=abc; theme=dark", "***"},
      {"X-Api-Key", "k-123", "***"},
      {"X-Velmora-Token", "t", "***"},
      {"Content-Type", "application/json", "application/json"},
      {"Referer", "http://h/p?token=abc", "http://h/p?token=***"},
  };
  for (const auto& r : rows) EXPECT_EQ(utils::mask_header(r.name, r.value), r.expected) << r.name;
}

TEST(MaskSecrets, BodyMembersNamedLikeCredentials) {
  const std::pair<std::string, std::string> rows[] = {
      {R"({"name":"ann","password":"hunter2"})", R"({"name":"ann","password":"***"})"},
      {R"({"user": {"api_key" : "k", "n": 1}, "token": null})",
       R"({"user": {"api_key" : "***", "n": 1}, "token": "***"})"},
      {R"({"secret": {"a": [1, "}"]}, "keep": "pass\"word"})", R"({"secret": "***", "keep": "pass\"word"})"},
      {R"([{"key": 7}, "password"])", R"([{"key": "***"}, "password"])"},
      {R"({"query": "what is a token?"})", R"({"query": "what is a token?"})"},
      {"user=ann&password=hunter2", "user=ann&password=***"},
      {R"({"password": "unterminated)", R"({"password": "***")"},
      {std::string(100000, '[') + R"({"token":"t"})", std::string(100000, '[') + R"({"token":"***"})"},
  };
  for (const auto& [input, expected] : rows) EXPECT_EQ(utils::mask_body(input), expected) << input.substr(0, 60);
}

// JSON writers may escape '/' (and '&', '@', ...): what a string holds is masked, however
// it is written, and a string so masked is shown as read.
TEST(MaskSecrets, EscapedJsonStringsMaskedAsRead) {
  const struct {
    const char* input;
    const char* secrets;  // masked text
    const char* body;     // masked body
  } rows[] = {
      {R"({"url":"http:\/\/reader:pw@host\/page?api_key=K"})", R"({"url":"http://reader:***@host/page?api_key=***"})",
       R"({"url":"http://reader:***@host/page?api_key=***"})"},
      {R"({"u":"http:\/\/h\/p?x=1\u0026token=T"})", R"({"u":"http://h/p?x=1&token=***"})",
       R"({"u":"http://h/p?x=1&token=***"})"},
      {R"({"u":"http:\/\/reader\u003apw\u0040host\/p"})", R"({"u":"http://reader:***@host/p"})",
       R"({"u":"http://reader:***@host/p"})"},
      {R"(params: "{\"url\":\"http:\\/\\/r:pw@h\\/p?key=K\"}")",
       R"(params: "{\"url\":\"http://r:***@h/p?key=***\"}")", R"(params: "{\"url\":\"http://r:***@h/p?key=***\"}")"},
      {R"({"pass\u0077ord":"x","n":"a\/b"})", R"({"pass\u0077ord":"x","n":"a\/b"})",
       R"({"pass\u0077ord":"***","n":"a\/b"})"},
      {R"({"t":"a\/b \"q\"", "bad":"\x"})", R"({"t":"a\/b \"q\"", "bad":"\x"})",
       R"({"t":"a\/b \"q\"", "bad":"\x"})"},
      {R"({"url":"http://reader:pw@host/p"})", R"({"url":"http://reader:***@host/p"})",
       R"({"url":"http://reader:***@host/p"})"},
      // Slashes escaped twice, or a URL holding backslashes.
      {R"({"url":"http:\\/\\/reader:pw@host\\/page"})", R"({"url":"http:\\/\\/reader:***@host\\/page"})",
       R"({"url":"http:\\/\\/reader:***@host\\/page"})"},
      {R"(url http:\/\/reader:pw@host\/page)", R"(url http:\/\/reader:***@host\/page)",
       R"(url http:\/\/reader:***@host\/page)"},
      {R"(at http:\\reader:pw@host\page)", R"(at http:\\reader:***@host\page)",
       R"(at http:\\reader:***@host\page)"},
      {"time 12:30 and mail ann@host", "time 12:30 and mail ann@host", "time 12:30 and mail ann@host"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(utils::mask_secrets(r.input), r.secrets) << r.input;
    EXPECT_EQ(utils::mask_body(r.input), r.body) << r.input;
  }
}

}  // namespace
