// The text job's points: payloads, batches of 20 and the log lines that follow them.
#include <chrono>

#include <fmt/format.h>

#include "pipeline_job/task/chunk/points.hpp"
#include "pipeline_job/task/chunk/text.hpp"
#include "tracing/tracing.hpp"

namespace pipeline_job::task::chunk::text {
namespace {

constexpr const char* kTarget = "pipeline_job::task::chunk::text";
using Kind = ChunkTextErr::Kind;

// 2.5s, 3s, 840.25ms, 12µs: the largest unit holding at least one, no trailing zeros.
std::string elapsed_text(std::chrono::nanoseconds d) {
  // Traced for 1,500 ns: seconds and milliseconds are too large, 1,500 / 1,000 gives 1, the
  // remainder 500 becomes the fraction "500", and its zeros are cut to give 1.5µs.
  const std::int64_t ns = d.count();
  struct Unit {
    std::int64_t size;
    int digits;
    const char* name;
  };
  // Must stay sorted from largest to smallest, as the first unit that fits wins. The digits are
  // the width of a full remainder in that unit.
  static constexpr Unit kUnits[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}, {1, 0, "ns"}};
  for (const auto& u : kUnits) {
    // The unit of size 1 is accepted for values below it too, so a zero duration prints as 0ns.
    if (ns < u.size && u.size != 1) continue;
    std::string text = std::to_string(ns / u.size);
    // A zero remainder is skipped, which also guarantees that the loop below meets a digit other
    // than zero and stops.
    if (u.digits > 0 && ns % u.size != 0) {
      // The padding keeps the leading zeros: 1,050,000,000 ns leaves 50,000,000, written as
      // 050000000, and gives 1.05s. Without it the result would read 1.5s.
      std::string fraction = fmt::format("{:0{}}", ns % u.size, u.digits);
      while (fraction.back() == '0') fraction.pop_back();
      text += "." + fraction;
    }
    return text + u.name;
  }
  return "0ns";
}

}  // namespace

// Four ids of the same type follow one another, so a swapped pair would still compile. Their order
// is team, knowledge base, user, document.
vector_db::Payload build_chunk_payload(const std::string& text, const std::string& file_name,
                                       const std::string& section_name, std::int64_t team_id,
                                       std::int64_t knowledge_base_id, std::int64_t user_id, std::int64_t document_id,
                                       std::size_t chunk_index,
                                       const std::optional<std::vector<std::string>>& purposes) {
  return chunk_payload({team_id, knowledge_base_id, user_id, document_id}, chunk_index, text,
                       {file_name, section_name, purposes});
}

// Returns the ids of the written points, which complete_document later pairs with the chunks by
// index. The reference parameters must stay alive until the coroutine has finished.
boost::asio::awaitable<tl::expected<std::vector<std::string>, ChunkTextErr>> process_chunks_in_batches(
    const std::vector<std::string>& chunks, const BatchValues& values, const PurposesSource& purposes,
    const std::string& label, bool vector_only) {
  const auto started = std::chrono::steady_clock::now();
  // Rounds up: with batches of 20, 40 chunks give 59 / 20 = 2 and 41 chunks give 60 / 20 = 3.
  const std::size_t batches = (chunks.size() + kPointBatchSize - 1) / kPointBatchSize;
  TRACE_DEBUG(kTarget, "[pipeline-job] [chunk_text] Processing {} chunks in {} batches of size {} for {}",
              chunks.size(), batches, kPointBatchSize, label);
  const PointOwner owner{values.team_id, values.knowledge_base_id, values.user_id, values.document_id};
  // Waits for the document row's write before it can supply the purposes. An empty result only
  // signals that the write failed; the error itself is fetched further down.
  const ExtrasSource extras = [&values, &purposes]() -> boost::asio::awaitable<std::optional<PayloadExtras>> {
    auto written = co_await purposes();
    if (!written) co_return std::nullopt;
    co_return PayloadExtras{values.title, values.section_name, std::move(*written)};
  };
  // These callbacks only write log lines. They keep the wording of this job apart from the batch
  // writer, which receives them as a parameter.
  BatchLog log;
  log.started = [vector_only](std::size_t batch, std::size_t start, std::size_t size) {
    if (vector_only) {
      TRACE_DEBUG(kTarget, "[pipeline-job] [chunk_text] Processing vector-only batch {} starting at index {}", batch,
                  start);
      return;
    }
    TRACE_DEBUG(kTarget, "[pipeline-job] [chunk_text] Processing batch {} starting at index {}", batch, start);
    TRACE_DEBUG(kTarget, "[pipeline-job] [chunk_text] Building points for {} chunks starting at index {}", size, start);
  };
  log.built = [vector_only](std::size_t size) {
    if (!vector_only) TRACE_DEBUG(kTarget, "[pipeline-job] [chunk_text] Successfully built {} points", size);
  };
  log.inserting = [](std::size_t size, const std::string& collection) {
    TRACE_INFO(kTarget, "[pipeline-job] [chunk_text] Inserting {} points into collection {}", size, collection);
  };
  log.inserted = [](std::size_t size) {
    TRACE_DEBUG(kTarget, "[pipeline-job] [chunk_text] Successfully inserted {} points to Qdrant", size);
  };
  // Batch numbers count from zero, so one is added for display: the first of three reads 1/3. The
  // label is held by reference and must outlive the writing.
  log.written = [&label](std::size_t batch, std::size_t count, std::size_t size) {
    TRACE_DEBUG(kTarget, "[pipeline-job] [chunk_text] Completed batch {}/{} with {} chunks for {}", batch + 1, count,
                size, label);
  };
  auto written = co_await write_points_in_batches(values.collection, owner, chunks, extras, kTarget,
                                                  "[pipeline-job] [chunk_text] ", log, values.stages);
  if (!written) {
    const PointsError& e = written.error();
    // The extras callback could not pass its error on, so the source is asked once more. This
    // relies on it giving the same failed result again, as RecordWrite::purposes does by keeping
    // it.
    if (e.stage == PointsError::Stage::Extras) {
      auto unread = co_await purposes();
      co_return tl::unexpected(std::move(unread.error()));
    }
    if (e.stage == PointsError::Stage::Insert) {
      TRACE_ERROR(kTarget, "[pipeline-job] [chunk_text] Failed to insert points to Qdrant. doc_id: {}, error: {}",
                  values.document_id, e.text);
      co_return tl::unexpected(ChunkTextErr{Kind::InsertPointsFailed, e.text, e.may_pass});
    }
    // What remains is a failure to build a point, which is tied to one chunk; the insert failure
    // above concerns a whole batch.
    const char* mode = vector_only ? " (vector-only)" : "";
    TRACE_ERROR(kTarget, "[pipeline-job] [chunk_text] Failed to build point for chunk {}{}: {}", e.chunk_index, mode,
                e.text);
    // The prefix becomes part of the returned error, not just of the log line.
    const std::string text = "Failed to build point: " + e.text;
    TRACE_ERROR(kTarget, "[pipeline-job] [chunk_text] Failed to build points for batch{}: {}", mode, text);
    co_return tl::unexpected(ChunkTextErr{Kind::BuildPointsFailed, text, e.may_pass});
  }
  TRACE_INFO(kTarget, "[pipeline-job] [chunk_text] [perf] {} completed in {} for {} chunks", label,
             elapsed_text(std::chrono::steady_clock::now() - started), chunks.size());
  co_return std::move(*written);
}

}  // namespace pipeline_job::task::chunk::text
