// Listing and reading documents through the assembled router with real keys: which
// documents each caller sees, the list filters and paging, the readers' refusals, the
// stored tree read whole and page by page, the chunk routes, the name list, and the
// content update that hands the document back to the parse queue.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "api_world.hpp"
#include "seaorm_db/query/permission.hpp"
#include "test_support/files.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/temp_dir.hpp"

namespace api_test {
namespace {

const std::string kDocs = "/knowledge_documents";

// A stored tree with the odd elements a parse can leave: page numbers as text, fractions
// or missing, and no citation blocks at all (null), as non-PDF documents store them.
json stored_tree() {
  json tree = json::array();
  for (int page = 1; page <= 3; ++page)
    for (int i = 0; i < 2; ++i)
      tree.push_back({{"text", "p" + std::to_string(page) + "-" + std::to_string(i)},
                      {"type", "SECTION-TEXT"},
                      {"page_no", page}});
  tree.push_back({{"text", "text page"}, {"page_no", "2"}});
  tree.push_back({{"text", "fraction"}, {"page_no", 2.5}});
  tree.push_back({{"text", "no page"}});
  return {{"tree", tree}, {"citation_blocks", nullptr}, {"version", "1"}};
}

class DocumentsRead : public ApiWorld {
 protected:
  static void SetUpTestSuite() {
    ApiWorld::SetUpTestSuite();
    conf::update_config([](conf::Config& c) { c.fendrel_resp_metadata_key = "fendrel"; });
    std::tie(alice_, alice_key_) = member("docs-alice");
    std::tie(bob_, bob_key_) = member("docs-bob");
    std::tie(carol_, carol_key_) = member("docs-carol");
    std::tie(lone_, lone_key_) = member("docs-lone");
    team_a_ = default_team(alice_);
    team_b_ = default_team(bob_);
    // bob reads team A as a collaborator; carol shares team B with bob; lone is in no team.
    sql("INSERT INTO team_users (user_id, team_id, roles) VALUES (" + s(bob_) + ", " + s(team_a_) +
        ", '{Collaborator}'), (" + s(carol_) + ", " + s(team_b_) + ", '{Collaborator}') RETURNING 1");
    sql("UPDATE team_users SET is_active = false WHERE user_id = " + s(lone_) + " RETURNING 1");
    kb_a_ = add_base(team_a_, alice_);
    kb_b_ = add_base(team_b_, bob_);
    document(9101, kb_a_, alice_, "Alpha report", "'pdf', 'completed', '{x,y}', '{knowledge_qa}', 100, NULL");
    document(9102, kb_a_, bob_, "beta notes", "'text', 'failed', NULL, '{analysis}', NULL, 'Boom here'");
    document(9103, kb_b_, bob_, "Gamma", "'pdf', 'completed', NULL, '{knowledge_qa}', NULL, NULL");
    document(9104, kb_b_, lone_, "Lone paper", "'pdf', 'pending', NULL, '{knowledge_qa}', NULL, NULL");
    document(9105, kb_a_, alice_, "ABC", "'pdf', 'completed', NULL, '{knowledge_qa}', NULL, NULL");
    document(9106, kb_a_, alice_, "", "'pdf', 'completed', NULL, '{knowledge_qa}', NULL, NULL");
    sql("UPDATE knowledge_documents SET metadata = jsonb_build_object('fendrel', '" + stored_tree().dump() +
        "'::jsonb, 'other', 1) WHERE id = 9101 RETURNING id");
    sql("INSERT INTO knowledge_document_outlines (document_id, outlines, created_by_user_id) VALUES (9101, "
        "'[{\"title\":\"Intro\",\"level\":1,\"page\":1,\"children\":[{\"title\":\"Aims\",\"level\":2,\"page\":2,"
        "\"children\":[]}]}]', " +
        s(alice_) + ") RETURNING id");
    sql("INSERT INTO knowledge_chunks (id, document_id, page_no, chunk_id, chunk_index, chunk_text, token_count) VALUES "
        "(880001, 9101, '{1,2}', 'c-1', 0, 'first chunk', 3), (880002, 9101, NULL, 'c-2', 1, 'second chunk', NULL), "
        "(880003, 9103, '{1}', 'c-3', 0, 'team b chunk', 2) RETURNING id");
  }

