// The web branch of a search against a loopback stand-in of the Jina search service:
// the answer reader, both client flavours (exact URL and headers), the failure texts, the
// fan-out over the queries, and the key kept out of every log line and error text.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/config.hpp"
#include "search/search.hpp"
#include "search/web_search/jina.hpp"
#include "test_support/config_env.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/log_capture.hpp"
#include "world_run.hpp"

namespace search {
namespace {

using test_support::FakeHttpServer;
using test_support::FakeRequest;
using test_support::FakeResponse;
using web_search::jina::JinaApi;
using web_search::jina::JinaHtml;
using web_search::jina::JinaJson;
using web_search::jina::read_jina_resp;

// The value is long and unlike any other text in these tests, so finding it in a log line or an
// error text can only mean that the key itself was written there.
constexpr const char* kKey = "jina-KEY-7f3e9c1d-distinctive";

// Joins the JSON text by hand without escaping, so a title or content with a quote in it would
// break the body. The title also ends the url and the description: item("one", "c1") has the
// description "d one". `html` is raw JSON, so a string must bring its own quotes, as in
// R"("<b>")", while the default stays a bare null.
std::string item(const std::string& title, const std::string& content, const std::string& html = "null") {
  return R"({"title":")" + title + R"(","url":"https://e.org/)" + title + R"(","description":"d )" + title +
         R"(","content":")" + content + R"(","html":)" + html + "}";
}

// Besides `data` the answer carries code, status and meta, which the reader has to pass over. The
// comma goes before each item but the first, so an empty list still gives a valid "data":[].
std::string answer(const std::vector<std::string>& items) {
  std::string out = R"({"code":200,"status":20000,"data":[)";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + R"(],"meta":{"usage":{"tokens":3}}})";
}

// gtest builds a new fixture for each test, so each one starts with its own server and an empty
// request list. The environment and the config outlive the fixture, so a test that changes the key
// in the config has to put it back.
class WebSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("JINA_API_KEY", kKey, 1);
    test_support::fill_config_environment();
    // Set once for the whole suite. JinaApi::create() takes the key from the config, which is why
    // the tests vary it here rather than in the environment.
    conf::update_config([](conf::Config& c) { c.jina_api_key = kKey; });
  }
  // Each test has its own server, so its address is set again before the test body creates a
  // client.
  void SetUp() override { ::setenv("JINA_SEARCH_URL", fake.base_url().c_str(), 1); }

  // Every query answers with one hit named after it.
  void answer_by_query() {
    fake.route("GET", "/", [](const FakeRequest& r) {
      // Cuts the value out of "q=abc&count=20": the first '&' is at 5, so 3 characters are taken
      // from position 2. This holds only while q is the first parameter. An empty query has its
      // '&' at 2 and gives an empty string.
      auto q = r.query.substr(2, r.query.find('&') - 2);
      return FakeResponse::json(answer({item(q, "text of " + q)}));
    });
  }

  // `logs` must be created before the call under test, or the lines to be searched were not
  // captured. Without an error text the last check passes on the empty default.
  void expect_key_hidden(const test_support::LogCapture& logs, const std::string& error = {}) {
    for (const auto& m : logs.messages()) EXPECT_EQ(m.find(kKey), std::string::npos) << m;
    EXPECT_EQ(error.find(kKey), std::string::npos) << error;
  }

  // A later route() for the same method and path takes the place of the earlier one. The tests
  // that loop over cases rely on this.
  FakeHttpServer fake;
};

