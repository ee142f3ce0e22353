/*
 * Holds the catalogue of model files and moves its rows between memory, disk names and JSON.
 * ModelList picks the rows for a quality, and a row's url_suffix says where to fetch it while its
 * short_name gives the name on disk. In the other direction, try_from turns a file found on disk
 * into a row, letting ModelName check the name before the content is hashed. The JSON reader
 * accepts the same type and quality spellings that the writer produces.
 */
#include "velmora_utils/download/model.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "utils/strict_json.hpp"
#include "utils/utf8.hpp"
#include "velmora_utils/download/host.hpp"
#include "velmora_utils/md5sum.hpp"

namespace fs = std::filesystem;

namespace velmora_utils::download::model {
namespace {

using Kind = ModelError::Kind;

ModelError err(Kind kind, std::string value) { return ModelError{kind, std::move(value)}; }

// Empty parts are kept, so "a--b" gives three parts and an empty text gives one. The name rule
// counts on this when it tests the number of parts.
std::vector<std::string> split_dash(const std::string& text) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '-') parts.emplace_back();
    else parts.back() += c;
  }
  return parts;
}

// JSON quoting adds the quotes and escapes control characters; dump throws on text that is not
// valid UTF-8.
std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

}  // namespace

std::string debug_name(ModelType type) {
  switch (type) {
    case ModelType::Llm: return "Llm";
    case ModelType::Embedding: return "Embedding";
    case ModelType::Reranker: return "Reranker";
  }
  return "Llm";
}

std::string debug_name(Quality quality) {
  switch (quality) {
    case Quality::High: return "High";
    case Quality::Medium: return "Medium";
    case Quality::Low: return "Low";
  }
  return "Medium";
}

std::string json_name(Quality quality) {
  switch (quality) {
    case Quality::High: return "high";
    case Quality::Medium: return "medium";
    case Quality::Low: return "low";
  }
  return "medium";
}

tl::expected<Quality, ModelError> quality_from_str(const std::string& text) {
  if (text == "high") return Quality::High;
  if (text == "medium") return Quality::Medium;
  if (text == "low") return Quality::Low;
  return tl::unexpected(err(Kind::UnknownQuality, text));
}

tl::expected<ModelType, ModelError> model_type_from_str(const std::string& text) {
  if (text == "Llm") return ModelType::Llm;
  if (text == "Embedding") return ModelType::Embedding;
  if (text == "Reranker") return ModelType::Reranker;
  // An unknown type shares the error kind of an unknown model name; ModelFile::read drops the kind
  // and reports an unknown variant.
  return tl::unexpected(err(Kind::UnknownModel, text));
}

std::string ModelFile::file_name() const { return short_name + ".gguf"; }

ModelFile ModelFile::high_ardomodel() {
  // The values are matched to the fields by position. The first three are all strings, so
  // reordering those fields in the struct would still compile and mix them up.
  return {"ardomodel-high-20250709",
          "ggufs/ggufs-ArdoModel-20250709/ArdoModel-20250709_Q8_0.gguf",
          "b8987b8dff1cbc3d927971cc3dcd53c2",
          8709514016ull,
          ModelType::Llm,
          Quality::High};
}
ModelFile ModelFile::medium_ardomodel() {
  return {"ardomodel-medium-20250709",
          "ggufs/ggufs-ArdoModel-20250709/ArdoModel-20250709_Q5_K_M.gguf",
          "de717276c1a9d7d0bc77f94a36aaf10f",
          5851108128ull,
          ModelType::Llm,
          Quality::Medium};
}
ModelFile ModelFile::low_ardomodel() {
  return {"ardomodel-low-20250709",
          "ggufs/ggufs-ArdoModel-20250709/ArdoModel-20250709_Q4_0.gguf",
          "a1b2c3d4e5f67890abcdef1234567890",
          102400ull,
          ModelType::Llm,
          Quality::Low};
}
ModelFile ModelFile::ardomodel_by_quality(Quality quality) {
  switch (quality) {
    case Quality::High: return high_ardomodel();
    case Quality::Medium: return medium_ardomodel();
    case Quality::Low: return low_ardomodel();
  }
  return medium_ardomodel();
}

tl::expected<ModelFile, ModelError> ModelFile::try_from(const fs::path& file) {
  // Only the last extension is dropped. "ardomodel-high-20250709.gguf.part" leaves
  // "ardomodel-high-20250709.gguf", whose third part has 13 characters instead of 8, so a leftover
  // partial file is refused.
  const std::string name = ::utils::utf8::lossy(file.stem().string());
  auto checked = ModelName::from_str(name);
  if (!checked) return tl::unexpected(checked.error());
  ModelFile out;
  out.short_name = checked->value;
  // This is the bare file name, while a catalogue row may hold a longer path here. The defaulted
  // == compares every field, so a found file should be matched to its row by name, size and
  // digest.
  out.url_suffix = ::utils::utf8::lossy(file.filename().string());
  out.type = name == "reranker" ? ModelType::Reranker : name == "embedding" ? ModelType::Embedding : ModelType::Llm;
  // Medium is what the shipped embedding and reranker rows carry; the block below changes it only
  // for chat models.
  out.quality = Quality::Medium;
  if (name.rfind("ardomodel", 0) == 0) {
    if (name.find("low") != std::string::npos) out.quality = Quality::Low;
    else if (name.find("medium") != std::string::npos) out.quality = Quality::Medium;
    else if (name.find("high") != std::string::npos) out.quality = Quality::High;
  }
  // Reads the whole file, which takes a while for models of several gigabytes.
  auto digest = velmora_utils::md5sum::md5sum(file);
  if (!digest) return tl::unexpected(err(Kind::Md5sum, digest.error()));
  out.md5sum = *digest;
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // An unreadable size becomes 0 instead of an error.
  out.size = ec ? 0 : size;
  return out;
}

