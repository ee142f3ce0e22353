#pragma once
// The body of the document list: nineteen optional filters and a page request whose two
// keys stand at the top level of the body.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "server/pagination.hpp"
#include "utils/strict_json.hpp"

namespace server::routers::knowledge_documents::select {

using seaorm_db::entities::DocumentPurpose;
using seaorm_db::entities::DocumentSource;
using seaorm_db::entities::DocumentStatus;
using seaorm_db::entities::DocumentType;

// (start, end); either side may be absent.
template <class T>
using Pair = std::pair<std::optional<T>, std::optional<T>>;

struct ListQuery {
  std::optional<std::string> knowledge_base_id;
  std::optional<std::vector<std::string>> doc_ids;
  std::optional<std::string> title_like;
  std::optional<std::vector<DocumentSource>> source_type;
  std::optional<std::vector<DocumentType>> doc_type;
  std::optional<std::vector<DocumentPurpose>> purposes;
  std::optional<std::string> splitter_name_like;
  std::optional<Pair<std::int64_t>> file_size_range;
  std::optional<std::int32_t> chunk_size;
  std::optional<std::int32_t> chunk_overlap;
  std::optional<std::string> hash_md5;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<DocumentStatus>> status;
  std::optional<std::string> status_message_like;
  std::optional<bool> is_active;
  std::optional<std::string> created_by_user_id;
  // An absent key takes default_time_range(); null switches the range off.
  std::optional<Pair<std::string>> processed_at_range;
  std::optional<Pair<std::string>> created_at_range;
  std::optional<Pair<std::string>> updated_at_range;
  // Absent when "page" or "page_size" does not read as a whole number (silently).
  std::optional<request::page::Pagination> page;

  // The body must be an object; repeated own keys are refused.
  static utils::strict_json::Result<ListQuery> read(const utils::strict_json::Value& value);
  // Every field by name, in declaration order, for the log.
  std::string debug_text() const;
  static nlohmann::ordered_json openapi_schema();
};

// From the start of the epoch, with no upper bound: a row written in the current second
// is still listed.
std::optional<Pair<std::string>> default_time_range();

}  // namespace server::routers::knowledge_documents::select
