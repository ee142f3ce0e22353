/*
 * Keeps a process-wide table of running jobs, each with its document id and a stop callback. A
 * Registration adds its entry when built and removes it when destroyed, under the one mutex that
 * all access shares. The sweep for deleted documents copies the running ids, asks the database
 * which have no row left, and stops the jobs of those.
 */
#include "pipeline_job/running_jobs.hpp"

#include <map>
#include <mutex>
#include <set>

#include <fmt/ranges.h>

#include "tracing/tracing.hpp"

namespace pipeline_job::running_jobs {
namespace {

constexpr const char* kTarget = "pipeline_job";

struct Entry {
  std::int64_t document_id = 0;
  std::function<void()> stop;
  // Set at the first stop request, so a later call neither repeats the callback nor counts the job
  // again.
  bool asked = false;
};

struct Registry {
  std::mutex mutex;
  std::uint64_t next = 0;
  std::map<std::uint64_t, Entry> entries;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

Registration::Registration(std::int64_t document_id, std::function<void()> stop) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  key_ = ++r.next;
  r.entries.emplace(key_, Entry{document_id, std::move(stop)});
}

Registration::~Registration() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.entries.erase(key_);
}

std::vector<std::int64_t> running_documents() {
  auto& r = registry();
  std::set<std::int64_t> ids;
  {
    std::lock_guard lock(r.mutex);
    for (const auto& [key, entry] : r.entries) ids.insert(entry.document_id);
  }
  return {ids.begin(), ids.end()};
}

// Counts jobs, not documents: two unasked jobs of document 7 give 2 for {7, 7}, and a second call
// gives 0.
std::size_t stop_jobs_of(const std::vector<std::int64_t>& document_ids) {
  const std::set<std::int64_t> wanted(document_ids.begin(), document_ids.end());
  auto& r = registry();
  std::size_t asked = 0;
  std::lock_guard lock(r.mutex);
  for (auto& [key, entry] : r.entries) {
    if (entry.asked || !wanted.contains(entry.document_id)) continue;
    entry.asked = true;
    // Runs with the registry mutex held, so the callback must not create or destroy a Registration
    // on this thread.
    entry.stop();  // only hands the stop to the job's own executor
    ++asked;
  }
  return asked;
}

std::size_t stop_jobs_of_deleted_documents(const seaorm_db::DatabaseConnection& db) {
  const auto running = running_documents();
  if (running.empty()) return 0;
  seaorm_db::pg::Params p;
  p.bind(running);
  auto rows = db.query(
      "SELECT d.id FROM unnest($1::bigint[]) AS d(id) "
      "WHERE NOT EXISTS (SELECT 1 FROM knowledge_documents k WHERE k.id = d.id)",
      p);
  if (!rows) {
    TRACE_WARN(kTarget, "could not look up which running jobs lost their document: {}", rows.error().display());
    // A failed lookup stops nothing.
    return 0;
  }
  std::vector<std::int64_t> gone;
  for (int i = 0; i < rows->rows(); ++i)
    if (auto id = rows->row(i).get<std::int64_t>("id")) gone.push_back(*id);
  if (gone.empty()) return 0;
  TRACE_INFO(kTarget, "stopping the jobs of deleted documents [{}]", fmt::join(gone, ", "));
  return stop_jobs_of(gone);
}

}  // namespace pipeline_job::running_jobs
