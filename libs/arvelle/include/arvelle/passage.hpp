#pragma once
// A passage: one retrieved piece of text travelling through a turn, numbered by the
// turn, and rendered into prompts as one "<passages>" block within a token budget.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace arvelle::passage {

struct Document {
  std::string id;
  std::optional<std::uint64_t> passage_id;
  std::string text;
  std::unordered_map<std::string, std::string> metadata;

  // Sets one metadata entry (replacing an earlier value) and returns the document.
  Document push_metadata(std::string key, std::string value) &&;
  // {"id", "passage_id", "text"} then every metadata entry flattened beside them.
  nlohmann::json to_json() const;
};

// "<passages>\n<passage id=N>\n<content>..</content>\n</passage>\n\n...\n</passages>":
// blocks in list order while their running token total stays within `max_len`.
std::string as_passages(const std::vector<Document>& documents, std::uint64_t max_len);

}  // namespace arvelle::passage
