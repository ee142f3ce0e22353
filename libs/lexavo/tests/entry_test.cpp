// The entry's choice between the remote service and the local pipeline, and the
// local branch's frame: stage order, the stop at a failing stage or at the caller's stop,
// missing tree, I/O.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "lexavo/lexavo.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/files.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/office_files.hpp"
#include "test_support/wait.hpp"

namespace {

using lexavo::DocProcError;
using lexavo::Lexavo;
using lexavo::pipeline::PipelineConfig;
using lexavo::pipeline::PipelineContext;
using lexavo::pipeline::PipelineStage;
using lexavo::pipeline::StageResult;
using test_support::FakeHttpServer;
using test_support::FakeResponse;

// Drives parse_doc through its remote and its local branch and checks the result, the error text
// and the log. The local branch runs on scripted stages, so a test chooses where a run fails,
// stops or leaves no tree; the remote branch talks to a fake HTTP server whose recorded requests
// also show when the service was not asked. As parse_doc takes a path, the tests first write their
// input to a temporary folder or point to a fixture. The StandardPipeline tests pass no pipeline
// and so run the entry's own stages on PDFs.
class ScriptedStage : public PipelineStage {
 public:
  ScriptedStage(std::string name, std::optional<std::string> failure, bool builds_tree)
      : name_(std::move(name)), failure_(std::move(failure)), builds_tree_(builds_tree) {}
  std::string_view name() const override { return name_; }
  StageResult run(PipelineContext& context) const override {
    // A scripted failure wins over builds_tree_: the stage returns before it touches the context.
    if (failure_) return tl::make_unexpected(*failure_);
    if (builds_tree_) {
      lexavo::DocTree tree;
      lexavo::TreeNode node;
      // The text is the number of bytes the stage was given, so a test can tell from the tree that
      // the file's content reached the pipeline in full.
      node.text = std::to_string(context.content.size());
      node.type = "SECTION-TEXT";
      tree.tree.push_back(node);
      context.doc_tree = std::move(tree);
    }
    // An empty result means success, also for a stage that built nothing; the "no tree" case
    // depends on that.
    return {};
  }

 private:
  std::string name_;
  // When set, run() fails with this text; when empty, run() succeeds.
  std::optional<std::string> failure_;
  bool builds_tree_;
};

// Each tuple holds a stage's name, its failure if it has one, and whether it builds the tree. List
// order becomes run order. The stages copy the strings, so the script need not outlive the call.
lexavo::pipeline::Pipeline make_pipeline(
    std::vector<std::tuple<std::string, std::optional<std::string>, bool>> script) {
  std::vector<std::unique_ptr<PipelineStage>> stages;
  for (auto& [name, failure, tree] : script) stages.push_back(std::make_unique<ScriptedStage>(name, failure, tree));
  return lexavo::pipeline::Pipeline(std::move(stages));
}

// The entry keeps only the pointer, so the caller's pipeline must live until parse_doc has
// returned. With null the entry runs its standard stages. No server settings are given, so a file
// that took the remote branch would not reach a fake server.
Lexavo local_entry(const lexavo::pipeline::Pipeline* pipeline) {
  Lexavo entry;
  PipelineConfig config;
  config.local_mode = true;
  entry.pipeline_config = config;
  entry.pipeline = pipeline;
  return entry;
}

// The process id in the folder name keeps test processes that run side by side apart. Within one
// process a repeated name overwrites the earlier file.
std::filesystem::path temp_file(const std::string& name, const std::string& bytes) {
  auto dir = std::filesystem::temp_directory_path() / ("lexavo-entry-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / name;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the path is handed out. Binary mode keeps the byte count exact for the tests that
  // compare it.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The client finds its next steps in this reply: job_id leads to the status route and
// result_file_path to the result route, so both values must agree with the paths in RemoteFake.
const char* kUpload = R"({"created_at":"t","id":1,"input_file_path":"in","job_id":"job-1","pipeline_version":"v",
  "result_file_path":"results/out.json","status":"queued","task_id":"k","updated_at":"t"})";
// Already completed at the first status request, so a test does not wait for a job to progress.
// The null task_status must be accepted as well.
const char* kCompleted = R"({"created_at":"t","id":1,"input_file_path":"in","job_id":"job-1","pipeline_version":"v",
  "result_file_path":"results/out.json","status":"completed","task_id":"k","updated_at":"t","task_status":null})";
