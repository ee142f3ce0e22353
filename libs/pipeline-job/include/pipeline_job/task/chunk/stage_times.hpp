#pragma once
// Where one chunk job's time goes, logged as one line when the job ends
// ("[chunk_text] [perf] stages doc_id: 7 parse_us=… chunking_us=… …"), so a run's
// stages can be summed over its documents. The line also carries the process's sparse
// model clock at the job's end (how long the model has run in all, for every job), so
// a run's model time can be told from its own.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace pipeline_job::task::chunk {

struct StageTimes {
  std::chrono::nanoseconds parse{}, chunking{}, embeddings{}, upsert{}, rows{}, status{}, collection{};
  std::chrono::nanoseconds push{};  // handing the next job to the queue
  std::chrono::nanoseconds sparse_model_clock{};

  // `job`: "chunk_text", "chunk_document" or "parse_document".
  std::string line(std::string_view job, std::int64_t document_id) const {
    const auto us = [](std::chrono::nanoseconds d) {
      return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    };
    return fmt::format(
        "[pipeline-job] [{}] [perf] stages doc_id: {} parse_us={} chunking_us={} embeddings_us={} "
        "upsert_us={} rows_us={} status_us={} collection_us={} push_us={} sparse_model_total_us={}",
        job, document_id, us(parse), us(chunking), us(embeddings), us(upsert), us(rows), us(status), us(collection),
        us(push), us(sparse_model_clock));
  }
};

// One stage's total in `times`, or none when no times are kept.
inline std::chrono::nanoseconds* stage_of(StageTimes* times, std::chrono::nanoseconds StageTimes::*stage) {
  return times ? &(times->*stage) : nullptr;
}

// Adds the time from its construction to its end to one stage (or to none).
class StageTimer {
 public:
  explicit StageTimer(std::chrono::nanoseconds* into) : into_(into), started_(std::chrono::steady_clock::now()) {}
  ~StageTimer() {
    if (into_) *into_ += std::chrono::steady_clock::now() - started_;
  }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  std::chrono::nanoseconds* into_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace pipeline_job::task::chunk
