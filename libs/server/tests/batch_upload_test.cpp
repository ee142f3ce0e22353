// The batch upload through the assembled router with real keys, a throwaway database,
// the real vector server and the BM42 stand-in; embeddings come from the loopback fake.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "api_world.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/model_fake.hpp"
#include "test_support/wait.hpp"

namespace api_test {
namespace {

using test_support::FakeResponse;

const std::string kBatch = "/knowledge_documents/upload/batch";

// Owner, team and one base are made once for the suite. Only the first test uploads into the
// shared base; the others add their own, so their exact counts of rows and points do not depend on
// what ran before. The second member exists to own a base that the first may not write to.
class BatchUpload : public IndexingApiWorld {
 protected:
  static void SetUpTestSuite() {
    // Must come first: the members, team and base created below live in the world it sets up.
    IndexingApiWorld::SetUpTestSuite();
    std::tie(owner_, owner_key_) = member("batch-owner");
    std::tie(other_, other_key_) = member("batch-other");
    team_ = default_team(owner_);
    kb_ = add_base(team_, owner_);
  }
  void SetUp() override {
    // Drops an embedder behaviour left by the previous test, even one that stopped early, and
    // clears the recorded requests so that counts start at zero.
    fake_->on_embedding(nullptr);
    fake_->http().clear_requests();
  }

  // Items "<prefix>0".."<prefix>n-1" whose contents repeat every `distinct` items.
  static json items(int n, const std::string& prefix = "t", int distinct = 100000) {
    // Titles are all different while contents wrap round: six items with `distinct` 3 are titled 0
    // to 5 but hold texts 0, 1, 2, 0, 1, 2. The default is larger than any batch here, so by
    // default no text repeats.
    json payload = json::array();
    for (int i = 0; i < n; ++i)
      payload.push_back({{"Text",
                          {{"title", prefix + std::to_string(i)},
                           {"content", prefix + " text number " + std::to_string(i % distinct)}}}});
    return payload;
  }
  static Reply upload(const json& payload, std::int64_t kb, json extra = json::object()) {
    // Both ids travel as strings; a team id sent as a number is refused, as one of the refusal
    // cases shows.
    json body{{"team_id", std::to_string(team_)},
              {"knowledge_base_id", std::to_string(kb)},
              {"document_purpose", {"knowledge_qa"}},
              {"payload", payload}};
    // Keys in `extra` replace those above and are not merged with them, so passing the purpose
    // "note" sends that purpose alone.
    body.update(extra);
    return call(http::verb::post, kBatch, owner_key_, body.dump());
  }
  // The query must yield one number, since std::stoll throws on text that does not start with one.
  static std::int64_t count(const std::string& q) { return std::stoll(sql(q)); }
  // The condition is pasted in after an AND, so one with an OR at its top level would need its own
  // brackets.
  static std::int64_t documents(std::int64_t kb, const std::string& where = "true") {
    return count("SELECT count(*) FROM knowledge_documents WHERE knowledge_base_id = " + std::to_string(kb) + " AND " +
                 where);
  }
  // Ids come joined in ascending order, as in "4,7,9", so two equal strings mean the very same
  // rows. Some tests also paste the list into an IN clause or take its last entry as the highest
  // id.
  static std::string ids_of(std::int64_t kb, const std::string& where) {
    return sql("SELECT string_agg(id::text, ',' ORDER BY id) FROM knowledge_documents WHERE knowledge_base_id = " +
               std::to_string(kb) + " AND " + where);
  }
  static std::size_t dense_requests() { return fake_->requests_to("embeddings").size(); }
  // The titles of a reply's list, or of request items.
  static std::set<std::string> titles(const json& list) {
    // A set hides order and repeats, so a test that cares how often a title is reported has to
    // check the list's size as well.
    std::set<std::string> out;
    for (const auto& t : list) out.insert(t.is_string() ? t.get<std::string>() : t["Text"]["title"].get<std::string>());
    return out;
  }

