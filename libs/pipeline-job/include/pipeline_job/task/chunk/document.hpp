#pragma once
// The "chunk-doc" handler: the tree stored by the parse job is cut into chunks, every
// chunk becomes one vector point (dense and sparse vectors, nine payload keys) written
// in batches of 20, the document's chunk rows are replaced by rows naming those points,
// the document's other points are removed and the document is marked "completed".
// A failed attempt removes the points it wrote and leaves the earlier rows and points.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "chunk_splitter/pdf_splitter.hpp"
#include "pipeline_job/job_error.hpp"
#include "pipeline_job/task/chunk/points.hpp"
#include "pipeline_job/task/chunk/stage_times.hpp"
#include "pipeline_job/task/payloads.hpp"

namespace pipeline_job::task::chunk::document {

using chunk_splitter::pdf_chunker::PdfChunk;

inline constexpr std::size_t kBatchSize = 20;

boost::asio::awaitable<JobResult> chunk_document(ChunkDoc job);

// The handler the monitor runs.
std::function<boost::asio::awaitable<JobResult>(ChunkDoc)> handler();

// Makes sure the chunk collection exists; returns its name.
boost::asio::awaitable<tl::expected<std::string, StepFailure>> create_collection(Identity identity,
                                                                                 DocumentParseType parse_type);

// Writes one point per chunk, batch by batch; returns the point ids in chunk order. On
// failure the points already written by this call are removed again (best effort).
boost::asio::awaitable<tl::expected<std::vector<std::string>, StepFailure>> operation_vector(
    const std::string& collection_name, Identity identity, const std::vector<PdfChunk>& chunks,
    const std::string& title, const std::vector<std::string>& purposes, DocumentParseType parse_type,
    StageTimes* stages = nullptr);

// In one transaction: a vector_info row, the document's chunk rows removed, one row per
// chunk inserted (chunk i names point i). Blocking. A database that was away (its
// session ended, no connection to be had) may take the rows on a later run.
tl::expected<void, StepFailure> operation_psql_chunks(const std::vector<std::string>& point_ids,
                                                      const std::string& collection_name,
                                                      const std::vector<PdfChunk>& chunks, DocumentParseType parse_type,
                                                      const Identity& identity);

}  // namespace pipeline_job::task::chunk::document
