// A real PDF added to a knowledge base through the page's form bridge command
// ("velmora_formdata" to POST "/knowledge_documents/upload/local"), over the real router, a
// real database and the PostgreSQL job queue: the stored copy, the rows, exactly one
// parse job, and the same bytes again answered with the same document.
#include <gtest/gtest.h>

#include <filesystem>

#include "migration/migrator.hpp"
#include "pipeline_job/apalis.hpp"
#include "seaorm_db/connection.hpp"
#include "server/app.hpp"
#include "server/db_caller_lookup.hpp"
#include "standins/shell_fixture.hpp"
#include "test_support/pg_cluster.hpp"
#include "utils/str.hpp"
#include "velmora_lib/command/commands.hpp"
#include "velmora_lib/state.hpp"

using namespace command_test;
using nlohmann::json;

namespace {

// Runs the page command against a real router. The two databases are made once for the suite,
// while the router, state and shell are built again for each test, so rows and queued jobs outlive
// a single test.
class FormUpload : public ::testing::Test {
 protected:
  // The application database gets a name chosen by the cluster, known through the returned URL.
  // The queue database is named here because both `url()` and `query_one()` need that name later;
  // the process id keeps two test processes from choosing the same one.
  static void SetUpTestSuite() {
    auto& pg = test_support::PgCluster::shared();
    db_url_ = new std::string(pg.create_database());
    queue_name_ = new std::string("upload_queue_" + std::to_string(::getpid()));
    pg.create_database(*queue_name_);
  }
  void SetUp() override {
    conf::update_config([](conf::Config& c) { c.mode = conf::Mode::Server; });
    migration::install();
    const auto& db = seaorm_db::connection::get_db_with_url(*db_url_);
    auto queue = pipeline_job::open_apalis(std::nullopt, test_support::PgCluster::shared().url(*queue_name_));
    ASSERT_TRUE(queue) << queue.error();
    auto lookup = std::make_shared<server::DbCallerLookup>(db, "upload-test-secret");
    // The configuration is passed as a function, so each call fetches the current snapshot.
    auto [router, server_state] =
        server::build_app(server::AppState{server::ChatManager(), db, lookup, *queue}, [] { return conf::config(); });
    // The state starts with an empty guarded router, filled just below by a move. It shares the
    // database handle and server state with that router, so a command and the route it reaches
    // work on the same data.
    auto state = std::make_shared<velmora_lib::state::AppState>(
        velmora_lib::state::AppState{std::make_shared<velmora_lib::state::GuardedRouter>(), server_state,
                                     velmora_lib::embedded_pg::EmbeddedPg{}, db});
    state->router->router = std::move(router);
    shell_.app().manage(state);
    velmora_lib::command::register_commands(shell_.app().commands());
    // The id is looked up, not assumed, since the inserted rows and the expected storage path both
    // depend on it.
    admin_ = sql("SELECT id FROM users WHERE name = 'Admin'");
    // The ids are fixed and the database lasts for the whole suite, so a second test's set-up
    // would collide here without the conflict clause. The team must come first because the
    // knowledge base refers to it.
    sql("INSERT INTO teams (id, name, created_by_user_id) VALUES (500, 'lab', " + admin_ + ") ON CONFLICT DO NOTHING");
    sql("INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash) VALUES (5001, 500, 'papers', " +
        admin_ + ", 'papers-5001') ON CONFLICT DO NOTHING");
  }

  // Takes the database name from whatever follows the last slash, so `.../abc` gives `abc`. The
  // URL must end with the name, with no query string after it.
  static std::string sql(const std::string& q) {
    const std::string name = db_url_->substr(db_url_->rfind('/') + 1);
    return test_support::PgCluster::shared().query_one(q, name);
  }
  static std::string queue_sql(const std::string& q) {
    return test_support::PgCluster::shared().query_one(q, *queue_name_);
  }

