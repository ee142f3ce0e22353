// The two PubMed paths (the engine of the slow search and the recommender of the
// scholarly search) on the efetch answers of the fixtures: the same title, authors, year,
// abstract and DOI for every article; and both against a loopback E-utilities stand-in
// that refuses more than 3 requests a second, as the service does.
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "conf/config.hpp"
#include "scholar_fixtures.hpp"
#include "search/scholar/engine.hpp"
#include "search/scholar/esearch_engine.hpp"
#include "search/scholar/eutils.hpp"
#include "search/scholar/pubmed_records.hpp"
#include "search/scholar_search/pubmed_search.hpp"
#include "test_support/co_wait.hpp"
#include "test_support/config_env.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/log_capture.hpp"
#include "world_run.hpp"

namespace search::scholar {
namespace {

using test_support::FakeHttpServer;
using test_support::FakeRequest;
using test_support::FakeResponse;

// Replaces the first "DTD_URL" in the fixture, 7 characters long, with the address the test
// chooses. A fixture without the placeholder comes back unchanged, and a second occurrence would
// stay as it is.
std::string efetch_fixture(const std::string& name, const std::string& dtd_url) {
  auto xml = testing::scholar_fixture(name);
  if (auto at = xml.find("DTD_URL"); at != std::string::npos) xml.replace(at, 7, dtd_url);
  return xml;
}

// What a reader of either path sees of one paper.
struct Seen {
  std::string title;
  std::vector<std::string> authors;
  std::optional<std::int32_t> year;
  // A missing abstract and an empty one both become "" here, so comparing two Seen cannot tell
  // them apart.
  std::string abstract;
  std::optional<std::string> doi;
  // Compares member by member, so the order of the authors counts as well as their names.
  friend bool operator==(const Seen&, const Seen&) = default;
};

// Puts each author in brackets so that a name split or joined wrongly shows in a failure message.
// A missing year or DOI prints as "-": a paper with neither reads "Title | [A B] | - | text | -".
std::string show(const Seen& s) {
  std::string authors;
  for (const auto& a : s.authors) authors += "[" + a + "]";
  return s.title + " | " + authors + " | " + (s.year ? std::to_string(*s.year) : "-") + " | " + s.abstract + " | " +
         s.doi.value_or("-");
}

// The engine's paper carries a list of identifiers of several kinds, so the DOI has to be looked
// up. The first one of kind Doi wins, and a paper without one gives nullopt.
Seen seen(const engine::Paper& p) {
  std::optional<std::string> doi;
  for (const auto& id : p.paper_id)
    if (id.kind == paper::PaperId::Kind::Doi) {
      doi = id.text;
      break;
    }
  return {p.title, p.authors, p.year, p.abstract_text.value_or(""), doi};
}

Seen seen(const scholar_search::pubmed_search::PubMedPaper& p) {
  return {p.title, p.authors, p.year, p.abstract_text.value_or(""), p.doi};
}

// Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one. On a parse error the result is empty, and the caller's check of the
// article count then fails too.
std::vector<Seen> engine_path(const std::string& xml) {
  auto set = engine::pubmed::read_pubmed_article_set(xml);
  EXPECT_TRUE(set) << set.error();
  std::vector<Seen> out;
  if (set)
    for (auto& article : set->articles) out.push_back(seen(engine::to_paper(std::move(article))));
  return out;
}

// The parser on this side returns a plain list with no error beside it: an unreadable document
// looks like one without articles, and only the log tells the difference.
std::vector<Seen> recommender_path(const std::string& xml) {
  std::vector<Seen> out;
  for (auto& article : scholar_search::pubmed_search::parse_xml_response(xml))
    out.push_back(seen(scholar_search::pubmed_search::to_paper(std::move(article))));
  return out;
}

// The expected reading of efetch_pretty.xml, written out by hand in the order of its articles,
// since the test matches entry i with article i.
const std::vector<Seen> kPretty = {
    {"Variants in the TERT gene region and telomere length in Ca2+-dependent senescence.",
     {"J Michael Harrow", "Francesca De Santis", "A R Okonkwo-Brandt"},
     2019,  // the electronic article date, before the issue's 2020 and the completion date
     "Short telomeres mark the TERT locus as a risk region. Cells were held in 1 mM EDTA, and Lemin and the ratio of "
     "32P to total label were measured. Telomeres were 12% shorter (P < 0.01) in carriers. The region acts through "
     "TERT expression.",
     "10.5555/jmo.2020.0211"},
    {"A \"Blood Relationship\" Between in vitro and in vivo lung ventilation maps.",
     {"Karin Lindgren", "T Mbeki"},
     1990,  // the issue's year, not the completion date's 1991
     "The gas inhaled, He3 was imaged at 1.5 T in 20 volunteers.",
     std::nullopt},
    {"Water transport through aquaporins.",
     {"Maria Luisa Vasquez", "Plant Water Study Group"},
     2001,  // MedlineDate "2001 Nov-Dec", not the completion date's 2002
     "Roots move H2O and CO2 through channels; the flux was 1 mM per second.",
     "10.5555/qrpp.2001.0008"},
    {"Erratum: Confidence bands for k-nearest neighbours.", {"Hiroshi Abe"}, 2023, "", "10.5555/ols.2023.0042"},
};

TEST(PubMedPaths, BothPathsReadEveryFixtureAlike) {
  FakeHttpServer dtd;  // the documents name their DTD there: nothing may ask for it
  struct Case {
    const char* fixture;
    std::size_t articles;
  };
  // The expected counts guard against both parsers dropping the same article, which a comparison
  // of the two results alone would not notice.
  for (const Case& c : {Case{"efetch_pretty.xml", 4}, Case{"efetch.xml", 3}, Case{"efetch_records.xml", 2}}) {
    SCOPED_TRACE(c.fixture);
    // Created anew for each fixture, so a warning is reported under the trace of the fixture that
    // caused it.
    test_support::LogCapture logs;
    const auto xml = efetch_fixture(c.fixture, dtd.base_url() + "/pubmed.dtd");
    const auto by_engine = engine_path(xml);
    const auto by_recommender = recommender_path(xml);
    // The sizes are asserted before the loop because it indexes both vectors up to c.articles.
    ASSERT_EQ(by_engine.size(), c.articles);
    ASSERT_EQ(by_recommender.size(), c.articles);
    for (std::size_t i = 0; i < c.articles; ++i)
      EXPECT_EQ(by_engine[i], by_recommender[i]) << "article " << i << "\n  engine:      " << show(by_engine[i])
                                                 << "\n  recommender: " << show(by_recommender[i]);
    for (const auto& e : logs.events()) EXPECT_NE(e.level, "warning") << e.message;  // nothing of them skipped
    // Agreement does not prove correctness: both paths could make the same mistake. This fixture
    // is therefore also held against kPretty.
    if (std::string(c.fixture) == "efetch_pretty.xml")
      for (std::size_t i = 0; i < c.articles; ++i)
        EXPECT_EQ(by_engine[i], kPretty[i]) << "article " << i << ": " << show(by_engine[i]);
  }
  EXPECT_TRUE(dtd.requests().empty());
}

TEST(PubMedPaths, TheRecommenderKeepsItsPaperRecord) {
  const auto xml = efetch_fixture("efetch_pretty.xml", "http://127.0.0.1:9/pubmed.dtd");
  auto articles = scholar_search::pubmed_search::parse_xml_response(xml);
  ASSERT_EQ(articles.size(), 4u);
  // Passed without std::move, unlike in recommender_path, because articles[0] is read again
  // further down.
  auto first = scholar_search::pubmed_search::to_paper(articles[0]);
  EXPECT_EQ(first.pmid, "31234567");
  EXPECT_EQ(first.url, std::string(scholar_search::pubmed_search::kPubMedPagePrefix) + "31234567/");
  EXPECT_EQ(first.journal, "Journal of molecular oncology");
  EXPECT_EQ(first.citations, 0);
  // Checked on the optional itself, since seen() turns a missing abstract into "".
  EXPECT_FALSE(scholar_search::pubmed_search::to_paper(articles[3]).abstract_text);  // the erratum has none
  // Names as the display rule makes them of the light record's parts.
  EXPECT_EQ(articles[0].article.author_list->at(0).fore_name, "J Michael");
  EXPECT_EQ(articles[0].article.author_list->at(0).last_name, "Harrow");
  test_support::LogCapture logs;
  // Broken markup gives an empty list instead of an exception, and leaves two log entries: one for
  // the unreadable document and one for the count of 0.
  EXPECT_TRUE(scholar_search::pubmed_search::parse_xml_response("<html>Service unavailable").empty());
  EXPECT_EQ(logs.count_prefix("Unreadable efetch document: "), 1u);
  EXPECT_EQ(logs.count_prefix("Extracted 0 articles from XML"), 1u);
}

// Blanks around a number are ignored and 0 means no wait. An empty value, a date, a negative
// number or one too large to hold falls back to 1000 ms. A readable but long wait is capped, so
// 3600 s becomes 10000 ms, while the 20-digit number gets the fallback and not the cap.
TEST(PubMedPaths, RetryAfterOfA429) {
  using std::chrono::milliseconds;
  struct Case {
    const char* header;
    milliseconds wait;
  };
  for (const Case& c : {Case{"1", milliseconds(1000)}, Case{" 2 ", milliseconds(2000)}, Case{"0", milliseconds(0)},
                        Case{"", milliseconds(1000)}, Case{"Wed, 21 Oct 2026 07:28:00 GMT", milliseconds(1000)},
                        Case{"-3", milliseconds(1000)}, Case{"99999999999999999999", milliseconds(1000)},
                        Case{"3600", milliseconds(10000)}})
    EXPECT_EQ(search::eutils::retry_after(c.header), c.wait) << c.header;
}

class EutilsStandIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::fill_config_environment(); }