nlohmann::ordered_json ModelFile::to_json() const {
  nlohmann::ordered_json out;
  out["short_name"] = short_name;
  out["url_suffix"] = url_suffix;
  out["md5sum"] = md5sum;
  out["size"] = size;
  // The type is written capitalised ("Llm") and the quality in lower case ("high"), as
  // model_type_from_str and quality_from_str expect them back.
  out["type"] = debug_name(type);
  out["quality"] = json_name(quality);
  return out;
}

tl::expected<ModelFile, std::string> ModelFile::from_json(const nlohmann::json& value) {
  // Goes through text so that both ways in share the checks of read.
  auto parsed = ::utils::strict_json::parse(value.dump());
  if (!parsed) return tl::unexpected(parsed.error());
  return read(*parsed);
}

tl::expected<ModelFile, std::string> ModelFile::read(const ::utils::strict_json::Value& value) {
  namespace sj = ::utils::strict_json;
  ModelFile out;
  // Reads a string and looks it up with from_str, replacing that function's own error by one text
  // for both enums.
  auto variant = [](const sj::Value& v,
                    auto from_str) -> sj::Result<typename decltype(from_str(std::string()))::value_type> {
    auto text = sj::read_string(v);
    if (!text) return tl::unexpected(text.error());
    auto known = from_str(*text);
    if (!known) return tl::unexpected(fmt::format("unknown variant `{}`", *text));
    return *known;
  };
  auto done =
      sj::read_struct(value, "ModelFile", {{"short_name"}, {"url_suffix"}, {"md5sum"}, {"size"}, {"type"}, {"quality"}},
                      [&](std::size_t i, const sj::Value& f) -> sj::Result<void> {
                        // The index is the key's place in the list passed to read_struct. The list
                        // and these cases must change together, or values land in the wrong
                        // fields; the default case is "quality".
                        switch (i) {
                          case 0: return sj::assign(out.short_name, sj::read_string(f));
                          case 1: return sj::assign(out.url_suffix, sj::read_string(f));
                          case 2: return sj::assign(out.md5sum, sj::read_string(f));
                          case 3: return sj::assign(out.size, sj::read_u64(f));
                          case 4: return sj::assign(out.type, variant(f, model_type_from_str));
                          default: return sj::assign(out.quality, variant(f, quality_from_str));
                        }
                      });
  if (!done) return tl::unexpected(done.error());
  return out;
}

std::string ModelFile::debug_text() const {
  return fmt::format("ModelFile {{ short_name: {}, url_suffix: {}, md5sum: {}, size: {}, type: {}, quality: {} }}",
                     quoted(short_name), quoted(url_suffix), quoted(md5sum), size, debug_name(type),
                     debug_name(quality));
}

tl::expected<ModelName, ModelError> ModelName::from_str(const std::string& text) {
  const auto parts = split_dash(text);
  // "ardomodel-low-20250709" splits into three parts and passes; "ardomodel-low-2025" fails as
  // UnknownVersion with "2025". The parts are checked from left to right, so the error names the
  // first wrong one.
  if (parts.size() == 3) {
    if (parts[0] != "ardomodel") return tl::unexpected(err(Kind::UnknownModel, parts[0]));
    if (auto q = quality_from_str(parts[1]); !q) return tl::unexpected(q.error());
    // Counts characters, not bytes, and does not ask for digits.
    if (::utils::utf8::char_count(parts[2]) != 8) return tl::unexpected(err(Kind::UnknownVersion, parts[2]));
    return ModelName{text};
  }
  if (parts.size() == 1 && (text == "embedding" || text == "reranker")) return ModelName{text};
  return tl::unexpected(err(Kind::UnknownModel, text));
}

std::string ModelName::debug_text() const { return fmt::format("ModelName({})", quoted(value)); }

std::string default_download_base_url() {
  // A variable set to an empty text counts as unset.
  if (const char* url = std::getenv("MODEL_DOWNLOAD_URL"); url && *url) {
    // Trailing slashes go because the download adds its own: "models//" becomes "models", and the
    // joined address has a single slash.
    std::string out = url;
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
  }
  return "https://download.velmora.app/models";
}

ModelList ModelList::defaults() {
  ModelList list;
  list.base_models = {
      {"embedding", "bge-m3-Q5_K_M.gguf", "0d0b643c0985345a0c2d56e5a7ed2751", 467662912ull, ModelType::Embedding,
       Quality::Medium},
      {"reranker", "bge-reranker-v2-m3-Q5_K_M.gguf", "324c6f842a119a094b361924f87f412a", 468392352ull,
       ModelType::Reranker, Quality::Medium},
  };
  list.chat_models = {ModelFile::high_ardomodel(), ModelFile::medium_ardomodel(), ModelFile::low_ardomodel()};
  return list;
}

ModelList ModelList::for_host(const Host& host) {
  if (host.registered_catalogue) {
    // Falls through to the shipped catalogue both when the host has no such function and when the
    // function answers none.
    if (auto registered = host.registered_catalogue()) return std::move(*registered);
  }
  return defaults();
}

std::vector<ModelFile> ModelList::model_list_by_quality(Quality quality) const {
  // The base models are included whatever the quality. A catalogue without a chat model of that
  // quality therefore yields the base models alone, not an error.
  std::vector<ModelFile> out = base_models;
  for (const auto& row : chat_models)
    if (row.quality == quality) out.push_back(row);
  return out;
}

std::vector<ModelFile> ModelList::all() const {
  std::vector<ModelFile> out = base_models;
  out.insert(out.end(), chat_models.begin(), chat_models.end());
  return out;
}

}  // namespace velmora_utils::download::model