  // The file travels as a JSON array of numbers. Reading each byte as `unsigned char` keeps it
  // within 0 to 255: 0xE2 is sent as 226, where a signed char would give -30.
  json upload(const std::string& name, const std::string& bytes) {
    json data = json::array();
    for (unsigned char b : bytes) data.push_back(b);
    // The form field `params` is itself JSON text inside the JSON body, with the ids written as
    // strings.
    const std::string params =
        R"({"team_id":"500","knowledge_base_id":"5001","document_purpose":["knowledge_qa"],"tags":[],"upload_type":{"type":"file"}})";
    const json request = {{"path", "/v1/api/knowledge_documents/upload/local"},
                          {"method", "POST"},
                          {"body", {{"params", params}, {"name", name}, {"data", data}}},
                          {"headers", json::object()}};
    return shell_.page_invoke("velmora_formdata", {{"request", request}});
  }

  static inline std::string* db_url_ = nullptr;
  static inline std::string* queue_name_ = nullptr;
  std::string admin_;
  Shell shell_{"upload"};
};

TEST_F(FormUpload, APdfIsStoredRecordedAndQueuedOnce) {
  // Needs `VELMORA_SOURCE_DIR` in the environment to find the fixture.
  const std::string pdf =
      read_file(fs::path(std::getenv("VELMORA_SOURCE_DIR")) / "libs/fendrel-sys/tests/fixtures/paper.pdf");
  ASSERT_FALSE(pdf.empty());
  const json sent = upload("paper.pdf", pdf);
  ASSERT_TRUE(sent["ok"].get<bool>()) << sent.dump();
  // The command's value is the response body as text, so it has to be parsed a second time.
  const json reply = json::parse(sent["value"].get<std::string>());
  EXPECT_EQ(reply["message"], "Upload Success.");
  const json d = reply["data"];
  EXPECT_EQ(d["status"], "pending");
  EXPECT_EQ(d["title"], "paper.pdf");
  EXPECT_EQ(d["doc_type"], "pdf");
  const std::string id = d["id"];

  const std::string md5 = utils::str::md5sum(pdf);
  // The path is built from user, knowledge base, type and content digest. With user id 1 it ends
  // in `files/1/5001/pdf/<md5>/paper.pdf`.
  const fs::path stored =
      fs::path(conf::config()->local_file_dir) / "files" / admin_ / "5001" / "pdf" / md5 / "paper.pdf";
  EXPECT_TRUE(fs::exists(stored)) << stored;
  EXPECT_EQ(read_file(stored), pdf);
  EXPECT_EQ(sql("SELECT status::text || '|' || hash_md5 FROM knowledge_documents WHERE id = " + id), "pending|" + md5);
  EXPECT_EQ(sql("SELECT count(*) FROM knowledge_document_history WHERE document_id = " + id), "1");
  // Counts over the whole queue database, so another test in this fixture that uploads a new
  // document would raise the number.
  EXPECT_EQ(queue_sql("SELECT count(*) FROM apalis_jobs WHERE job_type LIKE '%ParseDoc'"), "1");
  // The parentheses matter: in PostgreSQL `||` and `->>` have equal precedence and group from the
  // left, so without them `payload` would be joined to the text before its field was taken.
  EXPECT_EQ(queue_sql("SELECT payload->'identity'->>'knowledge_document_id' || '|' || (payload->>'parse_type') FROM "
                      "apalis_jobs WHERE job_type LIKE '%ParseDoc'"),
            id + "|Create");

  // The same bytes again: the same document and no second job.
  const json again = upload("paper.pdf", pdf);
  ASSERT_TRUE(again["ok"].get<bool>()) << again.dump();
  EXPECT_EQ(json::parse(again["value"].get<std::string>())["data"]["id"], id);
  // Still 1, although the second upload was answered with success.
  EXPECT_EQ(queue_sql("SELECT count(*) FROM apalis_jobs WHERE job_type LIKE '%ParseDoc'"), "1");
}

}  // namespace
