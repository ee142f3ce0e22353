// The scholarly branch of a search against loopback stand-ins of PubMed's E-utilities,
// arXiv's query API and SerpAPI: the readers of their answers (hand-written fixtures in
// the real formats), the retries on a fake clock, the merging of the sources, and the
// fan-out over the queries.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/config.hpp"
#include "scholar_fixtures.hpp"
#include "search/scholar_search/hybrid.hpp"
#include "search/scholar_search/semantic_scholar_search.hpp"
#include "search/search.hpp"
#include "test_support/config_env.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/log_capture.hpp"
#include "world_run.hpp"

namespace search::scholar_search {
namespace {

using test_support::FakeHttpServer;
using test_support::FakeRequest;
using test_support::FakeResponse;

// Tests search captured log messages and error texts for this value, so it has to be a string that
// no ordinary message could contain by chance.
constexpr const char* kSerpKey = "serp-KEY-51a0e7-distinctive";

// Within namespace search the plain name testing finds search::testing, not GoogleTest's
// namespace, which is why the test class below writes ::testing with leading colons.
std::string fixture(const std::string& name) { return testing::scholar_fixture(name); }

// Waits recorded, never slept.
class FakeClock : public model_hub::Clock {
 public:
  // A constant time point: two readings differ by zero, so nothing measured on this clock ever
  // runs out.
  std::chrono::steady_clock::time_point now() const override { return {}; }
  // Returns true at once and ignores the stop token, so a retry goes on immediately and a test can
  // read the intended wait from waits() instead of spending it.
  bool sleep_for(std::chrono::milliseconds d, std::stop_token) const override {
    std::lock_guard lock(mu_);
    waits_.push_back(d);
    return true;
  }
  // Hands out a copy made under the lock, so a test can compare the list without racing a thread
  // that is still recording.
  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  // Both members are mutable because sleep_for() is const in the interface yet has to record.
  mutable std::mutex mu_;
  mutable std::vector<std::chrono::milliseconds> waits_;
};

// Runs the search to its end and returns the result. The caller's reference must stay valid only
// for this call, since nothing is left pending afterwards.
Result<std::vector<pubmed_search::PubMedPaper>> run_pubmed(pubmed_search::PubMedRecommender& r, std::string query,
                                                           std::uint64_t offset, std::uint64_t limit) {
  return testing::run(r.search_paper(std::move(query), offset, limit));
}

// GoogleTest builds a new object for each test, so every test starts with an empty request list
// and an empty clock. SetUp() registers good answers for all three services; a test then replaces
// only the route it wants to fail by registering the same method and path again.
class Scholar : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::fill_config_environment(); }

  void SetUp() override {
    // The services share one server and are told apart by path alone. Environment variables
    // outlive a test, but the next SetUp() overwrites them with the address of its own server.
    for (const char* v : {"SERPAPI_URL", "ARXIV_API_URL", "NCBI_EUTILS_URL"}) ::setenv(v, fake.base_url().c_str(), 1);
    // This sets the key in the configuration, which the whole-search test at the end depends on.
    // Tests that create a recommender directly pass the key as an argument.
    set_serp_key(kSerpKey);
    fake.route("GET", "/search.json", [](const FakeRequest&) { return FakeResponse::json(fixture("serp.json")); });
    fake.route("GET", "/api/query", [](const FakeRequest&) {
      return FakeResponse::text(fixture("arxiv_feed.xml"), 200, "application/atom+xml; charset=utf-8");
    });
    fake.route("GET", "/entrez/eutils/esearch.fcgi",
               [](const FakeRequest&) { return FakeResponse::json(fixture("esearch.json")); });
    // The document type in the fixture is pointed at this same server, so a parser that loaded the
    // DTD would leave a request behind that a test can look for. The fixture must contain the
    // 7-character marker: without it find() gives npos and replace() throws.
    fake.route("GET", "/entrez/eutils/efetch.fcgi", [this](const FakeRequest&) {
      auto xml = fixture("efetch.xml");
      xml.replace(xml.find("DTD_URL"), 7, fake.base_url() + "/dtd/pubmed_240101.dtd");
      return FakeResponse::text(xml, 200, "text/xml; charset=UTF-8");
    });
  }

  // An empty optional takes the key away altogether, which is a different case from a key that is
  // an empty string.
  static void set_serp_key(std::optional<std::string> key) {
    conf::update_config([key](conf::Config& c) { c.serpapi_key = key; });
  }

  // Only the clock is set and the other settings keep their defaults. All recommenders made from
  // this in one test share the clock, so their waits land in one list.
  RecommenderSettings settings() const { return RecommenderSettings{clock}; }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  FakeHttpServer fake;
};

