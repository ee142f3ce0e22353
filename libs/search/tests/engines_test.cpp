// The paper engines and their registry against loopback stand-ins: typed identifiers and
// their links, the verification block, the readers of each service's answer (the
// efetch fixture read offline), and the registry's fan-out.
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/config.hpp"
#include "scholar_fixtures.hpp"
#include "search/scholar/engine.hpp"
#include "search/scholar/esearch_engine.hpp"
#include "test_support/config_env.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/log_capture.hpp"
#include "world_run.hpp"

namespace search::scholar {
namespace {

using engine::Paper;
using paper::PaperId;
using test_support::FakeHttpServer;
using test_support::FakeRequest;
using test_support::FakeResponse;
using K = PaperId::Kind;

// Tests the engines at two depths. The readers of each service's answer are called directly on
// literal or fixture bodies, so those tests send no search. The Registry tests instead run whole
// searches through ScholarEngine, with the engine addresses pointed at one FakeHttpServer by
// environment variables. Environment and configuration belong to the process, so the fixture sets
// them again before each test and a test may change them freely. A LogCapture has to exist before
// the call whose messages it counts.
std::string fixture(const std::string& name) { return testing::scholar_fixture(name); }

// Recognition depends on the order of the rules as much as on the rules: a text can fit several
// kinds, and the table fixes which one wins.
TEST(PaperIds, ParsingAndLinks) {
  struct Case {
    std::string text;
    PaperId id;
  };
  // A `doi=` parameter beats the PMC path it is attached to but loses to an arXiv path. A bare DOI
  // is recognised while a bare PMC number is not. Trailing punctuation is cut from a PII, so
  // "S0140(20)." gives "S0140(20"; where cutting would leave nothing, as with "().-", the text
  // stays whole and the kind is Other. Input made of slashes alone comes back unchanged.
  const std::vector<Case> cases = {
      {"https://arxiv.org/abs/2301.01234v2", {K::Arxiv, "2301.01234v2"}},
      {"https://arxiv.org/pdf/2301.01234v2.pdf", {K::Arxiv, "2301.01234v2"}},
      {"https://arxiv.org/abs/hep-th/9901001", {K::Other, "9901001"}},
      {"https://doi.org/10.1038/nature12373/", {K::Doi, "10.1038/nature12373"}},
      {"https://doi.org/10.1038/x?y=1", {K::Doi, "10.1038/x"}},
      {"https://doi.org///", {K::Other, "doi.org"}},
      {"10.1038/nature12373", {K::Doi, "10.1038/nature12373"}},
      {"https://site.org/doi/10.1016/j.cell.2020.01.001", {K::Doi, "10.1016/j.cell.2020.01.001"}},
      {"https://www.ncbi.nlm.nih.gov/pmc/articles/PMC1234567/?doi=10.1000/abc", {K::Doi, "10.1000/abc"}},
      {"https://arxiv.org/abs/2301.01234?doi=10.1000/abc", {K::Arxiv, "2301.01234"}},
      {"https://pubmed.ncbi.nlm.nih.gov/12345678/", {K::PubMed, "12345678"}},
      {"https://www.ncbi.nlm.nih.gov/pmc/articles/PMC1234567/", {K::Pmc, "PMC1234567"}},
      {"PMC1234567", {K::Other, "PMC1234567"}},
      {"https://www.sciencedirect.com/science/article/pii/S0140673620301835", {K::Pii, "S0140673620301835"}},
      {"https://x.org/science/article/pii/S0140(20).", {K::Pii, "S0140(20"}},
      {"https://x.org/science/article/pii/().-", {K::Other, "().-"}},
      {"https://x.org/papers/abc123/", {K::Other, "abc123"}},
      {"", {K::Other, ""}},
      {"///", {K::Other, "///"}},
  };
  // Kind and value are compared together; the text and the parsed form are printed because many
  // rows share a value and differ in kind.
  for (const auto& c : cases)
    EXPECT_EQ(PaperId::from_str(c.text), c.id) << c.text << " -> " << PaperId::from_str(c.text).debug();
  // The link is built from the letters and digits alone: "S0140-6736(20)30183-5" loses its hyphens
  // and parentheses on the way into the address.
  EXPECT_EQ((PaperId{K::Pii, "S0140-6736(20)30183-5"}).url(),
            "https://www.sciencedirect.com/science/article/pii/S0140673620301835");
  EXPECT_EQ((PaperId{K::Arxiv, "2301.01234"}).url(), "https://arxiv.org/abs/2301.01234");
}

// The block is plain text for a prompt, not XML to be parsed: the title's <b> and & must arrive
// unescaped, and a missing time is written as Unknown.
TEST(PaperBlock, RenderedAsWrittenAndWarnedWithoutAbstract) {
  Paper p;
  p.title = "a <b> & c";
  p.authors = {"Ann"};
  p.url = "https://e.org";
  // Capturing starts before render, because the warning about the absent abstract is logged on the
  // way to the block.
  test_support::LogCapture logs;
  auto block = std::move(p).build().render("the query", "the criteria");
  EXPECT_NE(
      block.find("\nOriginal user query: the query\n\nValidation criteria:\nthe criteria\n\nPaper information to be "
                 "validated:\n<paper_info>\n    <title>a <b> & c</title>\n    <author>Ann</author>\n    "
                 "<published_time>Unknown</published_time>\n    <source_url>https://e.org</source_url>\n    "
                 "<abstract></abstract>\n</paper_info>\n"),
      std::string::npos)
      << block;
  // The time itself changes from run to run, so just the opening is compared; rfind with position
  // 0 is a starts-with test.
  EXPECT_EQ(block.rfind("\nCurrent time: ", 0), 0u);
  EXPECT_EQ(logs.count_prefix("WARRING: search result abstract is empty or missing\n"), 1u);
}

TEST(SerpEngine, YearsAndOrganicResults) {
  struct Case {
    std::string summary;
    std::optional<std::int32_t> year;
  };
  // The last plausible year wins, so "1999, 2003" gives 2003. Four digits inside a longer run
  // count too: 120195 contains 2019. A number beyond the accepted range, such as 2150, gives no
  // year.
  for (const auto& c : std::vector<Case>{{"A Lovelace - Nature, 2021 - nature.com", 2021},
                                         {"B - Proc. 1999, 2003", 2003},
                                         {"C - 2019 - 2020 - x.org", 2020},
                                         {"no year", std::nullopt},
                                         {"id 120195 - x", 2019},
                                         {"2150 - x", std::nullopt}})
    EXPECT_EQ(engine::extract_year_from_summary(c.summary), c.year) << c.summary;
}

// The first result has every member the reader uses and the second has a title alone, so one
// answer shows both the mapping and the defaults.
TEST(SerpEngine, OrganicResultsBecomePapers) {
  auto papers = engine::read_serp_answer(R"({"search_metadata": {"status": "Success"}, "organic_results": [{
    "position": 0, "title": "T", "result_id": "r1", "link": "https://arxiv.org/abs/2107.01234", "snippet": "s",
    "publication_info": {"summary": "no year here", "authors": [{"name": "A"}, {"name": "B"}]},
    "resources": [{"link": "https://arxiv.org/pdf/2107.01234.pdf", "title": "x", "file_format": "PDF"}],
    "inline_links": {"cited_by": {"total": 4294967353, "cites_id": "c9", "link": "x"}}}, {"title": "bare"}]})");
  ASSERT_TRUE(papers) << papers.error();
  ASSERT_EQ(papers->size(), 2u);
  const auto& paper = (*papers)[0];
  EXPECT_EQ(paper.year, 2021);  // from the arXiv identifier
  // The total is reduced to its low 32 bits: 4294967353 is 4294967296 + 57, which leaves 57. The
  // Semantic Scholar reader treats large counts differently and stops at the largest 32-bit value.
  EXPECT_EQ(paper.citations, 57);
  EXPECT_EQ(paper.cites_ids, std::vector<std::string>{"c9"});
  // The identifier taken from the link comes first and the service's own result id last; the
  // comparison is ordered.
  EXPECT_EQ(paper.paper_id, (std::vector<PaperId>{{K::Arxiv, "2107.01234"}, {K::Other, "r1"}}));
  EXPECT_EQ(paper.authors, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(paper.source, paper::PaperSource::GoogleScholar);
  const auto& bare = (*papers)[1];  // what a result lacks reads as empty
  EXPECT_EQ(bare.title, "bare");
  EXPECT_EQ(bare.citations, 0);
  EXPECT_TRUE(bare.cites_ids.empty());
  EXPECT_EQ(bare.url, "");
  // Papers get distinct uuids even when read from the same answer.
  EXPECT_NE(paper.uuid, bare.uuid);
}

