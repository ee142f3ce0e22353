// The model catalogue, the name rule, the JSON forms of the persisted state, the scan of
// the model folder, and the model servers' command lines.
#include <gtest/gtest.h>

#include "velmora_lib/llama/download/event.hpp"
#include "velmora_lib/llama/download/state.hpp"
#include "velmora_lib/llama/manager.hpp"
#include "velmora_lib/llama/model.hpp"
#include "velmora_utils/md5sum.hpp"
#include "standins/shell_fixture.hpp"

using namespace command_test;
using namespace velmora_utils::download;
using nlohmann::json;
using Kind = error::ModelError::Kind;

TEST(ModelName, RuleAcceptsAndRejectsInOrder) {
  struct Case {
    std::string text;
    std::optional<Kind> kind;
    std::string display;
  };
  const std::vector<Case> cases = {
      {"ardomodel-high-20250709", std::nullopt, ""},
      {"embedding", std::nullopt, ""},
      {"reranker", std::nullopt, ""},
      {"ardomodel-ultra-20250709", Kind::UnknownQuality, "Unknown Quality ultra"},
      {"ardomodel-High-20250709", Kind::UnknownQuality, "Unknown Quality High"},
      {"ardomodel-high-2025", Kind::UnknownVersion, "Unknown Version 2025"},
      {"other-high-20250709", Kind::UnknownModel, "Unknown Model other"},
      {"Embedding", Kind::UnknownModel, "Unknown Model Embedding"},
      {"embedding-extra", Kind::UnknownModel, "Unknown Model embedding-extra"},
      {"", Kind::UnknownModel, "Unknown Model "},
  };
  for (const auto& c : cases) {
    auto r = model::ModelName::from_str(c.text);
    if (!c.kind) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(r->value, c.text);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().kind, *c.kind) << c.text;
      EXPECT_EQ(r.error().display(), c.display);
    }
  }
}

TEST(Catalogue, ShippedRowsAndQualitySelection) {
  const auto list = model::ModelList::defaults();
  ASSERT_EQ(list.base_models.size(), 2u);
  ASSERT_EQ(list.chat_models.size(), 3u);
  EXPECT_EQ(list.base_models[0].file_name(), "embedding.gguf");
  EXPECT_EQ(list.base_models[1].md5sum, "324c6f842a119a094b361924f87f412a");
  EXPECT_EQ(list.chat_models[0].size, 8709514016ull);
  const auto low = list.model_list_by_quality(model::Quality::Low);
  ASSERT_EQ(low.size(), 3u);
  EXPECT_EQ(low[2], model::ModelFile::low_ardomodel());
  EXPECT_EQ(model::ModelFile::ardomodel_by_quality(model::Quality::Medium).short_name, "ardomodel-medium-20250709");
}

TEST(StateJson, FormsReadBackAndStrictFieldsFallBack) {
  state::ModelState s;
  s.install_list = {model::ModelFile::medium_ardomodel()};
  s.selected_model = state::ModelMode::local_with(model::Quality::High);
  const json written = json(s.to_json());
  EXPECT_EQ(written["selected_model"], (json{{"Local", "high"}}));
  EXPECT_EQ(written["install_list"][0]["type"], "Llm");
  EXPECT_EQ(written["install_list"][0]["quality"], "medium");
  auto back = state::ModelState::from_json(written);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->install_list, s.install_list);
  EXPECT_EQ(back->selected_model, s.selected_model);
  EXPECT_EQ(s.debug_text().substr(0, 38), "ModelState { install_list: [ModelFile ");
  EXPECT_NE(s.debug_text().find("selected_model: Local(High) }"), std::string::npos);

  json without_size = written;
  without_size["install_list"][0].erase("size");
  EXPECT_FALSE(state::ModelState::from_json(without_size));
  EXPECT_FALSE(state::ModelMode::from_json(json{{"Local", "ultra"}}));
  EXPECT_TRUE(state::ModelMode::from_json(json("Online")).value().is_online());
  EXPECT_EQ(json(event::to_json(event::Downloading{102400, 4096, false})).dump(),
            R"({"data":{"downloaded":4096,"finished":false,"total":102400},"event":"downloading"})");
  EXPECT_EQ(event::to_json(event::Error{"x"}).dump(), R"({"event":"error","data":{"error":"x"}})");
}

TEST(StateLoad, ScansTwoLevelsAndKeepsOnlyCatalogueFiles) {
  Shell shell("catalogue");
  const fs::path models = shell.model_dir();
  write_file(models / "reranker.gguf", "reranker bytes");
  write_file(models / "sub" / "embedding.gguf", "embedding bytes");
  write_file(models / "sub" / "deeper" / "ardomodel-low-20250709.gguf", "too deep");
  write_file(models / "notes.txt", "not a model");
  fs::create_directories(models / "x.gguf");
  const std::string reranker_md5 = *velmora_utils::md5sum::md5sum(models / "reranker.gguf");

  auto rec = model::ModelFile::try_from(models / "reranker.gguf");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->type, model::ModelType::Reranker);
  EXPECT_EQ(rec->quality, model::Quality::Medium);
  EXPECT_EQ(rec->url_suffix, "reranker.gguf");
  EXPECT_EQ(rec->md5sum, reranker_md5);
  EXPECT_EQ(rec->size, 14u);

  model::ModelList list;
  list.base_models = {{"reranker", "remote/r.gguf", reranker_md5, 14, model::ModelType::Reranker, model::Quality::Medium},
                      {"embedding", "remote/e.gguf", *velmora_utils::md5sum::md5sum(models / "sub" / "embedding.gguf"), 15,
                       model::ModelType::Embedding, model::Quality::Medium}};
  list.chat_models = {{"ardomodel-low-20250709", "remote/l.gguf",
                       *velmora_utils::md5sum::md5sum(models / "sub" / "deeper" / "ardomodel-low-20250709.gguf"), 8,
                       model::ModelType::Llm, model::Quality::Low}};
  shell.app().manage(std::make_shared<model::ModelList>(list));
  // A stored selection is kept; its install list is rebuilt from the folder.
  write_file(shell.data_dir() / "velmora.json",
             json{{"model", {{"install_list", json::array()}, {"selected_model", {{"Local", "low"}}}}}}.dump());
  const auto loaded = state::ModelState::load(shell.app());
  EXPECT_EQ(loaded.selected_model, state::ModelMode::local_with(model::Quality::Low));
  ASSERT_EQ(loaded.install_list.size(), 2u);
  for (const auto& f : loaded.install_list) EXPECT_NE(f.short_name, "ardomodel-low-20250709");

  // Saving and loading again keeps the selection; the file is private.
  state::ModelState online;
  ASSERT_TRUE(online.save(shell.app()));
  EXPECT_TRUE(state::ModelState::load(shell.app()).selected_model.is_online());
  EXPECT_EQ(fs::status(shell.data_dir() / "velmora.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(StateLoad, NoStoreAndNoFolderMeanOnlineAndNothingInstalled) {
  Shell shell("empty");
  const auto loaded = state::ModelState::load(shell.app());
  EXPECT_TRUE(loaded.selected_model.is_online());
  EXPECT_TRUE(loaded.install_list.empty());
  EXPECT_FALSE(fs::exists(shell.data_dir() / "velmora.json"));
}

TEST(ModelServers, CommandLinesAndBaseUrls) {
  using velmora_lib::llama::model::ModelType;
  using velmora_lib::llama::model::get_args;
  const std::vector<std::string> head = {"-m", "/m/x.gguf", "--host", "127.0.0.1", "--port", "50300", "--parallel", "4", "--no-webui"};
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
