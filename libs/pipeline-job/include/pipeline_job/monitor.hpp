#pragma once
// The consuming side of the queue: four workers ("parse-doc", "chunk-doc", "chunk-text",
// "sync-folder"), each taking jobs of one namespace and running its handler under a
// time-out (bounding the whole delivery, retries included), a retry count and a
// concurrency limit. A worker without a handler takes no jobs (they wait in the queue).
//
// A delivery ends done, failed or aborted and is not delivered again; a payload that
// cannot be read is recorded failed without running. Only a failure that may pass (an
// outside service refusing, timing out or overloaded, a full disk) is run again; any
// other failure, a thrown handler included, ends its delivery at once. While a failure
// that may pass is run again the job's document keeps the status its handler left
// (processing); when the runs again are used up, or on time-out, the document is marked
// failed with the cause. A job whose document is deleted while it runs is stopped
// (`running_jobs`) and ends aborted. Jobs held by a monitor that vanished (its listening
// session gone or its heartbeat stale) become pending again when a monitor starts. A
// storage that comes back without its jobs (a Redis restarted without its append-only
// file) is seen while the monitor runs: the documents it left without a job get theirs
// again then (`orphan_documents::requeue`), not at the next start. An end
// the storage cannot record (the database away, or a refusal of that end alone, which
// holds back no other end written with it) is offered again until it is or the monitor
// stops: a job that did not end done then becomes pending again, its runs counted, and
// runs again in this program while its worker's retry count leaves it runs.
// `stop` stops taking jobs, cancels running handlers and puts their jobs back as pending.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "pipeline_job/apalis.hpp"
#include "pipeline_job/job_error.hpp"
#include "pipeline_job/task/payloads.hpp"

namespace pipeline_job {

struct Handlers {
  std::function<boost::asio::awaitable<JobResult>(task::ParseDoc, ApalisConn)> parse_doc;
  std::function<boost::asio::awaitable<JobResult>(task::ChunkDoc)> chunk_doc;
  std::function<boost::asio::awaitable<JobResult>(task::TextChunk)> chunk_text;
  std::function<boost::asio::awaitable<JobResult>(task::SyncFolderIdentity, ApalisConn)> sync_folder;
};

// A run whose failure may pass is run again after a pause that doubles from `first` up
// to `longest`, so a service that is down is not hammered. It is run again while the
// worker's retry count lasts, and beyond it until `patience` has passed since the
// delivery's first run: a model or vector server that restarts, or is down for a few
// minutes, does not fail the documents added meanwhile. A pausing job holds neither a
// slot nor room among the fetched jobs, so failing jobs never keep others waiting.
struct RetryBackoff {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds longest{60000};
  std::chrono::milliseconds patience{0};
  std::chrono::milliseconds before_retry(int retry) const;  // retry counts from 1

  // The workers' schedule: 1 s doubling up to 60 s, for 5 minutes; the environment's
  // JOB_RETRY_FIRST_PAUSE_MS and JOB_RETRY_PATIENCE_SECS (whole numbers) replace the
  // first pause and the patience.
  static RetryBackoff standard();
};

struct WorkerSettings {
  std::string name;
  std::string job_type;
  std::chrono::milliseconds timeout;
  int retries = 0;
  std::size_t concurrency = 1;
  RetryBackoff backoff;
};

class Monitor {
 public:
  // The four workers with N = the configuration's pipeline_job_num; logs
  // "pipeline-job concurrency is N".
  static Monitor from(const ApalisConn& conn, Handlers handlers);

  // The worker table: time-outs 3600/3600/600/3600 s, retries 10/3/3/3, concurrency N/N/5N/N.
  static std::vector<WorkerSettings> worker_table(std::size_t n);

  // Shortens one worker's time-out (tests of the time-out path).
  void set_timeout(std::string_view worker, std::chrono::milliseconds timeout);
  // Every worker's pause between runs of a failing job (tests of the retry path);
  // `from` gives each worker `RetryBackoff::standard()`.
  void set_retry_backoff(RetryBackoff backoff);
  // How often an idle worker looks for jobs when no wake-up came (default 2 s).
  void set_poll_interval(std::chrono::milliseconds interval);

  // Runs every worker until `stop`; the error is the storage's when the monitor cannot
  // register itself.
  boost::asio::awaitable<tl::expected<void, std::string>> run();
  // Returns once no worker takes jobs and no handler runs any more.
  boost::asio::awaitable<void> stop();

  struct State;

 private:
  explicit Monitor(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace pipeline_job