// Two levels of failure are kept apart: a fault in the answer's frame refuses the whole answer,
// while a fault inside one result costs that result and leaves a warning.
TEST(SerpEngine, BadAnswersAreRefusedAndBadResultsSkipped) {
  struct Case {
    const char* name;
    std::string body;
    // At most one of error and skipped is filled in a row; with both empty the result must be read
    // without complaint.
    std::string error;    // of the whole answer; empty when it is read
    std::string skipped;  // the warning for its one bad result, after a good one
  };
  // 600 nested lists go past the limit of 512 levels that the expected message names.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  const std::vector<Case> cases = {
      {"no list", R"({"error": "Invalid API key."})", "missing field `organic_results`", ""},
      {"list twice", R"({"organic_results": [], "organic_results": []})", "duplicate field `organic_results`", ""},
      {"list null", R"({"organic_results": null})", "invalid type: null, expected a sequence", ""},
      {"list a map", R"({"organic_results": {}})", "invalid type: map, expected a sequence", ""},
      {"answer a list", R"([])", "invalid type: sequence, expected struct SerpJson", ""},
      {"too deep", R"({"organic_results": )" + deep + "}",
       "expected one JSON value: nesting deeper than 512 levels", ""},
      {"member twice", R"({"title": "a", "title": "b"})", "", "duplicate field `title`"},
      {"title a number", R"({"title": 5})", "", "invalid type: integer `5`, expected a string"},
      {"total a string", R"({"inline_links": {"cited_by": {"total": "57"}}})", "",
       R"(invalid type: string "57", expected i64)"},
      {"cited_by a list", R"({"inline_links": {"cited_by": []}})", "",
       "invalid type: sequence, expected struct CitedBy"},
      {"author a string", R"({"publication_info": {"authors": ["A"]}})", "",
       R"(invalid type: string "A", expected struct Author)"},
      {"resource link twice", R"({"resources": [{"link": "a", "link": "b"}]})", "", "duplicate field `link`"},
      {"result null", "null", "", "invalid type: null, expected struct OrganicResult"},
      {"unknown and null members read", R"({"type": 3, "resources": null, "inline_links": {"versions": {}}})", "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture logs;
    const bool whole = !c.error.empty();
    // A body meant to fail alone is placed second, behind a good result. That is why the warnings
    // speak of result 1, counting from 0.
    auto papers = engine::read_serp_answer(whole ? c.body : R"({"organic_results": [{"title": "good"}, )" + c.body + "]}");
    if (whole) {
      ASSERT_FALSE(papers);
      EXPECT_EQ(papers.error(), c.error);
      continue;
    }
    ASSERT_TRUE(papers) << papers.error();
    // The good result survives in each of these rows, so the count is 2 when the other was read
    // and 1 when it was skipped.
    EXPECT_EQ(papers->size(), c.skipped.empty() ? 2u : 1u);
    EXPECT_EQ(papers->front().title, "good");
    // The whole list of messages is compared, so a second warning for the same result would fail
    // here as well.
    if (!c.skipped.empty()) EXPECT_EQ(logs.messages(), std::vector<std::string>{"skipping unreadable organic result 1: " + c.skipped});
  }
}

