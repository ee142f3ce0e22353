#pragma once
// The restrictions a knowledge-base search may carry, and their builder.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace search::kb_search {

using IdList = std::optional<std::vector<std::int64_t>>;

struct SearchFilter {
  IdList team_ids;
  IdList user_ids;
  IdList knowledge_base_ids;
  IdList doc_ids;
  std::vector<std::string> purposes;  // carried and logged; restricts nothing

  friend bool operator==(const SearchFilter&, const SearchFilter&) = default;
  // SearchFilter { team_ids: Some([1, 2]), user_ids: None, ..., purposes: ["knowledge_qa"] }
  std::string debug() const;
};

// Some([1, 2]) or None.
std::string debug_ids(const IdList& ids);
// [1, 2]
std::string debug_ids(const std::vector<std::int64_t>& ids);
// ["a", "b"]
std::string debug_texts(const std::vector<std::string>& texts);

// The error of the builders of the search records: a field never set, or a message.
struct BuilderError {
  enum class Kind { UninitializedField, ValidationError };
  Kind kind = Kind::UninitializedField;
  std::string text;  // the field name, or the message

  static BuilderError uninitialized(std::string field) { return {Kind::UninitializedField, std::move(field)}; }
  // "`field` must be initialized", or the message itself.
  std::string display() const { return kind == Kind::UninitializedField ? "`" + text + "` must be initialized" : text; }
};
using SearchFilterBuilderError = BuilderError;

class SearchFilterBuilder {
 public:
  SearchFilterBuilder& team_ids(IdList ids);
  SearchFilterBuilder& user_ids(IdList ids);
  SearchFilterBuilder& knowledge_base_ids(IdList ids);
  SearchFilterBuilder& purposes(std::vector<std::string> purposes);
  // team_ids, user_ids and knowledge_base_ids must be set (absent counts as set).
  tl::expected<SearchFilter, SearchFilterBuilderError> build() const;

 private:
  std::optional<IdList> team_ids_;
  std::optional<IdList> user_ids_;
  std::optional<IdList> knowledge_base_ids_;
  std::optional<std::vector<std::string>> purposes_;
};

}  // namespace search::kb_search
