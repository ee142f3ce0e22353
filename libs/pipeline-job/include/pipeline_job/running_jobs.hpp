#pragma once
// The documents whose jobs (parse, chunk, text chunk) run in this process, each with a
// way to stop its job. A monitor registers a delivery of such a job while its attempts
// run; the paths that delete documents ask the jobs of every document that is gone to
// stop, so a deleted document's job neither holds a worker nor writes after its rows.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "seaorm_db/pool.hpp"

namespace pipeline_job::running_jobs {

// One running job's entry, from its first attempt until its last attempt has ended.
class Registration {
 public:
  // `stop` may be called from any thread, at most once; it must not block.
  Registration(std::int64_t document_id, std::function<void()> stop);
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  std::uint64_t key_;
};

// The documents with a registered job, once each.
std::vector<std::int64_t> running_documents();

// Asks the registered jobs of these documents to stop; returns how many were asked.
std::size_t stop_jobs_of(const std::vector<std::int64_t>& document_ids);

// Asks the registered jobs whose document row no longer exists to stop (one query, none
// while no job runs); returns how many were asked. Blocking. The delete paths call it
// once their rows are gone; a failed look-up is logged, and the jobs then end on their
// own when their next write finds no row.
std::size_t stop_jobs_of_deleted_documents(const seaorm_db::DatabaseConnection& db);

}  // namespace pipeline_job::running_jobs
