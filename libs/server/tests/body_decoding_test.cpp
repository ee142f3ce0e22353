// Request bodies the session and interruption routes refuse before their handlers run:
// status and exact text, with the path of the failing value and where the reader stopped.
#include "api_world.hpp"

namespace api_test {
namespace {

// Holds one API user shared by the whole suite. The tests can share it because the bodies they
// send are meant to be refused, so no test depends on what another one stored.
class BodyDecoding : public ApiWorld {
 protected:
  // Hides the base class's static function of the same name, so gtest runs only this one; the
  // explicit base call comes first because the member is created in the world it sets up.
  static void SetUpTestSuite() {
    ApiWorld::SetUpTestSuite();
    // Only the second value that member() returns, the key, is kept. It is static because this
    // function runs before any fixture object exists.
    std::tie(std::ignore, key_) = member("decoding-user");
  }
  static inline std::string key_;
};

// In these tables kData goes with status 422, for JSON that is well formed but does not fit the
// target type, and kSyntax goes with 400, for text the reader could not take as one complete JSON
// value of the expected length. A new case should keep prefix and status in step.
const std::string kData = "Failed to deserialize the JSON body into the target type: ";
const std::string kSyntax = "Failed to parse the request body as JSON: ";

// Arrays are accepted in place of objects, field by field, which is why some refusals speak of
// lengths. Too few elements is a 422, while one element too many is a 400 for trailing characters,
// both for the whole body and for the pair in created_at_range.
TEST_F(BodyDecoding, EnvelopeRefusalsNameThePathTheReasonAndThePlace) {
  struct Case {
    const char* route;
    std::string body;
    unsigned status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/chat/sessions/new", R"({"team_id":7,"category":"chat"})", 422,
       kData + "team_id: invalid type: integer `7`, expected a string at line 1 column 12"},
      // The title takes its default; the category is missing, optional members count too.
      {"/chat/sessions/new", R"(["1"])", 422,
       kData + "invalid length 2, expected struct NewChatRequest with 4 elements at line 1 column 5"},
      {"/chat/sessions/new", R"(["1","t","search"])", 422,
       kData + "invalid length 3, expected struct NewChatRequest with 4 elements at line 1 column 18"},
      {"/chat/sessions/new", R"(["1","t","chat",{},5])", 400, kSyntax + "trailing characters at line 1 column 21"},
      {"/chat/sessions/new", R"({"team_id":"1","category":"document"})", 422,
       kData + "category: unknown variant `document`, expected `chat` or `search` at line 1 column 36"},
      {"/chat/sessions/new", R"({"team_id":"1","title":null,"category":"chat"})", 422,
       kData + "title: invalid type: null, expected a string at line 1 column 27"},
      {"/chat/sessions/new", R"({"team_id":"1","title":"a","title":"b","category":"chat"})", 422,
       kData + "duplicate field `title` at line 1 column 34"},
      {"/chat/sessions/new", "{\"team_id\":\"1\",\n\"category\":\"chat\"} x", 400,
       kSyntax + "trailing characters at line 2 column 20"},
      {"/chat/sessions/new", "{\"team_id\":\"1\",\"title\":\"\xff\",\"category\":\"chat\"}", 400,
       kSyntax + "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 25"},
      {"/chat/sessions/list", "[]", 422,
       kData + "invalid type: sequence, expected struct ChatListQuery at line 1 column 1"},
      {"/chat/sessions/list", R"({"created_at_range":["a"]})", 422,
       kData + "created_at_range: invalid length 1, expected a tuple of size 2 at line 1 column 25"},
      {"/chat/sessions/list", R"({"created_at_range":[null,null,null]})", 400,
       kSyntax + "created_at_range: trailing characters at line 1 column 36"},
      {"/chat/sessions/list", R"({"category":"Chat"})", 422,
       kData + "category: unknown variant `Chat`, expected one of `chat`, `search`, `document` at line 1 column 18"},
      {"/chat/sessions/update", R"({"id":"1","metadata":[]})", 422,
       kData + "metadata: invalid type: sequence, expected a map at line 1 column 22"},
      {"/chat/chat/completion/break", "{}", 422, kData + "missing field `chat_id` at line 1 column 2"},
      {"/chat/chat/completion/break", R"(["a","b"])", 400, kSyntax + "trailing characters at line 1 column 9"},
      {"/chat/history", R"({"page":1})", 422, kData + "missing field `session_id` at line 1 column 10"},
      {"/chat/llm_history", R"({"search_term":1})", 422,
       kData + "search_term: invalid type: integer `1`, expected a string at line 1 column 16"},
  };
  // Reason phrases for the two statuses used above; at() throws for any other status, so a case
  // with a new one needs an entry here.
  const std::map<unsigned, std::string> reasons = {{400, "Bad Request"}, {422, "Unprocessable Entity"}};
  for (const auto& c : cases) {
    auto r = call(http::verb::post, c.route, key_, c.body);
    // Comparing the whole object also catches an extra or absent member; "data" has to be present
    // as null, not left out.
    const json expected = {{"success", false},
                           {"data", nullptr},
                           {"message", c.message},
                           {"error", {{"code", c.status}, {"message", reasons.at(c.status)}}}};
    EXPECT_EQ(r.status, c.status) << c.route << " " << c.body;
    EXPECT_EQ(r.j(), expected) << c.route << " " << c.body << " -> " << r.body;
  }
}

// These routes answer with the bare message as the body, so the text is compared directly and no
// JSON is parsed. The positions follow the same counting: {"doc_id":"1", is 14 characters long and
// ends where a further name is due, giving EOF at column 14.
TEST_F(BodyDecoding, PlainReadersGiveTheSameTextWithoutTheEnvelope) {
  struct Case {
    http::verb method;
    const char* route;
    std::string body;
    unsigned status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {http::verb::post, "/chat/sessions/doc", R"(["1"])", 422,
       kData + "invalid length 1, expected struct DocSession with 2 elements at line 1 column 5"},
      {http::verb::post, "/chat/sessions/doc", R"({"doc_id":"1","team_id":"2","doc_id":"3"})", 422,
       kData + "duplicate field `doc_id` at line 1 column 36"},
      {http::verb::post, "/chat/sessions/doc", R"({"doc_id":"1",)", 400,
       kSyntax + "EOF while parsing a value at line 1 column 14"},
      {http::verb::put, "/api_key/update/1", R"(["a",true,"2030-01-01T00:00:00Z",4])", 400,
       kSyntax + "trailing characters at line 1 column 35"},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.route, key_, c.body);
    EXPECT_EQ(r.status, c.status) << c.route << " " << c.body;
    EXPECT_EQ(r.body, c.text) << c.route << " " << c.body;
  }
}

