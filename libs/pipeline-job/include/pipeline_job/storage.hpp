#pragma once
// The queue storage behind a queue handle: PostgreSQL tables in the queue database, or
// Redis keys. Every call blocks (callers on the runtime go through the blocking pool)
// and is bounded in time. Jobs are kept per namespace (the payload's type path).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace pipeline_job::storage {

// The storage's own error text (driver or server message).
using Error = std::string;

struct FetchedJob {
  std::string id;
  std::string payload;        // JSON text as pushed
  std::int32_t attempts = 0;  // runs recorded by earlier deliveries
};

// How a delivery ended.
enum class Outcome { Done, Failed, Aborted };

// The status a storage records for an outcome.
inline std::string_view outcome_text(Outcome outcome) {
  switch (outcome) {
    case Outcome::Done: return "Done";
    case Outcome::Failed: return "Failed";
    case Outcome::Aborted: return "Killed";
  }
  return "Failed";
}

// The end of one delivery.
struct Finished {
  std::string id;
  Outcome outcome = Outcome::Done;
  std::int32_t attempts = 0;
  std::string last_error;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // One pending job; a fresh id per push.
  virtual tl::expected<void, Error> push(std::string_view job_type, const std::string& payload) = 0;
  // Up to `max` pending jobs of the type, oldest first, now held by `holder`. Atomic:
  // two holders never get the same job.
  virtual tl::expected<std::vector<FetchedJob>, Error> fetch(std::string_view job_type, const std::string& holder,
                                                             std::size_t max) = 0;
  // Records deliveries' ends (one write); these jobs are not delivered again.
  virtual tl::expected<void, Error> finish(std::string_view job_type, const std::vector<Finished>& ends) = 0;
  // The payloads of the type's jobs that are pending or held, in no particular order.
  virtual tl::expected<std::vector<std::string>, Error> live_payloads(std::string_view job_type) = 0;
  // Puts a held job back as pending (a delivery interrupted by shutdown).
  virtual tl::expected<void, Error> release(std::string_view job_type, const std::string& id) = 0;
  // Puts a held job back as pending with the runs it has had recorded (a delivery whose
  // end the storage refused), so that its later deliveries count them.
  virtual tl::expected<void, Error> offer_again(std::string_view job_type, const std::string& id,
                                                std::int32_t attempts) = 0;

  // A holder's liveness: `announce` registers it (and keeps a session that marks it
  // alive), `heartbeat` refreshes it; both idempotent.
  virtual tl::expected<void, Error> announce(const std::string& holder, const std::vector<std::string>& job_types) = 0;
  virtual tl::expected<void, Error> heartbeat(const std::string& holder) = 0;
  virtual void retire(const std::string& holder) = 0;
  // Jobs of the type held by holders that are no longer alive become pending again;
  // returns how many.
  virtual tl::expected<std::size_t, Error> return_orphans(std::string_view job_type) = 0;

  // Whether the storage's server started again since it was opened or last asked. One
  // that keeps no append-only file comes back without the jobs it held; a storage whose
  // every write is kept answers false.
  virtual tl::expected<bool, Error> restarted() = 0;

  // Blocks until a job of one of the announced types may have been pushed, or `limit`
  // passes; a wake-up may be spurious. Returns the job types named by the wake-ups.
  virtual std::vector<std::string> wait_for_jobs(const std::string& holder, std::chrono::milliseconds limit) = 0;
};

}  // namespace pipeline_job::storage
