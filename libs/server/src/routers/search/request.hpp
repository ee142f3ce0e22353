#pragma once
// What both search bodies share: reading them strictly, turning them into the limits
// and the filter of one knowledge-base search scoped to the caller, and joining the
// hits with their rows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "seaorm_db/entities/knowledge_chunks.hpp"
#include "seaorm_db/pool.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "search/search.hpp"
#include "server/middlewares/auth.hpp"
#include "server/pagination.hpp"
#include "server/response.hpp"
#include "utils/strict_json.hpp"

namespace server::routers::searches {

enum class ReturnType { Doc, Chunk };

using IdTexts = std::optional<std::vector<std::string>>;

struct SearchBody {
  std::string q;
  std::optional<::search::SearchSource> source;
  std::optional<ReturnType> return_type;
  IdTexts user_ids;
  IdTexts team_ids;
  IdTexts knowledge_base_ids;
  std::vector<std::string> purposes = {"knowledge_qa"};
  std::optional<bool> query_understanding = false;
  // None when "page" or "page_size" is malformed: a bad page selection never fails the body.
  std::optional<request::page::Pagination> page = request::page::Pagination{};
  std::optional<bool> return_raw_kb_results = false;

  std::string debug(std::string_view struct_name, bool unified) const;
};

// Reads the body of either endpoint; `unified` adds "source", "query_understanding" and
// "return_raw_kb_results", which the other endpoint ignores as unknown keys.
utils::strict_json::Result<SearchBody> read_search_body(const utils::strict_json::Value& value,
                                                        std::string_view struct_name, bool unified);

// The limits and the filter of one knowledge-base search; 400 for a page outside its
// bounds or an id text that is not a decimal 64-bit integer.
struct KbPlan {
  std::int64_t limit = 20;
  std::int64_t offset = 0;
  ::search::kb_search::SearchFilter filter;
};
std::pair<std::int64_t, std::int64_t> limit_and_offset(const SearchBody& body);
tl::expected<std::pair<std::int64_t, std::int64_t>, RespError> checked_page(const SearchBody& body);
tl::expected<KbPlan, RespError> kb_plan(const SearchBody& body, const char* target);

// What the caller may read, as a search restriction. Blocking.
tl::expected<::search::SearchScope, RespError> caller_scope(const seaorm_db::DatabaseConnection& db,
                                                            const AuthenticatedUser& user);

// The knowledge-base search request of one body.
tl::expected<::search::Search, ::search::BuilderError> kb_search_request(const SearchBody& body, const KbPlan& plan,
                                                                         ::search::SearchScope scope);

// One joined hit: the document's details, the chunk row of the hit's point and its score.
struct JoinedHit {
  seaorm_db::query::knowledge::documents::DocumentDetails doc;
  std::optional<seaorm_db::entities::knowledge_chunks::Model> chunk;
  std::optional<float> score;
};
// {"doc", "chunk", "score"}; a score that is not finite is null.
nlohmann::ordered_json to_json(const JoinedHit& hit);
nlohmann::ordered_json to_json(const std::vector<JoinedHit>& hits);

// Every hit in order with its document's details (one query for all) and the chunk row
// of its point (one query per hit); hits whose document is missing or inactive are
// skipped. Blocking.
tl::expected<std::vector<JoinedHit>, RespError> join_hits(const seaorm_db::DatabaseConnection& db,
                                                          const std::vector<::search::KBResultTuple>& hits,
                                                          const char* target);

RespError internal(std::string text);

// A search that failed, answered by whose fault it is (server::fault_status) and logged
// once, at that answer's level, as "<line>: <its text>" under `target`.
Response failed_search(const char* target, std::string_view line, const ::search::Error& error);

// OpenAPI schemas shared by both request components.
nlohmann::ordered_json return_type_schema();
nlohmann::ordered_json nullable_ref(std::string_view name, std::string_view description = "");
nlohmann::ordered_json text_list_schema(bool nullable, std::string_view description = "");

}  // namespace server::routers::searches