// Stored text cannot hold U+0000: every reader refuses it, naming where it stood, before
// anything is written (a session row would be the first thing).
TEST_F(BodyDecoding, TextHoldingANulCharacterIsRefusedByEveryReader) {
  // Counted before and after as text, so the test does not need an empty table, only one that
  // stays unchanged.
  const std::string sessions = "SELECT count(*) FROM chat_sessions";
  const std::string before = sql(sessions);
  // The route is a std::string here because it is joined with + to build the trace text below.
  struct Case {
    http::verb method;
    std::string route;
    std::string body;
    std::string text;  // of the envelope's message, or the whole plain body
    bool envelope;
  };
  const std::vector<Case> cases = {
      {http::verb::post, "/chat/sessions/new", R"({"team_id":"1","title":"a\u0000b","category":"chat"})",
       "title must not contain a NUL character", true},
      {http::verb::post, "/chat/sessions/update", R"({"id":"1","metadata":{"notes":["x","\u0000"]}})",
       "metadata.notes[1] must not contain a NUL character", true},
      {http::verb::post, "/chat/sessions/doc", R"({"doc_id":"1\u0000","team_id":"2"})",
       "doc_id must not contain a NUL character", false},
      {http::verb::get, "/knowledge_base/list?substring=a%00b", "",
       "Failed to deserialize query string: substring must not contain a NUL character", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route + " " + c.body);
    auto r = call(c.method, c.route, key_, c.body);
    EXPECT_EQ(r.status, 400u) << r.body;
    EXPECT_EQ(c.envelope ? r.message() : r.body, c.text);
  }
  // An escaped backslash before "u0000" is no NUL.
  auto plain = call(http::verb::post, "/chat/sessions/new", key_, R"({"team_id":"1","title":"a\\u0000b"})");
  // The body leaves out the category on purpose: a 422 shows that the title got past the NUL
  // check, which would have answered 400, and no session is created that would upset the count
  // below.
  EXPECT_EQ(plain.status, 422u) << plain.body;
  EXPECT_EQ(sql(sessions), before);
}

// The turn route is driven with a hand-built request through the router and answers refusals with
// a JSON message. All three bodies fail while being decoded, so no model reply has to be prepared.
TEST_F(BodyDecoding, TurnBodiesAreRefusedBeforeAnyTurnStarts) {
  struct Case {
    std::string body;
    unsigned status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"team_id":12,"message":"a","stream":true})", 422,
       kData + "team_id: invalid type: integer `12`, expected a string at line 1 column 13"},
      {R"({"team_id":"1","message":"a","message":"b","stream":true})", 422,
       kData + "duplicate field `message` at line 1 column 38"},
      {R"({"team_id":"1","message":"a","stream":true} x)", 400, kSyntax + "trailing characters at line 1 column 45"},
  };
  for (const auto& c : cases) {
    // In Beast 11 stands for HTTP/1.1.
    Request req{http::verb::post, "/v1/chat/completions", 11};
    req.set(http::field::authorization, "Bearer " + key_);
    req.set(http::field::content_type, "application/json");
    req.body() = c.body;
    // Derives Content-Length from the body, so it has to come after the body is assigned.
    req.prepare_payload();
    auto r = call_blocking(*router_, std::move(req));
    EXPECT_EQ(static_cast<unsigned>(r.status()), c.status) << c.body;
    // An answer without a message member yields an empty string here, so the mismatch is reported
    // along with the body received.
    EXPECT_EQ(json::parse(r.body(), nullptr, false).value("message", ""), c.message) << c.body << " -> " << r.body();
  }
  // This is an absolute count, unlike the comparison in the NUL test, so it holds only while
  // nothing else has left a session in the table.
  EXPECT_EQ(sql("SELECT count(*) FROM chat_sessions"), "0");
}

}  // namespace
}  // namespace api_test
