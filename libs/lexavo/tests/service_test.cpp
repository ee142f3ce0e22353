// The remote document-AI client against a loopback fake: settings, the reply
// readers, and the failure table with its exact texts and log lines.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <set>

#include "lexavo/lexavo_service.hpp"
#include "test_support/document_ai_fake.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/log_capture.hpp"

namespace {

using lexavo::LexavoService;
using lexavo::ServerConfig;
using test_support::FakeHttpServer;
using test_support::FakeResponse;

// Builds a complete job reply. `extra` goes in just before the closing brace, so it must start
// with a comma, and it can repeat a member on purpose. Nothing is escaped, so the arguments must
// be plain text. The fixed "out.json" is why the fakes below serve /api/v2/files/out.json.
std::string job(const std::string& job_id, const std::string& status, const std::string& extra = "") {
  return R"({"created_at":"t","id":7,"input_file_path":"in","job_id":")" + job_id +
         R"(","pipeline_version":"v","result_file_path":"out.json","status":")" + status +
         R"(","task_id":"k","updated_at":"t")" + extra + "}";
}

// The process id in the name keeps test processes running side by side apart. Within one process
// each call rewrites the same path, so tests may call this again just to get the name. The
// temporary stream closes at the end of its statement, so the bytes are on disk before the path is
// returned.
std::filesystem::path document() {
  auto path = std::filesystem::temp_directory_path() / ("lexavo-service-" + std::to_string(::getpid()) + ".pdf");
  std::ofstream(path, std::ios::binary) << "%PDF-1.4";
  return path;
}

// Needs VELMORA_SOURCE_DIR to be set, because a std::string cannot be built from a null pointer.
TEST(ServerConfig, TheEnvironmentTemplateGivesAWorkingServiceTenMinutes) {
  // The template's interval (milliseconds) and retries, read as the client reads them.
  std::ifstream in(std::string(std::getenv("VELMORA_SOURCE_DIR")) + "/app/resources/env");
  ASSERT_TRUE(in);
  // Values inherited from the shell would otherwise hide a variable that the template lacks.
  for (auto* name : {"LEXAVO_URL", "LEXAVO_ACCOUNT", "LEXAVO_PWD", "LEXAVO_POLL_INTERVAL", "LEXAVO_MAX_RETRIES"})
    ::unsetenv(name);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    // `rfind` with position 0 tests for a prefix, so commented-out entries and other settings are
    // skipped. The split is at the first '=', so a value may itself contain that sign.
    if (line.rfind("LEXAVO_", 0) == 0 && eq != std::string::npos)
      ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  }
  auto config = ServerConfig::from_env();
  ASSERT_TRUE(config) << config.error();
  // The product is the total waiting time in milliseconds: 2000 ms with 300 retries would give
  // exactly 600,000 and just pass.
  EXPECT_GE(config->lexavo_poll_interval * config->lexavo_max_retries, 600'000u);
}

