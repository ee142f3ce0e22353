#pragma once
// One knowledge-base hit, its fixed JSON form, the purpose that decides how it is
// treated, and the stored text behind it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/pool.hpp"
#include "search/error.hpp"

namespace search {

using seaorm_db::entities::DocumentPurpose;

struct KBSearchResult {
  float score = 0.0f;
  std::string text;
  std::optional<std::int64_t> document_id;
  std::optional<std::int64_t> chunk_index;
  std::optional<std::string> file_name;
  std::optional<std::string> section_name;
  std::vector<std::string> purpose;
  std::optional<std::string> uuid;

  friend bool operator==(const KBSearchResult&, const KBSearchResult&) = default;

  // {"score", "text", "document_id", "chunk_index", "file_name", "section_name", "purpose", "uuid"}
  nlohmann::ordered_json to_json() const;
  std::string debug() const;
  // The verification block of this hit for the agent's checker.
  std::string render(std::string_view user_query, std::string_view criteria, std::string_view content) const;
};

// The one purpose that decides whether a hit is a note or a document: by fixed
// priority, general_qa when none is known.
DocumentPurpose purpose(const KBSearchResult& hit);

struct DocumentInfo {
  std::string content;
  std::string source_path;
};

// The stored text of the hit's document (an inactive one counts as missing), or of its
// note. Blocking: runs one query.
Result<DocumentInfo> get_doc_content(const KBSearchResult& hit, const seaorm_db::DatabaseConnection& db);
boost::asio::awaitable<Result<DocumentInfo>> get_doc_content_async(KBSearchResult hit,
                                                                   seaorm_db::DatabaseConnection db);

// A 32-bit score as the shortest decimal that reads back to it; null when not finite.
nlohmann::ordered_json f32_json(float value);
// The shortest decimal text of a 32-bit float, in plain notation ("0.0001", "1", never "1e-04").
std::string f32_text(float value);

}  // namespace search