// Checks the reader first and then the conversion to the common Paper type. Line breaks and
// indentation inside a title or summary are kept, which later decides whether two sources count as
// having the same title.
TEST(ArxivFeed, EntriesBecomePapers) {
  auto papers = arxiv_search::parse_arxiv_response(fixture("arxiv_feed.xml"));
  ASSERT_TRUE(papers) << papers.error().text();
  ASSERT_EQ(papers->size(), 2u);
  const auto& p = (*papers)[0];
  EXPECT_EQ(p.title, "Protein Folding\n  with Transformers & Friends");
  EXPECT_EQ(p.summary, "We fold proteins.\n    Fast.");
  EXPECT_EQ(p.authors, (std::vector<std::string>{"Ada Lovelace", "Alan Turing"}));
  // Both ids are the last path segment of the entry's id, version suffix included:
  // .../abs/2301.01234v2 gives 2301.01234v2.
  EXPECT_EQ(p.paper_id, "2301.01234v2");
  EXPECT_EQ(p.arxiv_id, "2301.01234v2");
  EXPECT_EQ(p.id, "http://arxiv.org/abs/2301.01234v2");
  EXPECT_EQ(p.pdf_url, "http://arxiv.org/pdf/2301.01234v2.pdf");
  EXPECT_EQ(p.categories, (std::vector<std::string>{"q-bio.BM", "cs.LG"}));
  EXPECT_EQ(p.published, "2024-03-05T17:00:00Z");
  EXPECT_EQ((*papers)[1].paper_id, "9901001v1");
  // The year is the leading part of the published date, here 2024 from 2024-03-05T17:00:00Z, and
  // the url is the entry's id.
  auto merged = Paper::from((*papers)[0]);
  EXPECT_EQ(merged.year, 2024);
  EXPECT_EQ(merged.url, "http://arxiv.org/abs/2301.01234v2");
  EXPECT_EQ(merged.source, SearchSource::ArXiv);
  EXPECT_FALSE(Paper::from((*papers)[1]).year);  // "March 1999"
  // Each conversion draws a new uuid, so converting the same paper twice gives two different ones;
  // uuid cannot be used to recognise duplicates.
  EXPECT_NE(Paper::from((*papers)[0]).uuid, merged.uuid);
}