// Two outcomes are kept apart. A fault in the answer as a whole gives an error, while a fault
// inside one item drops that item with a warning and keeps the rest. Bad JSON syntax inside an
// item still fails the whole answer, as the lone surrogate shows. Nesting 100,000 deep has to come
// back as an ordinary error text.
TEST(JinaResp, ReadingRules) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;    // of the whole answer, empty when it is read
    std::size_t items = 0;
    std::string skipped;  // the warning for a skipped item
  };
  // Its title "a" is what the loop looks for to see that the right item survived.
  const std::string good = item("a", "c");
  // The bad item comes second, so the warning names data[1] and the good item stays at the front.
  const auto with_bad = [&good](const std::string& bad) { return answer({good, bad}); };
  // Columns count from 1 and point at where reading stopped. In {"data":[]} {"data":[]} the first
  // object takes columns 1 to 11 and the second starts at 13. For {"data":null} the column is the
  // end of the null, 12, but for {"data":{}} it is the opening brace, 9. A repeated key is
  // reported at its closing quote, 17, and a missing one at the closing brace of the object.
  const std::vector<Case> cases = {
      {"empty data", R"({"data":[]})", "", 0},
      {"other keys skipped", answer({good, good}), "", 2},
      {"trailing line feed", "{\"data\":[]}\n", "", 0},
      {"html and time as strings",
       R"({"data":[{"title":"t","url":"u","description":"d","content":"c","html":"<p>","publishedTime":"2024"}]})", "",
       1},
      {"odd key spellings skipped",
       R"({"data":[{"title":"t","url":"u","description":"d","content":"c","published_time":1,"Html":2}]})", "", 1},
      {"title null", with_bad(R"({"title":null,"url":"u","description":"d","content":"c"})"), "", 1,
       "invalid type: null, expected a string"},
      {"title number", with_bad(R"({"title":1,"url":"u","description":"d","content":"c"})"), "", 1,
       "invalid type: integer `1`, expected a string"},
      {"no content", with_bad(R"({"title":"t","url":"u","description":"d"})"), "", 1, "missing field `content`"},
      {"Title only", with_bad(R"({"Title":"t","url":"u","description":"d","content":"c"})"), "", 1,
       "missing field `title`"},
      {"url twice", with_bad(R"({"title":"t","url":"u","url":"u","description":"d","content":"c"})"), "", 1,
       "duplicate field `url`"},
      {"html twice after null",
       with_bad(R"({"title":"t","url":"u","description":"d","content":"c","html":null,"html":"x"})"), "", 1,
       "duplicate field `html`"},
      {"element not object", with_bad("1"), "", 1, "invalid type: integer `1`, expected struct JinaData"},
      {"second value", R"({"data":[]} {"data":[]})", "trailing characters at line 1 column 13"},
      {"data null", R"({"data":null})", "data: invalid type: null, expected a sequence at line 1 column 12"},
      {"data object", R"({"data":{}})", "data: invalid type: map, expected a sequence at line 1 column 9"},
      {"data missing", R"({"code":200})", "missing field `data` at line 1 column 12"},
      {"data twice", R"({"data":[],"data":[]})", "duplicate field `data` at line 1 column 17"},
      {"not an object", R"([{"data":[]}])", "invalid type: sequence, expected struct JinaResp at line 1 column 1"},
      {"lone surrogate", R"({"data":[{"title":"\ud800","url":"u","description":"d","content":"c"}]})",
       "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF "
       "at line 1 column 26"},
      {"empty body", "", "EOF while parsing a value at line 1 column 0"},
      {"100,000-deep nesting", R"({"data":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       "nesting deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so the list compared below holds the lines of this case alone.
    test_support::LogCapture logs;
    auto r = read_jina_resp(c.body);
    // A failed read has no value to look at, so these cases end here.
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->data.size(), c.items);
    // The whole list of messages is compared, so a second warning or an unrelated line fails the
    // case too.
    if (!c.skipped.empty()) {
      EXPECT_EQ(r->data.front().title, "a");
      EXPECT_EQ(logs.messages(), std::vector<std::string>{"skipping unreadable item data[1]: " + c.skipped});
    }
  }
  // An explicit null and an absent key both read as no value: html is null here and publishedTime
  // is left out.
  auto r = read_jina_resp(R"({"data":[{"title":"t","url":"u","description":"d","content":"c","html":null}]})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->data[0].html);
  EXPECT_FALSE(r->data[0].published_time);
}

// Each kind has to survive the way to its name and back, so to_string and web_type_from must
// change together.
TEST(WebResult, KindsAndJson) {
  for (auto kind : {WebType::JinaContent, WebType::HtmlChunk, WebType::Html, WebType::SerpContent})
    EXPECT_EQ(web_search::web_type_from(web_search::to_string(kind)).value(), kind);
  // Names match exactly: another case, a leading blank or an empty string is refused, and the
  // error quotes the input unchanged.
  for (const char* bad : {"html", " Html", ""}) {
    auto r = web_search::web_type_from(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), std::string("Unknown WebType: ") + bad);
  }
  // The fields are given by position: title, url, description, content, uuid, kind. Content
  // without a value is written as null, not left out of the object.
  WebSearchResult hit{"t", "", "d", std::nullopt, "u", WebType::Html};
  EXPECT_EQ(hit.to_json().dump(),
            R"({"content":null,"description":"d","title":"t","url":"","uuid":"u","web_type":"Html"})");
}

