// Model selection end to end: files from a loopback file server under a test catalogue,
// progress events on the page's channel, the stand-in model servers started beside the
// program with their command lines, the endpoints switched, the choice persisted.
#include <gtest/gtest.h>

#include <cstdlib>

#include "conf/config.hpp"
#include "standins/shell_fixture.hpp"
#include "test_support/fake_http.hpp"
#include "velmora_lib/command/commands.hpp"
#include "velmora_lib/command/model.hpp"
#include "velmora_lib/llama/manager.hpp"
#include "velmora_lib/utils/constants.hpp"
#include "velmora_utils/md5sum.hpp"

using namespace command_test;
using nlohmann::json;
using velmora_utils::download::model::ModelFile;
using velmora_utils::download::model::ModelList;
using velmora_utils::download::model::ModelType;
using velmora_utils::download::model::Quality;
using Role = velmora_lib::llama::model::ModelType;

namespace {

struct FileOnServer {
  ModelFile row;
  std::string bytes;
};

FileOnServer make_file(const fs::path& scratch, const std::string& short_name, ModelType type, Quality quality,
                       size_t size, char fill) {
  std::string bytes(size, fill);
  for (size_t i = 0; i < size; i += 97) bytes[i] = static_cast<char>('a' + (i % 26));
  write_file(scratch / short_name, bytes);
  ModelFile row{short_name,
                "files/" + short_name + "-q.gguf",
                *velmora_utils::md5sum::md5sum(scratch / short_name),
                bytes.size(),
                type,
                quality};
  return {row, bytes};
}

class ModelSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = shell_.root() / "llama-args.jsonl";
    ::setenv("LLAMA_STANDIN_RECORD", record_.c_str(), 1);
    files_ = {
        make_file(shell_.root() / "scratch", "embedding", ModelType::Embedding, Quality::Medium, 70000, 'e'),
        make_file(shell_.root() / "scratch", "reranker", ModelType::Reranker, Quality::Medium, 50000, 'r'),
        make_file(shell_.root() / "scratch", "ardomodel-medium-20250709", ModelType::Llm, Quality::Medium, 120000, 'm'),
        make_file(shell_.root() / "scratch", "ardomodel-low-20250709", ModelType::Llm, Quality::Low, 1000, 'l')};
    ModelList list;
    list.base_models = {files_[0].row, files_[1].row};
    list.chat_models = {files_[2].row, files_[3].row};
    list.base_url = files_server_.base_url();
    for (const auto& f : files_) serve(f.row.url_suffix, f.bytes);
    shell_.app().manage(std::make_shared<ModelList>(list));
    velmora_lib::command::register_commands(shell_.app().commands());
  }
  void TearDown() override {
    if (auto manager = shell_.app().try_state<velmora_lib::llama::manager::LlamaManager>())
      shell_.run(manager->stop_all());
  }

  void serve(const std::string& suffix, const std::string& bytes) {
    files_server_.route("GET", "/" + suffix, [bytes](const test_support::FakeRequest&) {
      test_support::FakeResponse r;
      r.headers = {{"Content-Type", "application/octet-stream"}};
      for (size_t at = 0; at < bytes.size(); at += 16384) r.chunks.push_back(bytes.substr(at, 16384));
      return r;
    });
  }

  void init() { shell_.run(velmora_lib::command::model::init_ardomodel_task(shell_.app())); }

  std::vector<json> recorded_command_lines() const {
    std::vector<json> out;
    std::istringstream in(read_file(record_));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(json::parse(line));
    return out;
  }

  std::vector<json> errors_on(const std::string& channel) {
    std::vector<json> out;
    for (const auto& m : shell_.page().on(channel))
      if (m.value("event", "") == "error") out.push_back(m);
    return out;
  }

  Shell shell_{"model"};
  test_support::FakeHttpServer files_server_;
  std::vector<FileOnServer> files_;
  fs::path record_;
};

std::string port_text(Role role) { return std::to_string(velmora_lib::llama::model::port(role)); }

}  // namespace

