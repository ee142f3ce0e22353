#pragma once
// One run of the batch upload over a slice of at most 50 items: the knowledge-base step,
// the existing-document filter, document rows, points, one upsert, chunk rows and the
// final status. A failed run marks the documents it created failed and removes the
// points it wrote; earlier runs keep their effects.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "../data/batch_records.hpp"
#include "pipeline_job/apalis.hpp"
#include "pipeline_job/task/orphan_documents.hpp"
#include "seaorm_db/pool.hpp"
#include "server/middlewares/auth.hpp"
#include "vector_db/chunk_point.hpp"

namespace server::routers::knowledge_documents::upload::batch {

using data::PayloadType;

// An error with the context it was met in: only `message` reaches the reply.
struct RunError {
  std::string message;
  std::string cause;
  bool refused_value = false;  // the database refused a value of the request (answered 400)
};
template <class T = void>
using RunResult = tl::expected<T, RunError>;

// One prepared item: `doc_id` is the stored document (a failed one processed again, or the
// row inserted by this run), or the request's negative id in a vector-only run.
struct TextPayload {
  std::optional<std::int64_t> doc_id;
  std::string title;
  std::string content;
  std::string hash_md5;
  std::optional<std::string> description;
  std::optional<std::string> section_name;
  bool reprocessed = false;  // a failed document of the knowledge base, taken again
  // Titles of earlier items of the slice with the same content, merged into this one.
  std::vector<std::string> merged_titles;
};
// Content hash -> item, one per distinct content (the last item holding it).
using PayloadMap = std::map<std::string, TextPayload>;

// The points of one document, with the chunk texts they were built from.
struct TextPoint {
  std::string hash_md5;
  std::vector<std::string> chunks;
  std::vector<std::string> ids;
  std::optional<std::vector<qdrant::PointStruct>> points;
  std::optional<std::string> section_name;
  std::int64_t doc_id = 0;
};

struct UploadResult {
  std::vector<std::string> failed;               // titles
  std::map<std::string, std::int64_t> existing;  // title -> stored document
};

struct UploadService {
  std::optional<std::int64_t> knowledge_base_id;
  std::optional<pipeline_job::ApalisConn> queue;
  std::vector<data::DocumentPurpose> document_purpose;
  std::vector<PayloadType> payload;
  std::int64_t user_id = 0;
  bool system_admin = false;
  std::int64_t team_id = 0;
  seaorm_db::DatabaseConnection db;
  bool vector_only = false;
  chunk_splitter::ChunkSplitterType chunk_splitter = chunk_splitter::ChunkSplitterType::TokenChunker;
  std::int64_t virtual_doc_id = 0;  // negative; one per request

  // Titles of the documents this run wrote or took again (the reply's "succeeded").
  std::vector<std::string> stored_titles;
  // The contents this run records or processes again, held while it runs.
  std::vector<std::shared_ptr<pipeline_job::task::orphan_documents::Recording>> recordings;

  boost::asio::awaitable<RunResult<>> execute(UploadResult& result);
  boost::asio::awaitable<RunResult<>> process_knowledge_base();

  // Blocking steps.
  RunResult<PayloadMap> filter_exits_doc(UploadResult& result);
  // The new items' rows; an item whose content a concurrent upload recorded meanwhile is
  // answered with that document instead.
  RunResult<> insert_batch(PayloadMap& payload, UploadResult& result);
  // Moves the new items whose content is stored by now into `result`'s existing ones;
  // whether there was any.
  RunResult<bool> take_recorded_meanwhile(PayloadMap& payload, UploadResult& result);
  RunResult<std::vector<TextPoint>> build_points(const PayloadMap& payload) const;
  RunResult<> save_qdrant(std::vector<qdrant::PointStruct> points) const;
  RunResult<> save_kb_chunk(const std::vector<TextPoint>& points) const;
  RunResult<> set_knowledge_state(const std::vector<std::int64_t>& ids) const;
  // After a failure: the run's documents failed with the reason, its points removed.
  void undo_failed_run(const std::vector<std::int64_t>& doc_ids, const std::vector<std::string>& point_ids,
                       const std::string& reason) const;
};

}  // namespace server::routers::knowledge_documents::upload::batch
