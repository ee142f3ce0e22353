// Listing, reading and updating knowledge bases through the assembled router over a real
// database: counts, order, filters and pages of the list; the id checks of the detail;
// validation, unique names and timestamps of the update.
#include "kb_world.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace kb_test;

const std::string kList = "/v1/api/knowledge_base/list";

// The bases are seeded once and shared by the tests of this suite. The list tests expect exactly
// nine of Alice's bases, so they have to run before the update test, which adds 3001 to 3003 for
// her; keep that one last.
class KbManage : public ::testing::Test {
 protected:
  // Alice's tree: 1001 "abc notes" (2 documents) > 1002 "child" (1 document); 1003 "other"
  // (note purpose); 1004..1010 seven more roots. Bob's base 2001 in T1.
  static void SetUpTestSuite() {
    auto& w = World::get();
    w.base(1001, kT1, kAlice, "abc notes");
    // The capital A matters: "abc" occurs in the name of 1001 and "Abc" only in this description,
    // which lets the filter test tell case-sensitive matching from case-blind matching.
    w.base(1002, kT1, kAlice, "child", ", parent_id, root_id, description", ", 1001, 1001, 'has Abc'");
    // The list shows one purpose at a time, so this base is absent from the default list: Alice
    // owns ten bases here, but the expected total is 9.
    w.base(1003, kT1, kAlice, "other", ", purpose", ", 'note'");
    for (int id = 1004; id <= 1010; ++id) w.base(id, kT1, kAlice, "root " + std::to_string(id));
    // The name contains "abc", so a substring search that forgot to filter by owner would return
    // this base to Alice.
    w.base(2001, kT1, kBob, "bobs abc");
    w.document(5001, 1001, kAlice);
    // Bob's document in Alice's base still counts towards that base's doc_count.
    w.document(5002, 1001, kBob);
    w.document(5003, 1002, kAlice);
  }

  // Keeps the order of the reply, so comparing the result also checks the sorting. An id sent as a
  // JSON number would throw here, since it does not convert to a string.
  static std::vector<std::string> ids(const nlohmann::json& list) {
    std::vector<std::string> out;
    for (const auto& kb : list["data"]["knowledge_bases"]) out.push_back(kb["id"]);
    return out;
  }
};

TEST_F(KbManage, ListShowsOwnBasesNewestFirstWithDocumentCounts) {
  auto& w = World::get();
  auto r = w.call(http::verb::get, kList, kAliceKey);
  ASSERT_EQ(r.status, 200u) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["message"], "Knowledge bases retrieved successfully");
  // Without a parent_id the list is not limited to roots: the child 1002 stands among them. Ids
  // were seeded in rising order, so newest first means highest id first.
  EXPECT_EQ(ids(j), (std::vector<std::string>{"1010", "1009", "1008", "1007", "1006", "1005", "1004", "1002", "1001"}));
  EXPECT_EQ(j["data"]["pagination"], nlohmann::json::parse(R"({"page":1,"page_size":20,"total":9,"total_pages":1})"));
  const auto& kbs = j["data"]["knowledge_bases"];
  // Index 8 is 1001, 7 is 1002 and 0 is 1010. The count covers a base's own documents only: 1001
  // shows 2, not 3 with the one in its child.
  EXPECT_EQ(kbs[8]["doc_count"], 2);
  EXPECT_EQ(kbs[7]["doc_count"], 1);
  EXPECT_EQ(kbs[0]["doc_count"], 0);
  EXPECT_EQ(kbs[7]["parent_id"], "1001");
  EXPECT_EQ(kbs[7]["root_id"], "1001");
  EXPECT_EQ(kbs[7]["hash"], "seed-1002");
  EXPECT_TRUE(kbs[7]["created_at"].get<std::string>().ends_with("Z"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : kbs[7].items()) keys.push_back(k);
  // Only the number of keys is checked, so a key added to or dropped from a list entry has to be
  // matched here.
  EXPECT_EQ(keys.size(), 15u);

  // The administrator sees only what the administrator created.
  auto admin = w.call(http::verb::get, kList, kAdminKey);
  EXPECT_EQ(ids(admin.json()), std::vector<std::string>{});
}