  static std::string s(std::int64_t v) { return std::to_string(v); }
  // columns after the common ones: doc_type, status, tags, purposes, file_size, status_message
  static void document(std::int64_t id, std::int64_t kb, std::int64_t creator, const std::string& title,
                       const std::string& rest) {
    sql("INSERT INTO knowledge_documents (id, knowledge_base_id, created_by_user_id, title, source_type, splitter_name, "
        "doc_type, status, tags, purposes, file_size, status_message) VALUES (" +
        s(id) + ", " + s(kb) + ", " + s(creator) + ", '" + title + "', 'file_upload', 'token', " + rest +
        ") RETURNING id");
  }
  static std::vector<std::int64_t> ids(const Reply& r) {
    std::vector<std::int64_t> out;
    const json body = r.j();
    for (const auto& d : body["data"]["knowledge_documents"]) out.push_back(d["id"].get<std::int64_t>());
    return out;
  }

  static inline std::int64_t alice_ = 0, bob_ = 0, carol_ = 0, lone_ = 0;
  static inline std::string alice_key_, bob_key_, carol_key_, lone_key_;
  static inline std::int64_t team_a_ = 0, team_b_ = 0, kb_a_ = 0, kb_b_ = 0;
};

TEST_F(DocumentsRead, EachCallerSeesItsTeamsAndItsOwnDocumentsNewestFirst) {
  const struct {
    const char* who;
    std::string key;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {"alice: her team", alice_key_, {9106, 9105, 9102, 9101}},
      {"bob: both teams", bob_key_, {9106, 9105, 9104, 9103, 9102, 9101}},
      {"carol: bob's co-member in team B only", carol_key_, {9104, 9103}},
      {"lone: no team, own document", lone_key_, {9104}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    auto r = call(http::verb::post, kDocs + "/list", c.key, "{}");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(ids(r), c.ids);
    EXPECT_EQ(r.j()["data"]["pagination"],
              json({{"page", 1}, {"page_size", 20}, {"total", c.ids.size()}, {"total_pages", 1}}));
  }
  // One row's form: numbers for ids, no content or metadata, times in UTC.
  auto r = call(http::verb::post, kDocs + "/list", alice_key_, R"({"doc_ids":["9101"]})");
  const json item = r.j()["data"]["knowledge_documents"][0];
  EXPECT_EQ(item["knowledge_base_id"], kb_a_);
  EXPECT_FALSE(item.contains("content"));
  EXPECT_FALSE(item.contains("metadata"));
  EXPECT_TRUE(item.contains("tmp_path"));
  EXPECT_TRUE(item["created_at"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(item["tags"], json({"x", "y"}));
}

TEST_F(DocumentsRead, FiltersAndPagesNarrowTheList) {
  const struct {
    std::string body;
    std::vector<std::int64_t> ids;
    std::int64_t total;
    std::int64_t total_pages;
  } cases[] = {
      {R"({"title_like":"a_c"})", {9105}, 1, 1},
      {R"({"title_like":"ALPHA"})", {9101}, 1, 1},
      {R"({"doc_type":["text"]})", {9102}, 1, 1},
      {R"({"status":["failed","pending"]})", {9102}, 1, 1},
      {R"({"tags":["y","z"]})", {9101}, 1, 1},
      {R"({"purposes":["analysis"]})", {9102}, 1, 1},
      {R"({"source_type":["file_upload","note"]})", {9106, 9105, 9102, 9101}, 4, 1},
      {R"({"status_message_like":"boom"})", {9102}, 1, 1},
      {R"({"file_size_range":[null,150]})", {9101}, 1, 1},
      {R"({"file_size_range":[101,null]})", {}, 0, 0},
      {R"({"doc_ids":["9101","x","9103","+9105"]})", {9105, 9101}, 2, 1},
      {R"({"doc_ids":[]})", {}, 0, 0},
      {R"({"page":2,"page_size":3})", {9101}, 4, 2},
      {R"({"page":1,"page_size":3})", {9106, 9105, 9102}, 4, 2},
      {R"({"page":3,"page_size":3})", {}, 4, 2},
      {R"({"page":"2","title_like":"a"})", {9105, 9102, 9101}, 3, 1},
      {R"({"created_at_range":["2000-01-01 00:00:00",null],"updated_at_range":null})", {9106, 9105, 9102, 9101}, 4, 1},
      {R"({"created_at_range":["2200-01-01 00:00:00",null]})", {}, 0, 0},
      {R"({"processed_at_range":["2200-01-01 00:00:00","2200-01-02 00:00:00"]})", {9106, 9105, 9102, 9101}, 4, 1},
      {R"({"is_active":true,"chunk_size":null})", {9106, 9105, 9102, 9101}, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = call(http::verb::post, kDocs + "/list", alice_key_, c.body);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(ids(r), c.ids);
    EXPECT_EQ(r.j()["data"]["pagination"]["total"], c.total);
    EXPECT_EQ(r.j()["data"]["pagination"]["total_pages"], c.total_pages);
  }
  auto own = call(http::verb::post, kDocs + "/list", alice_key_,
                  R"({"knowledge_base_id":"+)" + s(kb_a_) + R"(","created_by_user_id":")" + s(bob_) + R"("})");
  EXPECT_EQ(ids(own), std::vector<std::int64_t>({9102}));
}

TEST_F(DocumentsRead, ADocumentWrittenThisSecondIsListed) {
  sql("INSERT INTO knowledge_documents (id, knowledge_base_id, created_by_user_id, title, source_type, doc_type, "
      "splitter_name) VALUES (9199, " +
      s(kb_b_) + ", " + s(carol_) + ", 'fresh', 'api_input', 'text', 'token') RETURNING id");
  auto r = call(http::verb::post, kDocs + "/list", carol_key_, R"({"title_like":"fresh"})");
  EXPECT_EQ(ids(r), std::vector<std::int64_t>({9199}));
  sql("DELETE FROM knowledge_documents WHERE id = 9199 RETURNING id");
}

TEST_F(DocumentsRead, RefusedListBodiesChangeNothing) {
  const std::string shape = "Failed to deserialize the JSON body into the target type: ";
  const std::string kb = "param knowledge_base_id is not a number string, ";
  const struct {
    std::string body;
    unsigned status;
    std::string message;  // the reply's message begins with it
  } cases[] = {
      {R"({"title_like":null,"title_like":"a"})", 422, shape + "duplicate field `title_like` at line 1 column 31"},
      {"[]", 422, shape + "invalid type: sequence, expected struct ListQuery at line 1 column 1"},
      {"null", 422, shape + "invalid type: null, expected struct ListQuery at line 1 column 4"},
      {R"({"doc_type":["pdf","PDF"]})", 422,
       shape + "doc_type[1]: unknown variant `PDF`, expected one of `text`, `markdown`, `pdf`, `html`, `doc`, `sheet`, "
               "`presentation`, `code`, `csv` at line 1 column 24"},
      {R"({"doc_type":"pdf"})", 422,
       shape + "doc_type: invalid type: string \"pdf\", expected a sequence at line 1 column 17"},
      {R"({"knowledge_base_id":42})", 422,
       shape + "knowledge_base_id: invalid type: integer `42`, expected a string at line 1 column 23"},
      {R"({"chunk_size":3000000000})", 422,
       shape + "chunk_size: invalid value: integer `3000000000`, expected i32 at line 1 column 24"},
      {R"({"created_at_range":["2025-03-07 14:05:09"]})", 422,
       shape + "created_at_range: invalid length 1, expected a tuple of size 2 at line 1 column 43"},
      {"{", 400, "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 1"},
      {R"({"knowledge_base_id":""})", 400, kb + "cannot parse integer from empty string"},
      {R"({"knowledge_base_id":"+"})", 400, kb + "invalid digit found in string"},
      {R"({"knowledge_base_id":" 42"})", 400, kb + "invalid digit found in string"},
      {R"({"knowledge_base_id":"9223372036854775808"})", 400, kb + "number too large to fit in target type"},
      {R"({"created_by_user_id":"12a"})", 400,
       "param created_by_user_id is not a number string, invalid digit found in string"},
      {R"({"created_at_range":["2025-03-07T14:05:09",null]})", 400,
       "input contains invalid characters: created_at_range takes times as YYYY-MM-DD HH:MM:SS"},
      {R"({"created_at_range":["2025-03-07",null]})", 400, "premature end of input"},
      {R"({"updated_at_range":[null,"2999-01-01 00:00:00"]})", 400,
       "input is out of range: updated_at_range takes times as YYYY-MM-DD HH:MM:SS"},
      {R"({"page":0})", 400, "page must be at least 1"},
      {R"({"page_size":0})", 400, "page_size must be between 1 and 1000"},
      {R"({"page_size":1001})", 400, "page_size must be between 1 and 1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = call(http::verb::post, kDocs + "/list", alice_key_, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_TRUE(r.message().starts_with(c.message)) << r.message();
    EXPECT_EQ(r.j()["success"], false);
  }
}

TEST_F(DocumentsRead, NameListHoldsExactlyTheReadableTitles) {
  using seaorm_db::query::permission::PermissionQuery;
  for (const auto& [user, key] :
       {std::pair{alice_, alice_key_}, {bob_, bob_key_}, {carol_, carol_key_}, {lone_, lone_key_}}) {
    SCOPED_TRACE(user);
    std::multiset<std::string> expected;
    for (std::int64_t id = 9101; id <= 9106; ++id) {
      auto p = PermissionQuery::documents_permission(*db_, {user, false, false}, {id});
      ASSERT_TRUE(p.has_value());
      const std::string title = sql("SELECT title FROM knowledge_documents WHERE id = " + s(id));
      if (*p != seaorm_db::query::permission::Permission::None && !title.empty()) expected.insert(title);
    }
    auto r = call(http::verb::get, kDocs + "/name/list", key);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.message(), "Get Document List Successfully");
    auto titles = r.j()["data"].get<std::vector<std::string>>();
    EXPECT_EQ(std::multiset<std::string>(titles.begin(), titles.end()), expected);
  }
}

TEST_F(DocumentsRead, LocalModeListsAndReadsEverything) {
  conf::update_config([](conf::Config& c) { c.mode = conf::Mode::Local; });
  auto list = call(http::verb::post, kDocs + "/list", lone_key_, "{}");
  auto info = call(http::verb::get, kDocs + "/info/9101", lone_key_);
  conf::update_config([](conf::Config& c) { c.mode = conf::Mode::Server; });
  EXPECT_GE(list.j()["data"]["pagination"]["total"].get<int>(), 6);
  EXPECT_EQ(info.status, 200u) << info.body;
}

TEST_F(DocumentsRead, DetailTimesAreUtcWhateverTheDatabaseZone) {
  sql("ALTER DATABASE " + db_name_ + " SET timezone TO 'Asia/Shanghai'");
  sql("UPDATE knowledge_documents SET created_at = '2024-01-31 09:05:00+00' WHERE id = 9101 RETURNING id");
  auto r = call(http::verb::get, kDocs + "/info/9101", alice_key_);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.j()["data"]["created_at"], "2024-01-31T09:05:00Z");
  EXPECT_EQ(r.j()["data"]["processed_at"], nullptr);
  auto listed = call(http::verb::post, kDocs + "/list", alice_key_, R"({"doc_ids":["9101"]})");
  EXPECT_EQ(listed.j()["data"]["knowledge_documents"][0]["created_at"], "2024-01-31T09:05:00Z");
}

TEST_F(DocumentsRead, ContentComesBackWholeWithTheCallersOutline) {
  auto mine = call(http::verb::get, kDocs + "/content/9101", alice_key_);
  ASSERT_EQ(mine.status, 200u) << mine.body;
  EXPECT_EQ(mine.message(), "Successfully retrieved knowledge document content.");
  EXPECT_EQ(mine.j()["data"]["content"], stored_tree());
  EXPECT_EQ(mine.j()["data"]["outlines"][0]["children"][0]["title"], "Aims");
  EXPECT_TRUE(mine.body.find(R"({"title":"Intro","level":1,"page":1,"children":[)") != std::string::npos) << mine.body;
  auto reader = call(http::verb::get, kDocs + "/content/+9101", bob_key_);  // read-only, no outline row of his own
  ASSERT_EQ(reader.status, 200u) << reader.body;
  EXPECT_EQ(reader.j()["data"]["outlines"], json::array());

  const struct {
    std::string path;
    std::string key;
    unsigned status;
    std::string message;
  } refusals[] = {
      {"/content/9103", alice_key_, 403, "Permission denied."},
      {"/content/abc", alice_key_, 403, "Permission denied."},
      {"/content/9102", alice_key_, 500, "Fail to get document content."},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.path);
    auto r = call(http::verb::get, kDocs + c.path, c.key);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.message(), c.message);
  }
}

TEST_F(DocumentsRead, DetailAndContentLogEachStep) {
  const std::string kContentLine = "[get_document_content] Document content: ";
  const std::string a = s(alice_), b = s(bob_);
  const std::string outline = R"([{"title":"Intro","level":1,"page":1,"children":[{"title":"Aims","level":2,"page":2,"children":[]}]}])";
  const struct {
    std::string path;
    std::string key;
    std::string target;
    std::vector<std::string> lines;  // the route's own lines, in order
    std::string body = "";           // a POST's body
  } cases[] = {
      {"/info/9101", alice_key_, "server::routers::knowledge_documents::detail",
       {"[get_document_details] Starting document details retrieval. user_id: " + a + ", doc_id: 9101",
        "[get_document_details] Checking document permissions",
        "[get_document_details] Fetching document details from database",
        "[get_document_details] Successfully retrieved document details. doc_id: 9101"}},
      {"/content/9101", alice_key_, "server::routers::knowledge_documents::content",
       {"[get_document_content] Starting content retrieval. user_id: " + a + ", doc_id: 9101",
        "[get_document_content] Checking document permissions for user_id: " + a,
        "[get_document_content] Permission check passed with level: ReadWrite",
        "[get_document_content] Getting database connection from pool",
        "[get_document_content] Fetching document content from database for doc_id: 9101",
        "[get_document_content] Fetching document outlines for doc_id: 9101, user_id: " + a,
        "[get_document_content] Retrieved 1 outline records for document",
        kContentLine,
        "[get_document_content] Successfully parsed 1 outline nodes",
        "[get_document_content] Processed outlines: " + outline,
        "[get_document_content] Successfully retrieved document content and 1 outline nodes. doc_id: 9101"}},
      {"/content/9101", bob_key_, "server::routers::knowledge_documents::content",
       {"[get_document_content] Starting content retrieval. user_id: " + b + ", doc_id: 9101",
        "[get_document_content] Checking document permissions for user_id: " + b,
        "[get_document_content] Permission check passed with level: ReadOnly",
        "[get_document_content] Getting database connection from pool",
        "[get_document_content] Fetching document content from database for doc_id: 9101",
        "[get_document_content] Fetching document outlines for doc_id: 9101, user_id: " + b,
        "[get_document_content] Retrieved 0 outline records for document",
        kContentLine,
        "[get_document_content] Processed outlines: []",
        "[get_document_content] Successfully retrieved document content and 0 outline nodes. doc_id: 9101"}},
      {"/chunks/880002", bob_key_, "server::routers::knowledge_documents::chunk",
       {"Getting chunk and document information user_id=" + b + " chunk_id=880002",
        "Querying chunk and document from database user_id=" + b + " chunk_id=880002",
        "Successfully retrieved chunk and document information user_id=" + b + " chunk_id=880002 document_id=9101"}},
      {"/content/page", bob_key_, "server::routers::knowledge_documents::page",
       {"[get_document_page_content] Starting page content retrieval. user_id: " + b + ", doc_id: 9101, page_no: 2",
        "[check_user_permissions] Checking document permissions for user_id: " + b,
        "[check_user_permissions] Permission check passed with level: ReadOnly",
        "[get_document_page_content] Successfully retrieved 2 tree items and 0 citation blocks for page_no: 2. doc_id: "
        "9101"},
       json{{"document_id", "9101"}, {"page_no", 2}}.dump()},
      {"/info/9101", bob_key_, "server::routers::knowledge_documents",
       {"[check_permission] Starting permission check. user_id: " + b + R"(, doc_ids: ["9101"])",
        "[check_permission] Getting database connection",
        "[check_permission] Fetching document-user pairs from database",
        "[check_permission] Checking shared team permissions",
        "[check_permission] User is collaborator. user_id: " + b,
        "[check_permission] Permission check complete. user_id: " + b + ", permission: ReadOnly"}},
      {"/info/9101", alice_key_, "server::routers::knowledge_documents",
       {"[check_permission] Starting permission check. user_id: " + a + R"(, doc_ids: ["9101"])",
        "[check_permission] Getting database connection",
        "[check_permission] Fetching document-user pairs from database",
        "[check_permission] User is document owner. user_id: " + a + ", doc_creator: " + a,
        "[check_permission] Permission check complete. user_id: " + a + ", permission: ReadWrite"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    test_support::LogCapture log;
    auto r = c.body.empty() ? call(http::verb::get, kDocs + c.path, c.key)
                            : call(http::verb::post, kDocs + c.path, c.key, c.body);
    ASSERT_EQ(r.status, 200u) << r.body;
    std::vector<std::string> lines;
    for (const auto& e : log.events()) {
      if (e.target != c.target) continue;
      // The content as stored, whatever order the database keeps its keys in.
      if (e.message.starts_with(kContentLine)) {
        EXPECT_EQ(json::parse(e.message.substr(kContentLine.size())), stored_tree());
        lines.push_back(kContentLine);
        continue;
      }
      lines.push_back(e.message);
    }
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(DocumentsRead, EveryPageEqualsAFilterOfTheStoredTree) {
  const json tree = stored_tree()["tree"];
  for (int page = 0; page <= 4; ++page) {
    SCOPED_TRACE(page);
    json expected = json::array();
    for (const auto& node : tree)
      if (node.contains("page_no") && node["page_no"].is_number() && node["page_no"] == page) expected.push_back(node);
    auto r = call(http::verb::post, kDocs + "/content/page", bob_key_,
                  json{{"document_id", "9101"}, {"page_no", page}}.dump());
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.j()["data"], json({{"document_id", 9101}, {"tree", expected}, {"citation_blocks", json::array()}}));
  }
  const struct {
    std::string body;
    unsigned status;
    std::string reply;  // envelope message, or the plain text's beginning
  } refusals[] = {
      {R"({"document_id":"9103","page_no":1})", 403, "Permission denied."},
      {R"({"document_id":"x9","page_no":1})", 400, "Invalid document ID format: invalid digit found in string"},
      {R"({"document_id":9101,"page_no":1})", 422,
       "Failed to deserialize the JSON body into the target type: document_id"},
      {R"({"document_id":"9101","page_no":"1"})", 422,
       "Failed to deserialize the JSON body into the target type: page_no"},
      {R"({"document_id":"9101","page_no":1,"page_no":2})", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `page_no` at line 1 column 43"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.body);
    auto r = call(http::verb::post, kDocs + "/content/page", alice_key_, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 422) EXPECT_TRUE(r.body.starts_with(c.reply)) << r.body;  // plain text
    else EXPECT_EQ(r.message(), c.reply);
  }
}

TEST_F(DocumentsRead, ChunkRoutesAnswerTheStoredRows) {
  auto one = call(http::verb::get, kDocs + "/chunks/880002", bob_key_);
  ASSERT_EQ(one.status, 200u) << one.body;
  const json c = one.j()["data"];
  EXPECT_EQ(c["page_no"], json::array());
  EXPECT_EQ(c["document_id"], 9101);
  EXPECT_EQ(c["document_title"], "Alpha report");
  EXPECT_EQ(c["document_tags"], json({"x", "y"}));
  EXPECT_EQ(c["document_chunk_size"], 0);
  EXPECT_EQ(c["document_file_size"], 100);
  EXPECT_EQ(c["document_processed_at"], nullptr);
  EXPECT_EQ(c["document_knowledge_base_id"], kb_a_);
  EXPECT_EQ(c.size(), 28u);

  auto list = call(http::verb::get, kDocs + "/chunks/list/9101", alice_key_);
  ASSERT_EQ(list.status, 200u) << list.body;
  std::vector<std::string> texts;
  const json rows = list.j()["data"];
  for (const auto& row : rows) texts.push_back(row["chunk_text"]);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, std::vector<std::string>({"first chunk", "second chunk"}));
  EXPECT_EQ(call(http::verb::get, kDocs + "/chunks/list/9105", alice_key_).j()["data"], json::array());

  const struct {
    std::string path;
    unsigned status;
    std::string text;
  } refusals[] = {
      {"/chunks/0", 400, "Invalid chunk ID"},
      {"/chunks/-5", 400, "Invalid chunk ID"},
      {"/chunks/list/0", 400, "Invalid chunk ID"},
      {"/chunks/880003", 403, "Permission denied."},
      {"/chunks/list/9103", 403, "Permission denied."},
      {"/chunks/999999", 404, "knowledge documents and chunks not found"},
      {"/chunks/list/999999", 404, "Document 999999 not found"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.path);
    auto reply = call(http::verb::get, kDocs + r.path, alice_key_);
    EXPECT_EQ(reply.status, r.status) << reply.body;
    EXPECT_EQ(reply.message(), r.text);
  }
  auto letters = call(http::verb::get, kDocs + "/chunks/abc", alice_key_);
  EXPECT_EQ(letters.status, 400u);
  EXPECT_EQ(letters.body, "Invalid URL: Cannot parse `abc` to a `i64`");
}

TEST_F(DocumentsRead, ContentUpdateStoresTheTreeAndQueuesOneUpdateParse) {
  const std::string new_tree =
      R"({"tree":[{"text":"new","type":"SECTION-TEXT","stage":"unknown","page_no":1,)"
      R"("display":{"top":0,"left":0,"right":0,"bottom":0,"page_width":0,"page_height":0},)"
      R"("positions":{"bbox":[[1,2,3,4]],"page_no":[1],"page_height":800,"page_width":600}}],"citation_blocks":[]})";
  auto body = [&](const std::string& doc, const std::string& kb, const std::string& team) {
    return R"({"team_id":")" + team + R"(","knowledge_document_id":")" + doc + R"(","knowledge_base_id":")" + kb +
           R"(","content":)" + new_tree + "}";
  };
  const std::string jobs = "SELECT count(*) FROM apalis_jobs WHERE job_type LIKE '%ParseDoc'";
  const std::string before = sql("SELECT metadata::text FROM knowledge_documents WHERE id = 9105");
  const struct {
    const char* name;
    std::string key;
    std::string body;
    unsigned status;
    std::string message;
  } refusals[] = {
      {"read-only caller", bob_key_, body("9105", s(kb_a_), s(team_a_)), 403, "Permission denied."},
      {"another knowledge base", alice_key_, body("9105", s(kb_b_), s(team_a_)), 403, "Permission denied."},
      {"another team", alice_key_, body("9105", s(kb_a_), s(team_b_)), 403, "Permission denied."},
      {"base id not a number", alice_key_, body("9105", "abc", s(team_a_)), 400,
       "knowledge_base_id: invalid digit found in string"},
      {"id as a number", alice_key_,
       R"({"team_id":"1","knowledge_document_id":9105,"knowledge_base_id":"1","content":{}})", 422,
       "Failed to deserialize the JSON body into the target type: knowledge_document_id"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    auto r = call(http::verb::post, kDocs + "/update_content", c.key, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_TRUE(r.message().starts_with(c.message)) << r.message();
  }
  EXPECT_EQ(sql("SELECT metadata::text FROM knowledge_documents WHERE id = 9105"), before);
  EXPECT_EQ(queue_sql(jobs), "0");

  auto ok = call(http::verb::post, kDocs + "/update_content", alice_key_, body("+9105", s(kb_a_), s(team_a_)));
  ASSERT_EQ(ok.status, 200u) << ok.body;
  EXPECT_EQ(
      ok.body,
      R"({"success":true,"data":{"influence":1},"message":"Knowledge document content updated successfully","error":null})");
  EXPECT_EQ(json::parse(sql("SELECT metadata::text FROM knowledge_documents WHERE id = 9105")),
            json({{"fendrel", json::parse(new_tree)}}));
  EXPECT_EQ(sql("SELECT content || '|' || token_count || '|' || coalesce(total_pages::text, 'NULL') || '|' || "
                "(processed_at IS NOT NULL) FROM knowledge_documents WHERE id = 9105"),
            "|0|NULL|true");
  EXPECT_EQ(queue_sql(jobs), "1");
  EXPECT_EQ(
      json::parse(queue_sql("SELECT payload::text FROM apalis_jobs WHERE job_type LIKE '%ParseDoc'")),
      json(
          {{"identity",
            {{"user_id", alice_}, {"team_id", team_a_}, {"knowledge_base_id", kb_a_}, {"knowledge_document_id", 9105}}},
           {"parse_type", "Update"}}));

  // The queue cannot take the job: an error, and the document says why it will not change.
  queue_sql("ALTER TABLE apalis_jobs RENAME TO apalis_jobs_away");
  auto down = call(http::verb::post, kDocs + "/update_content", alice_key_, body("9105", s(kb_a_), s(team_a_)));
  queue_sql("ALTER TABLE apalis_jobs_away RENAME TO apalis_jobs");
  EXPECT_EQ(down.status, 500u) << down.body;
  EXPECT_EQ(down.message(), "Fail to send parse document task");
  EXPECT_EQ(sql("SELECT status::text FROM knowledge_documents WHERE id = 9105"), "failed");
  EXPECT_EQ(queue_sql(jobs), "1");
}

// A synced folder's list, from its top or a sub-folder, carries its sync: whether a run
// holds the folder and the files it found, and the documents done and failed across the
// folder; a plain base's list has none.
TEST_F(DocumentsRead, SyncedFolderListCarriesItsSync) {
  test_support::TempDir dir("synced-list");
  const std::string folder = dir.path().string();
  sql("INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash, is_folder, source_path) VALUES (9200, " +
      s(team_a_) + ", 'synced', " + s(alice_) + ", 'h9200', true, '" + folder + "') RETURNING id");
  sql("INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash, is_folder, source_path, parent_id, "
      "root_id) VALUES (9201, " +
      s(team_a_) + ", 'sub', " + s(alice_) + ", 'h9201', true, '" + folder + "/sub', 9200, 9200) RETURNING id");
  document(9210, 9200, alice_, "done.pdf", "'pdf', 'completed', NULL, '{knowledge_qa}', NULL, NULL");
  document(9211, 9201, alice_, "bad.pdf", "'pdf', 'failed', NULL, '{knowledge_qa}', NULL, 'Boom'");
  document(9212, 9201, alice_, "wait.pdf", "'pdf', 'pending', NULL, '{knowledge_qa}', NULL, NULL");
  auto listed = [&](const std::string& kb) {
    auto r = call(http::verb::post, kDocs + "/list", alice_key_, R"({"knowledge_base_id":")" + kb + R"("})");
    EXPECT_EQ(r.status, 200u) << r.body;
    return r.j()["data"];
  };
  EXPECT_EQ(listed("9200")["sync"], json({{"running", false}, {"files_seen", nullptr}, {"done", 1}, {"failed", 1}}));
  test_support::write_file(folder + "/" + conf::config()->sync_lock_file, R"({"files_seen":3})");
  EXPECT_EQ(listed("9201")["sync"], json({{"running", true}, {"files_seen", 3}, {"done", 1}, {"failed", 1}}));
  EXPECT_FALSE(listed(s(kb_a_)).contains("sync"));
  sql("DELETE FROM knowledge_documents WHERE id IN (9210, 9211, 9212) RETURNING id");
  sql("DELETE FROM knowledge_base WHERE id IN (9201, 9200) RETURNING id");
}

// Only the list of a synced folder's base carries a sync, and a folder the disk no
// longer holds reads as one no run holds; a base marked as a folder below a plain base,
// a plain base and a list of no base carry none.
TEST_F(DocumentsRead, OnlyAFoldersListCarriesASync) {
  sql("INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash, is_folder, source_path) VALUES (9300, " +
      s(team_a_) + ", 'synced', " + s(alice_) + ", 'h9300', true, '/nowhere/synced') RETURNING id");
  sql("INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash, is_folder, source_path, parent_id, "
      "root_id) VALUES (9301, " +
      s(team_a_) + ", 'stray', " + s(alice_) + ", 'h9301', true, '/nowhere/stray', " + s(kb_a_) + ", " + s(kb_a_) +
      ") RETURNING id");
  const struct {
    std::string body;
    json sync;  // null: none
  } cases[] = {
      {R"({"knowledge_base_id":"9300"})", {{"running", false}, {"files_seen", nullptr}, {"done", 0}, {"failed", 0}}},
      {R"({"knowledge_base_id":"9301"})", nullptr},
      {R"({"knowledge_base_id":")" + s(kb_a_) + R"("})", nullptr},
      {"{}", nullptr},
  };
  for (const auto& c : cases) {
    auto r = call(http::verb::post, kDocs + "/list", alice_key_, c.body);
    ASSERT_EQ(r.status, 200u) << r.body;
    const auto data = r.j()["data"];
    EXPECT_TRUE(data.contains("knowledge_documents")) << c.body;
    EXPECT_EQ(data.contains("sync") ? data["sync"] : json(nullptr), c.sync) << c.body;
  }
  sql("DELETE FROM knowledge_base WHERE id IN (9301, 9300) RETURNING id");
}

}  // namespace
}  // namespace api_test
