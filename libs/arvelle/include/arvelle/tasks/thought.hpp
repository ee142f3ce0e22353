#pragma once
// The plans a model answers with: a `Thought` (numbered steps that may depend on each
// other) or a `SearchVerify` (queries and the criteria their findings must meet). Read
// from JSON5 text; written as a JSON value (keys sorted) or as compact text (fields in
// declaration order).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "arvelle/error.hpp"

namespace arvelle::tasks {

enum class ArdoTool { Search, SearchVerify, Llm };
std::string_view to_text(ArdoTool tool);

struct Tool {
  std::int32_t id = 0;
  std::string task;
  std::vector<std::int32_t> dep;
  ArdoTool function = ArdoTool::Search;
  nlohmann::json function_paras;

  nlohmann::json to_value() const;
  nlohmann::ordered_json to_text_form() const;
};

struct Thought {
  std::string thought;
  std::vector<Tool> tasks;
  std::optional<nlohmann::json> metadata;

  // A failed read is the completion error of the JSON5 kind.
  static tl::expected<Thought, CompletionError> read(std::string_view json5);
  nlohmann::json to_value() const;
  std::string to_text() const;
};

struct SearchVerify {
  std::vector<std::string> search_queries;
  std::vector<std::string> criteria;
  std::optional<std::string> original_query;

  static tl::expected<SearchVerify, CompletionError> read(std::string_view json5);
  nlohmann::json to_value() const;
};

}  // namespace arvelle::tasks