// The fixture's two entries differ on purpose: the first is complete, the second lacks a usable
// date, an alternate link and an abstract.
TEST(ArxivEngine, FeedEntriesBecomePapers) {
  auto papers = engine::read_arxiv_feed(fixture("arxiv_feed.xml"));
  ASSERT_TRUE(papers) << papers.error().text();
  ASSERT_EQ(papers->size(), 2u);
  const auto& p = (*papers)[0];
  // The line break and indent inside the title are kept as they stand, while the entity for the
  // ampersand is resolved.
  EXPECT_EQ(p.title, "Protein Folding\n  with Transformers & Friends");
  EXPECT_EQ(p.year, 2024);
  EXPECT_EQ(p.url, "http://arxiv.org/abs/2301.01234v2");  // the alternate link
  EXPECT_EQ(p.paper_id, (std::vector<PaperId>{{K::Arxiv, "2301.01234v2"}}));
  // The cites id is the bare arXiv identifier with its version, the same value as in paper_id.
  EXPECT_EQ(p.cites_ids, std::vector<std::string>{"2301.01234v2"});
  EXPECT_EQ(p.authors, (std::vector<std::string>{"Ada Lovelace", " Alan Turing "}));  // names unchanged
  EXPECT_EQ(p.abstract_text, "We fold proteins.\n    Fast.");
  const auto& q = (*papers)[1];
  EXPECT_FALSE(q.year);                                 // "March 1999"
  EXPECT_EQ(q.url, "https://arxiv.org/abs/9901001v1");  // no alternate link
  EXPECT_EQ(q.abstract_text, "");
  // The start of the message names the engine; the parser's own reason follows it and is left
  // open.
  EXPECT_EQ(engine::read_arxiv_feed("<feed><entry>").error().text().rfind("deserialize xml error on `arxiv`, ", 0), 0u);

  // The first alternate link decides; one that does not say where leaves the abstract page.
  struct Case {
    const char* links;
    const char* url;
  };
  // With no href the address is built from the entry's id, but an empty href is an answer and
  // stays empty. The relation is matched with its case, so "Alternate" does not count. In the last
  // row the second link has an address and still loses, because the first alternate link has
  // already decided.
  for (const Case& c : {Case{R"(<link rel="alternate" type="text/html"/>)", "https://arxiv.org/abs/2301.01234v2"},
                        Case{R"(<link rel="alternate" href=""/>)", ""},
                        Case{R"(<link rel="Alternate" href="x"/><link href="y"/>)", "https://arxiv.org/abs/2301.01234v2"},
                        Case{R"(<link rel="alternate"/><link rel="alternate" href="z"/>)",
                             "https://arxiv.org/abs/2301.01234v2"}}) {
    // The id is given with http and the expected address has https, which shows that the fallback
    // is built from the identifier and is not a copy of the id.
    auto read = engine::read_arxiv_feed(std::string("<feed><entry><id>http://arxiv.org/abs/2301.01234v2</id>") +
                                        c.links + "</entry></feed>");
    ASSERT_TRUE(read) << c.links << ": " << read.error().text();
    EXPECT_EQ(read->at(0).url, c.url) << c.links;
  }
}