// The extra key with an integer, a fraction and a null shows, when the whole object is compared,
// that the service's answer is passed on and not rebuilt from known fields.
const char* kResult = R"({"tree":[{"text":"from the service","type":"TITLE"}],"extra":[1,2.5,null]})";

// Serves one job from upload through status to result file. The server records what it receives,
// so a test needs its own instance to count requests.
struct RemoteFake {
  FakeHttpServer http;
  RemoteFake() {
    http.route("POST", "/api/v2/documents", [](const auto&) { return FakeResponse::json(kUpload); });
    http.route("GET", "/api/v2/documents/job-1", [](const auto&) { return FakeResponse::json(kCompleted); });
    http.route("GET", "/api/v2/files/results/out.json", [](const auto&) { return FakeResponse::json(kResult); });
  }
  // Filled by position, so the values must stay in the order of ServerConfig's members. The
  // address belongs to this instance and is answered only while it lives.
  lexavo::ServerConfig config() const { return {http.base_url(), "acct", "pwd", 0, 3}; }
};

// One part of a multipart body: its header block and its content.
struct Part {
  std::string headers, content;
};
// The body's first line is taken as the delimiter, the headers end at the first blank line, and
// the content runs up to the next line break followed by the delimiter. In "--b\r\nH:
// x\r\n\r\ndata\r\n--b--" the delimiter is "--b", the headers are "H: x" and the content is
// "data". The offsets 2 and 4 skip one and two line breaks. The body must be well formed, as no
// search result is checked.
Part first_part(const std::string& body) {
  auto boundary_end = body.find("\r\n");
  std::string boundary = body.substr(0, boundary_end);
  auto head_end = body.find("\r\n\r\n", boundary_end);
  auto content_end = body.find("\r\n" + boundary, head_end + 4);
  return {body.substr(boundary_end + 2, head_end - boundary_end - 2),
          body.substr(head_end + 4, content_end - head_end - 4)};
}

class EntryTest : public ::testing::Test {
 protected:
  // With LEXAVO_URL set on the developer's machine, the cases without settings would try that
  // service instead of ending in the missing-variable error they expect.
  static void SetUpTestSuite() {
    // The process-wide remote settings load once: from an environment without them.
    for (auto* name : {"LEXAVO_URL", "LEXAVO_ACCOUNT", "LEXAVO_PWD", "LEXAVO_POLL_INTERVAL", "LEXAVO_MAX_RETRIES"})
      ::unsetenv(name);
  }
};

