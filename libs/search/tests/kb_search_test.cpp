// Knowledge-base search over the real vector server and database: what each caller may
// see at both levels, soft-deleted documents, deduplication, reranking and paging, the
// missing collection, and the joins of hits with their rows.
#include <algorithm>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "seaorm_db/query/permission.hpp"
#include "search/embedding.hpp"
#include "search/kb_search/hits.hpp"
#include "search/kb_search/vector_client.hpp"
#include "search/search.hpp"
#include "search/utils.hpp"
#include "test_support/log_capture.hpp"
#include "utils/http.hpp"
#include "world.hpp"

namespace search {
namespace {

using seaorm_db::query::permission::Caller;
using seaorm_db::query::permission::PermissionQuery;
using testing::World;

// Runs searches end to end against one shared World, which holds the vector server, the database
// and the fake model server. The suite stores the documents' points once, and the `search` helper
// then takes a scope and a filter through the builders to execute. SetUp restores the reranker,
// the threshold and the collection name before each test. The vector server's address, the
// embedding handler and the database rows are not restored there, so a test that changes them has
// to put them back itself.
constexpr const char* kQuery = "protein folding";
// Stored under two documents and free of any document's own word, so that two hits carry exactly
// the same text.
const std::string kDuplicate = "protein duplicate passage text";

// Gives a document three chunks that each hold its own word, such as w1001. A test can then tell
// from a text, or from a request body, which document it belongs to.
std::vector<std::string> doc_texts(std::int64_t id) {
  const std::string word = "w" + std::to_string(id);
  return {"protein folding study " + word + " part one", "protein folding " + word + " results two",
          "protein " + word + " methods three"};
}

// Shared setup and the helpers that turn a caller into a scope, run one search and reduce its hits
// to document ids.
class KbSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto& w = World::get();
    for (const auto& d : testing::kDocs) {
      auto texts = doc_texts(d.id);
      // These two documents get a fourth chunk; the others have three.
      if (d.id == 1001 || d.id == 1002) texts.push_back(kDuplicate);
      w.add_points(d, texts);
    }
  }
  void SetUp() override {
    // Also replaces whatever scoring function the previous test left in the shared fake.
    World::get().fake.on_rerank(test_support::ModelFake::word_overlap);
    conf::update_config([](conf::Config& c) {
      c.reranker_threshold = 0.5f;
      c.qdrant_chunk_collection_name = testing::kCollection;
    });
  }

  // Asks the database for what the caller may read, so the access tests cover the permission query
  // together with the search that applies it.
  static SearchScope scope_of(const Caller& caller) {
    auto s = PermissionQuery::search_scope(World::get().db(), caller);
    EXPECT_TRUE(s) << s.error().display();
    return *s;
  }

  // Runs one search with two queries and two keywords. The parameters always name the shared
  // collection; a test that wants another one changes the configured name, and that name decides
  // whether the collection counts as present.
  static Result<Search> search(Granularity level, SearchScope scope, std::optional<SearchFilter> filter,
                               std::uint64_t limit = 100, std::uint64_t offset = 0) {
    auto params = KBSearchParamsBuilder()
                      .collection_name(testing::kCollection)
                      .granularity(level)
                      .filter(std::move(filter))
                      .scope(std::move(scope))
                      .build();
    auto s = SearchBuilder()
                 .original_query(kQuery)
                 .queries({kQuery, "folding study"})
                 .keywords({"protein", "methods"})
                 .kb_search_params(*params)
                 .limit(limit)
                 .offset(offset)
                 .source(SearchSource::KnowledgeBase)
                 .build();
    return testing::run(execute(std::move(*s)));
  }

  static std::set<std::int64_t> doc_ids(const Search& s) {
    std::set<std::int64_t> out;
    // A hit without a document id becomes -1, which no expected set contains, so it shows up as a
    // difference instead of vanishing.
    for (const auto& h : s.kb_results) out.insert(h.document_id.value_or(-1));
    return out;
  }
};

