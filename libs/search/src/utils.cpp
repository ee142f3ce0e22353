/*
 * Loads the database rows behind search hits and shapes them for the callers. get_document_detail
 * starts one task per hit on the search runtime and tolerates failed queries, while
 * document_detail reads its hits one after another in a single blocking job and stops at the first
 * failed query. agent_hit resolves a hit to the row id of its chunk, without which document_detail
 * passes the hit over. Both detail functions leave out missing or inactive documents and keep the
 * order of the hits.
 */
#include "search/utils.hpp"

#include <array>
#include <exception>

#include <boost/asio/this_coro.hpp>

#include "blocking/pool.hpp"
#include "seaorm_db/query/knowledge/chunk.hpp"
#include "seaorm_db/query/note/detail.hpp"
#include "search/runtime.hpp"
#include "started_task.hpp"
#include "tracing/tracing.hpp"

namespace search::utils {

namespace asio = boost::asio;
using seaorm_db::query::knowledge::chunk::DocumentChunkQuery;
using seaorm_db::query::knowledge::documents::DocumentDetails;
using seaorm_db::query::knowledge::documents::DocumentsQuery;

namespace {

constexpr const char* kTarget = "search::utils";

std::string debug_optional(const std::optional<std::int64_t>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : "None";
}
std::string debug_optional(const std::optional<float>& v) { return v ? "Some(" + f32_text(*v) + ")" : "None"; }

// Nothing when the hit is left out: its document row is missing or inactive.
using HitLoad = std::optional<Result<DocumentWithChunk>>;

// Three outcomes: nullopt for a hit to leave out, an error for a failed query, a value for a
// loaded document. A hit without chunk_index still loads, with chunk empty.
HitLoad load_hit(const DetailHit& h, const seaorm_db::DatabaseConnection& db) {
  TRACE_DEBUG(kTarget, "Fetching document details for id: {}", h.document_id);
  auto details = DocumentsQuery::select_details_by_ids(db, {h.document_id});
  if (!details) return Result<DocumentWithChunk>(tl::unexpected(general_error(details.error().display())));
  if (details->empty() || !details->front().is_active) return std::nullopt;
  TRACE_DEBUG(kTarget, "Retrieved document details for id: {}", h.document_id);
  std::optional<seaorm_db::entities::knowledge_chunks::Model> chunk;
  if (h.chunk_index) {
    TRACE_DEBUG(kTarget, "Fetching chunk details for document: {}, chunk: {} (score: {})", h.document_id,
                *h.chunk_index, debug_optional(h.score));
    auto row = DocumentChunkQuery::select_by_document_id_and_chunk_index(db, h.document_id, *h.chunk_index);
    if (!row) return Result<DocumentWithChunk>(tl::unexpected(general_error(row.error().display())));
    chunk = std::move(*row);
  } else {
    TRACE_DEBUG(kTarget, "No chunk index provided for document: {}", h.document_id);
  }
  TRACE_DEBUG(kTarget, "Successfully retrieved document and chunk details for id: {} (score: {})", h.document_id,
              debug_optional(h.score));
  return Result<DocumentWithChunk>(DocumentWithChunk{std::move(details->front()), std::move(chunk)});
}

// Takes both arguments by value so the started task holds its own and does not refer to the
// caller's vector.
asio::awaitable<HitLoad> load_hit_task(DetailHit hit, seaorm_db::DatabaseConnection db) { co_return load_hit(hit, db); }

}  // namespace

// The earliest terminator wins, and the result is a view from the start of text through that
// terminator. For "Wait…… ok." both "……" and "…" are found at byte 4; the longer one comes first
// in the table, so best_end is 4 + 6 = 10 and the pair is not cut in half.
std::optional<std::string_view> find_first_sentence(std::string_view text) {
  static constexpr std::array<std::string_view, 17> kTerminators = {
      "。", "？", "！", "；", "……", "…", "》", "】", "）", "?", "!", ";", ")", "]", "}", ".", "\n\n"};
  std::optional<std::size_t> best_end;
  std::size_t best_start = std::string_view::npos;
  for (auto t : kTerminators) {
    auto at = text.find(t);
    if (at == std::string_view::npos || at >= best_start) continue;  // earlier entries win ties
    best_start = at;
    best_end = at + t.size();
  }
  if (!best_end) return std::nullopt;
  return text.substr(0, *best_end);
}

asio::awaitable<Result<std::vector<DocumentWithChunk>>> get_document_detail(std::vector<DetailHit> hits,
                                                                            seaorm_db::DatabaseConnection db) {
  TRACE_INFO(kTarget, "Getting document details for {} search results", hits.size());
  TRACE_DEBUG(kTarget, "Waiting for all document detail futures to complete");
  auto runtime = runtime::search_runtime();
  // Every task is started before the first is awaited, so the loads can overlap while out still
  // follows the order of hits.
  std::vector<detail::StartedTask<HitLoad>> tasks;
  tasks.reserve(hits.size());
  for (const auto& h : hits) {
    TRACE_DEBUG(kTarget, "Creating future for document_id: {}, chunk_index: {}, score: {}", h.document_id,
                debug_optional(h.chunk_index), debug_optional(h.score));
    tasks.push_back(detail::StartedTask<HitLoad>::start(runtime, load_hit_task(h, db)));
  }
  std::vector<DocumentWithChunk> out;
  for (auto& task : tasks) {
    HitLoad load;
    // An exception from a task ends the whole call with an error, unlike an error result, which
    // costs only its own hit.
    try {
      load = co_await task.wait();
    } catch (const std::exception& e) {
      co_return tl::unexpected(general_error(std::string("document detail task failed: ") + e.what()));
    }
    // load is an optional around a Result: this test covers hits left out, the next one failed
    // queries, and only then does **load reach the document.
    if (!load) continue;
    if (!*load) {
      TRACE_ERROR(kTarget, "[search agent return frontend] Failed to get document detail: Err({})",
                  load->error().message);
      continue;
    }
    TRACE_EVENT(spdlog::level::trace, kTarget, "Successfully processed document result");
    out.push_back(std::move(**load));
  }
  TRACE_INFO(kTarget, "Successfully retrieved details for {} documents", out.size());
  co_return out;
}

// nullopt means the hit cannot be traced: it has no document_id, or it is not a note and has no
// uuid. A lookup that fails still returns the hit, with chunk_row_id unset.
std::optional<AgentHit> agent_hit(const KBSearchResult& hit, const seaorm_db::DatabaseConnection& db) {
  if (!hit.document_id) return std::nullopt;
  AgentHit out{std::nullopt, *hit.document_id, hit.score, purpose(hit)};
  if (out.purpose == DocumentPurpose::Note) {
    seaorm_db::pg::Params p;
    // A note hit without chunk_index is looked up as chunk 0.
    p.bind(*hit.document_id).bind(hit.chunk_index.value_or(0));
    auto row = db.query("SELECT id FROM note_chunk WHERE note_id = $1 AND chunk_index = $2 LIMIT 1", p);
    if (row && row->rows() > 0) out.chunk_row_id = row->row(0).get<std::int64_t>(0).value_or(0);
    return out;
  }
  if (!hit.uuid) {
    TRACE_WARN(kTarget, "Failed to get id for {}", hit.text);
    return std::nullopt;
  }
  auto id = DocumentChunkQuery::get_id_by_uuid(db, *hit.uuid);
  if (id) out.chunk_row_id = *id;
  return out;
}

asio::awaitable<Result<std::vector<nlohmann::json>>> document_detail(
    std::vector<AgentHit> hits, std::unordered_map<std::size_t, std::uint64_t> passages,
    seaorm_db::DatabaseConnection db) {
  auto read_all = [&]() -> Result<std::vector<nlohmann::json>> {
    std::vector<nlohmann::json> out;
    for (std::size_t position = 0; position < hits.size(); ++position) {
      const auto& h = hits[position];
      auto passage = passages.find(position);
      // passages is keyed by position in hits, not by document or chunk id. With three hits and
      // passages {0: 1, 2: 2}, the hit at position 1 is skipped and the one at position 2 gets id
      // 2.
      if (!h.chunk_row_id || passage == passages.end()) continue;
      nlohmann::json detail;
      if (h.purpose == DocumentPurpose::Note) {
        auto note = seaorm_db::query::note::detail::NoteQuery::note_chunk_detail(db, *h.chunk_row_id);
        if (!note) return tl::unexpected(general_error(note.error().display()));
        // A note chunk that is not found still yields an object, with a null document_detail; a
        // missing document yields none.
        detail = *note ? nlohmann::json((*note)->to_json()) : nlohmann::json(nullptr);
      } else {
        auto details = DocumentsQuery::select_details_by_ids(db, {h.document_id});
        if (!details) return tl::unexpected(general_error(details.error().display()));
        if (details->empty() || !details->front().is_active) continue;
        detail = nlohmann::json(details->front().to_json());
      }
      nlohmann::json object;
      object["id"] = passage->second;
      object["passage_id"] = passage->second;
      object["document_detail"] = std::move(detail);
      object["chunk_id"] = *h.chunk_row_id;
      // Widened straight to double, so 0.1f goes out as 0.10000000149011612, where f32_json would
      // give 0.1.
      object["score"] = std::isfinite(h.score) ? nlohmann::json(static_cast<double>(h.score)) : nlohmann::json(nullptr);
      out.push_back(std::move(object));
    }
    TRACE_INFO(kTarget, "Successfully retrieved details for {} documents", out.size());
    return out;
  };
  co_return co_await blocking::run(read_all);
}

// purpose and uuid are not carried over. The hit comes by value so its strings can be moved.
EnrichedResult EnrichedResult::from(KBSearchResult hit) {
  return EnrichedResult{Hit{hit.document_id, hit.chunk_index, std::move(hit.text), std::move(hit.file_name),
                            std::move(hit.section_name), hit.score}};
}

}  // namespace search::utils