// The local branch needs both local mode and a .pdf extension, in lower or upper case; server
// settings play no part in it. A .docx goes to the service even in local mode, and so does a file
// named just "pdf", which has no extension. On the remote branch, missing settings are an
// AiServiceError.
TEST_F(EntryTest, ModeExtensionAndSettingsChooseTheBranch) {
  const std::string pdf_bytes = "%PDF-1.4 stand-in bytes";
  struct Case {
    bool local;
    std::string name;
    bool settings;
    bool expect_local;
  } cases[] = {
      {true, "doc.pdf", true, true},    {true, "doc.PDF", true, true},    {true, "doc.docx", true, false},
      {false, "doc.pdf", true, false},  {false, "doc.docx", true, false}, {true, "doc.pdf", false, true},
      {false, "doc.pdf", false, false}, {true, "doc.docx", false, false}, {true, "pdf", true, false},
  };
  auto pipeline = make_pipeline({{"tree", std::nullopt, true}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (c.local ? " LOCAL" : " remote") + (c.settings ? " settings" : " no settings"));
    // A new server for each case, so that the requests counted below belong to this case alone.
    RemoteFake fake;
    Lexavo entry;
    PipelineConfig config;
    config.local_mode = c.local;
    entry.pipeline_config = config;
    entry.pipeline = &pipeline;
    if (c.settings) entry.server_config = fake.config();
    // A Word file's own container; the service reads what it is sent.
    const std::string bytes = c.name.ends_with("docx") ? test_support::empty_zip() : pdf_bytes;
    auto path = temp_file(c.name, bytes);
    auto result = entry.parse_doc(path.string());
    if (c.expect_local) {
      ASSERT_TRUE(result) << result.error().display();
      // The scripted stage reports the size of its input, here "23" for the 23 bytes of pdf_bytes.
      EXPECT_EQ((*result)["tree"][0]["text"], std::to_string(pdf_bytes.size()));
      EXPECT_TRUE(fake.http.requests().empty());
    } else if (c.settings) {
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(*result, nlohmann::json::parse(kResult));  // unchanged
      auto uploads = fake.http.requests_to("/api/v2/documents");
      ASSERT_EQ(uploads.size(), 1u);
      auto part = first_part(uploads[0].body);
      EXPECT_NE(part.headers.find("name=\"file\""), std::string::npos) << part.headers;
      EXPECT_NE(part.headers.find("filename=\"" + c.name + "\""), std::string::npos) << part.headers;
      // The type follows the name and not the bytes: the file named "pdf" starts with %PDF, yet
      // goes out as application/octet-stream.
      const std::string type = c.name.ends_with("docx")
                                   ? "application/vnd.openxmlformats-officedocument.wordprocessingml.document"
                               : c.name.ends_with(".pdf") || c.name.ends_with(".PDF") ? "application/pdf"
                                                                                      : "application/octet-stream";
      EXPECT_NE(part.headers.find("Content-Type: " + type), std::string::npos) << part.headers;
      EXPECT_EQ(part.content, bytes);
      EXPECT_EQ(uploads[0].header("user-agent"), "curl/7.68.0");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, DocProcError::Kind::AiServiceError);
      EXPECT_EQ(result.error().display(),
                "AI service error: Failed to load configuration: Environment variable LEXAVO_URL not found"
                ". Word documents, and PDFs unless LEXAVO_MODE is LOCAL, are read by the document-AI service at "
                "LEXAVO_URL: check that it runs there, or set LEXAVO_URL to its address");
    }
  }
}

// A stage logs its start before it runs and its completion only on success, so the failing one
// leaves a start without an end, and the closing line is missing. Without a tree the run still
// logs its closing line, because the tree is looked for only after the stages have ended.
TEST_F(EntryTest, LocalRunLogsStagesInOrderAndStopsAtTheFirstFailure) {
  struct Case {
    std::string name;
    std::vector<std::tuple<std::string, std::optional<std::string>, bool>> stages;
    std::optional<std::string> error;
    std::vector<std::string> log;
  } cases[] = {
      {"all succeed",
       {{"first", std::nullopt, false}, {"second", std::nullopt, true}},
       std::nullopt,
       {"Doc parse with local pipeline.", "Starting stage: first", "Completed stage: first", "Starting stage: second",
        "Completed stage: second", "Doc parse with local pipeline done."}},
      {"second fails",
       {{"first", std::nullopt, false}, {"second", "layout broke", false}, {"third", std::nullopt, true}},
       "Doc parse error: layout broke",
       {"Doc parse with local pipeline.", "Starting stage: first", "Completed stage: first", "Starting stage: second"}},
      {"no tree",
       {{"first", std::nullopt, false}},
       "Doc parse error: No doc tree found",
       {"Doc parse with local pipeline.", "Starting stage: first", "Completed stage: first",
        "Doc parse with local pipeline done."}},
  };
  auto path = temp_file("paper.pdf", "%PDF");
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pipeline = make_pipeline(c.stages);
    Lexavo entry = local_entry(&pipeline);
    test_support::LogCapture capture;
    auto result = entry.parse_doc(path.string());
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().display(), *c.error);
    } else {
      ASSERT_TRUE(result) << result.error().display();
    }
    // A run whose stages all ended says where its time went, between them and the end.
    std::vector<std::string> messages;
    std::size_t timings = 0;
    for (auto& m : capture.messages()) {
      // The line holds measured times that differ from run to run, so it is counted and kept out
      // of the exact comparison.
      if (m.starts_with("[perf] pipeline stages first_us=")) {
        ++timings;
        continue;
      }
      messages.push_back(m);
    }
    EXPECT_EQ(messages, c.log);
    // The closing line marks a run that went through all its stages, so it also decides whether a
    // timing line is due; the "no tree" case has one although its parse fails.
    EXPECT_EQ(timings, c.log.back() == "Doc parse with local pipeline done." ? 1u : 0u);
  }
}