// A query step that keeps the embeddings it is given and finds nothing.
kb_search::QueryEmbeddings& seen_embeddings() {
  // The query step is passed as a plain function and has no object to write to, so what it saw is
  // kept in this static. It holds the last search's embeddings until it is overwritten.
  static kb_search::QueryEmbeddings seen;
  return seen;
}
Result<std::vector<KBSearchResult>> keep_embeddings(const vector_db::QdrantVectorDB&, const KBSearchParams&,
                                                    const std::vector<std::string>&,
                                                    const kb_search::QueryEmbeddings& embeddings, std::stop_token) {
  seen_embeddings() = embeddings;
  return std::vector<KBSearchResult>{};
}

// The order is teams, users, knowledge bases. An absent list and an empty one are different
// arguments, and the access table expects both to leave the search unrestricted.
SearchFilter filter_of(kb_search::IdList team, kb_search::IdList user, kb_search::IdList kb) {
  return *kb_search::SearchFilterBuilder().team_ids(team).user_ids(user).knowledge_base_ids(kb).build();
}

// A filter may narrow what a caller sees but not widen it: user 3 asking for team B's documents
// gets nothing.
TEST_F(KbSearch, EachCallerSeesOnlyWhatItMayReadAtBothLevels) {
  using Ids = std::set<std::int64_t>;
  // The soft-deleted document 1003 is in none of these sets, not even the administrator's.
  const Ids a = {1001, 1002}, b = {2001, 2002}, own = {3001}, all = {1001, 1002, 2001, 2002, 3001}, none = {};
  struct Filter {
    const char* name;
    std::optional<SearchFilter> filter;
  };
  const std::vector<Filter> filters = {
      {"no filter", std::nullopt},
      {"B's knowledge base", filter_of(std::nullopt, std::nullopt, std::vector<std::int64_t>{200})},
      {"team B", filter_of(std::vector<std::int64_t>{20}, std::nullopt, std::nullopt)},
      {"B's user", filter_of(std::nullopt, std::vector<std::int64_t>{5}, std::nullopt)},
      {"all lists empty",
       filter_of(std::vector<std::int64_t>{}, std::vector<std::int64_t>{}, std::vector<std::int64_t>{})},
  };
  struct Row {
    const char* who;
    Caller caller;
    std::vector<Ids> expected;  // per filter, in the order above
  };
  // The administrator has the same user id as the collaborator, and local mode the same as the
  // user without a team. The wider result therefore comes from the flag alone.
  const Row rows[] = {
      {"collaborator of A", {3, false, false}, {a, none, none, none, a}},
      {"manager of B", {5, false, false}, {b, b, b, b, b}},
      {"user in no team", {7, false, false}, {own, none, none, none, own}},
      {"administrator", {3, true, false}, {all, b, b, b, all}},
      {"local mode", {7, false, true}, {all, b, b, b, all}},
  };
  // Two levels, five callers and five filters make fifty searches, hence the label on each
  // expectation.
  for (auto level : {Granularity::Chunk, Granularity::Document}) {
    for (const auto& row : rows) {
      for (std::size_t f = 0; f < filters.size(); ++f) {
        auto s = search(level, scope_of(row.caller), filters[f].filter);
        ASSERT_TRUE(s) << s.error().message;
        const std::string label = std::string(debug_name(level)) + " / " + row.who + " / " + filters[f].name;
        EXPECT_EQ(doc_ids(*s), row.expected[f]) << label;
        // The loop below reads both lists by the same index, so a difference in length has to stop
        // the test first.
        ASSERT_EQ(s->kb_search_result_tuples.size(), s->kb_results.size()) << label;
        for (std::size_t i = 0; i < s->kb_results.size(); ++i) {
          EXPECT_EQ(s->kb_search_result_tuples[i].document_id, s->kb_results[i].document_id.value_or(0));
          EXPECT_EQ(s->kb_search_result_tuples[i].uuid, s->kb_results[i].uuid);
        }
        // At document level a document is listed once, although several of its chunks match.
        if (level == Granularity::Document) EXPECT_EQ(s->kb_results.size(), doc_ids(*s).size()) << label;
      }
    }
  }
}

