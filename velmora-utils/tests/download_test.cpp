// The model catalogue, the name rule, the JSON forms of the persisted model state and the
// scan of the model folder.
#include <gtest/gtest.h>

#include <map>

#include "test_folder.hpp"
#include "velmora_utils/download/event.hpp"
#include "velmora_utils/download/state.hpp"
#include "velmora_utils/md5sum.hpp"
#include "velmora_utils/path.hpp"

namespace fs = std::filesystem;
using namespace velmora_utils::download;
using nlohmann::json;
using test_support::write_file;
using Kind = error::ModelError::Kind;

namespace {

// A host over a test folder whose persisted state lives in memory.
struct TestHost {
  TestFolder folder;
  std::shared_ptr<std::optional<nlohmann::json>> stored = std::make_shared<std::optional<nlohmann::json>>();
  std::optional<model::ModelList> catalogue;

  Host host() const {
    Host h;
    h.folders = folder.app();
    h.registered_catalogue = [c = catalogue] { return c; };
    h.read_state = [s = stored] { return *s; };
    h.write_state = [s = stored](nlohmann::ordered_json value) -> tl::expected<void, std::string> {
      *s = nlohmann::json::parse(value.dump());
      return {};
    };
    return h;
  }
  fs::path model_dir() const { return velmora_utils::path::model_dir(folder.app()); }
};

}  // namespace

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

  EXPECT_TRUE(model::ModelFile::from_json(json::array({"a", "b", "c", 1, "Llm", "low"})));
  EXPECT_EQ(json(event::to_json(event::Downloading{102400, 4096, false})).dump(),
            R"({"data":{"downloaded":4096,"finished":false,"total":102400},"event":"downloading"})");
  EXPECT_EQ(event::to_json(event::Error{"x"}).dump(), R"({"event":"error","data":{"error":"x"}})");
}

TEST(StateJson, BadStatesAndModesAreRefusedWithTheirPlace) {
  const std::string file = R"({"short_name":"a","url_suffix":"b","md5sum":"c","size":1,"type":"Llm","quality":"low"})";
  const std::string deep = std::string(513, '[') + std::string(513, ']');
  const struct {
    std::string text;
    std::string error;  // empty: read
  } states[] = {
      {R"({"install_list":[)" + file + R"(],"selected_model":{"Local":"low"}})", ""},
      // Written by another version: members it does not know are left alone.
      {R"({"install_list":[],"selected_model":"Online","auto_start":true})", ""},
      {R"({"install_list":[]})", "missing field `selected_model`"},
      {R"({"install_list":[],"install_list":[],"selected_model":"Online"})", "duplicate field `install_list`"},
      {R"({"install_list":{},"selected_model":"Online"})", "invalid type: map, expected a sequence"},
      {R"({"install_list":[{"short_name":"a"}],"selected_model":"Online"})", "install_list[0]: missing field `url_suffix`"},
      {R"({"install_list":[["a","b","c","1","Llm","low"]],"selected_model":"Online"})",
       "install_list[0]: invalid type: string \"1\", expected u64"},
      {R"({"install_list":[["a","b","c",1,"Llm"]],"selected_model":"Online"})",
       "install_list[0]: invalid length 5, expected struct ModelFile with 6 elements"},
      {R"({"install_list":[["a","b","c",1,"Chat","low"]],"selected_model":"Online"})",
       "install_list[0]: unknown variant `Chat`"},
      {R"({"install_list":[],"selected_model":"Offline"})",
       "selected_model: unknown variant `Offline`, expected `Online` or `Local`"},
      {R"({"install_list":[],"selected_model":{"Local":"ultra"}})",
       "selected_model: Local: unknown variant `ultra`, expected one of `high`, `medium`, `low`"},
      {R"({"install_list":[],"selected_model":{"Local":"low","Local":"high"}})",
       "selected_model: duplicate field `Local`"},
      {R"({"install_list":[],"selected_model":{"Local":"low","Remote":"x"}})",
       "selected_model: unknown field `Remote`, expected `Local`"},
      {R"({"install_list":[],"selected_model":{}})", "selected_model: missing field `Local`"},
      {R"({"install_list":[],"selected_model":{"Local":3}})",
       "selected_model: Local: invalid type: integer `3`, expected a string"},
      {R"({"install_list":[],"selected_model":1})", "selected_model: invalid type: integer `1`, expected enum ModelMode"},
      {R"(["Online"])", "invalid type: sequence, expected struct ModelState"},
      {R"({"install_list":[],"selected_model":)" + deep + "}", "nesting deeper than 512 levels"},
  };
  for (const auto& c : states) {
    auto value = ::utils::strict_json::parse(c.text);
    auto read = value ? state::ModelState::read(*value) : tl::expected<state::ModelState, std::string>(
                                                              tl::unexpect, value.error());
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.text << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), c.error) << c.text;
    }
  }
  // Command arguments arrive as plain JSON and read the same way.
  EXPECT_EQ(state::ModelMode::from_json(json{{"Local", "high"}}).value(), state::ModelMode::local_with(model::Quality::High));
  EXPECT_EQ(state::ModelMode::from_json(json{{"Local", "high"}, {"x", 1}}).error(),
            "unknown field `x`, expected `Local`");
}

TEST(StateLoad, ScansTwoLevelsAndKeepsOnlyCatalogueFiles) {
  TestHost t;
  const fs::path models = t.model_dir();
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
  list.base_models = {
      {"reranker", "remote/r.gguf", reranker_md5, 14, model::ModelType::Reranker, model::Quality::Medium},
      {"embedding", "remote/e.gguf", *velmora_utils::md5sum::md5sum(models / "sub" / "embedding.gguf"), 15,
       model::ModelType::Embedding, model::Quality::Medium}};
  list.chat_models = {{"ardomodel-low-20250709", "remote/l.gguf",
                       *velmora_utils::md5sum::md5sum(models / "sub" / "deeper" / "ardomodel-low-20250709.gguf"), 8,
                       model::ModelType::Llm, model::Quality::Low}};
  t.catalogue = list;
  EXPECT_EQ(model::ModelList::for_host(t.host()).chat_models, list.chat_models);
  // A stored selection is kept; its install list is rebuilt from the folder.
  *t.stored = json{{"install_list", json::array()}, {"selected_model", {{"Local", "low"}}}};
  const auto loaded = state::ModelState::load(t.host());
  EXPECT_EQ(loaded.selected_model, state::ModelMode::local_with(model::Quality::Low));
  ASSERT_EQ(loaded.install_list.size(), 2u);
  for (const auto& f : loaded.install_list) EXPECT_NE(f.short_name, "ardomodel-low-20250709");

  // Saving and loading again keeps the selection.
  state::ModelState online;
  ASSERT_TRUE(online.save(t.host()));
  EXPECT_TRUE(state::ModelState::load(t.host()).selected_model.is_online());
}

TEST(StateLoad, NoStoreAndNoFolderMeanOnlineAndNothingInstalled) {
  TestHost t;
  const auto loaded = state::ModelState::load(t.host());
  EXPECT_TRUE(loaded.selected_model.is_online());
  EXPECT_TRUE(loaded.install_list.empty());
  EXPECT_EQ(model::ModelList::for_host(t.host()).chat_models, model::ModelList::defaults().chat_models);
}