// A stage that works until the run is stopped, as a long page-by-page stage does.
class HeldStage : public PipelineStage {
 public:
  std::string_view name() const override { return "held"; }
  StageResult run(PipelineContext& context) const override {
    // Set before the wait, so that whoever sees it knows the stage has begun and a stop will reach
    // it there.
    entered = true;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is never true and nobody notifies, so only a stop request ends this wait; one
    // made earlier ends it at once. The _any variant is needed because std::condition_variable has
    // no wait that takes a stop token.
    cv.wait(lock, context.stop, [] { return false; });
    return {};  // the stage's own part ends at the stop; the frame ends the run
  }
  // Mutable because run() is const, atomic because the parse thread writes it while the test
  // thread polls it.
  mutable std::atomic<bool> entered{false};
};

TEST_F(EntryTest, AStoppedLocalRunStartsNoFurtherStage) {
  std::vector<std::unique_ptr<PipelineStage>> stages;
  auto held = std::make_unique<HeldStage>();
  // Taken before the unique_ptr is moved away. The stage itself does not move in memory, so the
  // pointer stays good as long as the pipeline that owns the stage.
  auto* held_stage = held.get();
  stages.push_back(std::move(held));
  stages.push_back(std::make_unique<ScriptedStage>("tree", std::nullopt, true));
  lexavo::pipeline::Pipeline pipeline(std::move(stages));
  Lexavo entry = local_entry(&pipeline);
  std::stop_source stop;
  // The entry must hold the token before the parse starts; the held stage then sees the stop
  // through context.stop.
  entry.stop = stop.get_token();
  const auto path = temp_file("held.pdf", "%PDF");
  test_support::LogCapture capture;
  // Starts as an error of another kind, so a parse that left it untouched could not pass for a
  // stopped one. The parse thread writes it and the test reads it only after join(), so it needs
  // no lock.
  lexavo::ParseResult result = tl::make_unexpected(DocProcError{DocProcError::Kind::IoError, "not run"});
  std::thread parse([&] { result = entry.parse_doc(path.string()); });
  // Puts the stop inside the first stage. A stop requested earlier could end the run before any
  // stage began, which would not show that a running pipeline halts between stages.
  ASSERT_TRUE(test_support::wait_until([&] { return held_stage->entered.load(); }, std::chrono::seconds(10)));
  stop.request_stop();
  parse.join();
  ASSERT_FALSE(result);
  // The held stage returned success, so this error comes from the frame, which looked at the stop
  // before going on to the next stage.
  EXPECT_EQ(result.error().display(), "Doc parse error: the parse was stopped");
  EXPECT_EQ(capture.count_prefix("Starting stage: tree"), 0u);
}

// The file is read before the stages begin, so a missing one ends the parse as an IoError. The
// scripted stage would fail with its own text if it ran, and the log must not show a start.
TEST_F(EntryTest, MissingLocalFileIsAnIoErrorAndRunsNoStage) {
  auto pipeline = make_pipeline({{"never", "must not run", false}});
  Lexavo entry = local_entry(&pipeline);
  test_support::LogCapture capture;
  auto result = entry.parse_doc("/nonexistent/folder/paper.pdf");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, DocProcError::Kind::IoError);
  // Only the beginning is compared, which leaves the rest of the message free.
  EXPECT_EQ(result.error().display().rfind("IO error: No such file or directory", 0), 0u) << result.error().display();
  EXPECT_EQ(capture.count_prefix("Starting stage: "), 0u);
}