TEST_F(KbSearch, ChunkHitsAreDeduplicatedAndRerankedWithTheExactPrompt) {
  auto& fake = World::get().fake;
  // Earlier tests share this server, and their requests would otherwise be counted below.
  fake.http().clear_requests();
  // With a zero threshold no hit is dropped after scoring, so the texts in the answer can be
  // compared with the texts sent to the reranker.
  conf::update_config([](conf::Config& c) { c.reranker_threshold = 0.0f; });
  auto s = search(Granularity::Chunk, scope_of({2, true, false}), std::nullopt);
  ASSERT_TRUE(s) << s.error().message;
  std::vector<std::string> texts;
  for (const auto& h : s->kb_results) texts.push_back(h.text);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), kDuplicate), 1);
  // Covers repeats that come from elsewhere too, such as one chunk found by both queries and by
  // the keywords.
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), texts.size());

  auto calls = fake.requests_to("rerank");
  ASSERT_EQ(calls.size(), 1u);
  const auto body = nlohmann::ordered_json::parse(calls[0].body);
  // The ordered parser keeps members as they came, and dump writes no spaces. Equality therefore
  // holds only if the body was already compact.
  EXPECT_EQ(body.dump(), calls[0].body);  // compact, members in the order written
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"documents", "model", "query"}));
  // The reranker is given the original query in its instruction format, not the second search
  // query.
  EXPECT_EQ(body["query"], embedding::format_qwen3_query(embedding::kDefaultInstruction, kQuery));
  EXPECT_EQ(body["model"], "ranker");
  EXPECT_EQ(calls[0].header("authorization"), "Bearer sk-test");
  // Multisets ignore the order, which scoring changes, but still notice a text that was sent
  // twice.
  std::multiset<std::string> sent, expected;
  for (const auto& d : body["documents"]) sent.insert(d.get<std::string>());
  for (const auto& t : texts) expected.insert(embedding::format_qwen3_document(t));
  EXPECT_EQ(sent, expected);  // every hit passes a zero threshold, each text once
}

TEST_F(KbSearch, ThresholdTopTenAndPagingFollowTheRerankedOrder) {
  auto& fake = World::get().fake;
  // Scores by a word of the text: doc 2001's chunks pass; the rest fall below 0.5.
  auto score = [](std::string_view, std::string_view doc) {
    if (doc.find("w2001") != std::string_view::npos) return 0.9;
    // The hash spreads the other texts over 0.1 to 0.1999, which gives them an order while all
    // stay below 0.5.
    return 0.1 + static_cast<double>(std::hash<std::string_view>{}(doc) % 1000) / 10000.0;
  };
  fake.on_rerank(score);
  const auto admin = scope_of({2, true, false});
  auto passing = search(Granularity::Chunk, admin, std::nullopt);
  ASSERT_TRUE(passing) << passing.error().message;
  EXPECT_EQ(doc_ids(*passing), (std::set<std::int64_t>{2001}));
  // Document 2001 has three chunks, and the limit of 100 does not bring in weaker ones.
  EXPECT_EQ(passing->kb_results.size(), 3u);

  // Now the best score is 0.9 - 0.85 = 0.05, under the threshold of 0.5.
  fake.on_rerank([&](std::string_view q, std::string_view doc) { return score(q, doc) - 0.85; });  // none passes
  auto top = search(Granularity::Chunk, admin, std::nullopt);
  ASSERT_TRUE(top) << top.error().message;
  // When no hit passes the threshold, the ten best are returned instead of an empty answer,
  // although the limit is 100.
  ASSERT_EQ(top->kb_results.size(), 10u);
  for (std::size_t i = 1; i < top->kb_results.size(); ++i)
    EXPECT_GE(top->kb_results[i - 1].score, top->kb_results[i].score);
  // A limit of 3 with an offset of 2 must give places 2, 3 and 4 of the list above. Paging thus
  // happens after reranking and not on the raw hits.
  auto page = search(Granularity::Chunk, admin, std::nullopt, 3, 2);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->kb_results.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(page->kb_results[i].text, top->kb_results[i + 2].text);
}

