#pragma once
// Listings of the documents a caller may read: one filtered page, newest id first, with
// the count of every match; and the titles of all readable documents.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/knowledge_documents.hpp"
#include "seaorm_db/query/common.hpp"
#include "seaorm_db/query/permission.hpp"
#include "seaorm_db/time.hpp"

namespace seaorm_db::query::knowledge::document_list {

using entities::DocumentPurpose;
using entities::DocumentSource;
using entities::DocumentStatus;
using entities::DocumentType;

// Inclusive bounds; an absent side does not bound.
struct TimeRange {
  std::optional<Timestamp> start;
  std::optional<Timestamp> end;
};

// Every absent field adds no condition. Patterns match a substring without regard to
// case, their "%" and "_" keeping their wildcard meaning. List filters match when one
// value is shared; a given but empty list matches nothing.
struct DocumentFilter {
  std::optional<std::int64_t> knowledge_base_id;
  std::optional<std::vector<std::int64_t>> doc_ids;
  std::optional<std::string> title_like;
  std::optional<std::vector<DocumentSource>> source_type;
  std::optional<std::vector<DocumentType>> doc_type;
  std::optional<std::vector<DocumentPurpose>> purposes;
  std::optional<std::string> splitter_name_like;
  std::optional<std::int64_t> file_size_min;
  std::optional<std::int64_t> file_size_max;
  std::optional<std::int32_t> chunk_size;
  std::optional<std::int32_t> chunk_overlap;
  std::optional<std::string> hash_md5;
  std::optional<std::vector<std::string>> tags;  // NULL tags never match
  std::optional<std::vector<DocumentStatus>> status;
  std::optional<std::string> status_message_like;
  std::optional<bool> is_active;
  std::optional<std::int64_t> created_by_user_id;
  std::optional<TimeRange> processed_at;  // a document not yet processed always passes
  std::optional<TimeRange> created_at;
  std::optional<TimeRange> updated_at;
};

// Rows without their content and metadata (read as NULL and {}).
struct DocumentPage {
  std::vector<entities::knowledge_documents::Model> rows;
  std::int64_t total = 0;
  // The filter's knowledge base belongs to a synced folder (read in the same statement,
  // so that a plain base's list costs nothing more).
  bool base_is_folder = false;
};

struct DocumentListQuery {
  static Result<DocumentPage> select_page(const DatabaseConnection& db, const permission::ReadableDocuments& readable,
                                          const DocumentFilter& filter, std::int64_t limit, std::int64_t offset);
  // Non-empty titles, in no particular order, equal titles all kept.
  static Result<std::vector<std::string>> titles(const DatabaseConnection& db,
                                                 const permission::ReadableDocuments& readable);
};

}  // namespace seaorm_db::query::knowledge::document_list
