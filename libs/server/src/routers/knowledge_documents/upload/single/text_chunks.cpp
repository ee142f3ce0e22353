// The chunks of a text stored within the request: points, rows and the clean-up of
// points the document no longer names.
#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "pipeline_job/task/chunk/points.hpp"
#include "pipeline_job/task/chunk/rows.hpp"
#include "text_content.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"

namespace server::routers::knowledge_documents::upload::single {
namespace {

// The same log target as in text_content.cpp, so both parts of the text road log under one name.
constexpr const char* kTarget = "server::routers::knowledge_documents::upload::single";
namespace chunk = pipeline_job::task::chunk;

// The stored form of a text chunk: a one-page section record, keys sorted.
std::string section_record(const std::string& text, const std::string& section_name) {
  // A plain text has no page layout, so each chunk claims page 1 with an empty box and zero sizes.
  // The inner {1} becomes the array [1], and nlohmann::json keeps its keys sorted, so equal text
  // and section name give an equal record.
  const nlohmann::json record = {
      {"positions", {{"bbox", nlohmann::json::array()}, {"page_height", 0}, {"page_no", {1}}, {"page_width", 0}}},
      {"section_name", section_name},
      {"text", text},
      {"type", "SECTION-TEXT"}};
  return record.dump();
}

// For the log only: an empty list gives None, and {"a", "b"} gives Some("a").
std::string first_or_none(const std::vector<std::string>& items) {
  return items.empty() ? std::string("None") : "Some(" + seaorm_db::debug_quote(items.front()) + ")";
}

}  // namespace

boost::asio::awaitable<tl::expected<std::vector<std::string>, std::string>> create_text_vectors(
    const UploadRequest& request, const std::string& file_name, const std::string& section_name,
    const std::vector<std::string>& chunks, const std::string& collection, std::int64_t user_id,
    std::int64_t knowledge_base_id, std::int64_t team_id, std::int64_t document_id) {
  std::vector<std::string> purposes;
  for (auto p : request.document_purpose) purposes.push_back(seaorm_db::entities::to_db(p));
  // PointOwner takes team, knowledge base, user, document, while this function's parameters come
  // as user, knowledge base, team, document. All four are plain 64-bit integers, so a swapped pair
  // would compile and file the points under the wrong owner.
  const chunk::PointOwner owner{team_id, knowledge_base_id, user_id, document_id};
  const chunk::PayloadExtras extras{file_name, section_name, std::move(purposes)};
  auto ids = co_await chunk::write_points_in_batches(collection, owner, chunks, extras, kTarget, "");
  if (!ids) co_return tl::unexpected(ids.error().text);
  TRACE_INFO(kTarget, "Created {} vectors for text chunks", ids->size());
  co_return std::move(*ids);
}

tl::expected<void, std::string> store_text_chunks_in_db(const seaorm_db::DatabaseConnection& db,
                                                        const std::vector<std::string>& chunks,
                                                        const std::vector<std::string>& point_ids,
                                                        const std::string& section_name, const std::string& collection,
                                                        std::int64_t user_id, std::int64_t document_id) {
  const auto cfg = conf::config();
  std::vector<chunk::ChunkRow> rows;
  rows.reserve(chunks.size());
  // Chunk i is paired with point i, and the loop ends at the shorter list, so a row is never built
  // without a point id to name.
  for (std::size_t i = 0; i < chunks.size() && i < point_ids.size(); ++i) {
    // The length is capped before it is narrowed to the 32-bit column value; a count above
    // INT32_MAX is stored as INT32_MAX instead of wrapping to a negative number.
    const auto tokens = std::min<std::size_t>(utils::str::calculate_length(chunks[i]), INT32_MAX);
    rows.push_back({std::vector<std::int64_t>{1}, point_ids[i], static_cast<std::int32_t>(i),
                    section_record(chunks[i], section_name), static_cast<std::int32_t>(tokens),
                    nlohmann::json::object()});
  }
  // The vector_info row and the chunk rows stand or fall together: an error returned from the
  // lambda is handed back as the transaction's own and becomes the text the caller sees.
  auto stored = db.transaction<void>([&](seaorm_db::Session& tx) -> tl::expected<void, seaorm_db::DbErr> {
    TRACE_DEBUG(kTarget,
                "Storing chunks in DB - Document ID: {}, Chunk count: {}, First chunk: {}, First Qdrant ID: {}",
                document_id, chunks.size(), first_or_none(chunks), first_or_none(point_ids));
    TRACE_DEBUG(kTarget, "Inserting vector info for collection: {}", collection);
    seaorm_db::pg::Params info;
    info.bind(collection).bind(user_id);
    if (auto r = tx.query("INSERT INTO vector_info (collection_name, created_by_user_id) VALUES ($1::text, $2::bigint)",
                          info);
        !r)
      return tl::unexpected(r.error());
    TRACE_INFO(kTarget, "Executing batch insert for {} text chunks, document id: {}", rows.size(), document_id);
    // The embedding model's name goes in from the configuration snapshot taken at the top of the
    // function, the same one for the whole set of rows.
    return chunk::replace_chunk_rows(tx, document_id, rows, cfg->embedding_model);
  });
  if (!stored) return tl::unexpected(seaorm_db::DataBaseErr(stored.error()).display());
  TRACE_INFO(kTarget, "Successfully stored text chunks in database");
  return {};
}

tl::expected<std::vector<std::string>, std::string> split_request_text(const UploadRequest& request,
                                                                       const std::string& content) {
  const auto cfg = conf::config();
  // A request that names no chunker, or gives null for it, falls back to TokenChunker here; the
  // reader leaves the member empty rather than filling in the default.
  const auto splitter = request.chunk_splitter.value_or(chunk_splitter::ChunkSplitterType::TokenChunker);
  return chunk_splitter::split_text_by_chunker(content, splitter, cfg->chunk_size, cfg->chunk_overlap);
}

boost::asio::awaitable<tl::expected<void, std::string>> process_text_chunks(
    const UploadRequest& request, const seaorm_db::DatabaseConnection& db, const std::string& content,
    const std::string& file_name, const std::string& section_name, std::int64_t user_id, std::int64_t knowledge_base_id,
    std::int64_t team_id, std::int64_t document_id) {
  TRACE_INFO(kTarget, "Starting text chunking for document ID: {}", document_id);
  TRACE_DEBUG(kTarget, "Processing text content: {}", content);
  auto split = [&request, &content] { return split_request_text(request, content); };
  // Cutting a long text is processor work, so it runs on the blocking pool and not on the
  // coroutine's own thread. The lambda only borrows request and content, which is sound because
  // the coroutine waits here until the cut is done.
  auto chunks = co_await blocking::run(split);
  if (!chunks) co_return tl::unexpected(chunks.error());
  TRACE_INFO(kTarget, "Processing {} chunks", chunks->size());
  // A text without chunks is stored and completed without rows or points.
  if (chunks->empty()) co_return tl::expected<void, std::string>{};

  // The collection belongs to the team, not to the knowledge base or document, so points of many
  // documents share it. That is why the clean-up below needs the full owner to tell them apart.
  auto collection = co_await chunk::ensure_collection(team_id);
  if (!collection) co_return tl::unexpected(collection.error().text);
  TRACE_INFO(kTarget, "Created vector collection: {}", *collection);
  // Points are written before rows because each row stores the id of its point, and those ids
  // exist only after this call.
  auto ids = co_await create_text_vectors(request, file_name, section_name, *chunks, *collection, user_id,
                                          knowledge_base_id, team_id, document_id);
  if (!ids) co_return tl::unexpected(ids.error());
  TRACE_INFO(kTarget, "Created {} vectors in Qdrant", ids->size());
  if (request.vector_only.value_or(false)) {
    TRACE_INFO(kTarget, "Skipping PostgreSQL chunk storage due to vector-only mode");
  } else {
    auto store = [&db, &chunks, &ids, &section_name, &collection, user_id, document_id] {
      return store_text_chunks_in_db(db, *chunks, *ids, section_name, *collection, user_id, document_id);
    };
    if (auto stored = co_await blocking::run(store); !stored) {
      // No row was committed for these new points, so they are taken out again. Points from an
      // earlier run of the same document are left alone, since its old rows may still name them.
      co_await chunk::remove_points(*collection, *ids, kTarget);
      co_return tl::unexpected(stored.error());
    }
    TRACE_INFO(kTarget, "Successfully stored text chunks in database");
  }
  // A document processed again keeps only the points its rows now name.
  const chunk::PointOwner owner{team_id, knowledge_base_id, user_id, document_id};
  // This comes last on purpose: the old points may go only once the new rows are in place. Run
  // earlier, a failed row write would leave the document's old rows naming points that no longer
  // exist. With old points a, b and new points c, d, the list passed is c, d, and a and b are
  // removed.
  co_await chunk::remove_other_points(*collection, owner, *ids, kTarget);
  co_return tl::expected<void, std::string>{};
}

}  // namespace server::routers::knowledge_documents::upload::single
