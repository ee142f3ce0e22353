// The batch upload through the assembled router with real keys, a throwaway database,
// the real vector server and the BM42 stand-in; embeddings come from the loopback fake.
#include <cstdlib>

#include "api_world.hpp"
#include "test_support/model_fake.hpp"

namespace api_test {
namespace {

class BatchUpload : public IndexingApiWorld {
 protected:
  static void SetUpTestSuite() {
    IndexingApiWorld::SetUpTestSuite();
    std::tie(owner_, owner_key_) = member("batch-owner");
    std::tie(other_, other_key_) = member("batch-other");
    team_ = default_team(owner_);
    kb_ = add_base(team_, owner_);
  }
  static std::string body(int items, const std::string& splitter = "TokenChunker", std::int64_t kb = 0) {
    json payload = json::array();
    for (int i = 0; i < items; ++i)
      payload.push_back({{"Text", {{"title", "t" + std::to_string(i)}, {"content", "text number " + std::to_string(i % 100)}}}});
    return json{{"team_id", std::to_string(team_)}, {"knowledge_base_id", std::to_string(kb ? kb : kb_)},
                {"document_purpose", {"knowledge_qa"}}, {"payload", payload}, {"chunk_splitter", splitter}}
        .dump();
  }
  static std::int64_t count(const std::string& q) { return std::stoll(sql(q)); }

  static inline std::int64_t owner_ = 0, other_ = 0, team_ = 0, kb_ = 0;
  static inline std::string owner_key_, other_key_;
};

TEST_F(BatchUpload, ItemsAreStoredInRunsWithRowsMatchingPoints) {
  auto r = call(http::verb::post, "/knowledge_documents/upload/batch", owner_key_, body(120));
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.message(), "success");
  const std::string docs = "FROM knowledge_documents WHERE knowledge_base_id = " + std::to_string(kb_);
  // 120 items, 100 distinct texts: one document per text.
  EXPECT_EQ(count("SELECT count(*) " + docs), 100);
  EXPECT_EQ(count("SELECT count(*) " + docs + " AND status = 'completed'"), 100);
  EXPECT_EQ(count("SELECT count(*) FROM knowledge_document_history h JOIN knowledge_documents d ON d.id = h.document_id "
                  "WHERE d.knowledge_base_id = " + std::to_string(kb_)),
            200);
  EXPECT_EQ(count("SELECT count(*) FROM knowledge_chunks c JOIN knowledge_documents d ON d.id = c.document_id WHERE "
                  "d.knowledge_base_id = " + std::to_string(kb_)),
            static_cast<std::int64_t>(count_points(kb_)));
  EXPECT_EQ(sql("SELECT chunk_text FROM knowledge_chunks c JOIN knowledge_documents d ON d.id = c.document_id WHERE "
                "d.title = 't0'"),
            R"({"positions":{"bbox":[],"page_height":0,"page_no":[1],"page_width":0},"section_name":null,"text":"text number 0","type":"SECTION-TEXT"})");

  // The same request again stores nothing new and merges purposes.
  const auto points = count_points(kb_);
  auto again = call(http::verb::post, "/knowledge_documents/upload/batch", owner_key_, body(120));
  ASSERT_EQ(again.status, 200u) << again.body;
  EXPECT_EQ(count("SELECT count(*) " + docs), 100);
  EXPECT_EQ(count_points(kb_), points);
}

TEST_F(BatchUpload, RefusalsWriteNothing) {
  const std::int64_t foreign = add_base(default_team(other_), other_);
  const struct {
    const char* name;
    std::string key;
    std::string body;
    unsigned status;
    std::string text;  // the envelope's message, or the plain text's beginning
  } cases[] = {
      {"another team's knowledge base", owner_key_, body(2, "TokenChunker", foreign), 403, "Permission denied."},
      {"no knowledge base", owner_key_,
       R"({"team_id":")" + std::to_string(team_) + R"(","document_purpose":[],"payload":[{"Text":{"title":"a","content":"b"}}]})",
       400, "Invalid request parameters"},
      {"bare Text item", owner_key_, R"({"team_id":"1","document_purpose":[],"payload":["Text"]})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"item without content", owner_key_, R"({"team_id":"1","document_purpose":[],"payload":[{"Text":{"title":"a"}}]})",
       422, "Failed to deserialize the JSON body into the target type: "},
      {"null splitter", owner_key_, R"({"team_id":"1","document_purpose":[],"payload":[],"chunk_splitter":null})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"team id as a number", owner_key_, R"({"team_id":1,"document_purpose":[],"payload":[]})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"repeated key", owner_key_, R"({"team_id":"1","team_id":"1","document_purpose":[],"payload":[]})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"team id of letters", owner_key_,
       R"({"team_id":"abc","document_purpose":[],"payload":[{"Text":{"title":"a","content":"b"}}]})", 500,
       "[upload] request team id error"},
      {"base id with a blank", owner_key_, R"({"team_id":"1","knowledge_base_id":" 42","document_purpose":[],"payload":[]})",
       500, "[upload] request knowledge base id error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call(http::verb::post, "/knowledge_documents/upload/batch", c.key, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 422) EXPECT_TRUE(r.body.starts_with(c.text)) << r.body;
    else EXPECT_EQ(r.message(), c.text);
  }
  EXPECT_EQ(count("SELECT count(*) FROM knowledge_documents WHERE knowledge_base_id = " + std::to_string(foreign)), 0);
  EXPECT_EQ(count_points(foreign), 0u);
}

}  // namespace
}  // namespace api_test