TEST_F(KbManage, ListLogsEachStepWithItsFields) {
  auto& w = World::get();
  const std::string alice = std::to_string(kAlice);
  // Values that were not sent are logged as empty text after the equals sign, while page,
  // page_size and purpose show their defaults. A given parent_id adds one line of its own, the
  // "Query child" one, between the database line and the child query.
  const struct {
    std::string query;
    std::vector<std::string> lines;
  } cases[] = {
      {"",
       {"Listing knowledge bases user_id=" + alice + " page=1 page_size=20 parent_id= substring=",
        "Querying knowledge bases from database user_id=" + alice,
        "Querying child knowledge bases under parent user_id=" + alice +
            " parent_id= purpose=KnowledgeQa page=1 page_size=20",
        "Successfully retrieved and formatted knowledge bases response user_id=" + alice + " total_items=9"}},
      {"?parent_id=1001&page_size=5",
       {"Listing knowledge bases user_id=" + alice + " page=1 page_size=5 parent_id=1001 substring=",
        "Querying knowledge bases from database user_id=" + alice, "Query child with parent id 1001",
        "Querying child knowledge bases under parent user_id=" + alice +
            " parent_id=1001 purpose=KnowledgeQa page=1 page_size=5",
        "Successfully retrieved and formatted knowledge bases response user_id=" + alice + " total_items=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // A new capture for each case keeps the lines of the previous request out of the comparison.
    test_support::LogCapture log;
    auto r = w.call(http::verb::get, kList + c.query, kAliceKey);
    ASSERT_EQ(r.status, 200u) << r.body;
    std::vector<std::string> lines;
    for (const auto& e : log.events())
      if (e.target == "server::routers::knowledge_bases::get_list") lines.push_back(e.message);
    // Whole lists are compared, so a missing, extra or reordered line under this target fails.
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(KbManage, ListFiltersAndPages) {
  auto& w = World::get();
  struct Case {
    const char* name;
    std::string query;
    std::vector<std::string> ids;
    std::string pagination;
  };
  // In "a_c" the underscore stands for any one character, as in SQL LIKE, so it finds "abc notes".
  // The page size sets how many rows are skipped and the page total, but not how many rows come
  // back: page 3 of size 2 skips 4 of 9 and returns the other 5, with 9 / 2 rounded up to 5 pages.
  // Page 9 would skip 16, so it is empty. A size of -1 becomes 1 and 5000 becomes 1000.
  const std::vector<Case> cases = {
      {"substring wildcard matches abc",
       "?substring=a_c",
       {"1001"},
       R"({"page":1,"page_size":20,"total":1,"total_pages":1})"},
      {"description matches, case kept",
       "?substring=Abc",
       {"1002"},
       R"({"page":1,"page_size":20,"total":1,"total_pages":1})"},
      {"empty substring filters nothing",
       "?substring=&page_size=100",
       {"1010", "1009", "1008", "1007", "1006", "1005", "1004", "1002", "1001"},
       R"({"page":1,"page_size":100,"total":9,"total_pages":1})"},
      {"children of a parent", "?parent_id=1001", {"1002"}, R"({"page":1,"page_size":20,"total":1,"total_pages":1})"},
      {"another purpose", "?purpose=note", {"1003"}, R"({"page":1,"page_size":20,"total":1,"total_pages":1})"},
      {"page 3 gives all the rest",
       "?page=3&page_size=2",
       {"1006", "1005", "1004", "1002", "1001"},
       R"({"page":3,"page_size":2,"total":9,"total_pages":5})"},
      {"beyond the last page", "?page=9&page_size=2", {}, R"({"page":9,"page_size":2,"total":9,"total_pages":5})"},
      {"low values raised",
       "?page=0&page_size=-1",
       {"1010", "1009", "1008", "1007", "1006", "1005", "1004", "1002", "1001"},
       R"({"page":1,"page_size":1,"total":9,"total_pages":9})"},
      {"large page size lowered",
       "?page_size=5000",
       {"1010", "1009", "1008", "1007", "1006", "1005", "1004", "1002", "1001"},
       R"({"page":1,"page_size":1000,"total":9,"total_pages":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = w.call(http::verb::get, kList + c.query, kAliceKey);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(ids(r.json()), c.ids);
    EXPECT_EQ(r.json()["data"]["pagination"], nlohmann::json::parse(c.pagination));
  }
}

TEST_F(KbManage, RefusedQueriesAndIds) {
  auto& w = World::get();
  const std::string not_found =
      R"({"success":false,"data":null,"message":"Knowledge base not found. 99","error":{"code":404,"message":"Not Found"}})";
  const std::string forbidden =
      R"({"success":false,"data":null,"message":"Insufficient permissions","error":{"code":403,"message":"Forbidden"}})";
  struct Case {
    const char* name;
    std::string target;
    unsigned status;
    std::string body;
  };
  // Query strings and path ids that do not parse are refused in plain text; values that parse but
  // are not accepted, such as id 0 or -7, get the JSON envelope, as does a bad parent_id.
  // 2147483648 is 2^31, one past a signed 32-bit page. "KnowledgeQa" is the form seen in the log
  // lines, while the query takes only the snake_case names. Id 99 gives 404 rather than 403
  // because the base is looked up before rights are checked.
  const std::vector<Case> cases = {
      {"page not a number", kList + "?page=abc", 400,
       "Failed to deserialize query string: invalid digit found in string"},
      {"page past 32 bits", kList + "?page=2147483648", 400,
       "Failed to deserialize query string: number too large to fit in target type"},
      {"repeated key", kList + "?page=1&page=2", 400, "Failed to deserialize query string: duplicate field `page`"},
      {"unknown purpose", kList + "?purpose=KnowledgeQa", 400,
       "Failed to deserialize query string: unknown variant `KnowledgeQa`, expected one of `knowledge_qa`, "
       "`long_doc_qa`, `summarization`, `analysis`, `general_qa`, `note`"},
      {"parent not a decimal id", kList + "?parent_id=x1", 400,
       R"({"success":false,"data":null,"message":"Invalid parent_id: invalid digit found in string","error":{"code":400,"message":"Bad Request"}})"},
      {"info of 0", "/v1/api/knowledge_base/info/0", 400,
       R"({"success":false,"data":null,"message":"Invalid knowledge base ID","error":{"code":400,"message":"Bad Request"}})"},
      {"info of a negative id", "/v1/api/knowledge_base/info/-7", 400,
       R"({"success":false,"data":null,"message":"Invalid knowledge base ID","error":{"code":400,"message":"Bad Request"}})"},
      {"info of letters", "/v1/api/knowledge_base/info/abc", 400, "Invalid URL: Cannot parse `abc` to a `i64`"},
      {"info of a fraction", "/v1/api/knowledge_base/info/1.5", 400, "Invalid URL: Cannot parse `1.5` to a `i64`"},
      {"info of a missing id, before any right is checked", "/v1/api/knowledge_base/info/99", 404, not_found},
      {"info of another user's base", "/v1/api/knowledge_base/info/2001", 403, forbidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = w.call(http::verb::get, c.target, kAliceKey);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  // The same route and key succeed for Alice's own base, so the 403 for 2001 above comes from who
  // owns it.
  auto own = w.call(http::verb::get, "/v1/api/knowledge_base/info/1002", kAliceKey);
  ASSERT_EQ(own.status, 200u);
  EXPECT_EQ(own.json()["message"], "Knowledge base retrieved successfully");
  EXPECT_EQ(own.json()["data"]["description"], "has Abc");
  EXPECT_EQ(own.json()["data"]["parent_id"], "1001");
}

TEST_F(KbManage, UpdateWritesNameDescriptionAndFlag) {
  auto& w = World::get();
  w.base(3001, kT1, kAlice, "to update");
  // The two siblings share a parent so that one can be given the other's name in the cases below.
  w.base(3002, kT1, kAlice, "sibling a", ", parent_id", ", 3001");
  w.base(3003, kT1, kAlice, "sibling b", ", parent_id", ", 3001");
  auto put = [&](std::int64_t id, const std::string& body) {
    return w.call(http::verb::put, "/v1/api/knowledge_base/update/" + std::to_string(id), kAliceKey, body);
  };
  // Reads whole seconds as text, so two writes within the same second would look alike.
  auto updated_at = [&](std::int64_t id) {
    return w.scalar("SELECT extract(epoch FROM updated_at)::bigint FROM knowledge_base WHERE id = " +
                    std::to_string(id));
  };
  const std::string kOld = "1577836800";  // 2020-01-01T00:00:00Z
  // A date far in the past makes any refresh of updated_at visible at once, with no sleep between
  // writes. 3002 is set back too, for the last check of this test.
  w.exec("UPDATE knowledge_base SET updated_at = '2020-01-01T00:00:00Z' WHERE id IN (3001, 3002)");

  // A NULL description becomes "", which is a change.
  auto first = put(3001, "{}");
  ASSERT_EQ(first.status, 200u) << first.body;
  EXPECT_EQ(first.json()["message"], "Knowledge base updated successfully");
  EXPECT_EQ(first.json()["data"]["description"], "");
  EXPECT_NE(updated_at(3001), kOld);
  // Writing back what is stored moves nothing.
  w.exec("UPDATE knowledge_base SET updated_at = '2020-01-01T00:00:00Z' WHERE id = 3001");
  // An explicit null counts as a field not sent. This relies on the first update having already
  // stored "" as the description; on a NULL one the same request would be a change.
  ASSERT_EQ(put(3001, R"({"name":null,"description":null,"is_active":null})").status, 200u);
  EXPECT_EQ(updated_at(3001), kOld);
  // A real change does.
  auto renamed = put(3001, R"({"name":" spaced ","is_active":false})");
  ASSERT_EQ(renamed.status, 200u);
  // The name is stored with its outer spaces: whitespace matters only when the name consists of
  // nothing else.
  EXPECT_EQ(renamed.json()["data"]["name"], " spaced ");
  EXPECT_EQ(renamed.json()["data"]["is_active"], false);
  EXPECT_NE(updated_at(3001), kOld);

  struct Case {
    const char* name;
    std::int64_t id;
    std::string body;
    unsigned status;
    std::string message;  // envelope message, or the plain body's start
  };
  // The order of the checks shows in the statuses: a blank name is refused even for the missing id
  // 99, then comes 404, then 403, and a name clash surfaces only from the database, as a 500.
  // Columns count from 1: in the flag case, 17 is the closing quote of "no"; in the repeated key
  // case, 19 is the end of the second "name", before its value is read.
  const std::vector<Case> cases = {
      {"blank name", 3002, R"({"name":" \t"})", 400,
       "Validation error. name: Validation error: name cannot be empty or whitespace [{\"value\": String(\" \\t\")}]"},
      {"blank name on a missing id", 99, R"({"name":""})", 400,
       "Validation error. name: Validation error: name cannot be empty or whitespace [{\"value\": String(\"\")}]"},
      {"missing id", 99, "{}", 404, "Knowledge base not found. Knowledge base not found"},
      {"another user's base", 2001, R"({"name":"mine"})", 403, "Insufficient permissions"},
      {"sibling's name", 3002, R"({"name":"sibling b"})", 500, "Database error. "},
      {"flag of the wrong type", 3002, R"({"is_active":"no"})", 422,
       "Failed to deserialize the JSON body into the target type: is_active: invalid type: string \"no\", expected a boolean "
       "at line 1 column 17"},
      {"repeated key", 3002, R"({"name":"x1","name":"x2"})", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `name` at line 1 column 19"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = put(c.id, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    // A 422 body is plain text and would not parse as JSON, so it is compared directly; the other
    // cases carry their text in the envelope's message.
    const std::string text = c.status == 422 ? r.body : r.json()["message"].get<std::string>();
    // Only the start is compared, because what follows "Database error. " is left open by the
    // case.
    EXPECT_TRUE(text.starts_with(c.message)) << text;
  }
  // Four of the cases aim at 3002, and none may leave a trace: name and flag are as seeded, and
  // the next check shows that updated_at did not move either.
  EXPECT_EQ(w.scalar("SELECT name || '|' || is_active FROM knowledge_base WHERE id = 3002"), "sibling a|true");
  EXPECT_EQ(updated_at(3002), kOld);
}

}  // namespace