TEST_F(KbSearch, FailingRerankerFailsTheSearchAndMissingCollectionGivesNothing) {
  auto& fake = World::get().fake;
  // One prepared answer for the next rerank call; the search must report it and not fall back to
  // unranked hits.
  fake.inject("rerank", {test_support::FakeResponse::json(R"({"error":"overloaded"})", 503)});
  auto failed = search(Granularity::Chunk, scope_of({2, true, false}), std::nullopt);
  ASSERT_FALSE(failed);
  // The failure names the model RERANKER_MODEL sets.
  EXPECT_EQ(failed.error().message, "Failed to rerank chunks with `ranker`: No results in response");

  // Only the configured name changes; the search parameters still name the shared collection,
  // which exists. The empty result shows that the configured name decides.
  conf::update_config([](conf::Config& c) { c.qdrant_chunk_collection_name = "Velmora_chunks"; });
  fake.http().clear_requests();
  for (auto level : {Granularity::Chunk, Granularity::Document}) {
    auto empty = search(level, scope_of({2, true, false}), std::nullopt);
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_TRUE(empty->kb_results.empty());
  }
  // With no collection there is nothing to compare against, so neither the embedding nor the
  // reranking model was asked.
  EXPECT_TRUE(fake.http().requests().empty());
}

TEST_F(KbSearch, TheDocumentLevelLogsTheCollectionListing) {
  // Only the document level names the listing, and only once the chunk collection is there.
  struct Case {
    Granularity level;
    std::string collection;
    std::size_t lines;
  };
  // The chunk level and the absent collection each expect zero lines, which covers both halves of
  // the rule.
  const Case cases[] = {{Granularity::Document, testing::kCollection, 1},
                        {Granularity::Chunk, testing::kCollection, 0},
                        {Granularity::Document, "Velmora_chunks", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(debug_name(c.level)) + " / " + c.collection);
    conf::update_config([&](conf::Config& cfg) { cfg.qdrant_chunk_collection_name = c.collection; });
    test_support::LogCapture logs;
    ASSERT_TRUE(search(c.level, scope_of({2, true, false}), std::nullopt));
    std::vector<std::string> lines;
    // Level, target and message are joined into one string, so the prefix below checks all three
    // together.
    for (const auto& e : logs.events())
      if (e.message.starts_with("Available collections: ")) lines.push_back(e.level + " " + e.target + " " + e.message);
    ASSERT_EQ(lines.size(), c.lines);
    if (c.lines) {
      // The listing as the server answered it: each collection's name and the listing's time.
      const std::string head = "debug search::kb_search::search_document Available collections: "
                               "ListCollectionsResponse { collections: [";
      EXPECT_TRUE(lines[0].starts_with(head)) << lines[0];
      EXPECT_NE(lines[0].find("CollectionDescription { name: \"" + std::string(testing::kCollection) + "\" }"),
                std::string::npos)
          << lines[0];
      // The last occurrence is taken, because the part before it holds collection names.
      const auto time = lines[0].rfind("], time: ");
      ASSERT_NE(time, std::string::npos) << lines[0];
      EXPECT_TRUE(lines[0].ends_with(" }")) << lines[0];
      // The marker "], time: " is 9 characters and the closing " }" is 2, which makes the 11 taken
      // off the length. From "], time: 0.002 }" this leaves "0.002".
      const std::string seconds = lines[0].substr(time + 9, lines[0].size() - time - 11);
      EXPECT_GE(std::stod(seconds), 0.0) << lines[0];
      EXPECT_NE(seconds, "0") << "the server reports the time it took";
    }
  }
}