// Several cases leave out more than one variable, and the expected text names the one that is read
// first. With "-1" as the interval and no retry count, the error is about the interval, which
// shows that loading stopped there. An empty account is a value, not a missing variable, and "+5"
// reads as 5.
TEST(ServerConfig, LoadsInOrderAndStopsAtTheFirstFailure) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::string error;  // empty: loads
  } cases[] = {
      {{{"LEXAVO_URL", "http://h"},
        {"LEXAVO_ACCOUNT", ""},
        {"LEXAVO_PWD", "p"},
        {"LEXAVO_POLL_INTERVAL", "+5"},
        {"LEXAVO_MAX_RETRIES", "0"}},
       ""},
      {{{"LEXAVO_ACCOUNT", "a"}}, "Environment variable LEXAVO_URL not found"},
      {{{"LEXAVO_URL", "u"}, {"LEXAVO_ACCOUNT", "a"}}, "Environment variable LEXAVO_PWD not found"},
      {{{"LEXAVO_URL", "u"}, {"LEXAVO_ACCOUNT", "a"}, {"LEXAVO_PWD", "p"}, {"LEXAVO_POLL_INTERVAL", "-1"}},
       "invalid digit found in string"},
      {{{"LEXAVO_URL", "u"}, {"LEXAVO_ACCOUNT", "a"}, {"LEXAVO_PWD", "p"}, {"LEXAVO_POLL_INTERVAL", ""}},
       "cannot parse integer from empty string"},
      {{{"LEXAVO_URL", "u"},
        {"LEXAVO_ACCOUNT", "a"},
        {"LEXAVO_PWD", "p"},
        {"LEXAVO_POLL_INTERVAL", "1"},
        {"LEXAVO_MAX_RETRIES", "99999999999999999999"}},
       "number too large to fit in target type"},
      {{{"LEXAVO_URL", "u"}, {"LEXAVO_ACCOUNT", "a"}, {"LEXAVO_PWD", "p"}, {"LEXAVO_POLL_INTERVAL", "5 ms"}},
       "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    // The environment belongs to the whole process, so a variable left from the previous case
    // would hide the absence this case tests.
    for (auto* name : {"LEXAVO_URL", "LEXAVO_ACCOUNT", "LEXAVO_PWD", "LEXAVO_POLL_INTERVAL", "LEXAVO_MAX_RETRIES"})
      ::unsetenv(name);
    for (auto& [name, value] : c.env) ::setenv(name, value, 1);
    auto config = ServerConfig::from_env();
    if (c.error.empty()) {
      ASSERT_TRUE(config) << config.error();
      EXPECT_EQ(config->lexavo_poll_interval, 5u);
      EXPECT_EQ(config->lexavo_account, "");
    } else {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error(), c.error);
    }
  }
}

TEST(ReplyReaders, RefuseRepeatedMissingOrMistypedMembers) {
  // Members the reader does not know are ignored, so the service may add some without breaking the
  // client.
  EXPECT_TRUE(lexavo::read_upload_resp(job("j", "queued", R"(,"unknown":[1])")));
  EXPECT_EQ(lexavo::read_upload_resp(job("j", "queued", R"(,"job_id":"k")")).error(), "duplicate field `job_id`");
  // Most members are missing here too, yet the wrong type of `id` is what gets reported.
  EXPECT_EQ(lexavo::read_upload_resp(R"({"created_at":"t","id":"7"})").error(),
            "invalid type: string \"7\", expected i64");
  EXPECT_FALSE(lexavo::read_upload_resp(R"({"created_at":"t","id":7.5})"));
  // The first 17 characters are exactly `{"created_at":"t"`, so the swap leaves the rest of the
  // reply valid and the null is the only thing that can be refused.
  EXPECT_FALSE(lexavo::read_upload_resp(job("j", "queued", "").replace(0, 17, R"({"created_at":null)")));
  // `task_status` may be an object or null, and the plain job replies used further down leave it
  // out. Once it is an object, its own `status` is required.
  EXPECT_TRUE(lexavo::read_status_resp(job("j", "running", R"(,"task_status":{"status":"s"})")));
  EXPECT_TRUE(lexavo::read_status_resp(job("j", "running", R"(,"task_status":null)")));
  EXPECT_EQ(lexavo::read_status_resp(job("j", "running", R"(,"task_status":{"info":"i"})")).error(),
            "missing field `status`");
  auto error = lexavo::read_error_resp(R"({"code":404,"message":"m","traceback":null})");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 404);
  EXPECT_FALSE(error->traceback);
}

// One row of the failure table: the script prepares a fresh fake server, and the other fields say
// what one call to the client must then give.
struct FailureCase {
  std::string name;
  std::function<void(FakeHttpServer&)> script;
  std::uint64_t max_retries;
  // A lone "*" stands for a failure whose wording comes from the JSON parser. For it only the
  // prefix of the log line is checked.
  std::string error;         // exact text; empty when the call succeeds
  std::size_t status_polls;  // status requests sent
  std::string log;           // an ERROR line that must appear (empty: none checked)
};