  void SetUp() override {
    // All four services are pointed at the local server, because a search through the default
    // engines asks more than PubMed.
    for (const char* v : {"SERPAPI_URL", "ARXIV_API_URL", "NCBI_EUTILS_URL", "SEMANTIC_SCHOLAR_URL"})
      ::setenv(v, fake.base_url().c_str(), 1);
    ::unsetenv("NCBI_API_KEY");
    conf::update_config([](conf::Config& c) { c.serpapi_key.reset(); });
    // One counter for both paths of the service, as NCBI counts a client's requests.
    const auto too_many = FakeResponse::from_http(testing::scholar_fixture("eutils_429.http"));
    // The handler below captures this by copy, as it is still called after SetUp has returned.
    const auto answer = efetch_fixture("efetch_pretty.xml", fake.base_url() + "/pubmed.dtd");
    auto service = test_support::rate_limited(
        [answer](const FakeRequest& r) {
          if (r.path.ends_with("/esearch.fcgi"))
            return FakeResponse::json(testing::scholar_fixture("esearch_pretty.json"));
          return FakeResponse::text(answer, 200, "text/xml; charset=UTF-8");
        },
        3, too_many);
    fake.route("GET", "/entrez/eutils/esearch.fcgi", service);
    fake.route("GET", "/entrez/eutils/efetch.fcgi", service);
    fake.route("GET", "/api/query", [](const FakeRequest&) {
      return FakeResponse::text(testing::scholar_fixture("arxiv_feed.xml"), 200, "application/atom+xml");
    });
    fake.route("GET", "/graph/v1/paper/search",
               [](const FakeRequest&) { return FakeResponse::json(R"({"data":[]})"); });
  }
  // The environment belongs to the process, so a key set by one test would otherwise outlast it.
  void TearDown() override { ::unsetenv("NCBI_API_KEY"); }