// The engine takes its settings from the environment rather than from an entry the test filled, so
// this test depends on the variables cleared for the suite. Its error carries the same text as
// display(), plus may_pass, which tells whether a later try could succeed.
TEST_F(EntryTest, EngineReportsTheErrorDisplayText) {
  ::unsetenv("LEXAVO_MODE");
  auto engine = lexavo::engine();
  auto result = engine(temp_file("notes.docx", test_support::empty_zip()).string(), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "AI service error: Failed to load configuration: Environment variable LEXAVO_URL not found"
            ". Word documents, and PDFs unless LEXAVO_MODE is LOCAL, are read by the document-AI service at "
                "LEXAVO_URL: check that it runs there, or set LEXAVO_URL to its address");
  EXPECT_FALSE(result.error().may_pass);  // a missing setting stays missing
}

// Local mode is on, yet the .docx still needs the service, so the failed connection surfaces.
TEST_F(EntryTest, AServiceThatDoesNotAnswerIsNamedWithItsSetting) {
  RemoteFake fake;
  Lexavo entry;
  PipelineConfig config;
  config.local_mode = true;
  entry.pipeline_config = config;
  auto settings = fake.config();
  // Nothing is expected to listen on this port, so the connection fails at once. It must also be
  // an address that has not answered earlier in this process, since may_pass depends on that.
  settings.lexavo_url = "http://127.0.0.1:1";
  entry.server_config = settings;
  auto result = entry.parse_doc(temp_file("letter.docx", test_support::empty_zip()).string());
  ASSERT_FALSE(result);
  const std::string text = result.error().display();
  // The start and the end are fixed while the transport's own message between them is left open.
  EXPECT_TRUE(text.starts_with("AI service error: ")) << text;
  EXPECT_TRUE(text.ends_with(". Word documents, and PDFs unless LEXAVO_MODE is LOCAL, are read by the document-AI "
                             "service at LEXAVO_URL (http://127.0.0.1:1): check that it runs there, or set LEXAVO_URL "
                             "to its address"))
      << text;
  // Nothing ever answered there in this run: the service is not set up, which waiting does not mend.
  EXPECT_FALSE(result.error().may_pass);
}

// A service that answered before and then refuses the connection is restarting: a later
// try may reach it.
TEST_F(EntryTest, AServiceThatAnsweredBeforeMayAnswerAgain) {
  const auto letter = temp_file("letter.docx", test_support::empty_zip()).string();
  Lexavo entry;
  {
    // The inner scope ends this server's life after one good answer, while the entry keeps its
    // address for the second parse.
    RemoteFake fake;
    entry.server_config = fake.config();
    ASSERT_TRUE(entry.parse_doc(letter));
  }
  auto result = entry.parse_doc(letter);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().display().starts_with("AI service error: ")) << result.error().display();
  EXPECT_TRUE(result.error().may_pass);
}