// Three kinds of trouble in turn: a failing embedding model, oversized input, and a vector server
// that has stopped.
TEST_F(KbSearch, FailingPartsAndOversizedInputEndInTheirErrorOrAResult) {
  auto& fake = World::get().fake;
  const auto admin = scope_of({2, true, false});
  fake.inject("embeddings", {test_support::FakeResponse::text("<html>busy</html>", 502)});
  auto no_embedding = search(Granularity::Document, admin, std::nullopt);
  ASSERT_FALSE(no_embedding);
  EXPECT_EQ(no_embedding.error().message.rfind("Failed to generate embedding: ", 0), 0u)
      << no_embedding.error().message;

  // 500 keywords and a 1 MB query: one keyword prefetch, one rerank request, an answer.
  std::vector<std::string> keywords;
  for (int i = 0; i < 500; ++i) keywords.push_back("k" + std::to_string(i));
  // The words k0 to k499 occur in no stored text; this last one belongs to document 1002, so a
  // keyword list cut short would lose the one that matches.
  keywords.push_back("w1002");
  std::string huge = "protein ";
  while (huge.size() < (1u << 20)) huge += "folding protein study ";
  auto params = KBSearchParamsBuilder()
                    .collection_name(testing::kCollection)
                    .granularity(Granularity::Chunk)
                    .filter(std::nullopt)
                    .scope(admin)
                    .build();
  // Calls the knowledge-base search directly, without limit, offset or source, so the builder's
  // defaults apply.
  auto big = testing::run(kb_search_execute(
      *SearchBuilder().original_query(huge).queries({huge}).keywords(keywords).kb_search_params(*params).build()));
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_FALSE(big->kb_results.empty());

  // A vector server that is gone answers that it is not answering.
  test_support::VectorServer gone;
  // The collection is created before the server is stopped, so the failure is about the server and
  // not about a missing collection.
  gone.client().create_doc_collection(testing::kCollection, testing::kDim, 10);
  conf::update_config([&](conf::Config& c) { c.qdrant_url = gone.url(); });
  gone.kill_hard();
  auto unreachable = search(Granularity::Document, admin, std::nullopt);
  // Put back before the assertions: a failed ASSERT leaves the test at once, and SetUp does not
  // restore the address for the tests that follow.
  conf::update_config([&](conf::Config& c) { c.qdrant_url = World::get().url(); });
  ASSERT_FALSE(unreachable);
  EXPECT_NE(unreachable.error().message.find("The vector server is not answering"), std::string::npos)
      << unreachable.error().message;
}

// Once the collection's description is kept, the queries are embedded while the
// collection listing runs: the answers stay those of the first, one-step-after-another
// search, and the listing still decides when the collection is gone.
TEST_F(KbSearch, AKeptDescriptionChangesNoAnswerAndTheListingStillDecides) {
  auto& w = World::get();
  const std::string listed = test_support::unique_collection("kept");
  ASSERT_TRUE(w.client().create_doc_collection(listed, testing::kDim, 10, "bm42"));
  // The new collection holds no points. The hits still come from the shared one named in the
  // search parameters, while presence and description are taken from the configured name.
  conf::update_config([&](conf::Config& c) { c.qdrant_chunk_collection_name = listed; });
  const auto admin = scope_of({2, true, false});
  using Key = std::tuple<std::string, std::optional<std::string>, float, std::optional<std::int64_t>>;
  // Reduces the hits to what must not change between two searches. Order and exact scores are part
  // of the comparison.
  const auto keys = [](const Search& s) {
    std::vector<Key> out;
    for (const auto& h : s.kb_results) out.emplace_back(h.text, h.uuid, h.score, h.chunk_index);
    return out;
  };
  for (auto level : {Granularity::Chunk, Granularity::Document}) {
    SCOPED_TRACE(debug_name(level));
    // The search at the chunk level leaves a description behind; dropping it makes the first
    // search of each level start without one.
    vector_db::forget_collection(listed);
    auto first = search(level, admin, std::nullopt);
    ASSERT_TRUE(first) << first.error().message;
    // Without this the second search would take the same path as the first, and comparing them
    // would prove nothing.
    ASSERT_TRUE(w.client().kept_description(listed));
    EXPECT_FALSE(first->kb_results.empty());
    auto again = search(level, admin, std::nullopt);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(keys(*again), keys(*first));
  }

  auto& fake = w.fake;
  // A handler, unlike an injected answer, stays until it is cleared, so it also covers the
  // searches after the collection is deleted.
  fake.on_embedding([](const std::vector<std::string>&) {
    return std::optional(test_support::FakeResponse::text("<html>busy</html>", 502));
  });
  // The collection is still there at this point, so the failed embedding is an error of the
  // search.
  auto failed = search(Granularity::Chunk, admin, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.rfind("Failed to generate embedding: ", 0), 0u) << failed.error().message;

  // Deleted behind this process's clients: nothing is found at either level, the failing
  // embedding notwithstanding, and the description is no longer kept.
  ::utils::http::Request removal;
  removal.method = "DELETE";
  // The request goes straight to the server's HTTP port, past the client, which would otherwise
  // learn of the deletion.
  removal.url = "http://127.0.0.1:" + std::to_string(w.http_port()) + "/collections/" + listed;
  auto removed = ::utils::http::Client().send(removal);
  ASSERT_TRUE(removed && removed->success());
  // The stale description is the precondition of the loop: it makes the first search begin
  // embedding for a collection that no longer exists.
  ASSERT_TRUE(w.client().kept_description(listed));
  for (auto level : {Granularity::Chunk, Granularity::Document}) {
    auto gone = search(level, admin, std::nullopt);
    ASSERT_TRUE(gone) << gone.error().message;
    EXPECT_TRUE(gone->kb_results.empty());
    // The chunk-level search drops the description, so the document-level search after it starts
    // without one and must come to the same empty answer.
    EXPECT_FALSE(w.client().kept_description(listed));
  }
  // SetUp does not reset this handler, and later tests would otherwise get the 502 for their
  // embeddings.
  fake.on_embedding({});
  conf::update_config([](conf::Config& c) { c.qdrant_chunk_collection_name = testing::kCollection; });
}