TEST(LexavoService, FailureTableGivesExactTexts) {
  // For cases that must end at the upload. No status route is set, and the expected poll count of
  // 0 shows that the client went no further.
  auto upload = [](std::string body, int status = 200) {
    // Captured by value, because the returned function runs long after `body` and `status` have
    // gone out of scope.
    return [body, status](FakeHttpServer& s) {
      s.route("POST", "/api/v2/documents", [=](const auto&) { return FakeResponse::json(body, status); });
    };
  };
  // The upload always succeeds here, so the outcome depends on the scripted status replies, given
  // in order. The "Completed" case lists one reply but expects three polls, so it relies on the
  // fake repeating its last reply.
  auto status_reply = [](std::vector<FakeResponse> replies) {
    return [replies](FakeHttpServer& s) {
      s.route("POST", "/api/v2/documents", [](const auto&) { return FakeResponse::json(job("job-1", "queued")); });
      s.script("GET", "/api/v2/documents/job-1", replies);
      s.route("GET", "/api/v2/files/out.json", [](const auto&) { return FakeResponse::json(R"({"ok":true})"); });
    };
  };
  // A job that completes at once and leaves `body` as its result.
  auto result = [](std::string body) {
    return [body](FakeHttpServer& s) {
      s.route("POST", "/api/v2/documents", [](const auto&) { return FakeResponse::json(job("job-1", "queued")); });
      s.route("GET", "/api/v2/documents/job-1", [](const auto&) { return FakeResponse::json(job("job-1", "completed")); });
      // Sent as raw text so that bodies which are not valid JSON reach the client unchanged.
      s.route("GET", "/api/v2/files/out.json", [body](const auto&) { return FakeResponse::text(body); });
    };
  };
  // Some rows differ in one detail that decides the branch. A 200 reply with a `message` is an
  // error from the service, while one with only a `status` is an unreadable job. The job id "../x"
  // is refused before it can become part of a request path. The 600 nested brackets exceed the
  // limit of 512 levels, and a repeated key in the result is refused with its place in the tree.
  std::vector<FailureCase> cases = {
      {"completed at once", status_reply({FakeResponse::json(job("job-1", "completed"))}), 3, "", 1, ""},
      {"completed after running",
       status_reply({FakeResponse::json(job("job-1", "running")), FakeResponse::json(job("job-1", "completed"))}), 3,
       "", 2, ""},
      {"no polls allowed", status_reply({FakeResponse::json(job("job-1", "completed"))}), 0,
       "Document processing timed out after maximum retries", 0, ""},
      {"other letter case never completes", status_reply({FakeResponse::json(job("job-1", "Completed"))}), 3,
       "Document processing timed out after maximum retries", 3, ""},
      {"job failed", status_reply({FakeResponse::json(job("job-1", "failed"))}), 3,
       "Document processing failed with status: failed", 1,
       "[lexavo] Document processing failed. job_id: job-1, status: failed"},
      {"job not found", status_reply({FakeResponse::json(R"({"message":"the Job xyz was not found"})", 404)}), 3,
       "Document job not found: job-1", 1, "[lexavo] Job not found. job_id: job-1, message: the Job xyz was not found"},
      {"api error", status_reply({FakeResponse::json(R"({"code":5,"message":"busy","traceback":"at x"})", 503)}), 3,
       "Document processing API error: busy", 1,
       "[lexavo] API error. status: 503 Service Unavailable, message: busy, traceback: Some(\"at x\")"},
      {"api error plain body", status_reply({FakeResponse::text("oops", 500)}), 3,
       "Document processing API error: oops", 1,
       "[lexavo] API error with unknown format. status: 500 Internal Server Error, body: oops"},
      {"error body with 200", status_reply({FakeResponse::json(R"({"message":"bad input"})")}), 3,
       "Document processing error: bad input", 1, "[lexavo] Error response detected: bad input (job_id: job-1)"},
      {"status body unreadable", status_reply({FakeResponse::json(R"({"status":"completed"})")}), 3,
       "missing field `created_at`", 1, ""},
      {"upload reply mistyped", upload(R"({"created_at":"t","id":"1"})"), 3, "invalid type: string \"1\", expected i64",
       0, ""},
      {"upload reply repeats a member", upload(job("job-1", "queued", R"(,"status":"x")")), 3,
       "duplicate field `status`", 0, ""},
      {"upload error status", upload(R"({"message":"no"})", 500), 3,
       "Document upload failed: 500 Internal Server Error - {\"message\":\"no\"}", 0, ""},
      {"job id leaves its folder", upload(job("../x", "queued")), 3, "refused path from the service: \"../x\"", 0, ""},
      {"result not json", result("<html>"), 3, "*", 1, ""},
      {"result repeats a key", result(R"({"tree":[{"text":"a","text":"b"}]})"), 3, "tree[0]: duplicate field `text`", 1,
       "[lexavo] result deserialize error. tree[0]: duplicate field `text`"},
      {"result too deep", result(std::string(600, '[') + std::string(600, ']')), 3, "nesting deeper than 512 levels", 1,
       ""},
      {"result error status",
       [](FakeHttpServer& s) {
         s.route("POST", "/api/v2/documents", [](const auto&) { return FakeResponse::json(job("job-1", "queued")); });
         s.route("GET", "/api/v2/documents/job-1",
                 [](const auto&) { return FakeResponse::json(job("job-1", "completed")); });
         s.route("GET", "/api/v2/files/out.json", [](const auto&) { return FakeResponse::json("{}", 404); });
       },
       3, "Document result download failed: 404 Not Found - {}", 1, ""},
  };
  // A service failing or overloaded may answer a later try; its verdict on the file never changes.
  const std::set<std::string> passing = {"api error", "api error plain body", "upload error status"};
  const auto path = document();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case keeps routes and recorded requests from carrying over, so the
    // poll count below belongs to this case alone.
    FakeHttpServer server;
    c.script(server);
    // The zero is the poll interval, so repeated polls cost no waiting time.
    ServerConfig config{server.base_url(), "a", "p", 0, c.max_retries};
    // Must exist before the call, since the log lines checked below are written during it.
    test_support::LogCapture capture;
    auto result = LexavoService(config).trigger(path.string());
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(*result, nlohmann::json::parse(R"({"ok":true})"));
    } else if (c.error == "*") {
      ASSERT_FALSE(result);
      EXPECT_EQ(capture.count_prefix("[lexavo] result deserialize error. "), 1u);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
      // A case not named in `passing` must report false, so a new row counts as final unless it is
      // added there. Running out of polls is final too, even though the job might still have been
      // running.
      EXPECT_EQ(result.error().may_pass, passing.count(c.name) > 0);
    }
    // Checked for successes as well as failures: it catches a client that polls again after a
    // final answer or gives up too early.
    EXPECT_EQ(server.requests_to("/api/v2/documents/job-1").size(), c.status_polls);
    if (!c.log.empty()) EXPECT_TRUE(capture.contains(c.log)) << ::testing::PrintToString(capture.messages());
  }
}