  // The embedder fails every request holding a text that ends with `ending`.
  static void embedder_down_for(std::string ending) {
    // The ending is captured by value because the handler is called long after this function has
    // returned. Returning nothing leaves the answer to the fake's normal behaviour.
    fake_->on_embedding([ending](const std::vector<std::string>& texts) -> std::optional<FakeResponse> {
      for (const auto& t : texts)
        if (t.ends_with(ending)) return FakeResponse::json(R"({"error":"embedder down"})", 500);
      return std::nullopt;
    });
  }

  // `n` callers sending `payload` at once; `answered` counts the replies come back.
  class AtOnce {
   public:
    // The replies get their full size before any thread starts, so the reference each thread holds
    // stays valid. Each thread also has its own copy of the payload.
    AtOnce(std::size_t n, const json& payload, std::int64_t kb) : replies_(n), start_(static_cast<std::ptrdiff_t>(n)) {
      for (auto& reply : replies_)
        callers_.emplace_back([this, &reply, payload, kb] {
          // Nobody sends until all `n` threads have arrived here, so the requests overlap instead
          // of following the threads' start one by one.
          start_.arrive_and_wait();
          reply = upload(payload, kb);
          // Counted after the reply is stored, so a caller that shows up in `answered` is done
          // with its request.
          ++answered;
        });
    }
    // Has to be called before the object is destroyed, as destroying a std::thread that is still
    // joinable ends the program. Replies are in the order of the callers, not of their arrival.
    std::vector<Reply> join() {
      for (auto& t : callers_) t.join();
      return replies_;
    }
    std::atomic<int> answered = 0;

   private:
    std::vector<Reply> replies_;
    std::latch start_;
    std::vector<std::thread> callers_;
  };

  static inline std::int64_t owner_ = 0, other_ = 0, team_ = 0, kb_ = 0;
  static inline std::string owner_key_, other_key_;
};

TEST_F(BatchUpload, ItemsAreStoredInRunsWithRowsMatchingPoints) {
  // 120 items, 100 distinct texts: the last run finds its texts stored by the first.
  test_support::LogCapture log(100000);
  // Texts 100 to 119 repeat texts 0 to 19, so the 120 items are worth 100 documents.
  auto r = upload(items(120, "t", 100), kb_);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.message(), "success");
  // The run's size is the last word of each such message, so the list shows how the request was
  // cut: 50 + 50 + 20 = 120.
  std::vector<std::string> runs;
  for (const auto& e : log.events())
    if (e.target == "server::routers::knowledge_documents::upload::batch" &&
        e.message.starts_with("[upload] Processing documents "))
      runs.push_back(e.message.substr(e.message.rfind(' ') + 1));
  EXPECT_EQ(runs, (std::vector<std::string>{"50", "50", "20"}));
  // Runs in request order: the first run's rows come before the second's.
  EXPECT_LT(std::stoll(sql("SELECT max(id) FROM knowledge_documents WHERE knowledge_base_id = " + std::to_string(kb_) +
                           " AND substring(title from 2)::int < 50")),
            std::stoll(sql("SELECT min(id) FROM knowledge_documents WHERE knowledge_base_id = " + std::to_string(kb_) +
                           " AND substring(title from 2)::int >= 50")));
  // Success is reported per item and not per row: the twenty repeats are listed although they add
  // no document.
  EXPECT_EQ(r.j()["data"]["succeeded"].size(), 120u);
  EXPECT_EQ(r.j()["data"]["failed"], json::array());
  EXPECT_EQ(documents(kb_), 100);
  EXPECT_EQ(documents(kb_, "status = 'completed'"), 100);
  // Two history entries for each of the 100 documents; the repeated items add none.
  EXPECT_EQ(
      count("SELECT count(*) FROM knowledge_document_history h JOIN knowledge_documents d ON d.id = h.document_id "
            "WHERE d.knowledge_base_id = " +
            std::to_string(kb_)),
      200);
  // Maps each chunk id to its document id and index, in the order the loop below reads them as [0]
  // and [1].
  const json rows = json::parse(
      sql("SELECT json_object_agg(c.chunk_id, json_build_array(c.document_id, c.chunk_index)) FROM knowledge_chunks c "
          "JOIN knowledge_documents d ON d.id = c.document_id WHERE d.knowledge_base_id = " +
          std::to_string(kb_)));
  const auto points = points_where("knowledge_base_id", kb_);
  // Equal sizes here, with each point's id found among the rows below, make the match hold in both
  // directions: no chunk lacks a point and no point lacks a chunk.
  ASSERT_EQ(rows.size(), points.size());
  for (const auto& [id, payload] : points) {
    ASSERT_TRUE(rows.contains(id)) << id;
    // The exact number of fields is part of the check, so a field added to the payload fails here
    // until the test is changed too.
    EXPECT_EQ(payload.size(), 9u) << payload;
    EXPECT_EQ(payload["document_id"], rows[id][0]);
    EXPECT_EQ(payload["chunk_index"], rows[id][1]);
    EXPECT_EQ(payload["purposes"], json({"knowledge_qa"}));
  }
  EXPECT_EQ(sql("SELECT chunk_text FROM knowledge_chunks c JOIN knowledge_documents d ON d.id = c.document_id WHERE "
                "d.title = 't0'"),
            R"({"positions":{"bbox":[],"page_height":0,"page_no":[1],"page_width":0},"section_name":null,)"
            R"("text":"t text number 0","type":"SECTION-TEXT"})");