TEST_F(WebSearch, JsonFlavourSendsTheExactRequestAndKeepsItemsWithContent) {
  // Item "two" has empty content and must be dropped, so three items give two hits. Item "three"
  // has html as well, but this flavour selects by content.
  fake.route("GET", "/", [](const FakeRequest&) {
    return FakeResponse::json(answer({item("one", "c1"), item("two", ""), item("three", "c3", R"("<b>")")}));
  });
  auto api = JinaApi<JinaJson>::create();
  ASSERT_TRUE(api);
  // The arguments are query, count and offset. The service is asked for pages, so offset 12 with
  // count 5 becomes page 12 / 5 + 1 = 3.
  auto hits = testing::run(api->run_search("a b/é-._~", 5, 12));
  ASSERT_TRUE(hits) << hits.error().text();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].title, "one");
  EXPECT_EQ((*hits)[0].content, "c1");
  EXPECT_EQ((*hits)[0].web_type, WebType::JinaContent);
  EXPECT_EQ((*hits)[1].title, "three");
  EXPECT_EQ((*hits)[1].description, "d three");
  // Each hit gets its own id, in the 36-character text form of a UUID.
  EXPECT_NE((*hits)[0].uuid, (*hits)[1].uuid);
  EXPECT_EQ((*hits)[0].uuid.size(), 36u);
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The blank and the slash are escaped, é goes out as its two UTF-8 bytes C3 A9, and the
  // characters -._~ stay as they are.
  EXPECT_EQ(requests[0].target, "/?q=a%20b%2F%C3%A9-._~&count=5&page=3");
  EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(requests[0].header("x-engine"), "direct");
  EXPECT_EQ(requests[0].header("x-retain-images"), "none");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("x-respond-with"), "");
}

TEST_F(WebSearch, HtmlFlavourAsksForHtmlAndKeepsItemsWithHtml) {
  // Of null, an empty string and real markup only the last counts as html. Item "three" is kept
  // although its content is empty, and its markup becomes the content of the hit.
  fake.route("GET", "/", [](const FakeRequest&) {
    return FakeResponse::json(
        answer({item("one", "c1"), item("two", "c2", R"("")"), item("three", "", R"("<p>x</p>")")}));
  });
  auto api = JinaApi<JinaHtml>::create();
  ASSERT_TRUE(api);
  // Count 0 falls back to 10 and a missing offset gives page 1. An empty query is still sent.
  auto hits = testing::run(api->run_search("", 0, std::nullopt));
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].content, "<p>x</p>");
  EXPECT_EQ((*hits)[0].web_type, WebType::Html);
  EXPECT_EQ(fake.requests().at(0).target, "/?q=&count=10&page=1");
  EXPECT_EQ(fake.requests().at(0).header("x-respond-with"), "html");
}

// Each case also checks that the key is in neither the log nor the error. An empty `error` or
// `log` in the table means that this text is not compared.
TEST_F(WebSearch, FailuresGiveTheirTextsAndNeverTheKey) {
  struct Case {
    const char* name;
    FakeResponse response;
    std::string error;
    std::string log;
  };
  // The server drops the connection without answering, so there is no status to report. The table
  // compares only the start of the log line for this case.
  auto closed = FakeResponse::json("");
  closed.fault = FakeResponse::Fault::CloseBeforeResponse;
  // 401 and 403 add a hint with the service address and the setting to change. 204 is a success
  // status, so its empty body goes on to the parser and fails there. Of a 5000-character body only
  // the first 2000 are quoted.
  std::vector<Case> cases = {
      {"500", FakeResponse::text("boom", 500), "Jina AI search failed with status 500 Internal Server Error: boom",
       "Jina AI error response: boom"},
      {"401", FakeResponse::text("no key", 401),
       "Jina AI search failed with status 401 Unauthorized: no key. The web search service at " + fake.base_url() +
           " refused the key (HTTP 401): set JINA_API_KEY to a key it accepts",
       ""},
      {"403", FakeResponse::text("key blocked", 403),
       "Jina AI search failed with status 403 Forbidden: key blocked. The web search service at " + fake.base_url() +
           " refused the key (HTTP 403): set JINA_API_KEY to a key it accepts",
       ""},
      {"204", FakeResponse::text("", 204), "Failed to parse Jina AI response: ", ""},
      {"not a JinaResp", FakeResponse::json(R"({"data":null})"), R"(Failed to parse Jina AI response: {"data":null})",
       ""},
      {"long body quoted in part", FakeResponse::text(std::string(5000, 'x'), 502),
       "Jina AI search failed with status 502 Bad Gateway: " + std::string(2000, 'x'), ""},
      {"connection dropped", closed, "", "send jina search url failed, err "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler holds its own copy of the response.
    fake.route("GET", "/", [r = c.response](const FakeRequest&) { return r; });
    test_support::LogCapture logs;
    auto api = JinaApi<JinaJson>::create();
    auto hits = testing::run(api->run_search("q", 10, 0));
    ASSERT_FALSE(hits);
    if (!c.error.empty()) {
      EXPECT_EQ(hits.error().text(), c.error);
    }
    if (!c.log.empty()) {
      EXPECT_EQ(logs.count_prefix(c.log), 1u);
    }
    expect_key_hidden(logs, hits.error().text());
  }
  ::setenv("JINA_SEARCH_URL", "http://127.0.0.1:1", 1);
  // The address now points away from the fake server, so the connection itself fails, unlike the
  // dropped one in the table. SetUp sets the address again for the next test of this fixture.
  test_support::LogCapture logs;
  auto hits = testing::run(JinaApi<JinaJson>::create()->run_search("q", 10, 0));
  ASSERT_FALSE(hits);
  EXPECT_EQ(logs.count_prefix("send jina search url failed, err "), 1u);
  expect_key_hidden(logs, hits.error().text());
}

TEST_F(WebSearch, AnAnswerOverTheSizeCapIsABrokenBody) {
  // 17 MiB is 17,825,792 bytes, above the cap of 16,777,216. The body is all blanks, so a client
  // that read it to the end would report a parse failure instead of the text expected here.
  fake.route("GET", "/", [](const FakeRequest&) { return FakeResponse::json(std::string(17 * 1024 * 1024, ' ')); });
  auto hits = testing::run(JinaApi<JinaJson>::create()->run_search("q", 10, 0));
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().text(), "read jina response text error");
  EXPECT_EQ(hits.error().cause, "response body exceeds 16777216 bytes");
}