// The service reports a refusal as a well-formed feed with one entry, so parsing succeeds and the
// reader has to recognise the entry itself.
TEST(ArxivEngine, TheServiceErrorFeedIsAnErrorWithItsMessage) {
  auto refused = engine::read_arxiv_feed(fixture("arxiv_error.xml"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "send http request with `arxiv` on `read-response` error arXiv API error: start must be non-negative");
  // A paper of that title by anyone else is a paper.
  auto paper = engine::read_arxiv_feed(
      "<feed><entry><id>http://arxiv.org/abs/1</id><title>Error</title><author><name>Ann</name></author></entry></feed>");
  ASSERT_TRUE(paper);
  EXPECT_EQ(paper->size(), 1u);
}

// One good and one unreadable paper share an answer, with numbers and nulls in the places where
// the service varies.
TEST(SemanticEngine, PapersWithTypedIdentifiers) {
  test_support::LogCapture logs;
  auto papers = engine::read_semantic_answer(R"({"total": 2, "data": [
    {"paperId": "p1", "externalIds": {"ArXiv": "2301.01234", "DOI": "10.1/x", "CorpusId": 5, "corpus_id": 7, "DBLP": "d"},
     "url": "https://s.org/p1", "title": "One", "venue": null, "year": 2023, "citationCount": 3000000000,
     "authors": [{"authorId": "1", "name": "A"}, {"name": ""}], "abstract": null},
    {"paperId": "p2", "externalIds": {}, "url": "u", "title": 5, "year": null, "citationCount": 1, "authors": []}]})");
  ASSERT_TRUE(papers) << papers.error();
  ASSERT_EQ(papers->size(), 1u);  // the second is unreadable and skipped
  const auto& p = (*papers)[0];
  // The order is fixed: arXiv, DOI, the service's paper id, then the remaining external ids. Of
  // the two corpus members, the value of `corpus_id`, 7, is the one that appears; the 5 under
  // CorpusId does not.
  EXPECT_EQ(p.paper_id,
            (std::vector<PaperId>{
                {K::Arxiv, "2301.01234"}, {K::Doi, "10.1/x"}, {K::Other, "p1"}, {K::Other, "d"}, {K::Other, "7"}}));
  // 3000000000 does not fit a signed 32-bit count and is held at 2147483647.
  EXPECT_EQ(p.citations, 2147483647);
  EXPECT_EQ(p.year, 2023);
  EXPECT_EQ(p.authors, (std::vector<std::string>{"A", ""}));
  // A null abstract stays absent here, whereas an arXiv entry without one reads as an empty text.
  EXPECT_FALSE(p.abstract_text);
  // Index 1 is the second paper, whose title is a number.
  EXPECT_EQ(logs.count_prefix("skipping unreadable paper 1: "), 1u);
  EXPECT_FALSE(engine::read_semantic_answer(R"({"message": "rate limited"})"));
  // Text after the JSON value refuses the answer even though the value itself is complete.
  EXPECT_FALSE(engine::read_semantic_answer(R"({"data": []} x)"));
  EXPECT_EQ(engine::read_semantic_answer(R"({"data": [], "data": []})").error(), "duplicate field `data`");
  auto repeated = engine::read_semantic_answer(R"({"data": [{"title": "a", "title": "b"}]})");
  ASSERT_TRUE(repeated);
  // A repeated member inside a paper costs that paper, so the answer is read and simply holds
  // nothing. The same repetition at the top level refused the whole answer above.
  EXPECT_TRUE(repeated->empty());
  EXPECT_EQ(logs.count_prefix("skipping unreadable paper 0: duplicate field `title`"), 1u);
  // A reader that recursed once per level could run out of stack on 100,000 levels. An ordinary
  // error shows that the depth is checked on the way down.
  const std::string deep = R"({"data":[)" + std::string(100000, '[') + std::string(100000, ']') + "]}";
  EXPECT_EQ(engine::read_semantic_answer(deep).error(), "expected one JSON value: nesting deeper than 512 levels");
}