TEST(LexavoService, MissingFileSendsNothingAndHungServerEndsInBoundedTime) {
  FakeHttpServer server;
  ServerConfig config{server.base_url(), "a", "p", 0, 3};
  {
    // The inner scope ends this capture before the next one begins, so the two counts stay
    // separate.
    test_support::LogCapture capture;
    auto result = LexavoService(config).trigger("/nonexistent/x.pdf");
    ASSERT_FALSE(result);
    EXPECT_EQ(capture.count_prefix("[upload document] path error. path: /nonexistent/x.pdf. error: "), 1u);
    // The file is opened before anything is sent, so a bad path costs no request.
    EXPECT_TRUE(server.requests().empty());
  }
  FakeResponse hang;
  hang.fault = FakeResponse::Fault::Hang;
  server.route("POST", "/api/v2/documents", [=](const auto&) { return hang; });
  test_support::LogCapture capture;
  // The second argument limits how long the client waits. Without it this call would last as long
  // as the client's default allows, because the fake never answers.
  auto result = LexavoService(config, std::chrono::milliseconds(300)).trigger(document().string());
  ASSERT_FALSE(result);
  EXPECT_EQ(capture.count_prefix("[lexavo] upload file error. "), 1u);
  EXPECT_TRUE(result.error().may_pass);  // a service that did not answer in time may next time

  std::stop_source stop;
  // Stopped before the call starts, so the outcome does not depend on timing. The hanging route is
  // still in place and this client has no short limit, so the stop request is what should end the
  // call.
  stop.request_stop();
  auto cancelled = LexavoService(config).trigger(document().string(), stop.get_token());
  EXPECT_FALSE(cancelled);
}