TEST_F(WebSearch, KeyThatIsNoHeaderValueSendsNothing) {
  // A line feed cannot stand in a header value, so create() itself fails and there is no client to
  // send with.
  conf::update_config([](conf::Config& c) { c.jina_api_key = "a\nb"; });
  auto api = JinaApi<JinaJson>::create();
  // The key is put back before the checks, because a failing ASSERT leaves the test at once and
  // would carry the changed key into later tests.
  conf::update_config([](conf::Config& c) { c.jina_api_key = kKey; });
  EXPECT_FALSE(api);
  // An empty key, unlike the one above, still makes a valid header, so the client is created and
  // the request goes out.
  conf::update_config([](conf::Config& c) { c.jina_api_key = ""; });
  answer_by_query();
  auto hits = testing::run(JinaApi<JinaJson>::create()->run_search("q", 10, 0));
  conf::update_config([](conf::Config& c) { c.jina_api_key = kKey; });
  ASSERT_TRUE(hits);
  // "Bearer " goes out; its trailing blank is optional white space that readers drop.
  EXPECT_EQ(fake.requests().at(0).header("authorization"), "Bearer");
}

// Limit and offset keep their defaults, which the requests show as count=20 and page=1. An empty
// `queries` is accepted by build().
Search web_search(std::string original, std::vector<std::string> queries) {
  SearchBuilder b;
  b.original_query(std::move(original)).queries(std::move(queries)).keywords({}).source(SearchSource::Web);
  auto s = b.build();
  EXPECT_TRUE(s);
  return *s;
}

std::vector<std::string> titles(const Search& s) {
  std::vector<std::string> out;
  for (const auto& h : s.web_results) out.push_back(h.title);
  return out;
}

TEST_F(WebSearch, QueriesAreSearchedTogetherAndMergedInQueryOrder) {
  // "a" answers last, "b" fails, "" and the repeated "c" still get their own request.
  fake.route("GET", "/", [](const FakeRequest& r) {
    // The empty query gets the title "empty", so its hit can be told apart in the merged list.
    auto q = r.query.substr(2, r.query.find('&') - 2);
    if (q == "b") return FakeResponse::text("down", 503);
    auto response = FakeResponse::json(answer({item(q.empty() ? "empty" : q, "text")}));
    // The delay makes "a" finish after the others, so a merge in order of arrival would not put it
    // first.
    if (q == "a") response.delay = std::chrono::milliseconds(300);
    return response;
  });
  test_support::LogCapture logs;
  auto search = web_search("x", {"a", "b", "", "c", "c"});
  // A result left from before must be replaced by the new hits, not kept beside them.
  search.web_results.push_back(WebSearchResult{"stale", "", "", std::nullopt, "u", WebType::Html});
  auto done = testing::run(web_search_execute(std::move(search)));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(titles(*done), (std::vector<std::string>{"a", "empty", "c", "c"}));
  // The requests run together and may arrive in any order. A multiset ignores the order but still
  // counts the two requests for "c".
  std::multiset<std::string> targets;
  for (const auto& r : fake.requests()) targets.insert(r.target);
  EXPECT_EQ(targets,
            (std::multiset<std::string>{"/?q=a&count=20&page=1", "/?q=b&count=20&page=1", "/?q=&count=20&page=1",
                                        "/?q=c&count=20&page=1", "/?q=c&count=20&page=1"}));
  // Tasks are numbered from 1, so the failing "b" is task 2. Its failure is only logged and the
  // other four hits are still returned.
  EXPECT_TRUE(
      logs.contains("Task 2 failed with error: Jina AI search failed with status 503 Service Unavailable: down"));
  EXPECT_TRUE(logs.contains("Task 1 parameters - query: 'a', offset: 0, limit: 20"));
  EXPECT_TRUE(logs.contains("Concurrent web search completed with 4 total results"));
  EXPECT_TRUE(logs.contains("Web search execution completed with 4 results"));
}