TEST(PubMedEngine, TheEfetchFixtureReadsOfflineAndMutationsAsExpected) {
  FakeHttpServer dtd;  // the document names a DTD on it: nothing may ask for it
  auto xml = fixture("efetch.xml");
  // The fixture carries the seven characters DTD_URL as a placeholder. Putting this server's
  // address there means a fetch of the DTD would be recorded instead of going out to the network.
  xml.replace(xml.find("DTD_URL"), 7, dtd.base_url() + "/pubmed.dtd");
  auto read = engine::pubmed::read_pubmed_article_set(xml);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->articles.size(), 3u);
  auto first = engine::to_paper(read->articles[0]);
  EXPECT_EQ(first.title, "Protein folding with transformers & friends");
  // A collective author stands in the list beside the personal names, in document order.
  EXPECT_EQ(first.authors, (std::vector<std::string>{"Ada Lovelace", "Alan Mathison Turing", "Folding Consortium"}));
  // Inline markup inside the abstract disappears and its text is joined without gaps, so a formula
  // reads as H2O.
  EXPECT_EQ(first.abstract_text, "Folding in vivo is hard. We fold H2O-free proteins.");
  EXPECT_EQ(first.year, 2019);  // PubDate's Year; the completion date is not a publication year
  EXPECT_EQ(first.paper_id, (std::vector<PaperId>{{K::PubMed, "101"}, {K::Doi, "10.1000/fold.1"}}));
  EXPECT_EQ(first.url, "https://pubmed.ncbi.nlm.nih.gov/101");
  EXPECT_EQ(first.cites_ids, (std::vector<std::string>{"S0001", "10.1000/fold.1"}));
  auto second = engine::to_paper(read->articles[1]);
  EXPECT_EQ(second.title, "Energy of x2 and y");
  EXPECT_EQ(second.year, 1998);  // MedlineDate's leading year
  EXPECT_EQ(second.authors, std::vector<std::string>{"Emmy Noether"});
  auto third = engine::to_paper(read->articles[2]);
  EXPECT_EQ(third.abstract_text, "");  // no Abstract
  EXPECT_FALSE(third.url);
  // Checked after the fixture has been read and converted, so a request made at either step would
  // show.
  EXPECT_TRUE(dtd.requests().empty());

  // The %s is a plain marker that the helper below finds and replaces; no printf formatting takes
  // place.
  const std::string article =
      "<PubmedArticle><MedlineCitation><Article><ArticleTitle>T</ArticleTitle>%s</Article>"
      "</MedlineCitation></PubmedArticle>";
  // Builds a one-article set around `inner`. `extra` goes before that article, so a bad article
  // placed there must not stop the reading of the good one after it. The template is copied first
  // because replace changes the string.
  auto set = [&](const std::string& inner, const std::string& extra = "") {
    std::string a = article;
    a.replace(a.find("%s"), 2, inner);
    return "<PubmedArticleSet>" + extra + a + "</PubmedArticleSet>";
  };
  struct Case {
    const char* name;
    std::string xml;
    int papers;  // -1: refused
  };
  // The nbsp entity would need the unread DTD, so it is an error; a document that declares an
  // entity is refused even though the entity would resolve. The cut at 60 characters falls just
  // after the "<" of ArticleTitle (18 + 15 + 17 + 9 + 1), inside a tag and not merely between
  // elements.
  const std::vector<Case> cases = {
      {"labelled abstract",
       set(R"(<Abstract><AbstractText Label="A">x</AbstractText><AbstractText Label="B">y</AbstractText></Abstract>)"),
       1},
      {"article date first", set("<ArticleDate><Year>2021</Year></ArticleDate>"), 1},
      {"nbsp", set("<Abstract><AbstractText>a&nbsp;b</AbstractText></Abstract>"), -1},
      {"one bad article among good ones", set("", "<PubmedArticle><MedlineCitation/></PubmedArticle>"), 1},
      {"truncated", set("").substr(0, 60), -1},
      {"entity declared", "<!DOCTYPE s [<!ENTITY x \"y\">]>" + set("&x;"), -1},
  };
  for (const auto& c : cases) {
    auto r = engine::pubmed::read_pubmed_article_set(c.xml);
    if (c.papers < 0) {
      EXPECT_FALSE(r) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(static_cast<int>(r->articles.size()), c.papers) << c.name;
    }
  }
  // These two lines pick rows by position, so the first two rows of the table must keep their
  // places. Labelled parts are joined by a space and their labels dropped.
  EXPECT_EQ(engine::to_paper(engine::pubmed::read_pubmed_article_set(cases[0].xml)->articles.at(0)).abstract_text,
            "x y");
  // With no PubDate in the article, the year comes from ArticleDate.
  EXPECT_EQ(engine::to_paper(engine::pubmed::read_pubmed_article_set(cases[1].xml)->articles.at(0)).year, 2021);
}

