#pragma once
// The "chunk-text" handler: a pasted text or a fetched web page is written into its
// document row, cut into chunks, every chunk becomes one vector point (written in batches
// of 20), then in one transaction the document's chunk rows are replaced by rows naming
// those points (not in vector-only mode) and the document is marked "completed"; after
// that the document's other points are removed. A failed attempt removes the points it
// wrote and marks the document "failed" with the error's text. A text that another
// document of the knowledge base holds already fails the job's document, its error
// naming the one that holds it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "chunk_splitter/chunker.hpp"
#include "pipeline_job/job_error.hpp"
#include "pipeline_job/task/chunk/stage_times.hpp"
#include "pipeline_job/task/chunk_text_err.hpp"
#include "pipeline_job/task/payloads.hpp"
#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "vector_db/json_payload.hpp"

namespace pipeline_job::task::chunk::text {

using seaorm_db::entities::DocumentSource;

inline constexpr std::size_t kTitleChars = 50;

boost::asio::awaitable<JobResult> chunk_text(TextChunk job);

// The handler the monitor runs.
std::function<boost::asio::awaitable<JobResult>(TextChunk)> handler();


struct PreparedContent {
  std::string content;
  std::string title;
  DocumentSource source_type = DocumentSource::ApiInput;
  std::optional<std::string> description;
  std::optional<std::string> section_name;
};

// The source's text and what is known about it; FetchUrlFailed when a page cannot be had.
boost::asio::awaitable<tl::expected<PreparedContent, ChunkTextErr>> prepare_document_content(const TextUpload& text);

// The given title unchanged, else the content's first 50 characters, "..." appended when
// the content is longer.
std::string title_for(const std::optional<std::string>& title, const std::string& content);

// In one transaction: the row takes the text, its title, digest, size and token count and
// becomes "processing", with one history row. Returns the row's purposes as database
// texts. When another document of the knowledge base holds the text, the database refuses
// the row's update and the error's text names that document. Blocking.
tl::expected<std::vector<std::string>, ChunkTextErr> update_document_record(
    std::int64_t document_id, const std::string& title, const std::string& content,
    const std::optional<std::string>& description, const std::optional<std::string>& section_name,
    DocumentSource source_type);

// The content cut by the chosen chunker with the configured size and overlap. Blocking.
// A text the chunker cannot take apart is BuildPointsFailed.
tl::expected<std::vector<std::string>, ChunkTextErr> split_and_validate_chunks(
    const std::string& content, const std::string& label, std::int64_t document_id,
    chunk_splitter::ChunkSplitterType splitter);

// What every point of one text carries besides its chunk.
struct BatchValues {
  std::string title;
  std::string section_name;
  std::string collection;
  std::int64_t document_id = 0;
  std::int64_t knowledge_base_id = 0;
  std::int64_t team_id = 0;
  std::int64_t user_id = 0;
  StageTimes* stages = nullptr;  // where the embedding and upsert waits are added, if anywhere
};

// The document's purposes as its record write at the start of the attempt returned them,
// or why that write failed; awaited where the points' payloads need them.
using Purposes = tl::expected<std::vector<std::string>, ChunkTextErr>;
using PurposesSource = std::function<boost::asio::awaitable<Purposes>()>;

// One point per chunk, in batches of 20; the point ids in chunk order. The chunks are
// embedded while `purposes` are still being written; a failed write ends the call with
// its error. On failure the points written by this call are removed again.
boost::asio::awaitable<tl::expected<std::vector<std::string>, ChunkTextErr>> process_chunks_in_batches(
    const std::vector<std::string>& chunks, const BatchValues& values, const PurposesSource& purposes,
    const std::string& label, bool vector_only);

// The payload of one chunk's point: eight keys, nine with purposes.
vector_db::Payload build_chunk_payload(const std::string& text, const std::string& file_name,
                                       const std::string& section_name, std::int64_t team_id,
                                       std::int64_t knowledge_base_id, std::int64_t user_id, std::int64_t document_id,
                                       std::size_t chunk_index,
                                       const std::optional<std::vector<std::string>>& purposes = std::nullopt);

// In one transaction: the document's chunk rows become one row per chunk (plain text,
// chunk i naming point i; left alone when `chunks` is null, in vector-only mode), then
// the document becomes "completed" with one history row. A failed step leaves the rows
// and the status as they were: DatabaseFailed for the rows, UpdateStatusFailed for the
// status. Blocking.
tl::expected<void, ChunkTextErr> complete_document(const std::vector<std::string>* chunks,
                                                   const std::vector<std::string>& point_ids,
                                                   const BatchValues& values);

}  // namespace pipeline_job::task::chunk::text