// The shared document-AI fake speaks what this client expects: a job that runs, completes
// and leaves a tree of the file's paragraphs; a file it does not know is refused.
TEST(LexavoService, DocumentAiFakeAnswersWithTheParagraphsOfTheFile) {
  test_support::DocumentAiFake service;
  // The fake looks files up by bare name, so this must match the name the client sends with the
  // upload. The check on `uploaded()` below confirms that the folder is not part of it.
  service.paragraphs_for(document().filename().string(), {"First paragraph.", "Second paragraph."});
  // Five polls are allowed and two are used: one finds the job running, the next finds it
  // completed.
  ServerConfig config{service.base_url(), "a", "p", 0, 5};
  auto tree = LexavoService(config).trigger(document().string());
  ASSERT_TRUE(tree) << tree.error().message;
  ASSERT_EQ((*tree)["tree"].size(), 2u);
  EXPECT_EQ((*tree)["tree"][1]["text"], "Second paragraph.");
  // Page numbers in the tree count from zero.
  EXPECT_EQ((*tree)["tree"][1]["page_no"], 0);
  EXPECT_EQ(service.uploaded(), std::vector<std::string>{document().filename().string()});
  EXPECT_EQ(service.server().requests_to("/api/v2/documents/job-1").size(), 2u);

  // This name is never registered with the fake, which is what makes it refuse the upload.
  const auto other = std::filesystem::temp_directory_path() / ("lexavo-other-" + std::to_string(::getpid()) + ".docx");
  std::ofstream(other, std::ios::binary) << "PK";
  auto refused = LexavoService(config).trigger(other.string());
  // Removed before the assertions, because a failing ASSERT leaves the test at once and would
  // leave the file behind.
  std::filesystem::remove(other);
  ASSERT_FALSE(refused);
  // Only the start is compared, since the rest is the body the fake chose to send.
  EXPECT_EQ(refused.error().message.rfind("Document upload failed: 422 Unprocessable Entity - ", 0), 0u)
      << refused.error().message;
  // A 422 is a verdict on the file, so trying again is pointless, unlike the 500 on upload in the
  // failure table.
  EXPECT_FALSE(refused.error().may_pass);
}

// An empty address is not caught when the client is built. It shows up as a failed upload, with
// the same log prefix as a server that does not answer.
TEST(LexavoService, EmptyBaseUrlFailsTheUpload) {
  ServerConfig config{"", "a", "p", 0, 3};
  test_support::LogCapture capture;
  auto result = LexavoService(config).trigger(document().string());
  ASSERT_FALSE(result);
  EXPECT_EQ(capture.count_prefix("[lexavo] upload file error. "), 1u);
}

}  // namespace
