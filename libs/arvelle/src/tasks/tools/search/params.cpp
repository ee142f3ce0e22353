/*
 * Turns JSON arguments into typed search parameters and builds the list of queries to run from
 * them. Both read functions give read_struct a list of field names and fill a local struct through
 * a callback that receives a field's position in that list. If reading fails, the error string is
 * returned in place of the struct.
 */
#include "arvelle/tasks/tools/search/params.hpp"

#include <unordered_set>

#include "utils/strict_json.hpp"

namespace arvelle::tasks {

namespace sj = utils::strict_json;

tl::expected<SearchParam, std::string> SearchParam::read(const nlohmann::json& json) {
  SearchParam out;
  auto done = sj::read_struct(
      sj::from_json(json), "SearchParam",
      {{"core_words"}, {"query"}, {"rewrite_zh"}, {"rewrite_en"}, {"chunk_offset"}, {"chunk_num"}},
      [&out](std::size_t i, const sj::Value& field) -> sj::Result<void> {
        // The case numbers are positions in the name list above, so the two must change together:
        // 4 is chunk_offset, and default stands for 5, chunk_num.
        switch (i) {
          case 0: return sj::assign(out.core_words, sj::read_string_list(field, "core_words"));
          case 1: return sj::assign(out.query, sj::read_string(field));
          case 2: return sj::assign(out.rewrite_zh, sj::read_string_list(field, "rewrite_zh"));
          case 3: return sj::assign(out.rewrite_en, sj::read_string_list(field, "rewrite_en"));
          case 4: return sj::assign(out.chunk_offset, sj::read_u64(field));
          default: return sj::assign(out.chunk_num, sj::read_u64(field));
        }
      });
  if (!done) return tl::unexpected(std::move(done.error()));
  return out;
}

// The main query goes first, even when it is empty, so the list has at least one entry. Query a
// with rewrite_zh {b, a} and rewrite_en {b, c} gives a, b, c; texts are compared exactly, case
// included.
std::vector<std::string> SearchParam::queries() const {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& q) {
    if (seen.insert(q).second) out.push_back(q);
  };
  add(query);
  for (const auto& q : rewrite_zh) add(q);
  for (const auto& q : rewrite_en) add(q);
  return out;
}

tl::expected<SlwoSearchParam, std::string> SlwoSearchParam::read(const nlohmann::json& json) {
  SlwoSearchParam out;
  auto done = sj::read_struct(sj::from_json(json), "SlwoSearchParam", {{"original_query"}, {"criteria"}},
                              [&out](std::size_t i, const sj::Value& field) -> sj::Result<void> {
                                if (i == 0) return sj::assign(out.original_query, sj::read_string(field));
                                return sj::assign(out.criteria, sj::read_string_list(field, "criteria"));
                              });
  if (!done) return tl::unexpected(std::move(done.error()));
  return out;
}

}  // namespace arvelle::tasks