// Runs the real registry and engines against one local server whose answers repeat the query in
// the title. The order of titles then shows which engine answered which query. Tests may replace a
// route or a setting after SetUp, before they search.
class Registry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::fill_config_environment(); }
  void SetUp() override {
    // GoogleTest makes a new fixture object, and with it a new server, for each test, so the
    // addresses are written again with overwriting on.
    for (const char* v : {"SERPAPI_URL", "ARXIV_API_URL", "NCBI_EUTILS_URL", "SEMANTIC_SCHOLAR_URL"})
      ::setenv(v, fake.base_url().c_str(), 1);
    // One test removes this key; setting it here gives it back to whichever test runs next.
    conf::update_config([](conf::Config& c) { c.serpapi_key = "serp-key"; });
    // Returns the raw value of a parameter, still percent-encoded: for "query" in
    // "query=a&offset=0" it gives "a", and a last parameter runs to the end. The key has to be
    // present in the query string.
    auto query_of = [](const FakeRequest& r, const std::string& key) {
      auto at = r.query.find(key + "=");
      auto end = r.query.find('&', at);
      return r.query.substr(at + key.size() + 1,
                            end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
    };
    // The handler outlives SetUp, so it holds query_of by value. The first six characters of
    // search_query come before the searched words and are cut, which leaves "arxiv a" for the
    // query a.
    fake.route("GET", "/api/query", [query_of](const FakeRequest& r) {
      return FakeResponse::text("<feed><entry><id>http://arxiv.org/abs/1</id><title>arxiv " +
                                    query_of(r, "search_query").substr(6) + "</title></entry></feed>",
                                200, "application/atom+xml");
    });
    fake.route("GET", "/entrez/eutils/esearch.fcgi",
               [](const FakeRequest&) { return FakeResponse::json(R"({"esearchresult":{"idlist":["1"]}})"); });
    // The title is the same for each query, because efetch is asked for ids and not for the search
    // words. The expected lists therefore show a plain "pubmed".
    fake.route("GET", "/entrez/eutils/efetch.fcgi", [](const FakeRequest&) {
      return FakeResponse::text(
          "<PubmedArticleSet><PubmedArticle><MedlineCitation><Article><ArticleTitle>pubmed"
          "</ArticleTitle></Article></MedlineCitation></PubmedArticle></PubmedArticleSet>",
          200, "text/xml");
    });
    fake.route("GET", "/search.json", [query_of](const FakeRequest& r) {
      return FakeResponse::json(R"({"organic_results":[{"title":"serp )" + query_of(r, "q") +
                                R"(","link":"https://x.org/a"}]})");
    });
    fake.route("GET", "/graph/v1/paper/search", [query_of](const FakeRequest& r) {
      return FakeResponse::json(R"({"data":[{"paperId":"p","externalIds":{},"url":"u","title":"semantic )" +
                                query_of(r, "query") + R"(","year":2020,"citationCount":1,"authors":[]}]})");
    });
  }
  FakeHttpServer fake;
};

