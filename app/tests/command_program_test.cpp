// The page's commands in the real program without a display, over the loopback bridge the
// page's script uses: the API bridge, the data commands against the program's own
// PostgreSQL and vector server, and the model commands with the shipped catalogue
// (whose files a loopback server cannot match, so a local selection fails cleanly).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "channel_listener.hpp"
#include "program_runner.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/wait.hpp"

using namespace program_test;
using nlohmann::json;
namespace http = boost::beast::http;

namespace {

// A copy of the program's folder with the stand-in model server beside it.
fs::path program_with_stand_in(const Home& home) {
  return program_copy(home, {{"llama-server", fs::path(VELMORA_APP_SOURCE_DIR) / "tests" / "standins" / "llama-server"}});
}

json record(std::string path, std::string method = "GET", json body = nullptr) {
  return json{
      {"path", std::move(path)}, {"method", std::move(method)}, {"body", std::move(body)}, {"headers", json::object()}};
}

}  // namespace

TEST(CommandsInTheProgram, BridgeDataAndModelCommandsOverThePageBridge) {
  Home home;
  test_support::FakeHttpServer files;
  // The low chat model's size, but not its bytes; the other files are not there at all.
  files.route(
      "GET", "/ggufs/ggufs-ArdoModel-20250709/ArdoModel-20250709_Q4_0.gguf",
      [](const test_support::FakeRequest&) { return test_support::FakeResponse::text(std::string(102400, 'x')); });
  const fs::path started_servers = home.root / "llama-args.jsonl";
  ProgramRun run(home, {{"MODEL_DOWNLOAD_URL", files.base_url()}, {"LLAMA_STANDIN_RECORD", started_servers.string()}},
                 program_with_stand_in(home));
  ASSERT_TRUE(run.wait_for("Velmora is ready", 90s)) << run.output();
  const PageBridge page(run.page_url());
  const ChannelListener channels(run.page_url());

  // The API bridge.
  const json health = page.invoke("velmora", {{"request", record("/api/health")}});
  ASSERT_TRUE(health.value("ok", false)) << health.dump();
  EXPECT_EQ(health["value"], "ok");
  // A request nested 150,000 deep (300 KB) is refused and the program keeps serving.
  const json deep =
      page.invoke_raw("{\"cmd\":\"velmora\",\"args\":" + std::string(150000, '[') + std::string(150000, ']') + "}");
  EXPECT_EQ(deep, (json{{"ok", false}, {"error", "malformed invocation: nesting deeper than 512 levels"}}))
      << deep.dump();
  EXPECT_EQ(page.invoke("velmora", {{"request", record("/api/health")}})["value"], "ok");
  const json streamed = page.invoke("velmora_stream", {{"request", record("/api/health")}, {"onEvent", "health"}});
  EXPECT_TRUE(streamed.value("ok", false)) << streamed.dump();
  EXPECT_TRUE(streamed["value"].is_null());
  test_support::wait_until([&] { return !channels.texts("health").empty(); }, std::chrono::seconds(30));
  const auto relayed = channels.texts("health");
  EXPECT_EQ(relayed, std::vector<std::string>{"ok"});
  // A form the router takes: a knowledge base in the seeded administrator's default team.
  const json form = page.invoke(
      "velmora_formdata",
      {{"request", record("/v1/api/knowledge_base/new", "POST", {{"team_id", "1"}, {"name", "Form papers"}})}});
  ASSERT_TRUE(form.value("ok", false)) << form.dump();
  const json created = json::parse(form["value"].get<std::string>(), nullptr, false);
  ASSERT_TRUE(created.is_object()) << form.dump();
  EXPECT_EQ(created.value("success", false), true) << form.dump();
  EXPECT_EQ(created["data"].value("name", ""), "Form papers") << form.dump();
  const json no_form = page.invoke("velmora_formdata", {{"request", record("/api/health", "POST")}});
  EXPECT_EQ(no_form["error"], "form-data not found");

  // The data commands against the program's own servers.
  EXPECT_EQ(page.invoke_until_ok("is_qdrant_alive")["value"], true);
  for (const char* cmd : {"refresh_qdrant_data", "refresh_database", "refresh_all_data"}) {
    const json answer = page.invoke(cmd);
    EXPECT_TRUE(answer.value("ok", false)) << cmd << ": " << answer.dump();
    EXPECT_TRUE(answer.contains("value") && answer["value"].is_null()) << cmd;
  }
  EXPECT_TRUE(page.invoke("velmora", {{"request", record("/api/health")}}).value("ok", false));

  // The model commands: online at start; a local selection whose files cannot be verified
  // fails, keeps nothing and starts no server.
  const json state = page.invoke_until_ok("get_model_state");
  ASSERT_TRUE(state.value("ok", false)) << state.dump();
  EXPECT_EQ(state["value"]["selected_model"], "Online");
  const json local = page.invoke("select_model", {{"mode", {{"Local", "low"}}}, {"progressChannel", "dl"}});
  EXPECT_FALSE(local.value("ok", true)) << local.dump();
  EXPECT_EQ(files.requests().size(), 3u);
  const fs::path models = home.data() / "models";
  EXPECT_TRUE(!fs::exists(models) || fs::is_empty(models));
  EXPECT_FALSE(fs::exists(started_servers));
  // One error event per broken file, and never a finished download. The events travel
  // apart from the reply: wait (bounded) until the third error has arrived.
  const auto errors_seen = [&] {
    size_t errors = 0;
    for (const auto& event : channels.on("dl")) errors += event["event"] == "error" ? 1 : 0;
    return errors;
  };
  test_support::wait_until([&] { return errors_seen() >= 3; }, std::chrono::seconds(10));
  EXPECT_EQ(errors_seen(), 3u);
  for (const auto& event : channels.on("dl")) {
    if (event["event"] != "error") {
      EXPECT_FALSE(event["data"]["finished"].get<bool>()) << event.dump();
    }
  }
  EXPECT_EQ(page.invoke("get_model_state")["value"]["selected_model"], "Online");
  const json online = page.invoke("select_model", {{"mode", "Online"}, {"progressChannel", "dl"}});
  EXPECT_TRUE(online.value("ok", false)) << online.dump();

  run.signal(SIGTERM);
  ASSERT_EQ(run.wait_exit(), std::optional<int>(0)) << run.output();
  const std::string out = run.output();
  EXPECT_NE(out.find("download model error: Model Md5sum Error: ardomodel-low-20250709.gguf has digest"),
            std::string::npos);
  EXPECT_NE(out.find("download model error: download embedding.gguf failed with status 404"), std::string::npos);
  EXPECT_NE(out.find("remove qdrant arvelle collection"), std::string::npos);
}