  // gtest builds a new fixture object for each test, so routes and recorded requests start empty.
  // The address changes with it, which is why SetUp sets the variables each time.
  FakeHttpServer fake;
};

TEST_F(EutilsStandIn, ASlowSearchOfEightQueriesKeepsToTheRateAndGetsEveryPaper) {
  test_support::LogCapture logs;
  auto registry = engine::ScholarEngine::with_default_engines();
  std::vector<std::string> queries;
  for (int i = 0; i < 8; ++i) queries.push_back("telomere " + std::to_string(i));
  auto papers = testing::run(registry.search(queries, 0, 4));
  std::size_t pubmed = 0;
  // Adds 1 for each PubMed paper and 0 for the others, as the other engines' results are in the
  // same list.
  for (const auto& p : papers) pubmed += p.source == paper::PaperSource::PubMed;
  // Each of the 8 queries gets the same 4 articles, so 32 also shows that repeats across queries
  // are kept.
  EXPECT_EQ(pubmed, 8u * 4u);
  EXPECT_EQ(logs.count_prefix("Error searching papers"), 0u);
  // Eight queries make one esearch and one efetch each, 16 requests, and each 429 adds the one
  // sent again. With two refusals the server must have seen 18, so a refusal is allowed here as
  // long as it is made good.
  EXPECT_EQ(
      fake.requests_to("/entrez/eutils/esearch.fcgi").size() + fake.requests_to("/entrez/eutils/efetch.fcgi").size(),
      16u + logs.count_prefix("E-utilities answered 429"));
}