// Hits of soft-deleted documents reach neither the reranker nor the answer, at both
// levels, whether the inactive documents are few (all read while the query runs) or more
// than that read takes (their hits looked up afterwards), and a document switched off or
// on again counts from the next search.
TEST_F(KbSearch, SoftDeletedDocumentsStayOutHoweverManyThereAre) {
  auto& w = World::get();
  // At a threshold of zero, a document can be absent from the answer only because it was excluded,
  // not because it scored low.
  conf::update_config([](conf::Config& c) { c.reranker_threshold = 0.0f; });
  const auto admin = scope_of({2, true, false});
  // ASSERT returns from the lambda alone, so after a failed statement the test is marked failed
  // but goes on.
  const auto run_sql = [&](const std::string& sql) { ASSERT_TRUE(w.db().execute(sql)) << sql; };
  struct Case {
    const char* name;
    std::size_t more_inactive;  // rows without points
  };
  // Document 1003 is inactive already, so adding exactly the limit makes at least limit + 1
  // inactive documents. With 0 added there are one or two.
  for (const auto& c : {Case{"few", 0}, Case{"more than read beforehand", kb_search::kKnownInactiveLimit}}) {
    // generate_series(1, 0) yields no rows, so the "few" case inserts nothing. The ids start at
    // 50001, clear of the test documents.
    run_sql(
        "INSERT INTO knowledge_documents (id, knowledge_base_id, title, source_type, doc_type, splitter_name, "
        "created_by_user_id, status, purposes, is_active) SELECT 50000 + g, 300, 'x', 'file_upload', 'pdf', 'token', "
        "7, 'completed', '{knowledge_qa}', false FROM generate_series(1, " +
        std::to_string(c.more_inactive) + ") g");
    // Off first and then on, so document 1002 is active again when the loop ends; the join test
    // relies on that.
    for (bool second_active : {false, true}) {
      run_sql(std::string("UPDATE knowledge_documents SET is_active = ") + (second_active ? "true" : "false") +
              " WHERE id = 1002");
      std::set<std::int64_t> expected = {1001, 2001, 2002, 3001};
      if (second_active) expected.insert(1002);
      for (auto level : {Granularity::Chunk, Granularity::Document}) {
        SCOPED_TRACE(std::string(c.name) + " / " + debug_name(level) + (second_active ? " / 1002 on" : " / 1002 off"));
        w.fake.http().clear_requests();
        auto s = search(level, admin, std::nullopt);
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_EQ(doc_ids(*s), expected);
        const auto reranked = w.fake.requests_to("rerank");
        // The document level sends no rerank request, so the body checks below apply to the chunk
        // level.
        ASSERT_EQ(reranked.size(), level == Granularity::Chunk ? 1u : 0u);
        for (const auto& call : reranked) {
          // The body is searched for each document's own word: a hit removed only after scoring
          // would still be visible here.
          EXPECT_EQ(call.body.find("w1003"), std::string::npos);
          EXPECT_EQ(call.body.find("w1002") != std::string::npos, second_active);
        }
      }
    }
    // Removes just the filler rows, so the next case and the other tests find the table as it was.
    run_sql("DELETE FROM knowledge_documents WHERE id > 50000");
  }
}

