// Web page text against a loopback page server: charsets, byte-order marks, statuses,
// the body cap, schemes and the refusal of non-public addresses.
#include <gtest/gtest.h>

#include "test_support/fake_http.hpp"
#include "utils/web_page.hpp"

using namespace utils::web_page;
using test_support::FakeResponse;

namespace {

// An empty content type leaves the header out altogether, which is how the tests serve an untyped
// page.
FakeResponse page(std::string body, std::string content_type = "", int status = 200) {
  FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  if (!content_type.empty()) r.headers.push_back({"Content-Type", std::move(content_type)});
  return r;
}

// A failed fetch and an empty body both give "", so compare the result only with text that is not
// empty.
std::string body_of(const tl::expected<Page, std::string>& fetched) { return fetched ? fetched->text : ""; }

}  // namespace

// A byte-order mark beats the declared charset: /bom16 declares utf-8 yet is read as UTF-16.
// ISO-8859-1 is read as windows-1252, which turns byte 80 into the euro sign. An unknown label, or
// one with a control character in it, falls back to UTF-8, where a stray byte becomes U+FFFD.
TEST(WebPage, BodiesDecodeByMarkThenCharsetThenUtf8) {
  test_support::FakeHttpServer server;
  struct Case {
    std::string path;
    FakeResponse answer;
    std::string text;
  } cases[] = {
      {"/plain", page("caf\xC3\xA9"), "caf\xC3\xA9"},
      {"/latin", page("caf\xE9 \x80", "text/html; charset=ISO-8859-1"), "caf\xC3\xA9 \xE2\x82\xAC"},
      {"/latin1", page("\xE9", "text/html;charset=\"latin1\""), "\xC3\xA9"},
      {"/bom16", page(std::string("\xFF\xFEh\0i\0", 6), "text/plain; charset=utf-8"), "hi"},
      {"/bom8", page("\xEF\xBB\xBFok", "text/plain; charset=windows-1251"), "ok"},
      {"/unknown", page("a\xFF", "text/plain; charset=x-nothing"), "a\xEF\xBF\xBD"},
      {"/controls", page("\xE9", "text/plain; charset=latin1\x01"), "\xEF\xBF\xBD"},
  };
  // The handler holds its own copy of the answer, so it does not depend on the loop variable.
  for (const auto& c : cases) server.route("GET", c.path, [a = c.answer](const auto&) { return a; });
  for (const auto& c : cases) {
    // The policy is the body cap in bytes, here 1 MiB, and then whether non-public addresses such
    // as this loopback server may be fetched.
    auto text = fetch_text(server.base_url() + c.path, {1 << 20, true});
    ASSERT_TRUE(text) << c.path << ": " << text.error();
    EXPECT_EQ(text->text, c.text) << c.path;
  }
}

// The error names only the step. A 404, a refused address, an unsupported scheme and a text that
// is no URL all count as sending, while a body over the cap, 5000 bytes against 1000, counts as
// reading the response.
TEST(WebPage, FailuresSayWhichStepFailed) {
  test_support::FakeHttpServer server;
  server.route("GET", "/missing", [](const auto&) { return page("not here", "text/plain", 404); });
  server.route("GET", "/big", [](const auto&) { return page(std::string(5000, 'x')); });
  server.route("GET", "/ok", [](const auto&) { return page("fine"); });
  struct Case {
    std::string url;
    FetchPolicy policy;
    std::string error;
  } cases[] = {
      {server.base_url() + "/missing", {1 << 20, true}, "send request error"},
      {server.base_url() + "/big", {1000, true}, "parse response text error"},
      {server.base_url() + "/ok", {1 << 20, false}, "send request error"},  // loopback refused
      {"ftp://127.0.0.1/file", {1 << 20, true}, "send request error"},
      {"plain words", {1 << 20, true}, "send request error"},
  };
  for (const auto& c : cases) {
    auto text = fetch_text(c.url, c.policy);
    ASSERT_FALSE(text) << c.url;
    EXPECT_EQ(text.error(), c.error) << c.url;
  }
  EXPECT_EQ(body_of(fetch_text(server.base_url() + "/ok", {1 << 20, true})), "fine");
  // The refusal happens before any request reaches the server, also when this thread
  // already holds an open connection to it, again and again.
  for (int i = 0; i < 5; ++i) {
    // Refused and permitted fetches alternate on one thread, so a connection left open by a
    // permitted one must not let the next refused one through.
    const auto refused = fetch_text(server.base_url() + "/ok", {1 << 20, false});
    ASSERT_FALSE(refused) << i;
    EXPECT_EQ(refused.error(), "send request error") << i;
    EXPECT_EQ(body_of(fetch_text(server.base_url() + "/ok", {1 << 20, true})), "fine") << i;
  }
  // One permitted fetch before the loop and five inside it make 6; the refused ones, including the
  // row in the table, must add nothing.
  EXPECT_EQ(server.requests_to("/ok").size(), 6u);
}

// A declared type decides alone and its case does not matter, so markup sent as text/plain is not
// HTML. Without a type the opening is examined after leading white space, and a bare < as in "a <
// b" is not enough.
TEST(WebPage, APageIsHtmlByItsTypeOrByItsOpeningMarkupWhenItHasNoType) {
  test_support::FakeHttpServer server;
  struct Case {
    std::string path;
    FakeResponse answer;
    bool is_html;
  } cases[] = {
      {"/html", page("<p>x</p>", "Text/HTML; charset=utf-8"), true},
      {"/xhtml", page("<p>x</p>", "application/xhtml+xml"), true},
      {"/plain", page("<html>x</html>", "text/plain"), false},
      {"/untyped", page("\n  <!DOCTYPE html><p>x</p>"), true},
      {"/untyped-text", page("a < b"), false},
  };
  for (const auto& c : cases) server.route("GET", c.path, [a = c.answer](const auto&) { return a; });
  for (const auto& c : cases) {
    auto fetched = fetch_text(server.base_url() + c.path, {1 << 20, true});
    ASSERT_TRUE(fetched) << c.path << ": " << fetched.error();
    EXPECT_EQ(fetched->is_html, c.is_html) << c.path;
  }
}
