#pragma once
// The parameters of the search steps of a plan, read from the step's free JSON (model
// output): an object (unknown keys ignored) or an array of the values in field order.
// Every field is required; a read error names the field or the type found.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace arvelle::tasks {

// A "search" step.
struct SearchParam {
  std::vector<std::string> core_words;
  std::string query;
  std::vector<std::string> rewrite_zh;
  std::vector<std::string> rewrite_en;
  std::uint64_t chunk_offset = 0;
  std::uint64_t chunk_num = 0;

  static tl::expected<SearchParam, std::string> read(const nlohmann::json& value);
  // The distinct texts of `query` and both rewrite lists, `query` first; never empty.
  std::vector<std::string> queries() const;
};

// A "search_verify" step.
struct SlwoSearchParam {
  std::string original_query;
  std::vector<std::string> criteria;

  static tl::expected<SlwoSearchParam, std::string> read(const nlohmann::json& value);
};

}  // namespace arvelle::tasks