TEST_F(WebSearch, PagingValuesKeepTheirLow32Bits) {
  answer_by_query();
  auto search = web_search("x", {"q"});
  search.limit = 4294967296ull;  // 0 after narrowing: the client's default count
  // 4294967296 is 2^32, so 25 is left of the offset. With the default count of 10 that is page 25
  // / 10 + 1 = 3.
  search.offset = 4294967296ull + 25;
  auto done = testing::run(web_search_execute(std::move(search)));
  ASSERT_TRUE(done);
  EXPECT_EQ(fake.requests().at(0).target, "/?q=q&count=10&page=3");
}

TEST_F(WebSearch, WithoutQueriesTheOriginalQueryAloneIsSearchedAndItsFailureIsTheResult) {
  answer_by_query();
  auto done = testing::run(web_search_execute(web_search("x", {})));
  ASSERT_TRUE(done);
  EXPECT_EQ(titles(*done), std::vector<std::string>{"x"});
  ASSERT_EQ(fake.requests().size(), 1u);

  // With a single query there are no other hits to return, so its failure becomes the result,
  // where the fan-out above only logged one.
  fake.route("GET", "/", [](const FakeRequest&) { return FakeResponse::text("gone", 500); });
  auto failed = testing::run(execute(web_search("x", {})));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Jina AI search failed with status 500 Internal Server Error: gone");

  // Forgets the earlier requests, so the check for none below speaks of the next search alone.
  fake.clear_requests();
  test_support::LogCapture logs;
  // With neither queries nor an original query nothing is sent. The search still succeeds and the
  // stale result is cleared.
  auto search = web_search("", {});
  search.web_results.push_back(WebSearchResult{"stale", "", "", std::nullopt, "u", WebType::Html});
  auto nothing = testing::run(web_search_execute(std::move(search)));
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->web_results.empty());
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(logs.contains("Web search execution completed with 0 results"));
}

// Without JINA_API_KEY the service refuses the call: the error says the setting is empty,
// whether the client asked it directly or the search request did.
TEST_F(WebSearch, ARefusalWithoutAKeyNamesTheEmptySetting) {
  struct Case {
    int status;
    std::string status_text;
    bool names_key;
  };
  const Case cases[] = {
      {401, "401 Unauthorized", true},
      {402, "402 Payment Required", true},
      {429, "429 Too Many Requests", true},
      {404, "404 Not Found", false},  // a wrong address, not a missing key
  };
  // The same body goes with each status, even 404, so the hint has to follow from the HTTP status
  // and not from the code in the body.
  const std::string body = R"({"code":401,"name":"AuthenticationRequiredError"})";
  conf::update_config([](conf::Config& c) { c.jina_api_key = ""; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    fake.route("GET", "/", [&body, status = c.status](const FakeRequest&) { return FakeResponse::json(body, status); });
    auto direct = testing::run(JinaApi<JinaJson>::create()->run_search("q", 10, 0));
    ASSERT_FALSE(direct);
    std::string expected = "Jina AI search failed with status " + c.status_text + ": " + body;
    if (c.names_key)
      expected += ". The web search service at " + fake.base_url() + " refused a call without a key (HTTP " +
                  std::to_string(c.status) + "): JINA_API_KEY is not set; set it to a key of that service";
    EXPECT_EQ(direct.error().text(), expected);
    // The search has one query, so execute() must pass on the same text as the direct call, with
    // nothing added.
    auto executed = testing::run(execute(web_search("x", {})));
    ASSERT_FALSE(executed);
    EXPECT_EQ(executed.error().text(), expected);
  }
  conf::update_config([](conf::Config& c) { c.jina_api_key = kKey; });
}

}  // namespace
}  // namespace search
