// The shell's side of the model download (its store, its registered catalogue, its
// folders) and the model servers' command lines.
#include <gtest/gtest.h>

#include "standins/shell_fixture.hpp"
#include "velmora_lib/llama/download_host.hpp"
#include "velmora_lib/llama/manager.hpp"
#include "velmora_lib/llama/model.hpp"
#include "velmora_lib/llama/store.hpp"
#include "velmora_utils/download/state.hpp"
#include "velmora_utils/path.hpp"

using namespace command_test;
using namespace velmora_utils::download;
using nlohmann::json;

TEST(DownloadHost, StateGoesToThePrivateStoreAndTheRegisteredCatalogueIsUsed) {
  Shell shell("catalogue");
  const auto host = velmora_lib::llama::download_host(shell.app());
  EXPECT_FALSE(host.read_state());
  EXPECT_TRUE(state::ModelState::load(host).selected_model.is_online());
  EXPECT_FALSE(fs::exists(shell.data_dir() / "velmora.json"));

  state::ModelState local;
  local.selected_model = state::ModelMode::local_with(model::Quality::Low);
  ASSERT_TRUE(local.save(host));
  EXPECT_EQ(json::parse(read_file(shell.data_dir() / "velmora.json"))["model"]["selected_model"],
            (json{{"Local", "low"}}));
  EXPECT_EQ(fs::status(shell.data_dir() / "velmora.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(state::ModelState::load(host).selected_model, local.selected_model);

  model::ModelList mirror;
  mirror.base_url = "http://127.0.0.1:1/mirror";
  shell.app().manage(std::make_shared<model::ModelList>(mirror));
  EXPECT_EQ(model::ModelList::for_host(host).base_url, mirror.base_url);
  EXPECT_EQ(velmora_utils::path::model_dir(host.folders), shell.model_dir());
}

// Store files are read whole by the strict reader: a store an older version wrote still
// reads; one that cannot be trusted is refused with the file's name and the place.
TEST(DownloadHost, StoreFilesAreReadStrictly) {
  Shell shell("store-files");
  const fs::path file = shell.data_dir() / "velmora.json";
  const std::string written_before = R"({
  "model": {
    "install_list": [],
    "selected_model": {
      "Local": "medium"
    }
  },
  "window": {"width": 800}
})";
  const std::string deep = std::string(513, '[') + std::string(513, ']');
  const struct {
    std::string text;
    std::string error;  // empty: read
  } cases[] = {
      {written_before, ""},
      {R"({"model":{"install_list":[],"install_list":[],"selected_model":"Online"}})",
       "model: duplicate field `install_list` at line 1 column 42"},
      {R"({"model":1,"model":2})", "duplicate field `model` at line 1 column 18"},
      {R"(["model"])", "invalid type: sequence, expected struct Store"},
      {R"({"model":)" + deep + "}", "nesting deeper than 512 levels"},
      {R"({"model":)", "EOF while parsing a value at line 1 column 9"},
  };
  for (const auto& c : cases) {
    fs::create_directories(file.parent_path());
    write_file(file, c.text);
    auto store = velmora_lib::llama::store::Store::load(file);
    if (c.error.empty()) {
      ASSERT_TRUE(store) << store.error();
      EXPECT_EQ((*store)->get("model").value()["selected_model"], (json{{"Local", "medium"}}));
      ASSERT_TRUE((*store)->save());
      EXPECT_EQ(json::parse(read_file(file)), json::parse(written_before));
    } else {
      ASSERT_FALSE(store) << c.text;
      EXPECT_EQ(store.error(), file.string() + ": " + c.error) << c.text;
    }
  }
  // A refused store is no stored state: the selection falls back to online.
  EXPECT_TRUE(state::ModelState::load(velmora_lib::llama::download_host(shell.app())).selected_model.is_online());
}

TEST(ModelServers, CommandLinesAndBaseUrls) {
  using velmora_lib::llama::model::get_args;
  using velmora_lib::llama::model::ModelType;
  const std::vector<std::string> head = {"-m",    "/m/x.gguf",  "--host", "127.0.0.1", "--port",
                                         "50300", "--parallel", "4",      "--no-webui"};
  EXPECT_EQ(get_args(ModelType::Chat, "/m/x.gguf", 50300), head);
  auto embedding = get_args(ModelType::Embedding, "/m/x.gguf", 50300);
  ASSERT_EQ(embedding.size(), 14u);
  EXPECT_EQ(std::vector<std::string>(embedding.end() - 5, embedding.end()),
            (std::vector<std::string>{"--embeddings", "-c", "0", "-ub", "-4096"}));
  auto reranker = get_args(ModelType::Reranker, "/m/x.gguf", 50300);
  ASSERT_EQ(reranker.size(), 10u);
  EXPECT_EQ(reranker.back(), "--reranking");

  velmora_lib::llama::manager::LlamaManager manager;
  const auto urls = manager.local_model_url();
  EXPECT_EQ(urls.chat, "http://localhost:" + std::to_string(velmora_lib::llama::model::port(ModelType::Chat)) + "/v1");
  EXPECT_EQ(velmora_lib::llama::manager::debug_text(urls).substr(0, 28), "LocalModelUrl { embedding: \"");
}
