#pragma once
// Joining knowledge-base hits with their stored rows: document details with chunk rows
// for the search endpoint, metadata objects for the agent's passages; and the sentence
// cutter that makes a hit's title.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "seaorm_db/entities/knowledge_chunks.hpp"
#include "seaorm_db/pool.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "search/error.hpp"
#include "search/types.hpp"

namespace search::utils {

// The text up to and including the earliest sentence terminator, or nothing.
std::optional<std::string_view> find_first_sentence(std::string_view text);

struct DetailHit {
  std::int64_t document_id = 0;
  std::optional<std::int64_t> chunk_index;
  std::optional<float> score;
};

using DocumentWithChunk = std::pair<seaorm_db::query::knowledge::documents::DocumentDetails,
                                    std::optional<seaorm_db::entities::knowledge_chunks::Model>>;

// Loads every hit on the search runtime in parallel; results in hit order. A hit whose
// load fails, whose document row is missing or whose document is inactive is logged and
// left out.
boost::asio::awaitable<Result<std::vector<DocumentWithChunk>>> get_document_detail(std::vector<DetailHit> hits,
                                                                                   seaorm_db::DatabaseConnection db);

struct AgentHit {
  std::optional<std::int64_t> chunk_row_id;
  std::int64_t document_id = 0;  // the note id for a note hit
  float score = 0.0f;
  DocumentPurpose purpose = DocumentPurpose::GeneralQa;
};

// The chunk row behind one hit, for its detail record: the `note_chunk` row of a note hit
// (at its chunk index, 0 when absent), else the chunk row named by the hit's uuid; the row
// id stays absent when no row is found or the look-up fails. Nothing for a hit without a
// document id, or a document hit without a uuid (warned). Blocking.
std::optional<AgentHit> agent_hit(const KBSearchResult& hit, const seaorm_db::DatabaseConnection& db);

// One {"chunk_id", "document_detail", "id", "passage_id", "score"} object per hit that has
// a chunk row id and a passage number; document hits whose row is missing or inactive
// are left out; a database error fails the call.
boost::asio::awaitable<Result<std::vector<nlohmann::json>>> document_detail(
    std::vector<AgentHit> hits, std::unordered_map<std::size_t, std::uint64_t> passages,
    seaorm_db::DatabaseConnection db);

// One hit on its way to an agent passage.
struct EnrichedResult {
  struct Hit {
    std::optional<std::int64_t> document_id;
    std::optional<std::int64_t> chunk_index;
    std::string text;
    std::optional<std::string> file_name;
    std::optional<std::string> section_name;
    float score = 0.0f;
  };
  struct DocumentOnly {
    std::string id_text;
    std::int64_t id = 0;
    std::string empty;
  };
  std::variant<Hit, DocumentOnly> value;

  static EnrichedResult from(KBSearchResult hit);
};

}  // namespace search::utils