TEST(CommandsInTheProgram, AFolderKnowledgeBaseIsWatchedAndSynced) {
  Home home;
  const fs::path folder = home.root / "synced papers";
  test_support::write_file(folder / "first.pdf", "%PDF-1.4 first");
  ProgramRun run(home, {{"KNOWLEDGE_BASE_SCAN_INTERVAL", "1"}, {"ATTEMPT_INTERVAL", "1"}, {"MAX_ATTEMPTS", "1"}});
  ASSERT_TRUE(run.wait_for("Velmora is ready", 90s)) << run.output();
  const PageBridge page(run.page_url());
  const json made = page.invoke_until_ok(
      "velmora",
      {{"request",
        {{"path", "/v1/api/knowledge_base/new"},
         {"method", "POST"},
         {"headers", {{"Content-Type", "application/json"}}},
         {"body",
          json{{"team_id", "1"}, {"name", "synced papers"}, {"is_folder", true}, {"source_path", folder.string()}}
              .dump()}}}});
  ASSERT_TRUE(made.value("ok", false)) << made.dump();
  // The folder's knowledge base is seen, synced once at once, and then watched.
  ASSERT_TRUE(run.wait_for("Started watching path: " + folder.string(), 60s)) << run.output();
  ASSERT_TRUE(run.wait_for("File upload handling completed successfully with document ID", 60s)) << run.output();
  // A change while a sync holds the folder is left to the next periodic run, so the
  // second file is written only once the first run has let the folder go.
  ASSERT_TRUE(test_support::wait_until([&] { return !fs::exists(folder / ".velmora.lock"); }, 60s, 100ms))
      << run.output();
  test_support::write_file(folder / "second.pdf", "%PDF-1.4 second");
  const bool second = test_support::wait_until(
      [&] { return run.output().find("Processing file upload: second.pdf") != std::string::npos; }, 60s, 100ms);
  EXPECT_TRUE(second) << run.output();
  run.signal(SIGTERM);
  ASSERT_EQ(run.wait_exit(), std::optional<int>(0)) << run.output();
  EXPECT_FALSE(fs::exists(folder / ".velmora.lock"));
  EXPECT_TRUE(fs::exists(folder / ".velmora.sync"));
}