// Keeps the order of the papers, which is what the registry tests compare.
std::vector<std::string> titles(const std::vector<Paper>& papers) {
  std::vector<std::string> out;
  for (const auto& p : papers) out.push_back(p.title);
  return out;
}

// The result order is by query first and by engine within it, whatever order the answers arrive
// in.
TEST_F(Registry, EveryEngineForEveryQueryInQueryMajorOrder) {
  test_support::LogCapture logs;
  auto registry = engine::ScholarEngine::with_default_engines();
  EXPECT_EQ(registry.engine_names(), (std::vector<std::string>{"arxiv", "esearch_pubmed", "serp", "semantic"}));
  EXPECT_EQ(logs.count_prefix("add `"), 4u);
  // An engine whose name is already registered is ignored without a log line. The address given
  // here is not the fake server's, so the "serp a" title below also shows that the first engine
  // stayed.
  registry.add_engine(std::make_unique<engine::SerpEngine>("k", "http://127.0.0.1:1"));
  EXPECT_EQ(registry.engine_names().size(), 4u);
  EXPECT_EQ(logs.count_prefix("add `"), 4u);

  auto papers = testing::run(registry.search({"a", "b"}, 0, 5));
  EXPECT_EQ(titles(papers), (std::vector<std::string>{"arxiv a", "pubmed", "serp a", "semantic a", "arxiv b", "pubmed",
                                                      "serp b", "semantic b"}));
  // Two queries on four engines make eight searches. The efetch calls that follow each PubMed
  // search are left out of the sum.
  EXPECT_EQ(fake.requests_to("/api/query").size() + fake.requests_to("/entrez/eutils/esearch.fcgi").size() +
                fake.requests_to("/search.json").size() + fake.requests_to("/graph/v1/paper/search").size(),
            8u);
  // A set, because the two requests may arrive in either order.
  std::set<std::string> semantic;
  for (const auto& r : fake.requests_to("/graph/v1/paper/search")) semantic.insert(r.query);
  // The query string is compared whole, which fixes the parameter order and the encoding of commas
  // as %2C.
  EXPECT_EQ(semantic.count("fields=paperId%2Ctitle%2Cabstract%2Cauthors%2Cyear%2CcitationCount%2Cvenue%2Curl%2C"
                           "externalIds&query=a&offset=0&limit=5"),
            1u);
  // With no queries there is nothing to send, and the result is an empty list and not an error.
  EXPECT_TRUE(testing::run(registry.search({}, 0, 5)).empty());
}