TEST_F(EutilsStandIn, A429IsSentAgainAfterItsRetryAfterAndTheKeyRaisesTheRate) {
  // The scripted answers are used in order: the first esearch is refused and the second succeeds.
  fake.script("GET", "/entrez/eutils/esearch.fcgi",
              {FakeResponse::from_http(testing::scholar_fixture("eutils_429.http")),
               FakeResponse::json(testing::scholar_fixture("esearch_pretty.json"))});
  ::setenv("NCBI_API_KEY", "ncbi-KEY-7c1d-distinctive", 1);
  test_support::LogCapture logs;
  auto recommender = scholar_search::pubmed_search::PubMedRecommender::create();
  ASSERT_TRUE(recommender);
  auto found = testing::run(recommender->search_paper("telomere", 0, 4));
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->size(), 4u);
  EXPECT_EQ(logs.count_prefix("E-utilities answered 429 Too Many Requests, sending again in 1000 ms"), 1u);
  const auto searches = fake.requests_to("/entrez/eutils/esearch.fcgi");
  ASSERT_EQ(searches.size(), 2u);
  // Looks at the second request, so the key must also be on the one that is sent again.
  EXPECT_TRUE(searches[1].query.ends_with("&api_key=ncbi-KEY-7c1d-distinctive")) << searches[1].query;
  // Searches for the beginning of the key only, so a message that cuts the key short is caught
  // too.
  for (const auto& m : logs.messages()) EXPECT_EQ(m.find("ncbi-KEY-7c1d"), std::string::npos) << m;

  // Replaces the esearch route for the rest of this test. The answer is an error document sent as
  // ordinary JSON, so the failure has to be found in the body and not in the status.
  fake.route("GET", "/entrez/eutils/esearch.fcgi",
             [](const FakeRequest&) { return FakeResponse::json(testing::scholar_fixture("esearch_error.json")); });
  engine::ESearchEngine engine(fake.base_url() + "/entrez/eutils", "pubmed");
  auto refused = testing::run(engine.search("", 0, 4));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "send http request with `esearch_pubmed` on `esearch-deserialize` error esearch error: Empty term and "
            "query_key - nothing todo");
}

