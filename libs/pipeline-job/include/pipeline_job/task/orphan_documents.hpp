#pragma once
// Documents left "pending" or "processing" with no job to finish them: a program killed
// between writing a document's row and queueing its job (or in the middle of a batch
// upload, which runs without a job) leaves such rows, and nothing would ever move them.
// A document has a job when the queue holds a parse, chunk or text job naming it
// (pending or held) or when this process runs one for it. Blocking.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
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

struct RecordingAccess;

// An upload in this process recording the content `hash` in knowledge base `kb`, from
// before it writes the document's row until its job is queued or its failure recorded:
// a pending row of that content is not left behind meanwhile, and no other caller takes
// that document to process it again.
class Recording {
 public:
  Recording(std::int64_t knowledge_base_id, std::string hash);
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // For an upload whose job was refused: whether its row may go, because no other caller
  // was answered with the document of this content meanwhile. From then on a caller that
  // meets the content is told that the upload it would join was refused.
  bool withdraw();

 private:
  friend struct RecordingAccess;
  struct Registered {};
  // For a content whose registration the caller made already.
  Recording(Registered, std::int64_t knowledge_base_id, std::string hash);

  std::int64_t knowledge_base_id_;
  std::string hash_;
};

// An upload in this process queueing the job of document `id`, a row no digest names
// (a web page, a vector-only text), from its row's insert until its push has ended: the
// document is not left behind meanwhile, whatever the queue shows while the push is on
// its way.
class Queueing {
 public:
  explicit Queueing(std::int64_t id);
  ~Queueing();
  Queueing(const Queueing&) = delete;
  Queueing& operator=(const Queueing&) = delete;

 private:
  std::int64_t id_;
};

// What a caller that found document `id` of content `hash` does with it.
struct Verdict {
  enum class Kind {
    Stands,   // it has a job, or another caller of this process records its content: answered as it is
    Process,  // processed again by this caller, which holds `recording` until the job is queued
    Refused,  // the upload that recorded it was refused its job just now: so is this one
  };
  Kind kind = Kind::Stands;
  std::shared_ptr<Recording> recording = nullptr;
};

// Whether the caller takes document `id` (of content `hash` in knowledge base `kb`) to
// process it again, decided and recorded in one step, so that of callers meeting it at
// once only one does. The document's status is read once its content is recorded (what
// the caller read may be stale): a failed one is taken; one pending or processing only
// when no job names it (it was left behind); a completed one when `lost_points` (the
// vector store lost what its processing made). Every road that adds a document of stored
// content asks this. Blocking.
tl::expected<Verdict, std::string> take_again(const seaorm_db::DatabaseConnection& db, const ApalisConn* queue,
                                              std::int64_t knowledge_base_id, const std::string& hash, std::int64_t id,
                                              bool lost_points = false);

// A caller answered with the document of content `hash` that another caller recorded
// first: false when that caller's upload was refused its job (its row is going).
bool join(std::int64_t knowledge_base_id, const std::string& hash);

// When this program was loaded: rows written before then are an earlier run's.
std::chrono::system_clock::time_point program_loaded();

// Gives each document last written before `written_before` (an earlier run's, by
// default) that is pending or processing without a job its job again: a parse for a
// stored file, a text job for a stored text. One whose text is kept only with its job (a
// web page or text queued with its job) cannot be given it again and is marked failed
// with the reason. Documents in `busy` (jobs this process holds) and contents an upload
// of this process is recording are left alone; each document is judged again once its
// content is registered as this pass's (`take_again`'s rule), so a job an upload queued
// after the pass began is not queued twice. Returns how many were given a job.
tl::expected<std::size_t, std::string> requeue(const seaorm_db::DatabaseConnection& db, const ApalisConn& queue,
                                               std::chrono::system_clock::time_point written_before = program_loaded(),
                                               const std::set<std::int64_t>& busy = {});

}  // namespace pipeline_job::task::orphan_documents