// A collection keeps the sparse model its points were made with: queries of a BM25
// collection are BM25 queries although BM42 is there, and dense query vectors of
// another length than the collection's fail the search with a message naming both.
TEST_F(KbSearch, QueriesAreEmbeddedAsTheCollectionsPointsWere) {
  // The comparison needs BM42 to be the default for new collections; otherwise a BM25 query would
  // not show that the collection's own model was followed.
  ASSERT_EQ(model_hub::sparse_model_for_new_collections(), model_hub::SparseModel::bm42);
  auto client = World::get().client();
  const std::string bm25 = "bm25_chunks", small = "small_chunks";
  ASSERT_TRUE(client.create_doc_collection(bm25, testing::kDim, 10, "bm25"));
  // Half the usual vector length, so the model's dense vectors cannot fit.
  ASSERT_TRUE(client.create_doc_collection(small, testing::kDim / 2, 10, "bm42"));
  const std::string query = "meltwater pulses arrived";
  // Runs a search up to the query step for one collection, with no keywords, and lets
  // keep_embeddings stand in for the real query.
  const auto prepared = [&](const std::string& collection) {
    conf::update_config([&](conf::Config& c) { c.qdrant_chunk_collection_name = collection; });
    auto params = *KBSearchParamsBuilder()
                       .collection_name(collection)
                       .granularity(Granularity::Chunk)
                       .filter(std::nullopt)
                       .scope(scope_of({2, true, false}))
                       .build();
    // Cleared first, so that a search which stops before the query step cannot pass on the
    // previous collection's embeddings.
    seen_embeddings() = {};
    return testing::run(
        kb_search::search_points({query}, {}, params, 10, 0, std::chrono::seconds(5), "search::test", &keep_embeddings));
  };
  // Embeds the same query directly with one model and keeps its token ids as a set, since their
  // order does not matter here.
  const auto ids_of = [&](model_hub::SparseModel model) {
    std::string_view one[] = {query};
    auto e = (*model_hub::sparse_model_inst(model))->query_embed(one);
    std::set<std::uint32_t> ids;
    for (auto id : e->front().indices) ids.insert(static_cast<std::uint32_t>(id));
    return ids;
  };
  // The query's words were chosen so that the models' ids differ. If they agreed, the cases below
  // could not tell which model was used.
  ASSERT_NE(ids_of(model_hub::SparseModel::bm25), ids_of(model_hub::SparseModel::bm42));  // "puls", "arriv"

  struct Case {
    std::string collection;
    model_hub::SparseModel model;
  };
  for (const auto& [collection, model] :
       {Case{testing::kCollection, model_hub::SparseModel::bm42}, Case{bm25, model_hub::SparseModel::bm25}}) {
    auto ready = prepared(collection);
    ASSERT_TRUE(ready && *ready) << collection;
    const auto& indices = seen_embeddings().sparse_indices;
    // One query and no keywords give one sparse vector.
    ASSERT_EQ(indices.size(), 1u);
    EXPECT_EQ(std::set<std::uint32_t>(indices[0].begin(), indices[0].end()), ids_of(model)) << collection;
  }
  auto mismatched = prepared(small);
  ASSERT_FALSE(mismatched);
  // The expected text is built by the same function from the collection's length and the model's,
  // so both numbers are checked without repeating the wording.
  EXPECT_EQ(mismatched.error().message,
            vector_db::dense_size_mismatch({small, testing::kDim / 2, "bm42"}, testing::kDim));
  conf::update_config([](conf::Config& c) { c.qdrant_chunk_collection_name = testing::kCollection; });
  // The server is shared by the whole suite, so the extra collections are removed again.
  ASSERT_TRUE(client.delete_collection(bm25));
  ASSERT_TRUE(client.delete_collection(small));
}