TEST_F(Registry, AFailingEngineCostsOnlyItsPapersAndWithoutAKeySerpApiIsSilent) {
  // Registering the route again replaces the answer from SetUp for this test's server.
  fake.route("GET", "/entrez/eutils/esearch.fcgi",
             [](const FakeRequest&) { return FakeResponse::text("<html>", 502); });
  conf::update_config([](conf::Config& c) { c.serpapi_key.reset(); });
  test_support::LogCapture logs;
  auto registry = engine::ScholarEngine::with_default_engines();
  auto papers = testing::run(registry.search({"a"}, 0, 5));
  // Two of the four engines drop out for different reasons, and the others keep their order.
  EXPECT_EQ(titles(papers), (std::vector<std::string>{"arxiv a", "semantic a"}));
  // The 502 is reported at the step that reads the body, since the page it carries is not JSON.
  EXPECT_EQ(logs.count_prefix(
                "Error searching papers: send http request with `esearch_pubmed` on `esearch-deserialize` error "),
            1u);
  EXPECT_TRUE(fake.requests_to("/search.json").empty());
}

TEST_F(Registry, TheArxivErrorFeedFailsItsQueryOnly) {
  // One route serves both queries and tells them apart by their text, so the same engine succeeds
  // and fails within one search.
  fake.route("GET", "/api/query", [](const FakeRequest& r) {
    if (r.query.find("refused") != std::string::npos)
      return FakeResponse::text(fixture("arxiv_error.xml"), 200, "application/atom+xml");
    return FakeResponse::text("<feed><entry><id>http://arxiv.org/abs/1</id><title>arxiv ok</title></entry></feed>", 200,
                              "application/atom+xml");
  });
  test_support::LogCapture logs;
  auto registry = engine::ScholarEngine::with_default_engines();
  auto papers = testing::run(registry.search({"fine", "refused"}, 0, 5));
  // Seven titles remain out of eight: just the arXiv paper of "refused" is missing, and the other
  // engines still answer that query.
  EXPECT_EQ(titles(papers), (std::vector<std::string>{"arxiv ok", "pubmed", "serp fine", "semantic fine", "pubmed",
                                                      "serp refused", "semantic refused"}));
  EXPECT_EQ(logs.count_prefix("Error searching papers: send http request with `arxiv` on `read-response` error arXiv "
                              "API error: start must be non-negative"),
            1u);
}

}  // namespace
}  // namespace search::scholar