  // The same items again store nothing new; the documents keep their ids and gain the purposes.
  const std::string ids = ids_of(kb_, "true");
  // Sent with "note" alone, yet the rows must end with both purposes: a repeated text adds to the
  // stored purposes and does not replace them. Equal id lists show that no row was deleted and
  // made anew.
  auto again = upload(items(120, "t", 100), kb_, {{"document_purpose", {"note"}}});
  ASSERT_EQ(again.status, 200u) << again.body;
  EXPECT_EQ(ids_of(kb_, "true"), ids);
  EXPECT_EQ(points_where("knowledge_base_id", kb_).size(), points.size());
  EXPECT_EQ(documents(kb_, "purposes = '{knowledge_qa,note}'"), 100);
}

TEST_F(BatchUpload, WholeTextModeEmbedsEachRunOnceAndChunkingModeEachItem) {
  // Sixty items make a run of 50 and a run of 10. Embedding whole texts takes one request per run,
  // so 2; chunking takes one per item, so 60.
  const struct {
    const char* splitter;
    std::size_t requests;
  } cases[] = {{"RawChunker", 2}, {"TokenChunker", 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.splitter);
    const std::int64_t kb = add_base(team_, owner_);
    // Cleared for each splitter, or the second case would count the first one's requests too.
    fake_->http().clear_requests();
    test_support::LogCapture log(100000);
    auto r = upload(items(60, c.splitter), kb, {{"chunk_splitter", c.splitter}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(dense_requests(), c.requests);
    // Each embedding call is announced, the sparse one too; chunking mode reports each item.
    const bool whole = std::string(c.splitter) == "RawChunker";
    EXPECT_EQ(log.count_prefix("compute sparse embedding batch size "), whole ? 2u : 0u);
    // The size of the first run is checked for whole texts only; in chunking mode the second half
    // makes this line pass by itself.
    EXPECT_TRUE(log.contains("compute sparse embedding batch size 50") || !whole);
    EXPECT_EQ(log.count_prefix("compute sparse embedding for "), whole ? 0u : 60u);
    EXPECT_EQ(log.count_prefix("compute embedding for text chunk "), whole ? 0u : 60u);
    EXPECT_EQ(log.count_prefix("dense embedding: 1, sparse embedding: 1, chunks: 1"), whole ? 0u : 60u);
    EXPECT_EQ(documents(kb, "status = 'completed'"), 60);
    // One point per item in both modes, as each text is short enough to stay a single chunk.
    EXPECT_EQ(count_points(kb), 60u);
  }
}

TEST_F(BatchUpload, AShortEmbeddingAnswerFailsTheRunAndLeavesItsItemsFailed) {
  // Answers with one vector however many texts were asked for. The three items share one request,
  // so two of them get no embedding although the status is a success.
  fake_->on_embedding([](const std::vector<std::string>& texts) -> std::optional<FakeResponse> {
    const json one = {
        {"index", 0}, {"object", "embedding"}, {"embedding", test_support::ModelFake::embed(texts[0], 8)}};
    return FakeResponse::json(json{{"data", {one}}, {"model", "embedder"}, {"usage", {{"total_tokens", 1}}}}.dump());
  });
  const std::int64_t kb = add_base(team_, owner_);
  auto r = upload(items(3, "short"), kb, {{"chunk_splitter", "RawChunker"}});
  EXPECT_EQ(r.status, 500u) << r.body;
  EXPECT_EQ(r.message(), "compute dense embedding failed");
  // The rows exist and are marked failed instead of being removed, which lets a later request take
  // them up again. No item gets a point, not even the one whose vector arrived.
  EXPECT_EQ(documents(kb), 3);
  EXPECT_EQ(documents(kb, "status = 'failed'"), 3);
  EXPECT_EQ(count_points(kb), 0u);
}

TEST_F(BatchUpload, AnEmbedderFailingInTheSecondRunStopsTheRequestAndTheSameRequestFinishesIt) {
  // Item 75 lies in the second run, items 50 to 99. No other of the 120 texts ends this way.
  embedder_down_for("number 75");
  const std::int64_t kb = add_base(team_, owner_);
  // The title "t49" loses its first letter and is compared as the number 49, which picks the items
  // of the first run.
  const std::string first_run = "substring(title from 2)::int < 50";
  auto failed = upload(items(120), kb);
  EXPECT_EQ(failed.status, 500u) << failed.body;
  EXPECT_EQ(failed.message(), "compute dense embedding failed");
  EXPECT_EQ(documents(kb, first_run + " AND status = 'completed'"), 50);
  // One bad text fails all 50 documents of its run, while the 50 of the run before stay completed.
  EXPECT_EQ(documents(kb, "NOT " + first_run + " AND status = 'failed'"), 50);
  EXPECT_EQ(documents(kb), 100);  // the third run never ran
  EXPECT_EQ(count_points(kb), 50u);
  // Fifty points with fifty different owners: one point for each completed document and none for a
  // failed one.
  std::set<json> owners;
  for (const auto& [id, payload] : points_where("knowledge_base_id", kb)) owners.insert(payload["document_id"]);
  EXPECT_EQ(owners.size(), 50u);

  fake_->on_embedding(nullptr);
  const std::string stored = ids_of(kb, "true");
  auto retried = upload(items(120), kb);
  ASSERT_EQ(retried.status, 200u) << retried.body;
  EXPECT_EQ(documents(kb), 120);
  EXPECT_EQ(documents(kb, "status = 'completed'"), 120);
  // The last entry of the ordered list is the highest id of the first attempt. Asking for all rows
  // up to it must give the same list, while the third run's 20 rows come after it.
  EXPECT_EQ(ids_of(kb, "id <= " + stored.substr(stored.rfind(',') + 1)), stored);  // the first two runs' rows reused
  EXPECT_EQ(count_points(kb), 120u);
}

// A program killed in the middle of a batch leaves its rows pending, with no chunks, no
// points and no job. The next batch that names them processes them, and never counts
// them as stored while they wait.
TEST_F(BatchUpload, DocumentsAKilledRunLeftPendingAreProcessedByTheNextBatchNamingThem) {
  embedder_down_for("number 75");
  const std::int64_t kb = add_base(team_, owner_);
  ASSERT_EQ(upload(items(120, "cut"), kb).status, 500u);
  // The second run's rows as a kill leaves them: pending, nothing else written.
  sql("UPDATE knowledge_documents SET status = 'pending', status_message = NULL WHERE knowledge_base_id = " +
      std::to_string(kb) + " AND status = 'failed' RETURNING 1");
  // Makes sure the cut-off state was really produced; with no pending row the checks below would
  // say nothing about recovery.
  ASSERT_EQ(documents(kb, "status = 'pending'"), 50);
  const std::string cut = ids_of(kb, "status = 'pending'");

  fake_->on_embedding(nullptr);
  auto again = upload(items(120, "cut"), kb);
  ASSERT_EQ(again.status, 200u) << again.body;
  // All 120 titles must be reported, those found completed, those found pending and those stored
  // for the first time.
  EXPECT_EQ(titles(again.j()["data"]["succeeded"]), titles(items(120, "cut")));
  EXPECT_EQ(documents(kb), 120);
  EXPECT_EQ(documents(kb, "status = 'completed'"), 120);
  EXPECT_EQ(ids_of(kb, "id IN (" + cut + ")"), cut);  // processed under their own ids
  // A completed status alone could hide an empty document, so each of the 50 recovered ones must
  // have chunks as well.
  EXPECT_EQ(count("SELECT count(DISTINCT document_id) FROM knowledge_chunks WHERE document_id IN (" + cut + ")"), 50);
  EXPECT_EQ(count_points(kb), 120u);
}

TEST_F(BatchUpload, ADocumentProcessedAgainKeepsOnlyItsNewPoints) {
  fake_->on_embedding([](const std::vector<std::string>&) -> std::optional<FakeResponse> {
    return FakeResponse::json(R"({"error":"embedder down"})", 500);
  });
  const std::int64_t kb = add_base(team_, owner_);
  const std::int64_t elsewhere = add_base(team_, owner_);
  // The first attempt fails at the embedder and leaves a failed row, whose id the planted points
  // then borrow.
  ASSERT_EQ(upload(items(1, "again"), kb).status, 500u);
  const std::int64_t doc = std::stoll(ids_of(kb, "status = 'failed'"));
  // Points an earlier attempt left behind, and a point of the same id in another base.
  add_point(team_, kb, owner_, doc);
  add_point(team_, kb, owner_, doc);
  // This point shares only the document id. It must survive, so clearing old points has to go by
  // the base as well as by the document.
  add_point(team_, elsewhere, owner_, doc);

  fake_->on_embedding(nullptr);
  auto r = upload(items(1, "again"), kb);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(ids_of(kb, "status = 'completed'"), std::to_string(doc));
  const auto points = points_where("knowledge_base_id", kb);
  ASSERT_EQ(points.size(), 1u);
  // The one remaining point carries the id of the stored chunk, which shows it to be the new one
  // and not a planted one that was left over.
  EXPECT_EQ(points.begin()->first,
            sql("SELECT chunk_id FROM knowledge_chunks WHERE document_id = " + std::to_string(doc)));
  EXPECT_EQ(count_points(elsewhere), 1u);
}

TEST_F(BatchUpload, VectorOnlyWritesPointsAloneUnderOneNegativeIdPerRequest) {
  const std::int64_t kb = add_base(team_, owner_);
  std::set<std::int64_t> requests;
  for (const std::string prefix : {"first", "second"}) {
    SCOPED_TRACE(prefix);
    // Both requests write into the same base, so the points already there are noted first and only
    // the new ones are looked at.
    const auto before = points_where("knowledge_base_id", kb);
    auto r = upload(items(60, prefix), kb, {{"vector_only", true}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(titles(r.j()["data"]["succeeded"]), titles(items(60, prefix))) << r.body;
    EXPECT_EQ(r.j()["data"]["failed"], json::array());
    std::set<std::int64_t> owners;
    for (const auto& [id, payload] : points_where("knowledge_base_id", kb))
      if (!before.count(id)) owners.insert(payload["document_id"].get<std::int64_t>());
    // Sixty items are processed as 50 and 10, yet all their points must share one id.
    ASSERT_EQ(owners.size(), 1u);  // both runs of the request
    EXPECT_LT(*owners.begin(), 0);
    EXPECT_EQ(points_where("document_id", *owners.begin()).size(), 60u);
    requests.insert(*owners.begin());
  }
  // Two requests, two ids: a second upload must not mix its points with those of the first.
  EXPECT_EQ(requests.size(), 2u);
  // With `vector_only` neither document rows nor chunk rows are written; the points are all that
  // is left of the request.
  EXPECT_EQ(documents(kb), 0);
  EXPECT_EQ(count("SELECT count(*) FROM knowledge_chunks WHERE document_id < 0"), 0);
}

TEST_F(BatchUpload, TitlesMergedAsDuplicatesOfASliceAreReportedStored) {
  // Six items, three texts: each text is stored once, and every title is reported.
  const std::int64_t kb = add_base(team_, owner_);
  // The first round merges repeats inside the request, the second meets texts that are already
  // stored. Both must report the same six titles and leave three documents.
  for (const char* round : {"first", "again"}) {
    SCOPED_TRACE(round);
    auto r = upload(items(6, "dup", 3), kb);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(titles(r.j()["data"]["succeeded"]), titles(items(6, "dup", 3))) << r.body;
    // Together with the equal sets above, a size of six means that each title is listed exactly
    // once.
    EXPECT_EQ(r.j()["data"]["succeeded"].size(), 6u) << r.body;
    EXPECT_EQ(documents(kb), 3);
  }
}

// The same texts sent by several callers at once are one document each: every caller is
// answered with all of its titles stored, and the documents complete with their points.
TEST_F(BatchUpload, TheSameTextsSentByFourCallersAtOnceAreOneDocumentEach) {
  // Three rounds give a race more chances to show. Each has its own base and its own texts, so no
  // round finds what an earlier one stored.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::int64_t kb = add_base(team_, owner_);
    const json payload = items(3, "at once " + std::to_string(round) + " ");
    AtOnce callers(4, payload, kb);
    for (const auto& r : callers.join()) {
      ASSERT_EQ(r.status, 200u) << r.body;
      EXPECT_EQ(titles(r.j()["data"]["succeeded"]), titles(payload));
      EXPECT_TRUE(r.j()["data"]["failed"].empty()) << r.body;
    }
    EXPECT_EQ(documents(kb), 3);
    EXPECT_EQ(documents(kb, "status = 'completed'"), 3);
    // One chunk per document: callers that lost the race must not leave extra chunks behind.
    EXPECT_EQ(count("SELECT count(*) FROM knowledge_chunks c JOIN knowledge_documents d ON d.id = c.document_id "
                    "WHERE d.knowledge_base_id = " + std::to_string(kb)),
              3);
  }
}

// Eight callers sending at once the text of a document that failed: one processes it
// again, the others are answered with it. The embedder holds every request until each
// caller has either reached it or been answered.
TEST_F(BatchUpload, AFailedDocumentsTextSentByEightCallersAtOnceIsProcessedOnce) {
  const std::int64_t kb = add_base(team_, owner_);
  const json payload = items(1, "taken again ");
  // The document is completed once and then marked failed by hand, so there is exactly one row for
  // the eight callers to compete for.
  ASSERT_EQ(upload(payload, kb).status, 200u);
  sql("UPDATE knowledge_documents SET status = 'failed' WHERE knowledge_base_id = " + std::to_string(kb) +
      " RETURNING 1");
  // The handler below holds these by reference and runs on other threads, so it has to be taken
  // off the fake before they go out of scope.
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> embedding = 0;
  fake_->on_embedding([&](const std::vector<std::string>&) -> std::optional<FakeResponse> {
    // Counted before waiting, because the test watches this number while the requests are still
    // held.
    ++embedding;
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return open; });
    return std::nullopt;
  });
  AtOnce callers(8, payload, kb);
  // In the wanted case this is 1 request held and 7 callers answered. Two held and six answered
  // would also add up to 8; the later check on `embedding` tells them apart. It must not end the
  // test on failure, since the callers still have to be released and joined.
  EXPECT_TRUE(test_support::wait_until([&] { return embedding + callers.answered == 8; }, std::chrono::seconds(120)));
  {
    std::lock_guard lock(mutex);
    // Set under the mutex so that a handler between testing the flag and going to sleep cannot
    // miss the wake-up.
    open = true;
  }
  opened.notify_all();
  // All callers are joined before the first ASSERT, which may leave the test, and before the
  // handler is removed.
  const auto replies = callers.join();
  fake_->on_embedding(nullptr);
  for (const auto& r : replies) ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(embedding, 1);
  EXPECT_EQ(documents(kb), 1);
  EXPECT_EQ(documents(kb, "status = 'completed'"), 1);
}

TEST_F(BatchUpload, ALongDocumentPurposeStoresIntoTheTeamsLongDocumentBase) {
  const std::int64_t named = add_base(team_, owner_);
  // The request names one base, but the long-document purpose decides where the texts go. Sixty
  // items also make two runs, which must both end up in the same base.
  auto r = upload(items(60, "long"), named, {{"document_purpose", {"knowledge_qa", "long_doc_qa"}}});
  ASSERT_EQ(r.status, 200u) << r.body;
  const std::string name = "long_doc_qa_knowledge_base_" + std::to_string(team_);
  // Exactly one base of that name: the second run has to use the first one's and not create
  // another.
  ASSERT_EQ(sql("SELECT count(*) FROM knowledge_base WHERE name = '" + name + "'"), "1");
  const std::int64_t long_base = std::stoll(sql("SELECT id FROM knowledge_base WHERE name = '" + name + "'"));
  EXPECT_EQ(sql("SELECT team_id FROM knowledge_base WHERE id = " + std::to_string(long_base)), std::to_string(team_));
  EXPECT_EQ(documents(long_base, "status = 'completed' AND purposes = '{knowledge_qa,long_doc_qa}'"), 60);
  EXPECT_EQ(count_points(long_base), 60u);
  // The base named in the request stays empty, so the texts are redirected and not stored twice.
  EXPECT_EQ(documents(named), 0);
  EXPECT_EQ(count_points(named), 0u);
}

TEST_F(BatchUpload, RefusalsWriteNothing) {
  // A real base of another team, so the refusal is about permission and not about an id that does
  // not exist.
  const std::int64_t foreign = add_base(default_team(other_), other_);
  // A body that does not fit the expected types gets 422, a fitting one with unusable values 400,
  // and a base of another team 403. Ids are parsed strictly: " 42" is refused for its blank and
  // not trimmed, and an empty id has a message of its own.
  const struct {
    const char* name;
    std::string body;
    unsigned status;
    std::string text;  // the envelope's message, or the plain text's beginning
  } cases[] = {
      {"another team's knowledge base",
       json{{"team_id", std::to_string(team_)},
            {"knowledge_base_id", std::to_string(foreign)},
            {"document_purpose", {"knowledge_qa"}},
            {"payload", items(2, "foreign")}}
           .dump(),
       403, "Permission denied."},
      {"no knowledge base",
       R"({"team_id":")" + std::to_string(team_) +
           R"(","document_purpose":[],"payload":[{"Text":{"title":"a","content":"b"}}]})",
       400, "Invalid request parameters"},
      {"bare Text item", R"({"team_id":"1","document_purpose":[],"payload":["Text"]})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"item without content", R"({"team_id":"1","document_purpose":[],"payload":[{"Text":{"title":"a"}}]})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"null splitter", R"({"team_id":"1","document_purpose":[],"payload":[],"chunk_splitter":null})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"team id as a number", R"({"team_id":1,"document_purpose":[],"payload":[]})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"repeated key", R"({"team_id":"1","team_id":"1","document_purpose":[],"payload":[]})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"team id of letters",
       R"({"team_id":"abc","document_purpose":[],"payload":[{"Text":{"title":"a","content":"b"}}]})", 400,
       "[upload] request team id error: invalid digit found in string"},
      {"base id of a letter",
       R"({"team_id":"1","knowledge_base_id":"x","document_purpose":[],"payload":[{"Text":{"title":"a","content":"b"}}]})",
       400, "[upload] request knowledge base id error: invalid digit found in string"},
      {"base id with a blank", R"({"team_id":"1","knowledge_base_id":" 42","document_purpose":[],"payload":[]})", 400,
       "[upload] request knowledge base id error: invalid digit found in string"},
      {"empty base id", R"({"team_id":"1","knowledge_base_id":"","document_purpose":[],"payload":[]})", 400,
       "[upload] request knowledge base id error: cannot parse integer from empty string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call(http::verb::post, kBatch, owner_key_, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    // A 422 reply is plain text whose ending depends on the parser's detail, so only its beginning
    // is compared. The other refusals come in the usual envelope and their message must match in
    // full.
    if (c.status == 422) EXPECT_TRUE(r.body.starts_with(c.text)) << r.body;
    else EXPECT_EQ(r.message(), c.text);
  }
  // Checked after all cases, on the one foreign base that a request here named.
  EXPECT_EQ(documents(foreign), 0);
  EXPECT_EQ(count_points(foreign), 0u);
}

}  // namespace
}  // namespace api_test