TEST_F(EutilsStandIn, NoRequestStartsWhileARetryAfterHolds) {
  // Four searches queued at once take turns 350 ms apart; the first is answered 429 with
  // a Retry-After of 1 s, and the turns already taken by the others wait that second out.
  using Clock = std::chrono::steady_clock;
  // The server answers while this thread is busy in io.run(), so the handler and the test share
  // these records across threads.
  std::mutex mutex;
  std::vector<Clock::time_point> arrivals;
  std::optional<Clock::time_point> refused_at;
  const auto too_many = FakeResponse::from_http(testing::scholar_fixture("eutils_429.http"));
  const auto found = FakeResponse::json(testing::scholar_fixture("esearch_pretty.json"));
  const auto fetched = FakeResponse::text(efetch_fixture("efetch_pretty.xml", fake.base_url() + "/pubmed.dtd"), 200,
                                          "text/xml; charset=UTF-8");
  auto service = [&](const FakeRequest& r) {
    std::lock_guard lock(mutex);
    // Whichever request comes first is refused and only sets refused_at. It is not an arrival,
    // though its repeat is.
    if (!refused_at) {
      refused_at = Clock::now();
      return too_many;
    }
    arrivals.push_back(Clock::now());
    return r.path.ends_with("/esearch.fcgi") ? found : fetched;
  };
  fake.route("GET", "/entrez/eutils/esearch.fcgi", service);
  fake.route("GET", "/entrez/eutils/efetch.fcgi", service);
  engine::ESearchEngine engine(fake.base_url() + "/entrez/eutils", "pubmed");
  boost::asio::io_context io;
  std::vector<std::future<engine::Papers>> searches;
  // All four are spawned before the context runs, so they queue for their turns together.
  for (int i = 0; i < 4; ++i)
    searches.push_back(boost::asio::co_spawn(io, engine.search("telomere " + std::to_string(i), 0, 4),
                                             boost::asio::use_future));
  io.run();
  for (auto& f : searches) EXPECT_TRUE(f.get());
  std::lock_guard lock(mutex);
  ASSERT_TRUE(refused_at);
  ASSERT_EQ(arrivals.size(), 8u);  // each search's esearch and efetch
  // Both times are taken at the server, and refused_at before the 429 leaves it, so the client's
  // full wait lies between them. Were the turns already given out not held back, requests would
  // arrive about 350 and 700 ms after the refusal and fail here.
  for (const auto& at : arrivals)
    EXPECT_GE(at - *refused_at, std::chrono::milliseconds(1000))
        << "a request went out " << std::chrono::duration_cast<std::chrono::milliseconds>(at - *refused_at).count()
        << " ms after the 429";
}

// Last of the file: the turns of the process stay held for the Retry-After asked here.
TEST_F(EutilsStandIn, AWaitForTheNextTurnEndsWithTheSearchsCancellation) {
  auto too_many = FakeResponse::from_http(testing::scholar_fixture("eutils_429.http"));
  // Ten seconds is well beyond the 5 s limit checked at the end, so a search that sat out its wait
  // could not pass.
  for (auto& [name, value] : too_many.headers)
    if (name == "Retry-After") value = "10";
  fake.route("GET", "/entrez/eutils/esearch.fcgi", [too_many](const FakeRequest&) { return too_many; });
  engine::ESearchEngine engine(fake.base_url() + "/entrez/eutils", "pubmed");
  test_support::LogCapture logs;
  boost::asio::io_context io;
  boost::asio::cancellation_signal cancel;
  auto search = boost::asio::co_spawn(io, engine.search("telomere", 0, 4),
                                      boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::use_future));
  bool waiting = false;
  // The closure has a name because the coroutine reaches its captures through it, so it must live
  // until io.run() returns.
  auto canceller = [&]() -> boost::asio::awaitable<void> {
    // One thread runs both: once the line is written, the search waits for its turn.
    waiting = co_await test_support::co_wait_until(
        [&] { return logs.count_prefix("E-utilities answered 429 Too Many Requests, sending again in 10000 ms") == 1; },
        std::chrono::seconds(5));
    // Emitted even if the log entry never came, so the search is not left waiting. Terminal is the
    // type a co_spawned coroutine reacts to by default.
    cancel.emit(boost::asio::cancellation_type::terminal);
  };
  boost::asio::co_spawn(io, canceller(), boost::asio::detached);
  const auto started = std::chrono::steady_clock::now();
  io.run();
  // Without this, a cancellation that struck before the 429 could pass for one that ended the
  // wait.
  ASSERT_TRUE(waiting);
  auto papers = search.get();
  ASSERT_FALSE(papers);
  // The cancellation comes back as an error value of the search, naming the step it was in, and
  // get() does not throw.
  EXPECT_EQ(papers.error().text(), "send http request with `esearch_pubmed` on `send-esearch` error request cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // One request means that the cancelled search did not send its esearch again.
  EXPECT_EQ(fake.requests_to("/entrez/eutils/esearch.fcgi").size(), 1u);
}

}  // namespace
}  // namespace search::scholar