// A file the service could only refuse is failed with what is wrong with it, and the
// service is not asked.
TEST_F(EntryTest, WhatIsWrongWithAFileIsToldWithoutAskingTheService) {
  const char* source = std::getenv("VELMORA_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "VELMORA_SOURCE_DIR is set by the test registration";
  // An Office file with a password is wrapped in the same kind of container whatever it holds, so
  // an encrypted workbook can serve as a locked .docx.
  const std::string locked =
      test_support::read_file(std::filesystem::path(source) / "libs/parser/tests/fixtures/encrypted-workbook.xlsx");
  // An unreadable fixture would otherwise show up below as a wrong message, that of an empty file.
  ASSERT_FALSE(locked.empty());
  // The damaged file starts with the ZIP signature and then breaks off, while the noise is only
  // filler bytes; both get the same message. The password is recognised in the older .doc format
  // too.
  const struct {
    std::string name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"empty.docx", "", "Doc parse error: Failed to parse document: the file is empty"},
      {"locked.docx", locked,
       "Doc parse error: Failed to parse document: the document is protected by a password; remove the password and "
       "add it again"},
      {"locked.doc", test_support::word97_with_password(
                         test_support::read_file(std::filesystem::path(source) / "libfendrel/tests/fixtures/word/spans.doc")),
       "Doc parse error: Failed to parse document: the document is protected by a password; remove the password and "
       "add it again"},
      {"damaged.docx", std::string("PK\x03\x04", 4) + "cut short",
       "Doc parse error: Failed to parse document: the file could not be opened; it is damaged or is not a .docx file"},
      {"noise.docx", test_support::noise(20000),
       "Doc parse error: Failed to parse document: the file could not be opened; it is damaged or is not a .docx file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteFake fake;
    Lexavo entry;
    // The settings are valid and the server would answer, so an error together with an empty
    // request list shows that the file is checked before the upload.
    entry.server_config = fake.config();
    auto result = entry.parse_doc(temp_file(c.name, c.bytes).string());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.message);
    EXPECT_TRUE(fake.http.requests().empty());
  }
}

TEST(StandardPipeline, RealPdfBecomesATreeOfItsParagraphs) {
  const char* source = std::getenv("VELMORA_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "VELMORA_SOURCE_DIR is set by the test registration";
  const auto pdf = std::filesystem::path(source) / "libs/fendrel-sys/tests/fixtures/paper.pdf";
  lexavo::Lexavo entry = local_entry(nullptr);
  test_support::LogCapture capture;
  auto result = entry.parse_doc(pdf.string());
  ASSERT_TRUE(result) << result.error().display();
  const auto& tree = (*result)["tree"];
  ASSERT_TRUE(tree.is_array());
  ASSERT_FALSE(tree.empty());
  // An array is expected even when no citation was resolved, so a reader of the JSON need not
  // handle a null here.
  EXPECT_TRUE((*result)["citation_blocks"].is_array());
  for (const auto& node : tree) {
    EXPECT_EQ(node["stage"], "unknown");
    // Boxes and page numbers are parallel lists: entry i of one belongs to entry i of the other.
    EXPECT_EQ(node["positions"]["bbox"].size(), node["positions"]["page_no"].size());
  }
  // The names are compared as the stages report them, one in class style and one in snake case.
  // They also show that the null pipeline was replaced by the standard stages.
  EXPECT_TRUE(capture.contains("Starting stage: ExtractParagraphStage"));
  EXPECT_TRUE(capture.contains("Completed stage: build_doc_tree"));
}

}  // namespace

namespace {

// PDFs the local pipeline cannot read end with what is wrong with the file, said once.
TEST(StandardPipeline, UnreadablePdfsSayWhy) {
  const std::filesystem::path data = LEXAVO_TEST_DATA;
  // Two inputs are written on the spot and three come from the test data. A page of pictures and a
  // blank page share one message, because in both the pipeline finds no text.
  struct Case {
    std::string name;
    std::filesystem::path file;
    std::string error;
  } cases[] = {
      {"an empty file", temp_file("empty.pdf", ""), "Doc parse error: Failed to parse document: the file is empty"},
      {"no PDF at all", temp_file("notes.pdf", "just some words\n"),
       "Doc parse error: Failed to parse document: the file is not a PDF"},
      {"a password", data / "password-locked.pdf",
       "Doc parse error: Failed to parse document: the PDF is protected by a password; remove the password and add "
       "it again"},
      {"pictures only", data / "image-only.pdf",
       "Doc parse error: Failed to parse document: No text was found in the document: its pages are blank or hold "
       "only pictures (a scan has no text layer)"},
      {"a blank page", data / "blank-page.pdf",
       "Doc parse error: Failed to parse document: No text was found in the document: its pages are blank or hold "
       "only pictures (a scan has no text layer)"},
  };
  // One entry serves all the cases, so each error also has to come out right after earlier failed
  // parses.
  lexavo::Lexavo entry = local_entry(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = entry.parse_doc(c.file.string());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.error);
  }
}

}  // namespace
