// Creating knowledge bases through POST "/knowledge_base/new" and through the shared
// operation, against a real database: rows and replies, duplicates, the name rule,
// refused bodies, the hash of a name created again after a rename, and one row for
// concurrent creations of one name.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <thread>

#include "kb_world.hpp"
#include "server/routers/knowledge_base/new.hpp"
#include "test_support/files.hpp"
#include "test_support/local_sync.hpp"
#include "test_support/wait.hpp"
#include "utils/str.hpp"

namespace {

using namespace kb_test;
namespace kbnew = server::routers::knowledge_bases::new_;

const std::string kNew = "/v1/api/knowledge_base/new";

std::string md5(const std::string& s) { return utils::str::md5sum(s); }

std::int64_t rows(const World& w) { return w.count("SELECT count(*) FROM knowledge_base"); }

TEST(KbCreate, NewBaseIsStoredAndEchoedThenFoundAgainInItsTeamOnly) {
  auto& w = World::get();
  auto r = w.call(http::verb::post, kNew, kAliceKey, R"({"team_id":"+100","name":"Papers"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["message"], "Knowledge base created successfully.");
  const auto& d = j["data"];
  const std::string id = d["id"];
  EXPECT_EQ(d["team_id"], "+100");
  EXPECT_EQ(d["description"], nullptr);
  EXPECT_EQ(d["root_id"], nullptr);
  EXPECT_EQ(d["parent_id"], nullptr);
  EXPECT_EQ(d["purpose"], "knowledge_qa");
  EXPECT_EQ(d["is_active"], true);
  EXPECT_EQ(d["created_by_user_id"], "10");
  EXPECT_TRUE(d["created_at"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(w.scalar("SELECT team_id || '|' || hash || '|' || description || '|' || source_path || '|' || "
                     "created_by_user_id FROM knowledge_base WHERE id = " +
                     id),
            "100|" + md5("100//Papers") + "|||10");

  // The same name, team and parent again: the stored base comes back, as the row shows it.
  const auto before = rows(w);
  auto again = w.call(http::verb::post, kNew, kAliceKey, R"({"team_id":"100","name":"Papers"})");
  ASSERT_EQ(again.status, 200u) << again.body;
  EXPECT_EQ(again.json()["data"]["id"], id);
  EXPECT_EQ(again.json()["data"]["description"], "");
  auto refused = w.call(http::verb::post, kNew, kAliceKey, R"({"team_id":"100","name":"Papers","return_error":true})");
  EXPECT_EQ(refused.status, 409u);
  EXPECT_EQ(refused.json()["message"], "Knowledge base name duplicate error. Papers");
  EXPECT_EQ(rows(w), before);

  // Another team's base of that name is another base.
  auto other = w.call(http::verb::post, kNew, kBobKey, R"({"team_id":"200","name":"Papers"})");
  ASSERT_EQ(other.status, 200u) << other.body;
  EXPECT_NE(other.json()["data"]["id"], id);
  EXPECT_EQ(rows(w), before + 1);
}

TEST(KbCreate, RefusalsWriteNothing) {
  auto& w = World::get();
  struct Case {
    const char* name;
    std::string body;
    unsigned status;
    std::string text;  // whole body, or its start when `prefix`
    bool prefix = false;
    std::string content_type = "application/json";
  };
  const std::string long_name(256, 'n');
  const std::vector<Case> cases = {
      {"two bytes", R"({"team_id":"100","name":"ab"})", 400,
       R"({"success":false,"data":null,"message":"Validation error. name: Validation error: string must be at least 3 characters [{\"value\": String(\"ab\")}]","error":{"code":400,"message":"Bad Request"}})"},
      {"blanks", R"({"team_id":"100","name":"   "})", 400,
       R"({"success":false,"data":null,"message":"Validation error. name: Validation error: string cannot be empty [{\"value\": String(\"   \")}]","error":{"code":400,"message":"Bad Request"}})"},
      {"one two-byte letter", R"({"team_id":"100","name":"é"})", 400,
       R"({"success":false,"data":null,"message":"Validation error. name: Validation error: string must be at least 3 characters [{\"value\": String(\"é\")}]","error":{"code":400,"message":"Bad Request"}})"},
      {"longer than the column", R"({"team_id":"100","name":")" + long_name + "\"}", 400,
       R"({"success":false,"data":null,"message":"Create knowledge base error. )", true},
      {"empty team", R"({"team_id":"","name":"abc"})", 400,
       R"({"success":false,"data":null,"message":"Parse error. cannot parse integer from empty string","error":{"code":400,"message":"Bad Request"}})"},
      {"team with a blank", R"({"team_id":" 42","name":"abc"})", 400,
       R"({"success":false,"data":null,"message":"Parse error. invalid digit found in string","error":{"code":400,"message":"Bad Request"}})"},
      {"team past 64 bits", R"({"team_id":"9223372036854775808","name":"abc"})", 400,
       R"({"success":false,"data":null,"message":"Parse error. number too large to fit in target type","error":{"code":400,"message":"Bad Request"}})"},
      {"five values", R"(["100",null,null,"abc",null])", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 5, expected struct "
       "CreateKnowledgeBaseRequest with 10 elements at line 1 column 28"},
      {"repeated key", R"({"team_id":"100","name":"abc","name":"abd"})", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `name` at line 1 column 36"},
      {"variant name as purpose", R"({"team_id":"100","name":"abc","purpose":"KnowledgeQa"})", 422,
       "Failed to deserialize the JSON body into the target type: purpose: unknown variant `KnowledgeQa`, expected one "
       "of `knowledge_qa`, `long_doc_qa`, `summarization`, `analysis`, `general_qa`, `note` at line 1 column 53"},
      {"no name", R"({"team_id":"100"})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `name` at line 1 column 17"},
      {"not JSON", R"({"team_id":)", 400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 11"},
      {"trailing text", R"({"team_id":"100","name":"abc"} x)", 400,
       "Failed to parse the request body as JSON: trailing characters at line 1 column 32"},
      {"not a JSON type", R"({"team_id":"100","name":"abc"})", 415,
       "Expected request with `Content-Type: application/json`", false, "text/plain"},
      {"over the limit", R"({"team_id":"100","name":"abc","description":")" + std::string(1 << 20, 'd') + "\"}", 413,
       "Failed to buffer the request body: length limit exceeded"},
  };
  const auto before = rows(w);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = w.call(http::verb::post, kNew, kAliceKey, c.body, c.content_type);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.prefix) EXPECT_TRUE(r.body.starts_with(c.text)) << r.body;
    else EXPECT_EQ(r.body, c.text);
  }
  EXPECT_EQ(rows(w), before);
}

TEST(KbCreate, ArrayFormAndLeadingBlankNameAreAccepted) {
  auto& w = World::get();
  auto r = w.call(http::verb::post, kNew, kAliceKey,
                  R"(["100",null,null," ab","notes","note",null,null,null,"explicit-hash-1"])");
  ASSERT_EQ(r.status, 200u) << r.body;
  const std::string id = r.json()["data"]["id"];
  EXPECT_EQ(r.json()["data"]["purpose"], "note");
  EXPECT_EQ(
      w.scalar("SELECT name || '|' || hash || '|' || coalesce(source_path, 'NULL') FROM knowledge_base WHERE id = " +
               id),
      " ab|explicit-hash-1|");
}

// A top folder's base has its folder synced at once, and watched from then on: a file
// added a moment later is synced without waiting for the watch service's next scan of
// the bases; a sub-folder's or a plain base's queues nothing.
TEST(KbCreate, FolderBaseQueuesItsFirstSync) {
  auto& w = World::get();
  auto jobs = [&](const std::string& path) {
    return w.queue_scalar(
        "SELECT count(*) || '|' || coalesce(min(payload->>'user_id'), '') || '|' || "
        "coalesce(min(payload->>'team_id'), '') FROM apalis_jobs WHERE job_type = "
        "'pipeline_job::task::SyncFolderIdentity' AND payload->>'folder_path' = '" +
        path + "'");
  };
  const auto debounce = std::chrono::milliseconds(200);
  // The service scans this world's bases through the process's database connection, at
  // its start and then an hour later, and syncs each folder again an hour after its first
  // sync: a second sync within the test is the watch's.
  const std::int64_t interval = conf::config()->knowledge_base_scan_interval;
  const std::int64_t sync_interval = conf::config()->sync_interval;
  conf::update_config([&](conf::Config& c) {
    c.database_url = w.database_url();
    c.knowledge_base_scan_interval = 3600;
    c.sync_interval = 3600;
  });
  migration::install();
  // A folder its first scan finds: once its sync is queued, the scan is behind it.
  const std::string scanned = w.files() + "/scanned-papers";
  std::filesystem::create_directories(scanned);
  w.base(9700, kT1, kAlice, "Scanned papers", ", is_folder, source_path", ", true, '" + scanned + "'");
  test_support::RunningLocalSync watching(w.queue(), {debounce});
  w.local_sync().attach(watching.service());
  ASSERT_TRUE(test_support::wait_until([&] { return jobs(scanned) == "1|10|100"; }, std::chrono::seconds(10)));
  const std::string folder = w.files() + "/synced-papers";
  std::filesystem::create_directories(folder);
  auto r = w.call(http::verb::post, kNew, kAliceKey,
                  R"({"team_id":"100","name":"Synced papers","is_folder":true,"source_path":")" + folder + R"("})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_TRUE(test_support::wait_until([&] { return jobs(folder) == "1|10|100"; }, std::chrono::seconds(5)))
      << jobs(folder);
  // The answer came once the watch was set up, and the folder was made before it: the
  // file is the watch's one change to report.
  test_support::write_file(folder + "/added.pdf", "%PDF-1.4 added");
  EXPECT_TRUE(test_support::wait_until([&] { return jobs(folder) == "2|10|100"; }, std::chrono::seconds(5)))
      << jobs(folder);
  const std::string id = r.json()["data"]["id"];
  auto sub = w.call(http::verb::post, kNew, kAliceKey,
                    R"({"team_id":"100","name":"Sub folder","is_folder":true,"parent_id":")" + id +
                        R"(","root_id":")" + id + R"(","source_path":")" + folder + R"(/sub"})");
  ASSERT_EQ(sub.status, 200u) << sub.body;
  EXPECT_EQ(jobs(folder + "/sub"), "0||");
  auto plain = w.call(http::verb::post, kNew, kAliceKey,
                      R"({"team_id":"100","name":"Plain papers","source_path":")" + folder + R"(/plain"})");
  ASSERT_EQ(plain.status, 200u) << plain.body;
  EXPECT_EQ(jobs(folder + "/plain"), "0||");
  EXPECT_TRUE(watching.stop());
  w.exec("DELETE FROM knowledge_base WHERE id = 9700");
  conf::update_config([&](conf::Config& c) {
    c.knowledge_base_scan_interval = interval;
    c.sync_interval = sync_interval;
  });
}

// Uploads make the team's long-document base through the operation: a second member of
// the team gets the first member's base back instead of a refusal.
TEST(KbCreate, SecondMemberGetsTheTeamsLongDocumentBase) {
  auto& w = World::get();
  auto create = [&](std::int64_t user) {
    kbnew::CreateKnowledgeBaseRequest req;
    req.team_id = "100";
    req.name = "long_doc_qa_knowledge_base_100";
    req.purpose = seaorm_db::entities::DocumentPurpose::LongDocQa;
    req.return_error = false;
    req.is_folder = false;
    boost::asio::io_context io;
    auto f =
        boost::asio::co_spawn(io, kbnew::create_knowledge_base_internal(req, AuthenticatedUser{user, false}, w.db()),
                              boost::asio::use_future);
    io.run();
    return f.get();
  };
  auto first = create(kAlice);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto second = create(kBob);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->created_by_user_id, "10");
}

TEST(KbCreate, RenamedNameCanBeCreatedAgain) {
  auto& w = World::get();
  auto a = w.call(http::verb::post, kNew, kAliceKey, R"({"team_id":"100","name":"Alpha"})");
  ASSERT_EQ(a.status, 200u) << a.body;
  const std::string first = a.json()["data"]["id"];
  auto renamed = w.call(http::verb::put, "/v1/api/knowledge_base/update/" + first, kAliceKey, R"({"name":"Beta"})");
  ASSERT_EQ(renamed.status, 200u) << renamed.body;
  auto again = w.call(http::verb::post, kNew, kAliceKey, R"({"team_id":"100","name":"Alpha"})");
  ASSERT_EQ(again.status, 200u) << again.body;
  const std::string second = again.json()["data"]["id"];
  EXPECT_NE(second, first);
  EXPECT_EQ(w.scalar("SELECT hash FROM knowledge_base WHERE id = " + first), md5("100//Alpha"));
  EXPECT_EQ(w.scalar("SELECT hash FROM knowledge_base WHERE id = " + second), md5("100//Alpha/" + second));
}

// Sixteen creations of one root base at once: one row, the callers that accept the
// stored base get that row, and those that asked for the duplicate error get a 409.
TEST(KbCreate, ConcurrentCreationsOfOneNameMakeOneRow) {
  auto& w = World::get();
  for (const bool return_error : {false, true}) {
    SCOPED_TRACE(return_error ? "duplicate error asked for" : "stored base accepted");
    const std::string name = return_error ? "Racing refused" : "Racing accepted";
    const std::string body = nlohmann::json{{"team_id", "100"}, {"name", name}, {"return_error", return_error}}.dump();
    std::vector<Reply> replies(16);
    std::vector<std::thread> callers;
    for (auto& reply : replies)
      callers.emplace_back([&w, &body, &reply] { reply = w.call(http::verb::post, kNew, kAliceKey, body); });
    for (auto& t : callers) t.join();
    EXPECT_EQ(w.count("SELECT count(*) FROM knowledge_base WHERE team_id = 100 AND parent_id IS NULL AND name = '" +
                      name + "'"),
              1);
    const std::string id = w.scalar("SELECT id FROM knowledge_base WHERE team_id = 100 AND name = '" + name + "'");
    int created = 0, refused = 0;
    for (const auto& r : replies) {
      if (r.status == 200u) {
        ++created;
        EXPECT_EQ(r.json()["data"]["id"], id);
      } else {
        ++refused;
        EXPECT_EQ(r.status, 409u) << r.body;
        EXPECT_EQ(r.json()["message"], "Knowledge base name duplicate error. " + name);
      }
    }
    EXPECT_EQ(created, return_error ? 1 : 16);
    EXPECT_EQ(refused, return_error ? 15 : 0);
  }
}

}  // namespace