// The service reports a bad request as a feed whose entry is titled "Error". Without this check it
// would be read as a paper with that title.
TEST(ArxivFeed, TheServiceErrorFeedIsAnError) {
  auto refused = arxiv_search::parse_arxiv_response(fixture("arxiv_error.xml"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "arXiv API error: start must be non-negative");
}

// Damaged input falls into two groups: feeds that end early or hold something else give the papers
// read so far, possibly none, while malformed markup and undeclared or custom entities refuse the
// whole feed.
TEST(ArxivFeed, HostileAndBrokenFeeds) {
  const std::string entry = "<entry><id>http://a/1</id><title>T</title></entry>";
  struct Case {
    const char* name;
    std::string feed;
    int papers;  // -1: refused
  };
  // One hundred thousand open tags that are never closed. The entry before them must still be
  // read, and a reader that recursed once per level could exhaust the stack here.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<x>";
  // Input ending between elements counts as the end of the feed, so two whole entries without a
  // closing feed tag give 2, but input ending inside a tag is refused. Entities declared in the
  // document are refused rather than expanded, which also stops nested ones from growing; the
  // predefined ones and numeric references are still decoded.
  const std::vector<Case> cases = {
      {"cut between entries", "<feed>" + entry + entry, 2},
      {"cut inside a tag", "<feed>" + entry + "<entry><ti", -1},
      {"mismatched end tag", "<feed><entry><title>T</summary></entry></feed>", -1},
      {"empty body", "", 0},
      {"other XML", "<html><body>hello</body></html>", 0},
      {"plain text", "Rate exceeded.", 0},
      {"unknown entity", "<feed><entry><title>a&nbsp;b</title></entry></feed>", -1},
      {"entity left to an unread DTD",
       R"(<!DOCTYPE feed SYSTEM "http://127.0.0.1:1/x.dtd"><feed><entry><title>a&nbsp;b</title></entry></feed>)", -1},
      {"internal-subset entity", R"(<!DOCTYPE feed [<!ENTITY e "x">]><feed><entry><title>&e;</title></entry></feed>)",
       -1},
      {"external file entity",
       R"(<!DOCTYPE feed [<!ENTITY e SYSTEM "file:///etc/passwd">]><feed><entry><title>&e;</title></entry></feed>)",
       -1},
      {"billion laughs",
       R"(<!DOCTYPE l [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]><feed><entry><title>&c;</title></entry></feed>)",
       -1},
      {"deep nesting", "<feed>" + entry + deep, 1},
      {"comment splits a title", "<feed><entry><title>first<!-- c -->second</title></entry></feed>", 1},
      {"numeric reference", "<feed><entry><title>&#x41;&amp;B</title></entry></feed>", 1},
  };
  for (const auto& c : cases) {
    auto papers = arxiv_search::parse_arxiv_response(c.feed);
    if (c.papers < 0) {
      ASSERT_FALSE(papers) << c.name;
      // rfind with position 0 can match only at the start, so this tests for a prefix.
      EXPECT_EQ(papers.error().text().rfind("XML parsing error: ", 0), 0u) << c.name << ": " << papers.error().text();
      EXPECT_EQ(papers.error().text().find("root:"), std::string::npos) << c.name;  // nothing of /etc/passwd
    } else {
      ASSERT_TRUE(papers) << c.name << ": " << papers.error().text();
      EXPECT_EQ(static_cast<int>(papers->size()), c.papers) << c.name;
    }
  }
  // A comment splits the title into two pieces of text, and the later piece replaces the earlier
  // one instead of being joined to it.
  EXPECT_EQ(arxiv_search::parse_arxiv_response("<feed><entry><title>first<!-- c -->second</title></entry></feed>")
                ->at(0)
                .title,
            "second");
  // References do not split the text the way a comment does: the decoded A and & are joined with
  // the B that follows.
  EXPECT_EQ(arxiv_search::parse_arxiv_response("<feed><entry><title>&#x41;&amp;B</title></entry></feed>")->at(0).title,
            "A&B");
}

// Reading takes two steps: parse_xml_response() gives raw articles and to_paper() turns each into
// a paper. The expected values cover inline markup, which is dropped while its text stays, as in
// H2O and x2, and the different ways a record can give its authors and its year.
TEST(PubMedRecords, TheRecommendersRecordsOfTheEfetchFixture) {
  auto articles = pubmed_search::parse_xml_response(fixture("efetch.xml"));
  ASSERT_EQ(articles.size(), 3u);
  std::vector<pubmed_search::PubMedPaper> papers;
  // Each article is moved from, so the list must not be read after this loop.
  for (auto& a : articles) papers.push_back(pubmed_search::to_paper(std::move(a)));
  const auto& first = papers[0];
  EXPECT_EQ(first.pmid, "101");
  EXPECT_EQ(first.title, "Protein folding with transformers & friends");
  EXPECT_EQ(first.abstract_text, "Folding in vivo is hard. We fold H2O-free proteins.");  // both labelled sections
  EXPECT_EQ(first.authors, (std::vector<std::string>{"Ada Lovelace", "Alan Mathison Turing", "Folding Consortium"}));
  EXPECT_EQ(first.journal, "Journal of Folding");
  EXPECT_EQ(first.year, 2019);  // the issue's year, not the completion date's
  EXPECT_EQ(first.doi, "10.1000/fold.1");
  EXPECT_EQ(first.url, std::string(pubmed_search::kPubMedPagePrefix) + "101/");
  const auto& second = papers[1];
  EXPECT_EQ(second.title, "Energy of x2 and y");
  EXPECT_EQ(second.abstract_text, "Plain abstract of the second paper.");
  EXPECT_EQ(second.authors, std::vector<std::string>{"Emmy Noether"});  // one element per line
  EXPECT_EQ(second.journal, "Annals of Mathematical Biology");
  EXPECT_EQ(second.year, 1998);  // MedlineDate's leading year
  // The third record lacks a journal and an abstract. Missing parts stay unset and do not cause
  // the record to be dropped.
  EXPECT_FALSE(papers[2].journal);
  EXPECT_FALSE(papers[2].abstract_text);
  // An empty body gives an empty list, as it does for the arXiv reader.
  EXPECT_TRUE(pubmed_search::parse_xml_response("").empty());
  // In the common type the journal becomes the venue and the PubMed id becomes paper_id. No
  // cites_id is set; in these tests that value comes from SerpAPI results.
  auto merged = Paper::from(papers[0]);
  EXPECT_EQ(merged.venue, "Journal of Folding");
  EXPECT_EQ(merged.paper_id, "101");
  EXPECT_FALSE(merged.cites_id);
}

// An empty idlist is a valid answer with no hits, whereas a missing one is an error. The reader is
// strict: one id that is not a string refuses the whole list, with its index counted from zero, so
// ["1",2] fails at idlist[1].
TEST(PubMedRecords, EsearchAnswers) {
  struct Case {
    std::string body;
    std::vector<std::string> ids;
    // Empty when the body is expected to be read; otherwise the exact error text.
    std::string error;
  };
  const std::vector<Case> cases = {
      {fixture("esearch.json"), {"101", "202", "303"}, ""},
      {fixture("esearch_pretty.json"), {"31234567", "2101234", "11700001", "38000009"}, ""},
      {fixture("esearch_error.json"), {}, "esearch error: Empty term and query_key - nothing todo"},
      {R"({"esearchresult":{"idlist":[]}})", {}, ""},
      {R"({"esearchresult":{"count":"1"}})", {}, "missing field `idlist`"},
      {R"({"error":"bad"})", {}, "missing field `esearchresult`"},
      {R"({"esearchresult":{"idlist":["1",2]}})", {}, "idlist[1]: invalid type: integer `2`, expected a string"},
      {R"({"esearchresult":{"idlist":[],"idlist":[]}})", {}, "duplicate field `idlist`"},
  };
  for (const auto& c : cases) {
    auto ids = pubmed_search::read_esearch_ids(c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(ids) << c.body << ": " << ids.error().text();
      EXPECT_EQ(*ids, c.ids);
    } else {
      ASSERT_FALSE(ids) << c.body;
      EXPECT_EQ(ids.error().text(), c.error);
    }
  }
}

TEST(SerpRecords, OrganicResultsWithAnUnreadableOneSkipped) {
  // Must exist before the answer is read, because the warning about a skipped result is checked
  // below.
  test_support::LogCapture logs;
  auto papers = serp_search::read_organic_results(*utils::strict_json::parse(fixture("serp.json")));
  ASSERT_TRUE(papers);
  // The fixture's result at index 1 is skipped, so papers[1] is the result at index 2. The index
  // in the warning counts positions in the answer, not in the returned list.
  ASSERT_EQ(papers->size(), 2u);
  const auto& p = (*papers)[0];
  EXPECT_EQ(p.authors, (std::vector<std::string>{"A Lovelace", "A Turing", ""}));
  EXPECT_EQ(p.year, 2021);
  EXPECT_EQ(p.citations, 42);
  EXPECT_EQ(p.cites_id, "c1");
  EXPECT_EQ(p.paper_id, "r1");
  EXPECT_EQ((*papers)[1].citations, 0);
  EXPECT_EQ(logs.count_prefix("Skipping unreadable search result 1: invalid type: floating point `1.5`, expected i32"),
            1u);
  // An answer without organic_results means no hits, but organic_results of the wrong type fails
  // the whole answer. Neither adds a warning about a skipped result, which the count after them
  // confirms.
  EXPECT_TRUE(serp_search::read_organic_results(*utils::strict_json::parse("{}"))->empty());
  EXPECT_FALSE(serp_search::read_organic_results(*utils::strict_json::parse(R"({"organic_results":{}})")));
  EXPECT_EQ(logs.count_prefix("Skipping unreadable search result"), 1u);

  // The description is the first 25 characters of the abstract, trailing space included, while the
  // content keeps the full text.
  auto web = web_search::from_serp_paper((*papers)[0]);
  EXPECT_EQ(web.description, "We fold proteins quickly ");
  EXPECT_EQ(web.content, "We fold proteins quickly with attention.");
  EXPECT_EQ(web.web_type, WebType::SerpContent);
  // The cut counts characters, not bytes: 40 characters of three bytes make 120 bytes, and 25 of
  // them make 75. Cutting by bytes could split a character and leave invalid UTF-8.
  serp_search::Paper wide;
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "\u4e2d";  // three bytes each
  wide.abstract_text = forty;
  EXPECT_EQ(web_search::from_serp_paper(wide).description.size(), 75u);
  // An empty abstract gives content that is set but empty. With no abstract at all, as in the next
  // case, content stays unset, while description and url are empty strings in place of missing
  // values.
  wide.abstract_text = "";
  EXPECT_EQ(web_search::from_serp_paper(wide).content, "");
  serp_search::Paper bare;
  auto empty = web_search::from_serp_paper(bare);
  EXPECT_EQ(empty.description, "");
  EXPECT_FALSE(empty.content);
  EXPECT_EQ(empty.url, "");
}

// Covers two leniencies of this reader: a repeated key keeps its last value, where the esearch
// reader reports an error, and a record may come as an array of its fields in order.
TEST(SerpRecords, ArrayFormsAndRepeatedKeys) {
  struct Case {
    const char* name;
    std::string answer;
    std::string error;       // of the whole answer
    std::string skipped;     // the warning for its one result
    std::string title = {};  // of its one result, when read
    std::int32_t citations = 0;
  };
  // In the array form the position decides the field: the third element of a result is its inline
  // links, whose first item [3,"c"] is cited_by, so citations becomes 3. Lengths must match
  // exactly, with null for a missing value. A wrong length inside a result skips that result; a
  // wrong length of the outermost array fails the answer.
  const std::vector<Case> cases = {
      {"a key given twice keeps its last value", R"({"organic_results":[{"title":"a","title":"b"}]})", "", "", "b"},
      {"the list given twice", R"({"organic_results":[{"title":"x"}],"organic_results":[{"title":"y"}]})", "", "", "y"},
      {"a nested key given twice", R"({"organic_results":[{"inline_links":{"cited_by":{"total":1,"total":7}}}]})", "",
       "", "", 7},
      {"the answer as an array", R"([[{"title":"t"}]])", "", "", "t"},
      {"a result as an array",
       R"({"organic_results":[["t",{"authors":["A"],"year":2020},[[3,"c"],["l"]],"r","s","u"]]})", "", "", "t", 3},
      {"a result array of nulls", R"({"organic_results":[[null,null,null,null,null,null]]})", "", "", ""},
      {"a short result array", R"({"organic_results":[["t"]]})", "",
       "invalid length 1, expected struct ScholarResult with 6 elements"},
      {"a long record array", R"({"organic_results":[{"inline_links":[null,null,null]}]})", "",
       "invalid length 3, expected fewer elements in array"},
      {"an empty links array", R"({"organic_results":[{"inline_links":[]}]})", "",
       "invalid length 0, expected struct InlineLinks with 2 elements"},
      {"references as an array of its link",
       R"({"organic_results":[{"title":"t","inline_links":{"references":["l"]}}]})", "", "", "t"},
      {"references mistyped", R"({"organic_results":[{"inline_links":{"references":5}}]})", "",
       "invalid type: integer `5`, expected struct References"},
      {"an empty answer array", "[]", "invalid length 0, expected struct ScholarResponse with 1 element"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each case, so the count below covers this case's warning only.
    test_support::LogCapture logs;
    auto papers = serp_search::read_organic_results(*utils::strict_json::parse(c.answer));
    if (!c.error.empty()) {
      ASSERT_FALSE(papers);
      EXPECT_EQ(papers.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(papers) << papers.error().text();
    if (!c.skipped.empty()) {
      EXPECT_TRUE(papers->empty());
      EXPECT_EQ(logs.count_prefix("Skipping unreadable search result 0: " + c.skipped), 1u);
      continue;
    }
    ASSERT_EQ(papers->size(), 1u);
    EXPECT_EQ(papers->at(0).title, c.title);
    EXPECT_EQ(papers->at(0).citations, c.citations);
  }
}

// Compares whole query strings, so a changed order, encoding or default of a parameter fails here.
TEST_F(Scholar, RecommendersSendTheirExactRequests) {
  test_support::LogCapture logs;
  auto pubmed = pubmed_search::PubMedRecommender::create(settings());
  auto found = run_pubmed(*pubmed, "protein folding", 5, 10);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->size(), 3u);
  // A search also adds its papers to the recommender's citation graph, one node for each of the
  // three.
  EXPECT_EQ(pubmed->citation_graph().nodes().size(), 3u);
  // The offset 5 becomes retstart and the limit 10 becomes retmax; the space in the term is sent
  // as a plus sign.
  EXPECT_EQ(fake.requests_to("/entrez/eutils/esearch.fcgi").at(0).query,
            "db=pubmed&term=protein+folding&retmode=json&retstart=5&retmax=10&usehistory=y");
  // The ids are the ones esearch returned, joined with commas that are sent as %2C.
  EXPECT_EQ(fake.requests_to("/entrez/eutils/efetch.fcgi").at(0).query,
            "db=pubmed&id=101%2C202%2C303&retmode=xml&rettype=abstract");
  EXPECT_TRUE(fake.requests_to("/dtd/pubmed_240101.dtd").empty());

  auto arxiv = arxiv_search::ArxivRecommender::create(settings());
  // The accented letter is two bytes in UTF-8 and is sent as %C3%A9, and the colon after the field
  // name all is escaped as %3A.
  auto feed = testing::run(arxiv->search_paper("protéine", 0, 10));
  ASSERT_TRUE(feed);
  EXPECT_EQ(fake.requests_to("/api/query").at(0).query,
            "search_query=all%3Aprot%C3%A9ine&start=0&max_results=10&sortBy=relevance&sortOrder=descending");

  auto serp = serp_search::ScholarRecommender::create(kSerpKey, settings());
  auto hits = testing::run(serp->search_paper("q", 0, 10));
  ASSERT_TRUE(hits);
  EXPECT_EQ(fake.requests_to("/search.json").at(0).query,
            std::string("engine=google_scholar&q=q&api_key=") + kSerpKey + "&start=0&num=10&as_vis=1");
  // The key travels in the query string, so logging a request's full URL would reveal it.
  for (const auto& m : logs.messages()) EXPECT_EQ(m.find(kSerpKey), std::string::npos) << m;
}

TEST_F(Scholar, RetriesWaitTwoThenFourSecondsOnTheClock) {
  // Scripted answers are used up in order and come before the route set in SetUp(): two failures,
  // then a feed, so the third attempt succeeds.
  fake.script("GET", "/api/query",
              {FakeResponse::text("busy", 503), FakeResponse::text("busy", 503),
               FakeResponse::text(fixture("arxiv_feed.xml"), 200, "application/atom+xml")});
  test_support::LogCapture logs;
  auto arxiv = arxiv_search::ArxivRecommender::create(settings());
  auto papers = testing::run(arxiv->search_paper("q", 0, 10));
  ASSERT_TRUE(papers) << papers.error().text();
  EXPECT_EQ(papers->size(), 2u);
  // The wait doubles after each failure. Both values are only recorded, so the test itself takes
  // no six seconds.
  EXPECT_EQ(clock->waits(), (std::vector<std::chrono::milliseconds>{std::chrono::seconds(2), std::chrono::seconds(4)}));
  EXPECT_EQ(logs.count_prefix("API request failed with status: 503 Service Unavailable"), 2u);
  EXPECT_TRUE(logs.contains("Retrying in 2 seconds..."));
  EXPECT_TRUE(logs.contains("Retrying in 4 seconds..."));

  // A second clock keeps these waits apart from those above. Three attempts have two waits between
  // them, and none follows the last failure.
  auto failing = std::make_shared<FakeClock>();
  fake.route("GET", "/entrez/eutils/esearch.fcgi", [](const FakeRequest&) { return FakeResponse::text("no", 500); });
  auto pubmed = pubmed_search::PubMedRecommender::create(RecommenderSettings{failing});
  auto failed = run_pubmed(*pubmed, "q", 0, 10);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "API request failed after 3 attempts");
  EXPECT_EQ(failing->waits().size(), 2u);
  EXPECT_EQ(fake.requests_to("/entrez/eutils/esearch.fcgi").size(), 3u);
  // Without ids from esearch there is nothing to fetch, so the second request is not made.
  EXPECT_TRUE(fake.requests_to("/entrez/eutils/efetch.fcgi").empty());
  EXPECT_TRUE(logs.contains("API request failed after 3 attempts"));
}

// create() without settings waits in real time, so the script holds a single failure to keep the
// test to one wait.
TEST_F(Scholar, WithoutAnInjectedClockTheRetryWaitsOnATimer) {
  fake.script(
      "GET", "/api/query",
      {FakeResponse::text("busy", 503), FakeResponse::text(fixture("arxiv_feed.xml"), 200, "application/atom+xml")});
  auto arxiv = arxiv_search::ArxivRecommender::create();
  auto papers = testing::run(arxiv->search_paper("q", 0, 10));
  ASSERT_TRUE(papers) << papers.error().text();
  EXPECT_EQ(papers->size(), 2u);
  EXPECT_EQ(fake.requests_to("/api/query").size(), 2u);
}

// No hits is a success with an empty list. The search ends before efetch, which would otherwise be
// called with an empty id parameter.
TEST_F(Scholar, AnEmptyIdListFetchesNothing) {
  fake.route("GET", "/entrez/eutils/esearch.fcgi",
             [](const FakeRequest&) { return FakeResponse::json(R"({"esearchresult":{"idlist":[]}})"); });
  auto pubmed = pubmed_search::PubMedRecommender::create(settings());
  auto found = run_pubmed(*pubmed, "nothing", 0, 10);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
  EXPECT_TRUE(fake.requests_to("/entrez/eutils/efetch.fcgi").empty());
}

// Connections to this port are expected to fail. Such failures count as attempts just as bad
// statuses do, and the returned error stays general while each attempt is logged.
TEST_F(Scholar, TheKeyStaysOutOfLogsAndErrorsWhenTheServiceCannotBeReached) {
  ::setenv("SERPAPI_URL", "http://127.0.0.1:1", 1);
  test_support::LogCapture logs;
  auto serp = serp_search::ScholarRecommender::create(kSerpKey, settings());
  auto hits = testing::run(serp->search_paper("q", 0, 10));
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().text(), "API request failed after 3 attempts");
  EXPECT_EQ(logs.count_prefix("API request attempt "), 3u);
  for (const auto& m : logs.messages()) EXPECT_EQ(m.find(kSerpKey), std::string::npos) << m;
}

// A service that refuses its key on every attempt: once the attempts are spent, the error
// names the setting that holds the key, or says it is empty; a key the service does not
// need (NCBI's) is named only when one was sent.
TEST_F(Scholar, ARefusedKeyIsNamedByItsSetting) {
  // The error names the address without its query string, which is what keeps the key out of the
  // message.
  const std::string serp = fake.base_url() + "/search.json";
  const std::string esearch = fake.base_url() + "/entrez/eutils/esearch.fcgi";
  fake.route("GET", "/search.json",
             [](const FakeRequest&) { return FakeResponse::json(R"({"error":"Invalid API key."})", 401); });
  fake.route("GET", "/entrez/eutils/esearch.fcgi",
             [](const FakeRequest&) { return FakeResponse::json(R"({"error":"API key invalid"})", 403); });
  const std::string failed = "API request failed after 3 attempts";
  struct Case {
    const char* name;
    // Wrapped in a function so that each search runs inside the loop, after that case's log
    // capture has been set up.
    std::function<Result<std::size_t>()> search;
    std::string error;
  };
  // The key is captured by value because the inner function outlives this call. The temporary
  // recommender lives until the end of the full expression, so it is still there while run() works
  // on its search.
  auto serp_with = [this](std::string key) {
    return [this, key]() -> Result<std::size_t> {
      auto hits = testing::run(serp_search::ScholarRecommender::create(key, settings())->search_paper("q", 0, 10));
      if (!hits) return tl::unexpected(hits.error());
      return hits->size();
    };
  };
  auto pubmed = [this]() -> Result<std::size_t> {
    auto recommender = pubmed_search::PubMedRecommender::create(settings());
    auto found = run_pubmed(*recommender, "q", 0, 10);
    if (!found) return tl::unexpected(found.error());
    return found->size();
  };
  // Rows sharing a status differ by the key alone: a refused key and an empty SerpAPI key get
  // different advice, and the last row gets the plain error because no NCBI key was sent.
  const Case cases[] = {
      {"SerpAPI key refused", serp_with(kSerpKey),
       failed + ". The Google Scholar service (SerpAPI) at " + serp +
           " refused the key (HTTP 401): set SERPAPI_KEY to a key it accepts"},
      {"SerpAPI key empty", serp_with(""),
       failed + ". The Google Scholar service (SerpAPI) at " + serp +
           " refused a call without a key (HTTP 401): SERPAPI_KEY is not set; set it to a key of that service"},
      {"NCBI key refused",
       [&] {
         ::setenv("NCBI_API_KEY", "ncbi-secret", 1);
         // The variable is set only around this one search and is removed before the result is
         // returned, failed or not; the next case depends on it being unset.
         auto r = pubmed();
         ::unsetenv("NCBI_API_KEY");
         return r;
       },
       failed + ". The E-utilities service at " + esearch +
           " refused the key (HTTP 403): set NCBI_API_KEY to a key it accepts"},
      {"no NCBI key", pubmed, failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture logs;
    auto r = c.search();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
    for (const auto& m : logs.messages()) {
      EXPECT_EQ(m.find(kSerpKey), std::string::npos) << m;
      EXPECT_EQ(m.find("ncbi-secret"), std::string::npos) << m;
    }
  }
}

TEST_F(Scholar, FeedsAreDecodedByTheirCharsetAndBoundedInSize) {
  // The byte e9 is é in ISO-8859-1 but is not valid UTF-8 by itself. The feed has no XML
  // declaration, so only the charset in the header tells how to read it, and the title comes out
  // as UTF-8.
  fake.route("GET", "/api/query", [](const FakeRequest&) {
    return FakeResponse::text("<feed><entry><id>x/1</id><title>caf\xe9</title></entry></feed>", 200,
                              "application/atom+xml; charset=ISO-8859-1");
  });
  auto arxiv = arxiv_search::ArxivRecommender::create(settings());
  auto papers = testing::run(arxiv->search_paper("q", 0, 10));
  ASSERT_TRUE(papers) << papers.error().text();
  EXPECT_EQ(papers->at(0).title, "caf\u00e9");

  // 17 MiB is 17825792 bytes, above the limit of 16777216 (16 MiB). The error states the limit
  // instead of the number of attempts.
  fake.route("GET", "/api/query", [](const FakeRequest&) {
    return FakeResponse::text(std::string(17 * 1024 * 1024, ' '), 200, "application/atom+xml");
  });
  auto huge = testing::run(arxiv->search_paper("q", 0, 10));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().text(), "response body exceeds 16777216 bytes");
}

// No key sends no x-api-key header at all, while an empty key sends one with an empty value. A key
// with a line break is refused at creation, since a header value cannot contain one; a tab or a
// non-ASCII letter is accepted.
TEST(SemanticScholarSource, HeadersOfItsClient) {
  test_support::fill_config_environment();
  ::setenv("SEMANTIC_SCHOLAR_CONTACT", "team@example.org", 1);
  auto none = semantic_scholar_search::SemanticScholarRecommender::create(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->default_headers(), (Params{{"User-Agent", "Dunmarsh/1.0 (mailto:team@example.org)"}}));
  auto empty = semantic_scholar_search::SemanticScholarRecommender::create("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->default_headers().back(), (std::pair<std::string, std::string>{"x-api-key", ""}));
  EXPECT_FALSE(semantic_scholar_search::SemanticScholarRecommender::create("key\n"));
  EXPECT_TRUE(semantic_scholar_search::SemanticScholarRecommender::create("a\tb"));
  EXPECT_TRUE(semantic_scholar_search::SemanticScholarRecommender::create("schlüssel"));
  ::unsetenv("SEMANTIC_SCHOLAR_CONTACT");
}

// Sets only the fields that deduplication is tested on; the rest keep their defaults.
Paper paper(std::string title, double score, SearchSource source) {
  Paper p;
  p.title = std::move(title);
  p.score = score;
  p.source = source;
  return p;
}

// Titles are compared trimmed and lowercased. The spellings in each pair differ, so the title that
// survives shows which paper was kept.
TEST(Deduplication, TitleKeysAndTheTieTable) {
  using S = SearchSource;
  struct Case {
    Paper stored, incoming;
    bool incoming_stays;
  };
  // A clearly higher score wins, as 0.5 does over 0.498. At equal scores the pair of sources
  // decides, not the order of arrival alone: an incoming arXiv paper replaces a stored arXiv one,
  // but an incoming PubMed paper does not replace a stored PubMed one.
  const std::vector<Case> cases = {
      {paper("Deep Learning", 0.5, S::PubMed), paper("  deep learning", 0.5004, S::ArXiv), true},
      {paper("Deep Learning", 0.5, S::PubMed), paper("DEEP LEARNING ", 0.4995, S::ArXiv), false},
      {paper("a", 0.5, S::ArXiv), paper("A", 0.5, S::ArXiv), true},
      {paper("a", 0.5, S::PubMed), paper("A", 0.5, S::PubMed), false},
      {paper("a", 0.5, S::ArXiv), paper("A", 0.5, S::SerpApi), false},
      {paper("a", 0.5, S::SerpApi), paper("A", 0.5, S::PubMed), true},
      {paper("a", 0.5, S::SemanticScholar), paper("A", 0.5, S::SerpApi), false},
      {paper("a", 0.5, S::PubMed), paper("A", 0.5, S::SemanticScholar), true},
      {paper("a", 0.5, S::SerpApi), paper("A", 0.498, S::ArXiv), false},
      {paper("ΟΔΟΣ", 0.5, S::ArXiv), paper("οδος", 0.5, S::PubMed), true},  // final sigma by full lowering
  };
  for (const auto& c : cases) {
    auto out = HybridScholarRecommender::deduplicate_papers({c.stored, c.incoming});
    ASSERT_EQ(out.size(), 1u) << c.stored.title;
    EXPECT_EQ(out[0].title, c.incoming_stays ? c.incoming.title : c.stored.title) << c.stored.title;
  }
  // Punctuation counts, so the hyphenated title stays separate, while the empty and the blank
  // title both trim to the same empty key and merge. Four papers become three.
  auto separate = HybridScholarRecommender::deduplicate_papers({paper("Deep-Learning", 0.1, S::ArXiv),
                                                                paper("deep learning", 0.9, S::ArXiv),
                                                                paper("", 0, S::ArXiv), paper("  ", 0, S::ArXiv)});
  ASSERT_EQ(separate.size(), 3u);
  EXPECT_EQ(separate[0].title, "deep learning");  // best score first
  EXPECT_TRUE(HybridScholarRecommender::deduplicate_papers({}).empty());
}

std::vector<std::string> titles(const std::vector<Paper>& papers) {
  std::vector<std::string> out;
  for (const auto& p : papers) out.push_back(p.title);
  return out;
}

// The array body is not a valid esearch answer, so PubMed fails with status 200. The two papers
// each from arXiv and SerpAPI remain, since a line break inside a title is not normalised when
// titles are compared.
TEST_F(Scholar, HybridAsksEverySourceAndSkipsAFailingOne) {
  fake.route("GET", "/entrez/eutils/esearch.fcgi", [](const FakeRequest&) { return FakeResponse::json("[1]"); });
  test_support::LogCapture logs;
  auto hybrid = HybridScholarRecommender::create(kSerpKey, settings());
  auto papers = testing::run(hybrid->search_paper("protein folding", 0, 10));
  ASSERT_TRUE(papers);
  // arXiv's and SerpAPI's "Protein folding with transformers & friends" differ by a line break.
  const auto found = titles(*papers);
  // A multiset compares the titles without their order but still notices a title that appears
  // twice.
  EXPECT_EQ(std::multiset<std::string>(found.begin(), found.end()),
            (std::multiset<std::string>{"Protein Folding\n  with Transformers & Friends", "Strings",
                                        "Protein folding with transformers & friends", "Sparse result"}));
  EXPECT_EQ(logs.count_prefix("PubMed search failed: "), 1u);
  EXPECT_TRUE(logs.contains("Combined search results: 4 unique papers from all sources"));
}

// The error arrives with status 200, so it is the feed reader that has to recognise it; the other
// sources' papers are still returned.
TEST_F(Scholar, TheArxivErrorFeedCostsOnlyArxivsPapers) {
  fake.route("GET", "/api/query", [](const FakeRequest&) {
    return FakeResponse::text(fixture("arxiv_error.xml"), 200, "application/atom+xml; charset=utf-8");
  });
  test_support::LogCapture logs;
  auto hybrid = HybridScholarRecommender::create(kSerpKey, settings());
  auto papers = testing::run(hybrid->search_paper("protein folding", 0, 10));
  ASSERT_TRUE(papers);
  const auto found = titles(*papers);
  EXPECT_EQ(std::count(found.begin(), found.end(), "Error"), 0);
  EXPECT_EQ(found.size(), 4u);  // PubMed's three, SerpAPI's two, one title in both
  EXPECT_EQ(logs.count_prefix("ArXiv search failed: arXiv API error: start must be non-negative"), 1u);
}

TEST_F(Scholar, SourcesThatHangAreStoppedAtOneDeadlineAndNamed) {
  FakeResponse hang;
  hang.fault = FakeResponse::Fault::Hang;
  for (const char* path : {"/search.json", "/entrez/eutils/esearch.fcgi"})
    fake.route("GET", path, [hang](const FakeRequest&) { return hang; });
  auto limited = settings();
  // FakeClock never advances, so this deadline can end only by real time, and the test really
  // waits about 1.5 seconds for each of its two searches.
  limited.deadline = std::chrono::milliseconds(1500);
  test_support::LogCapture logs;
  {
    // arXiv answers; the others cost only their papers.
    auto hybrid = HybridScholarRecommender::create(kSerpKey, limited);
    const auto started = std::chrono::steady_clock::now();
    auto papers = testing::run(hybrid->search_paper("protein folding", 0, 10));
    // The bound is far above the deadline to allow for slow machines; it only shows that the
    // search does not wait for the hanging services.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_TRUE(papers) << papers.error().text();
    EXPECT_EQ(papers->size(), 2u);
    EXPECT_EQ(logs.count_prefix("PubMed search failed: no answer within 1500 ms"), 1u);
    EXPECT_EQ(logs.count_prefix("SERP API search failed: no answer within 1500 ms"), 1u);
  }
  // Now no source answers. That is an error listing each source with its reason, not an empty
  // list, so a caller can tell it from a search without hits.
  fake.route("GET", "/api/query", [hang](const FakeRequest&) { return hang; });
  auto hybrid = HybridScholarRecommender::create(kSerpKey, limited);
  const auto started = std::chrono::steady_clock::now();
  auto papers = testing::run(hybrid->search_paper("protein folding", 0, 10));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_FALSE(papers);
  EXPECT_EQ(papers.error().text(),
            "No scholarly source answered (PubMed: no answer within 1500 ms; ArXiv: no answer within 1500 ms; "
            "SERP API: no answer within 1500 ms)");
  EXPECT_EQ(papers.error().text().find(kSerpKey), std::string::npos);
}

// The builder's result is dereferenced unchecked, so callers must pass values that it accepts.
Search scholar_search(std::string original, std::vector<std::string> queries) {
  SearchBuilder b;
  b.original_query(std::move(original)).queries(std::move(queries)).keywords({}).source(search::SearchSource::Scholar);
  return *b.build();
}

// With SerpAPI left out, each query gives 3 + 2 = 5 papers and two queries give 10. Both queries
// receive the same fixtures, so the total also shows that duplicates are merged within a query but
// not across queries.
TEST_F(Scholar, QueriesRunTogetherAndWithoutAKeySerpApiIsNeverAsked) {
  set_serp_key(std::nullopt);
  test_support::LogCapture logs;
  auto search = scholar_search("x", {"alpha", "beta"});
  auto done = testing::run(search::execute(std::move(search)));
  ASSERT_TRUE(done) << done.error().text();
  // Each query gives the three PubMed papers and the two arXiv papers; query-major order.
  ASSERT_EQ(done->scholar_results.size(), 10u);
  // Five different titles among the first five show that one query's papers stand together; mixed
  // queries would repeat a title here.
  std::set<std::string> first_query;
  for (std::size_t i = 0; i < 5; ++i) first_query.insert(done->scholar_results[i].title);
  EXPECT_EQ(first_query.size(), 5u);
  EXPECT_TRUE(fake.requests_to("/search.json").empty());
  // The queries run concurrently, so their requests may arrive in either order. Each query string
  // is cut before &retmode to leave only the database and the term.
  std::multiset<std::string> terms;
  for (const auto& r : fake.requests_to("/entrez/eutils/esearch.fcgi"))
    terms.insert(r.query.substr(0, r.query.find("&retmode")));
  EXPECT_EQ(terms, (std::multiset<std::string>{"db=pubmed&term=alpha", "db=pubmed&term=beta"}));
  EXPECT_EQ(fake.requests_to("/api/query").size(), 2u);
  EXPECT_TRUE(logs.contains("Concurrent search completed - successful: 2, failed: 0, total papers: 10"));
  EXPECT_TRUE(logs.contains("Result statistics - total papers: 10, average citations: 0.00"));
  EXPECT_EQ(logs.count_prefix("SERP API key not provided"), 3u);  // the first recommender and one per query

  // A search without queries succeeds with no papers and logs the reason.
  auto empty = testing::run(search::execute(scholar_search("", {})));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->scholar_results.empty());
  EXPECT_TRUE(logs.contains("No queries provided for scholar search - returning empty results"));
}

}  // namespace
}  // namespace search::scholar_search