TEST_F(KbSearch, HitsJoinTheirRowsAndSkipMissingOrInactiveDocuments) {
  using utils::DetailHit;
  // Five hits give three pairs. 1003 is soft-deleted and 9999 has no row, so both are left out.
  // The last hit names a chunk that does not exist, but its document does, so it stays without a
  // chunk.
  const std::vector<DetailHit> hits = {
      {1001, 0, 0.9f}, {1003, 0, 0.8f}, {9999, std::nullopt, 0.7f}, {1002, std::nullopt, 0.6f}, {1001, 99, 0.5f}};
  auto pairs = testing::run(utils::get_document_detail(hits, World::get().db()));
  ASSERT_TRUE(pairs) << pairs.error().message;
  ASSERT_EQ(pairs->size(), 3u);
  EXPECT_EQ((*pairs)[0].first.id, "1001");
  ASSERT_TRUE((*pairs)[0].second);
  EXPECT_EQ((*pairs)[0].second->id, 501);
  EXPECT_EQ((*pairs)[1].first.id, "1002");
  EXPECT_FALSE((*pairs)[1].second);
  // A document may appear twice, since pairs follow the hits and not the documents.
  EXPECT_EQ((*pairs)[2].first.id, "1001");
  EXPECT_FALSE((*pairs)[2].second);

  using utils::AgentHit;
  const std::vector<AgentHit> agent_hits = {
      {501, 1001, 0.8f, DocumentPurpose::KnowledgeQa},                             // 0 -> 7
      {std::nullopt, 1002, 0.7f, DocumentPurpose::KnowledgeQa},                    // 1: no chunk row id
      {70, 9001, std::numeric_limits<float>::quiet_NaN(), DocumentPurpose::Note},  // 2 -> 9
      {502, 1003, 0.5f, DocumentPurpose::KnowledgeQa},                             // 3 -> 11: soft-deleted
      {503, 9999, 0.5f, DocumentPurpose::GeneralQa},                               // 4 -> 12: no row
      {71, 9001, 0.5f, DocumentPurpose::Note},                                     // 5 -> 13: note chunk gone
      {501, 1001, 0.5f, DocumentPurpose::KnowledgeQa},                             // 6: no passage number
  };
  auto objects = testing::run(
      utils::document_detail(agent_hits, {{0, 7}, {1, 8}, {2, 9}, {3, 11}, {4, 12}, {5, 13}}, World::get().db()));
  ASSERT_TRUE(objects) << objects.error().message;
  ASSERT_EQ(objects->size(), 3u);
  const auto& doc = (*objects)[0];
  // The first 40 characters are enough to fix the order of the members.
  EXPECT_EQ(doc.dump().substr(0, 40), R"({"chunk_id":501,"document_detail":{"chun)");
  EXPECT_EQ(doc["id"], 7);
  EXPECT_EQ(doc["passage_id"], 7);
  EXPECT_EQ(doc["document_detail"]["id"], "1001");
  // The score is a 32-bit 0.8 widened to a double, and the nearest float to 0.8 prints with these
  // digits.
  EXPECT_EQ(doc["score"].dump(), "0.800000011920929");
  EXPECT_EQ((*objects)[1]["id"], 9);
  EXPECT_EQ((*objects)[1]["document_detail"]["note_id"], 9001);
  // JSON has no form for NaN, so the score is written as null and the hit is kept.
  EXPECT_TRUE((*objects)[1]["score"].is_null());
  EXPECT_EQ((*objects)[2]["id"], 13);
  // A note whose chunk is gone keeps its place with an empty detail, whereas the hits on missing
  // or inactive documents were dropped.
  EXPECT_TRUE((*objects)[2]["document_detail"].is_null());
  // With no passage numbers at all, nothing is returned, even for hits whose rows exist.
  EXPECT_TRUE(testing::run(utils::document_detail(agent_hits, {}, World::get().db()))->empty());
}

}  // namespace
}  // namespace search
