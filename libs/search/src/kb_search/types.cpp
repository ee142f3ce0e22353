/*
 * Builds search filters and renders them, with id and text lists, for log lines.
 * SearchFilterBuilder collects values through chained setters, and build() checks them and copies
 * them into a SearchFilter, so the builder stays usable afterwards.
 */
#include "search/kb_search/types.hpp"

#include "utils/debug_text.hpp"

namespace search::kb_search {

std::string debug_ids(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  // The separator goes before each item but the first: 1 and 2 give "[1, 2]", and an empty list
  // gives "[]".
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + std::to_string(ids[i]);
  return out + "]";
}

// Keeps an absent list apart from an empty one: "None" against "Some([])".
std::string debug_ids(const IdList& ids) { return ids ? "Some(" + debug_ids(*ids) + ")" : "None"; }

std::string debug_texts(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + ::utils::debug_text::quote(texts[i]);
  return out + "]";
}

std::string SearchFilter::debug() const {
  const std::string p = debug_texts(purposes);
  return "SearchFilter { team_ids: " + debug_ids(team_ids) + ", user_ids: " + debug_ids(user_ids) +
         ", knowledge_base_ids: " + debug_ids(knowledge_base_ids) + ", doc_ids: " + debug_ids(doc_ids) +
         ", purposes: " + p + " }";
}

SearchFilterBuilder& SearchFilterBuilder::team_ids(IdList ids) {
  team_ids_ = std::move(ids);
  return *this;
}
SearchFilterBuilder& SearchFilterBuilder::user_ids(IdList ids) {
  user_ids_ = std::move(ids);
  return *this;
}
SearchFilterBuilder& SearchFilterBuilder::knowledge_base_ids(IdList ids) {
  knowledge_base_ids_ = std::move(ids);
  return *this;
}
SearchFilterBuilder& SearchFilterBuilder::purposes(std::vector<std::string> purposes) {
  purposes_ = std::move(purposes);
  return *this;
}

// Stops at the first id list that was not set, in the order below, so an error names one field
// even when several are missing. doc_ids is not filled here and keeps SearchFilter's default.
tl::expected<SearchFilter, SearchFilterBuilderError> SearchFilterBuilder::build() const {
  if (!team_ids_) return tl::unexpected(BuilderError::uninitialized("team_ids"));
  if (!user_ids_) return tl::unexpected(BuilderError::uninitialized("user_ids"));
  if (!knowledge_base_ids_) return tl::unexpected(BuilderError::uninitialized("knowledge_base_ids"));
  SearchFilter f;
  f.team_ids = *team_ids_;
  f.user_ids = *user_ids_;
  f.knowledge_base_ids = *knowledge_base_ids_;
  // The default applies only when purposes() was not called; a list set to empty stays empty.
  f.purposes = purposes_ ? *purposes_ : std::vector<std::string>{"knowledge_qa"};
  return f;
}

}  // namespace search::kb_search