TEST_F(ModelSelection, CommandsWaitForTheStartUpTask) {
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"get_model_state", json::object()}, {"select_model", json{{"mode", "Online"}, {"progressChannel", "p"}}}}) {
    auto r = shell_.invoke(name, args);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "model state is not initialized, please check");
  }
  init();
  auto missing = shell_.invoke("select_model", json{{"mode", {{"Local", "medium"}}}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing required key progressChannel"), std::string::npos) << missing.error();
  EXPECT_TRUE(files_server_.requests().empty());
}

TEST_F(ModelSelection, LocalDownloadsVerifiesPersistsStartsServersAndOnlineStopsThem) {
  init();
  const std::string online_chat = conf::config()->llm_endpoint;
  auto selected = shell_.invoke("select_model", json{{"mode", {{"Local", "medium"}}}, {"progressChannel", "dl"}});
  ASSERT_TRUE(selected) << selected.error();
  EXPECT_TRUE(selected->is_null());

  // Files: the three of the quality, verified and in place; nothing half-written.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(read_file(shell_.model_dir() / files_[i].row.file_name()), files_[i].bytes);
  EXPECT_FALSE(fs::exists(shell_.model_dir() / files_[3].row.file_name()));
  for (const auto& entry : fs::directory_iterator(shell_.model_dir()))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();

  // Progress: the last event is the final one with every byte counted.
  const auto events = shell_.page().on("dl");
  ASSERT_FALSE(events.empty());
  const std::uint64_t total = files_[0].row.size + files_[1].row.size + files_[2].row.size;
  EXPECT_EQ(events.back(),
            (json{{"event", "downloading"}, {"data", {{"total", total}, {"downloaded", total}, {"finished", true}}}}));
  EXPECT_TRUE(errors_on("dl").empty());

  // The choice is in the store file.
  const json store = json::parse(read_file(shell_.data_dir() / "velmora.json"));
  EXPECT_EQ(store["model"]["selected_model"], (json{{"Local", "medium"}}));
  EXPECT_EQ(store["model"]["install_list"].size(), 3u);

  // Three servers with their command lines, on loopback only.
  const auto lines = recorded_command_lines();
  ASSERT_EQ(lines.size(), 3u);
  const std::string dir = shell_.model_dir().string();
  EXPECT_EQ(lines[0], json({"-m", dir + "/embedding.gguf", "--host", "127.0.0.1", "--port", port_text(Role::Embedding),
                            "--parallel", "4", "--no-webui", "--embeddings", "-c", "0", "-ub", "-4096"}));
  EXPECT_EQ(lines[1], json({"-m", dir + "/reranker.gguf", "--host", "127.0.0.1", "--port", port_text(Role::Reranker),
                            "--parallel", "4", "--no-webui", "--reranking"}));
  EXPECT_EQ(lines[2], json({"-m", dir + "/ardomodel-medium-20250709.gguf", "--host", "127.0.0.1", "--port",
                            port_text(Role::Chat), "--parallel", "4", "--no-webui"}));
  for (const char* log : {"embedding.log", "reranker.log", "chat.log"})
    EXPECT_NE(read_file(shell_.log_dir() / log).find("server listening"), std::string::npos) << log;

  // The endpoints point at the servers, which answer there.
  auto manager = shell_.app().try_state<velmora_lib::llama::manager::LlamaManager>();
  ASSERT_TRUE(manager);
  const auto urls = manager->local_model_url();
  EXPECT_EQ(conf::config()->llm_endpoint, urls.chat);
  EXPECT_EQ(conf::config()->embedding_endpoint, urls.embedding);
  EXPECT_EQ(conf::config()->reranker_endpoint, urls.reranker);

  auto state = shell_.invoke("get_model_state");
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["selected_model"], (json{{"Local", "medium"}}));
  ASSERT_EQ((*state)["install_list"].size(), 3u);
  EXPECT_EQ((*state)["install_list"][2]["short_name"], "ardomodel-medium-20250709");

  // Selecting again downloads nothing and restarts the chat server alone.
  files_server_.clear_requests();
  ASSERT_TRUE(shell_.invoke("select_model", json{{"mode", {{"Local", "medium"}}}, {"progressChannel", "again"}}));
  EXPECT_TRUE(files_server_.requests().empty());
  EXPECT_EQ(recorded_command_lines().size(), 4u);

  // Online: every server stops, the endpoints go back.
  auto online = shell_.invoke("select_model", json{{"mode", "Online"}, {"progressChannel", "x"}});
  ASSERT_TRUE(online) << online.error();
  for (Role role : velmora_lib::llama::model::kAllRoles) EXPECT_FALSE(shell_.run(manager->is_running(role)));
  EXPECT_EQ(conf::config()->llm_endpoint, online_chat);
  auto after = shell_.invoke("get_model_state");
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["selected_model"], "Online");
}

