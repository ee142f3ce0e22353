#pragma once
// Documents left "pending" or "processing" with no job to finish them: a program killed
// between writing a document's row and queueing its job (or in the middle of a batch
// upload, which runs without a job) leaves such rows, and nothing would ever move them.
// A document has a job when the queue holds a parse, chunk or text job naming it
// (pending or held) or when this process runs one for it. Blocking.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "pipeline_job/apalis.hpp"
#include "seaorm_db/pool.hpp"

namespace pipeline_job::task::orphan_documents {

// Of `ids`, those that no job names. Without a queue only this process's jobs count.
tl::expected<std::set<std::int64_t>, std::string> without_job(const ApalisConn* queue,
                                                              const std::vector<std::int64_t>& ids);

// An upload in this process recording the content `hash` in knowledge base `kb`, from
// before it writes the document's row until its job is queued or its failure recorded:
// a pending row of that content is not left behind meanwhile.
class Recording {
 public:
  Recording(std::int64_t knowledge_base_id, std::string hash);
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

 private:
  std::int64_t knowledge_base_id_;
  std::string hash_;
};

// Whether document `id`, pending or processing with the content `hash` in knowledge base
// `kb`, was left behind: no job names it and no upload of this process is recording its
// content (an upload refused after its row was written, or a program that ended between).
tl::expected<bool, std::string> left_behind(const ApalisConn* queue, std::int64_t knowledge_base_id,
                                            const std::string& hash, std::int64_t id);

// When this program was loaded: rows written before then are an earlier run's.
std::chrono::system_clock::time_point program_loaded();

// Gives each document last written before `written_before` (an earlier run's, by
// default) that is pending or processing without a job its job again: a parse for a
// stored file, a text job for a stored text. One whose text is kept only with its job (a
// web page or text queued with its job) cannot be given it again and is marked failed
// with the reason. Documents in `busy` (jobs this process holds) and contents an upload
// of this process is recording are left alone. Returns how many were given a job.
tl::expected<std::size_t, std::string> requeue(const seaorm_db::DatabaseConnection& db, const ApalisConn& queue,
                                               std::chrono::system_clock::time_point written_before = program_loaded(),
                                               const std::set<std::int64_t>& busy = {});

}  // namespace pipeline_job::task::orphan_documents
