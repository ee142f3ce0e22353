#pragma once
// The catalogue of downloadable model files, the rule that names a model file on disk and
// recognises it again, and the JSON and debug forms used by the store and the log.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "utils/strict_json.hpp"
#include "velmora_utils/download/error.hpp"

namespace velmora_utils::download {
struct Host;
}

namespace velmora_utils::download::model {

using error::ModelError;

enum class ModelType { Llm, Embedding, Reranker };
enum class Quality { High, Medium, Low };

std::string debug_name(ModelType type);   // "Llm"
std::string debug_name(Quality quality);  // "High"
std::string json_name(Quality quality);   // "high"

// Exactly "high", "medium" or "low"; anything else is UnknownQuality.
tl::expected<Quality, ModelError> quality_from_str(const std::string& text);
tl::expected<ModelType, ModelError> model_type_from_str(const std::string& text);

struct ModelFile {
  std::string short_name;
  std::string url_suffix;
  std::string md5sum;
  std::uint64_t size = 0;
  ModelType type = ModelType::Llm;
  Quality quality = Quality::Medium;

  bool operator==(const ModelFile&) const = default;

  // "<short_name>.gguf": the file's name in the model folder.
  std::string file_name() const;

  static ModelFile high_ardomodel();
  static ModelFile medium_ardomodel();
  static ModelFile low_ardomodel();
  static ModelFile ardomodel_by_quality(Quality quality);

  // A file found in the model folder, named by the name rule and digested.
  static tl::expected<ModelFile, ModelError> try_from(const std::filesystem::path& file);

  nlohmann::ordered_json to_json() const;
  // All six keys required (object or array of six), other keys ignored.
  static tl::expected<ModelFile, std::string> read(const ::utils::strict_json::Value& value);
  static tl::expected<ModelFile, std::string> from_json(const nlohmann::json& value);
  std::string debug_text() const;
};

// A model name that passed the name rule.
struct ModelName {
  std::string value;
  static tl::expected<ModelName, ModelError> from_str(const std::string& text);
  std::string debug_text() const;  // ModelName("...")
};

// Where the files are downloaded from: "<base_url>/<url_suffix>". The setting
// MODEL_DOWNLOAD_URL replaces the default content server.
std::string default_download_base_url();

struct ModelList {
  std::vector<ModelFile> base_models;  // embedding, reranker
  std::vector<ModelFile> chat_models;  // high, medium, low
  std::string base_url = default_download_base_url();

  // The shipped catalogue.
  static ModelList defaults();
  // The catalogue in use: the one the host registered (tests, a mirror), else the
  // shipped one.
  static ModelList for_host(const Host& host);

  // The base models, then the chat models of `quality`.
  std::vector<ModelFile> model_list_by_quality(Quality quality) const;
  std::vector<ModelFile> all() const;
};

}  // namespace velmora_utils::download::model