TEST_F(ModelSelection, BrokenDownloadsEndWithOneErrorEventAndNoFileTakenAsValid) {
  init();
  struct Case {
    std::string name;
    test_support::FakeResponse answer;
    std::string error_text;
  };
  test_support::FakeResponse wrong_bytes;
  wrong_bytes.chunks = {std::string(files_[2].row.size, 'x')};
  test_support::FakeResponse cut;
  cut.chunks = {std::string(20000, 'm'), std::string(20000, 'm')};
  cut.fault = test_support::FakeResponse::Fault::CloseMidBody;
  const std::vector<Case> cases = {
      {"digest", wrong_bytes, "Model Md5sum Error: "},
      {"status", test_support::FakeResponse::text("gone", 404), "status 404"},
      {"cut", cut, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files_server_.route("GET", "/" + files_[2].row.url_suffix,
                        [a = c.answer](const test_support::FakeRequest&) { return a; });
    auto r = shell_.invoke("select_model", json{{"mode", {{"Local", "medium"}}}, {"progressChannel", c.name}});
    EXPECT_FALSE(r);
    const auto errors = errors_on(c.name);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0]["data"]["error"].get<std::string>().find(c.error_text), std::string::npos) << errors[0].dump();
    EXPECT_FALSE(fs::exists(shell_.model_dir() / files_[2].row.file_name()));
    EXPECT_FALSE(fs::exists(shell_.model_dir() / (files_[2].row.file_name() + ".part")));
    auto state = shell_.invoke("get_model_state");
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["selected_model"], "Online");
  }
  // The chat server never started without its model.
  auto manager = shell_.app().try_state<velmora_lib::llama::manager::LlamaManager>();
  EXPECT_FALSE(shell_.run(manager->is_running(Role::Chat)));
}

TEST_F(ModelSelection, StartUpAppliesTheStoredSelection) {
  // Installed files and a stored local selection from an earlier run.
  for (size_t i = 0; i < 3; ++i) write_file(shell_.model_dir() / files_[i].row.file_name(), files_[i].bytes);
  write_file(shell_.model_dir() / "stray.gguf", "not a model");
  write_file(shell_.data_dir() / "velmora.json",
             json{{"model", {{"install_list", json::array()}, {"selected_model", {{"Local", "medium"}}}}}}.dump());
  init();
  EXPECT_EQ(recorded_command_lines().size(), 3u);
  auto state = shell_.invoke("get_model_state");
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["selected_model"], (json{{"Local", "medium"}}));
  ASSERT_EQ((*state)["install_list"].size(), 3u);
  auto manager = shell_.app().try_state<velmora_lib::llama::manager::LlamaManager>();
  EXPECT_EQ(conf::config()->llm_endpoint, manager->local_model_url().chat);
  EXPECT_TRUE(files_server_.requests().empty());
}

TEST_F(ModelSelection, StartUpWithoutStoreIsOnlineAndStartsNothing) {
  init();
  EXPECT_FALSE(fs::exists(record_));
  auto state = shell_.invoke("get_model_state");
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, (json{{"install_list", json::array()}, {"selected_model", "Online"}}));
  auto manager = shell_.app().try_state<velmora_lib::llama::manager::LlamaManager>();
  ASSERT_TRUE(manager);
  auto stopped = shell_.run(manager->stop_model(Role::Chat));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "No running model of type Chat");
}
