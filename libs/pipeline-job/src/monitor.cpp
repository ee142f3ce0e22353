#include "pipeline_job/monitor.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <type_traits>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "local_wake.hpp"
#include "seaorm_db/connection.hpp"
#include "pipeline_job/running_jobs.hpp"
#include "pipeline_job/task/chunk/points.hpp"
#include "pipeline_job/task/deleted_document.hpp"
#include "pipeline_job/task/orphan_documents.hpp"
#include "pipeline_job/task/unexpected_error.hpp"
#include "storage/schema.hpp"
#include "tracing/tracing.hpp"

namespace pipeline_job {
namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using Strand = asio::strand<asio::any_io_executor>;
constexpr const char* kTarget = "pipeline_job";
constexpr std::chrono::milliseconds kWaitSlice{100};

// The document a job works on, and whether the job writes points of it (filed under the
// job's knowledge base).
struct JobDocument {
  std::int64_t document_id = 0;
  std::int64_t knowledge_base_id = 0;
  bool writes_points = false;
};

// One decoded job: an attempt runs the handler on a fresh copy of the payload.
struct Job {
  std::function<asio::awaitable<JobResult>()> attempt;
  std::optional<JobDocument> document;
};
using Decoder = std::function<tl::expected<Job, std::string>(const std::string& payload)>;

template <class P, class F>
Decoder decoder(F handler, std::function<std::optional<JobDocument>(const P&)> document_of) {
  return [handler = std::move(handler), document_of](const std::string& text) -> tl::expected<Job, std::string> {
    auto payload = task::JobKind<P>::read(text);
    if (!payload) return tl::unexpected(payload.error());
    return Job{[handler, p = *payload]() { return handler(p); }, document_of(*payload)};
  };
}

std::string new_instance_id() {
  std::random_device random;
  return fmt::format("apalis-{:08x}{:08x}", random(), random());
}

}  // namespace

struct Worker {
  WorkerSettings settings;
  Decoder decode;
  std::string holder;
  std::size_t free_slots = 0;
  std::size_t held = 0;  // fetched deliveries not yet ended
  // Timed-out attempts whose step still runs after their slot was given back; at most
  // the worker's concurrency, beyond that a timed-out attempt keeps its slot until its
  // step returns.
  std::size_t abandoned = 0;
  bool wake_pending = false;
  // A push from this process wakes the fetch loop only when it sleeps after finding no
  // jobs: `pushed_here` says a push came since the loop last fetched, `idle` that it is
  // about to sleep or sleeps. Each side sets its own flag before reading the other's, so
  // either the loop sees the push or the push sees the loop asleep; a burst of pushes
  // posts at most one wake-up to the strand, and none while the loop is busy.
  std::unique_ptr<std::atomic<bool>> pushed_here = std::make_unique<std::atomic<bool>>(false);
  std::unique_ptr<std::atomic<bool>> idle = std::make_unique<std::atomic<bool>>(false);
  std::vector<storage::Finished> records;  // delivery ends waiting to be written
  bool recording = false;
  std::unique_ptr<asio::steady_timer> wake;        // the fetch loop's idle wait
  bool fetch_waiting = false;                      // the fetch loop waits on `wake`
  // Deliveries waiting for a slot wait on it; it never expires, a freed slot or the stop
  // cancels it.
  std::unique_ptr<asio::steady_timer> slot_freed;
  std::size_t slot_waiters = 0;
};

struct Monitor::State {
  ApalisConn conn;
  std::vector<Worker> workers;
  std::chrono::milliseconds poll{2000};
  std::string instance = new_instance_id();
  std::atomic<bool> stop_requested{false};

  // Set while running (under strand_mutex: `stop` may read it from any thread).
  std::mutex strand_mutex;
  std::optional<Strand> strand;
  // Set while running; touched only on the strand.
  bool stopping = false;
  std::size_t live = 0;
  std::unique_ptr<asio::steady_timer> stop_signal;
  // The waits of running deliveries, each ended by its run, its deadline or the stop.
  std::set<asio::steady_timer*> delivery_waits;
  // The documents of the deliveries this monitor holds, from their fetch to their end.
  std::multiset<std::int64_t> held_documents;
  std::unique_ptr<asio::steady_timer> all_done;

  explicit State(ApalisConn c) : conn(std::move(c)) {}
};

namespace {

using State = Monitor::State;

asio::awaitable<void> wait_on(asio::steady_timer& timer) {
  (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

void rearm(asio::steady_timer& timer, std::chrono::milliseconds after) { timer.expires_after(after); }
void rearm_forever(asio::steady_timer& timer) { timer.expires_at(asio::steady_timer::time_point::max()); }

void nudge(Worker& w) {
  w.wake_pending = true;
  if (w.fetch_waiting) w.wake->cancel();
}

void give_back_slot(Worker& w) {
  ++w.free_slots;
  if (w.slot_waiters > 0) w.slot_freed->cancel();
  nudge(w);
}

asio::awaitable<void> wait_for_slot(Worker& w) {
  ++w.slot_waiters;
  co_await wait_on(*w.slot_freed);
  --w.slot_waiters;
}

asio::awaitable<void> fetch_loop_wait(State& s, Worker& w) {
  rearm(*w.wake, s.poll);
  w.fetch_waiting = true;
  co_await wait_on(*w.wake);
  w.fetch_waiting = false;
}

// The fetch loop found no jobs: it sleeps unless a push from this process came meanwhile.
asio::awaitable<void> idle_wait(State& s, Worker& w) {
  w.idle->store(true);
  if (!w.pushed_here->load()) co_await fetch_loop_wait(s, w);
  w.idle->store(false);
}

// Counts a coroutine of the monitor for the duration of its run.
struct Alive {
  std::shared_ptr<State> s;
  explicit Alive(std::shared_ptr<State> state) : s(std::move(state)) { ++s->live; }
  ~Alive() {
    if (--s->live == 0 && s->stopping) s->all_done->cancel();
  }
};

template <class F>
asio::awaitable<std::invoke_result_t<F>> on_pool(F work) {
  co_return co_await blocking::run(work);
}

// The shared state of one delivery's attempts, which may outlive the delivery when the
// time-out abandons them.
struct AttemptRun {
  explicit AttemptRun(const Strand& strand) : wake(strand) { rearm_forever(wake); }
  bool finished = false;
  bool holds_slot = false;        // an attempt is running in one of the worker's slots
  bool abandoned = false;         // timed out: its slot was given back while its step runs on
  bool document_deleted = false;  // stopped because its document was deleted
  // Pausing before a retry, the run holds no room in the fetch loop's buffer; the room
  // is taken back when it goes on, unless its delivery has ended meanwhile.
  bool paused = false;
  bool delivery_ended = false;
  JobResult result;
  std::int32_t attempts = 0;
  asio::steady_timer wake;
  asio::cancellation_signal cancel;
};

// A failing job's pause before its next run leaves its room in the fetch loop's buffer to
// other jobs: many failing jobs waiting for their retries never keep new jobs out.
class PauseOutOfRoom {
 public:
  PauseOutOfRoom(Worker& w, AttemptRun& run) : w_(w), run_(run) {
    run_.paused = true;
    --w_.held;
    nudge(w_);
  }
  PauseOutOfRoom(const PauseOutOfRoom&) = delete;
  PauseOutOfRoom& operator=(const PauseOutOfRoom&) = delete;
  ~PauseOutOfRoom() {
    run_.paused = false;
    if (!run_.delivery_ended) ++w_.held;
  }

 private:
  Worker& w_;
  AttemptRun& run_;
};

// The monitor's own word on a document whose job it ends (runs used up, time-out). A
// write that fails is said: the document keeps "processing" until a later start gives
// it its job again.
asio::awaitable<void> leave_document_failed(const Worker& w, std::int64_t document_id, std::string message) {
  auto written = co_await task::mark_document_failed(document_id, std::move(message));
  if (!written)
    TRACE_ERROR(kTarget, "{}: document {} could not be marked failed: {}", w.settings.name, document_id,
                written.error().display());
}

asio::awaitable<void> attempt_until_done(Worker& w, Job& job, std::shared_ptr<AttemptRun> run) {
  run->holds_slot = true;  // the delivery took the first attempt's slot
  const auto first_run = std::chrono::steady_clock::now();
  for (;;) {
    if (!run->holds_slot) {
      while (w.free_slots == 0) {
        co_await wait_for_slot(w);
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
      }
      --w.free_slots;
      run->holds_slot = true;
    }
    ++run->attempts;
    JobResult result;
    try {
      result = co_await job.attempt();
    } catch (const std::exception& e) {
      result = tl::unexpected(JobError::failed(e.what()));
    } catch (...) {
      result = tl::unexpected(JobError::failed("unknown exception"));
    }
    if (run->abandoned) {
      --w.abandoned;
      TRACE_INFO(kTarget, "{}: a timed-out step has returned, its result is dropped; {} abandoned steps still running",
                 w.settings.name, w.abandoned);
      co_return;
    }
    run->holds_slot = false;
    give_back_slot(w);
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
    if (result) break;
    if (result.error().kind != JobError::Kind::Passing) {
      run->result = std::move(result);
      co_return;
    }
    const bool patience_left = std::chrono::steady_clock::now() - first_run < w.settings.backoff.patience;
    if (run->attempts > w.settings.retries && !patience_left) {
      // The handler left its document processing for the run again that now never comes.
      if (job.document) co_await leave_document_failed(w, job.document->document_id, result.error().display());
      run->result = tl::unexpected(
          JobError::aborted(fmt::format("Aborted after attempt {}: {}", run->attempts, result.error().display())));
      co_return;
    }
    const auto pause = w.settings.backoff.before_retry(run->attempts);
    TRACE_DEBUG(kTarget, "{} attempt {} failed, running again in {} ms: {}", w.settings.name, run->attempts,
                pause.count(), result.error().display());
    // The time-out's cancellation ends the pause too.
    asio::steady_timer backoff(co_await asio::this_coro::executor, pause);
    {
      PauseOutOfRoom out_of_room(w, *run);
      co_await wait_on(backoff);
    }
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
  }
  run->result = {};
}

// Asks a running delivery to stop because its document was deleted (from any thread).
std::function<void()> stop_for_deleted_document(const Strand& strand, std::weak_ptr<AttemptRun> weak) {
  return [strand, weak] {
    asio::post(strand, [weak] {
      auto run = weak.lock();
      if (!run || run->finished || run->document_deleted) return;
      run->document_deleted = true;
      run->cancel.emit(asio::cancellation_type::terminal);
    });
  };
}

// A job of a document is registered while its attempts run, so that deleting the
// document stops it. Stopped so, it ends aborted, and the points its last step may have
// written after the delete removed the document's points go too.
asio::awaitable<void> run_attempts(std::shared_ptr<State> s, Worker& w, Job job, std::shared_ptr<AttemptRun> run) {
  Alive alive(s);
  std::optional<running_jobs::Registration> registered;
  if (job.document) registered.emplace(job.document->document_id, stop_for_deleted_document(*s->strand, run));
  co_await attempt_until_done(w, job, run);
  if (!run->document_deleted) co_return;
  const JobDocument doc = *job.document;
  TRACE_INFO(kTarget, "{}: document {} was deleted, its job stops", w.settings.name, doc.document_id);
  run->result = tl::unexpected(task::deleted_document_error(doc.document_id));
  if (!doc.writes_points) co_return;
  co_await asio::this_coro::reset_cancellation_state();
  const task::chunk::PointOwner owner{0, doc.knowledge_base_id, 0, doc.document_id};
  co_await task::chunk::remove_other_points(conf::config()->qdrant_chunk_collection_name, owner, {}, kTarget);
}

// Writes `ends` in one statement; a statement the storage refuses is written again end
// by end, so that an end it refuses by itself (a rule of its own, a text it cannot hold)
// holds back no other. Returns the ends not taken, and the storage's first word on them.
struct Refused {
  std::vector<storage::Finished> ends;
  std::string error;
};
Refused write_ends(storage::Backend& backend, const std::string& job_type, std::vector<storage::Finished> ends) {
  auto all = backend.finish(job_type, ends);
  if (all) return {};
  Refused refused{{}, all.error()};
  if (ends.size() == 1) {
    refused.ends = std::move(ends);
    return refused;
  }
  for (auto& end : ends)
    if (!backend.finish(job_type, {end})) refused.ends.push_back(std::move(end));
  return refused;
}

// Whether a job has had every run its worker gives it: the first and its retries.
bool runs_used(const WorkerSettings& settings, std::int32_t attempts) { return attempts > settings.retries; }

// Ends the storage could not take are offered again once it answers. An end "done" is
// recorded so, and so is the end of a job that has had all its runs. A job that did not
// end done is put back as pending with its runs counted, and runs again while it has runs
// left, since what kept its end from being written (the database away) most likely kept
// its rows and its document's status from being written too; an end the storage refuses
// for good so costs its job no more runs than a failing run would. Returns the ends
// still not taken.
std::vector<storage::Finished> write_again(storage::Backend& backend, const WorkerSettings& settings,
                                           std::vector<storage::Finished> ends) {
  std::vector<storage::Finished> left;
  for (auto& end : ends) {
    const bool last = end.outcome == storage::Outcome::Done || runs_used(settings, end.attempts);
    if (last) {
      if (!backend.finish(settings.job_type, {end})) left.push_back(std::move(end));
    } else if (backend.offer_again(settings.job_type, end.id, end.attempts)) {
      TRACE_INFO(kTarget, "job {} is pending again after {} runs: its end was not recorded", end.id, end.attempts);
    } else {
      left.push_back(std::move(end));
    }
  }
  return left;
}

// Writes the ends of this worker's deliveries, many in one statement. Those the storage
// refuses are offered again after a pause that grows as a failing job's does, until it
// takes them or the monitor stops, when they are offered once more (a later start finds
// the jobs of those still not taken held by no one).
asio::awaitable<void> write_records(std::shared_ptr<State> s, Worker& w) {
  Alive alive(s);
  auto backend = s->conn.backend();
  const std::string job_type = w.settings.job_type;
  const WorkerSettings settings = w.settings;
  w.recording = true;
  std::vector<storage::Finished> unwritten;
  int refusals = 0;
  for (;;) {
    if (!w.records.empty()) {
      std::vector<storage::Finished> batch;
      batch.swap(w.records);
      const std::size_t size = batch.size();
      auto write = [backend, job_type, batch = std::move(batch)]() mutable {
        return write_ends(*backend, job_type, std::move(batch));
      };
      auto refused = co_await on_pool(std::move(write));
      if (!refused.ends.empty()) {
        TRACE_ERROR(kTarget, "{} could not record the end of {} jobs: {}", w.settings.name, refused.ends.size(),
                    refused.error);
        unwritten.insert(unwritten.end(), refused.ends.begin(), refused.ends.end());
      } else if (!refused.error.empty()) {
        TRACE_INFO(kTarget, "{} recorded the ends of {} jobs one by one: {}", w.settings.name, size, refused.error);
      }
      continue;
    }
    if (unwritten.empty()) break;
    if (!s->stopping) {
      asio::steady_timer pause(*s->strand, w.settings.backoff.before_retry(++refusals));
      co_await (pause.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                s->stop_signal->async_wait(asio::as_tuple(asio::use_awaitable)));
    }
    const bool last_offer = s->stopping;
    auto again = [backend, settings, unwritten] { return write_again(*backend, settings, unwritten); };
    unwritten = co_await on_pool(std::move(again));
    if (unwritten.empty()) refusals = 0;  // the next refusal is paused for as the first
    if (last_offer && !unwritten.empty()) {
      TRACE_WARN(kTarget, "{}: the ends of {} jobs are not recorded as the monitor stops", w.settings.name,
                 unwritten.size());
      break;
    }
  }
  w.recording = false;
}

void record_end(std::shared_ptr<State> s, Worker& w, storage::Finished end) {
  w.records.push_back(std::move(end));
  if (!w.recording) asio::co_spawn(*s->strand, write_records(s, w), asio::detached);
}

// Ends a delivery's hold on the fetch loop's buffer (a run pausing before a retry has
// given its room back already).
struct Held {
  Worker& w;
  std::shared_ptr<AttemptRun> run;
  ~Held() {
    if (run) run->delivery_ended = true;
    if (!run || !run->paused) --w.held;
    nudge(w);
  }
};

// A held delivery's document, counted among the monitor's from its fetch to its end.
class HeldDocument {
 public:
  HeldDocument(State& s, std::optional<std::int64_t> id) : s_(s), id_(id) {
    if (id_) s_.held_documents.insert(*id_);
  }
  HeldDocument(const HeldDocument&) = delete;
  HeldDocument& operator=(const HeldDocument&) = delete;
  ~HeldDocument() {
    if (id_) s_.held_documents.erase(s_.held_documents.find(*id_));
  }

 private:
  State& s_;
  std::optional<std::int64_t> id_;
};

asio::awaitable<void> deliver(std::shared_ptr<State> s, Worker& w, storage::FetchedJob fetched) {
  Alive alive(s);
  Held held{w};
  auto backend = s->conn.backend();
  const std::string job_type = w.settings.job_type;
  auto job = w.decode(fetched.payload);
  if (!job) {
    TRACE_WARN(kTarget, "{} could not read job {}: {}", w.settings.name, fetched.id, job.error());
    record_end(s, w, {fetched.id, storage::Outcome::Failed, fetched.attempts, job.error()});
    co_return;
  }
  const HeldDocument held_document(*s, job->document ? std::optional(job->document->document_id) : std::nullopt);
  // The first attempt waits for a slot; the time-out runs from there.
  while (w.free_slots == 0 && !s->stopping) co_await wait_for_slot(w);
  if (s->stopping) {
    auto put_back = [backend, job_type, id = fetched.id] { return backend->release(job_type, id); };
    (void)co_await on_pool(std::move(put_back));
    co_return;
  }
  --w.free_slots;

  auto run = std::make_shared<AttemptRun>(*s->strand);
  held.run = run;
  run->attempts = fetched.attempts;
  asio::co_spawn(*s->strand, run_attempts(s, w, *job, run),
                 asio::bind_cancellation_slot(run->cancel.slot(), [run](std::exception_ptr error) {
                   if (error && run->result) run->result = tl::unexpected(JobError::failed("handler ended abnormally"));
                   run->finished = true;
                   run->wake.cancel();
                 }));

  // One timer serves the whole wait: it expires at the deadline, and the run's end or
  // the stop cancels it.
  const auto deadline = asio::steady_timer::clock_type::now() + w.settings.timeout;
  run->wake.expires_at(deadline);
  s->delivery_waits.insert(&run->wake);
  while (!run->finished && !s->stopping && deadline > asio::steady_timer::clock_type::now())
    co_await wait_on(run->wake);
  s->delivery_waits.erase(&run->wake);
  rearm_forever(run->wake);

  if (!run->finished && s->stopping) {
    // Shutdown: the handler is cancelled and the job goes back to the queue.
    run->cancel.emit(asio::cancellation_type::terminal);
    while (!run->finished) co_await wait_on(run->wake);
    auto put_back = [backend, job_type, id = fetched.id] { return backend->release(job_type, id); };
    (void)co_await on_pool(std::move(put_back));
    co_return;
  }

  storage::Outcome outcome = storage::Outcome::Done;
  std::string error;
  if (!run->finished) {
    // Time-out: the attempt in progress is abandoned (cancelled where it waits; a
    // blocking step is asked to stop) and its slot serves the next job at once, unless
    // too many abandoned steps still run.
    run->cancel.emit(asio::cancellation_type::terminal);
    if (run->holds_slot && !run->finished) {
      if (w.abandoned < w.settings.concurrency) {
        run->holds_slot = false;
        run->abandoned = true;
        ++w.abandoned;
        give_back_slot(w);
        TRACE_WARN(kTarget,
                   "{} job {}: its slot is given back while its step still runs; {} abandoned steps still running",
                   w.settings.name, fetched.id, w.abandoned);
      } else {
        TRACE_WARN(kTarget, "{} job {}: {} abandoned steps still running, its slot waits for its step", w.settings.name,
                   fetched.id, w.abandoned);
      }
    }
    outcome = storage::Outcome::Failed;
    error = fmt::format("Job timed out after {} s",
                        std::chrono::duration_cast<std::chrono::seconds>(w.settings.timeout).count());
    TRACE_ERROR(kTarget, "{} job {}: {}", w.settings.name, fetched.id, error);
    if (job->document) co_await leave_document_failed(w, job->document->document_id, error);
  } else if (!run->result) {
    outcome =
        run->result.error().kind == JobError::Kind::Aborted ? storage::Outcome::Aborted : storage::Outcome::Failed;
    error = run->result.error().display();
  }
  record_end(s, w, {fetched.id, outcome, run->attempts, std::move(error)});
}

// Keeps a few jobs at hand beyond the worker's slots, so a slot that frees finds its
// next job waiting and one fetch serves many jobs. A buffer that a fetch filled is
// topped up once half of it has been delivered, not at each delivery: with a backlog in
// the queue every fetch then takes at least half the buffer, while the other half (no
// fewer jobs than slots) keeps the slots busy.
asio::awaitable<void> fetch_loop(std::shared_ptr<State> s, Worker& w) {
  Alive alive(s);
  auto backend = s->conn.backend();
  const std::size_t room = std::max<std::size_t>(2 * w.settings.concurrency, 32);
  bool filled = false;  // the last fetch got all it asked for: more may be waiting
  while (!s->stopping) {
    if (w.held >= room || (filled && w.held > room / 2)) {
      co_await fetch_loop_wait(*s, w);
      continue;
    }
    const std::size_t want = room - w.held;
    w.wake_pending = false;
    w.pushed_here->store(false);  // a push from now on may be missed by this fetch
    auto take = [backend, type = w.settings.job_type, holder = w.holder, want] {
      return backend->fetch(type, holder, want);
    };
    auto fetched = co_await on_pool(std::move(take));
    if (!fetched) {
      TRACE_WARN(kTarget, "{} could not fetch jobs: {}", w.settings.name, fetched.error());
    } else {
      w.held += fetched->size();
      filled = fetched->size() == want;
      for (auto& job : *fetched) asio::co_spawn(*s->strand, deliver(s, w, std::move(job)), asio::detached);
      if (!fetched->empty()) continue;
    }
    if (s->stopping) break;
    if (!w.wake_pending) co_await idle_wait(*s, w);
  }
}

// Wakes the workers whose namespace a push named.
asio::awaitable<void> listen_loop(std::shared_ptr<State> s) {
  Alive alive(s);
  auto backend = s->conn.backend();
  while (!s->stopping) {
    auto listen = [backend, instance = s->instance] { return backend->wait_for_jobs(instance, kWaitSlice); };
    auto types = co_await on_pool(std::move(listen));
    for (auto& w : s->workers)
      for (const auto& t : types)
        if (t == w.settings.job_type) nudge(w);
  }
}

asio::awaitable<void> heartbeat_loop(std::shared_ptr<State> s) {
  Alive alive(s);
  auto backend = s->conn.backend();
  asio::steady_timer timer(*s->strand);
  while (!s->stopping) {
    timer.expires_after(storage::kHeartbeatEvery);
    co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
              s->stop_signal->async_wait(asio::as_tuple(asio::use_awaitable)));
    if (s->stopping) break;
    auto beat = [backend, instance = s->instance] { return backend->heartbeat(instance); };
    if (auto r = co_await on_pool(std::move(beat)); !r) TRACE_WARN(kTarget, "worker heartbeat failed: {}", r.error());
  }
}

// A storage whose server started again without its data (one that keeps no append-only
// file) lost the jobs it held: their documents get them again now, not at the next start.
// Rows written since the restart was seen, documents whose jobs this monitor holds and
// contents an upload is recording meanwhile are their writers'.
asio::awaitable<void> restart_watch_loop(std::shared_ptr<State> s, std::vector<std::string> types) {
  Alive alive(s);
  auto backend = s->conn.backend();
  asio::steady_timer timer(*s->strand);
  while (!s->stopping) {
    timer.expires_after(s->poll);
    co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
              s->stop_signal->async_wait(asio::as_tuple(asio::use_awaitable)));
    if (s->stopping) break;
    auto ask = [backend] { return backend->restarted(); };
    const auto restarted = co_await on_pool(std::move(ask));
    if (!restarted || !*restarted) continue;
    const auto seen = std::chrono::system_clock::now();
    TRACE_WARN(kTarget, "the job queue's storage started again without the jobs it held; their documents are queued "
                        "again");
    auto announce = [backend, instance = s->instance, types] { return backend->announce(instance, types); };
    if (auto r = co_await on_pool(std::move(announce)); !r)
      TRACE_WARN(kTarget, "worker announcement after the storage's restart failed: {}", r.error());
    std::set<std::int64_t> busy(s->held_documents.begin(), s->held_documents.end());
    auto requeue = [conn = s->conn, seen, busy = std::move(busy)] {
      return task::orphan_documents::requeue(seaorm_db::get_db(), conn, seen, busy);
    };
    const auto requeued = co_await on_pool(std::move(requeue));
    if (!requeued)
      TRACE_ERROR(kTarget, "documents whose jobs the storage lost could not be queued again: {}", requeued.error());
    else if (*requeued > 0)
      TRACE_INFO(kTarget, "{} documents whose jobs the storage lost are queued again", *requeued);
  }
}

// Wakes everything that waits, so each sees `stopping`.
void signal_stop(State& s) {
  s.stopping = true;
  s.stop_signal->cancel();
  for (auto* wait : s.delivery_waits) wait->cancel();
  for (auto& w : s.workers) {
    w.wake->cancel();
    w.slot_freed->cancel();
  }
}

asio::awaitable<tl::expected<void, std::string>> run_on_strand(std::shared_ptr<State> s) {
  auto backend = s->conn.backend();
  std::vector<std::string> types;
  for (const auto& w : s->workers) types.push_back(w.settings.job_type);
  auto announce = [backend, instance = s->instance, types] { return backend->announce(instance, types); };
  if (auto r = co_await on_pool(std::move(announce)); !r) co_return tl::unexpected(r.error());
  for (const auto& w : s->workers) {
    auto orphans = [backend, type = w.settings.job_type] { return backend->return_orphans(type); };
    auto returned = co_await on_pool(std::move(orphans));
    if (!returned) co_return tl::unexpected(returned.error());
    if (*returned > 0)
      TRACE_INFO(kTarget, "{}: {} jobs of a vanished worker are pending again", w.settings.name, *returned);
  }
  // Pushes from this process wake the workers of their namespace on the strand.
  local_wake::Subscription woken_by_local_pushes(backend.get(), [s, strand = *s->strand](std::string_view pushed) {
    for (auto& w : s->workers) {
      if (w.settings.job_type != pushed) continue;
      w.pushed_here->store(true);
      if (!w.idle->exchange(false)) continue;
      asio::post(strand, [s, &w] {
        if (!s->stopping) nudge(w);
      });
    }
  });
  {
    Alive alive(s);
    for (auto& w : s->workers) asio::co_spawn(*s->strand, fetch_loop(s, w), asio::detached);
    asio::co_spawn(*s->strand, listen_loop(s), asio::detached);
    asio::co_spawn(*s->strand, heartbeat_loop(s), asio::detached);
    asio::co_spawn(*s->strand, restart_watch_loop(s, types), asio::detached);
    if (s->stop_requested) signal_stop(*s);
  }
  while (s->live > 0) co_await wait_on(*s->all_done);
  auto retire = [backend, instance = s->instance] { backend->retire(instance); };
  co_await on_pool(std::move(retire));
  co_return tl::expected<void, std::string>{};
}

asio::awaitable<void> stop_on_strand(std::shared_ptr<State> s) {
  if (!s->stop_signal) co_return;  // the run has ended
  signal_stop(*s);
  while (s->live > 0) co_await wait_on(*s->all_done);
}

// The timers belong to the io context the monitor ran on; a monitor usually outlives
// that context, so they go when the run ends.
asio::awaitable<void> release_on_strand(std::shared_ptr<State> s) {
  s->stop_signal.reset();
  s->all_done.reset();
  for (auto& w : s->workers) {
    w.wake.reset();
    w.slot_freed.reset();
  }
  co_return;
}

std::optional<Strand> strand_of(State& s) {
  std::lock_guard lock(s.strand_mutex);
  return s.strand;
}

}  // namespace

std::vector<WorkerSettings> Monitor::worker_table(std::size_t n) {
  using std::chrono::seconds;
  return {
      {"parse-doc", std::string(task::JobKind<task::ParseDoc>::name), seconds(3600), 10, n},
      {"chunk-doc", std::string(task::JobKind<task::ChunkDoc>::name), seconds(3600), 3, n},
      {"chunk-text", std::string(task::JobKind<task::TextChunk>::name), seconds(600), 3, 5 * n},
      {"sync-folder", std::string(task::JobKind<task::SyncFolderIdentity>::name), seconds(3600), 3, n},
  };
}

Monitor Monitor::from(const ApalisConn& conn, Handlers handlers) {
  const auto n = static_cast<std::size_t>(std::max<std::int64_t>(1, conf::config()->pipeline_job_num));
  TRACE_INFO(kTarget, "pipeline-job concurrency is {}", n);
  auto state = std::make_shared<State>(conn);
  auto table = worker_table(n);
  const RetryBackoff backoff = RetryBackoff::standard();
  for (auto& row : table) row.backoff = backoff;
  std::vector<Decoder> decoders(4);
  using DocumentOf = std::optional<JobDocument>;
  if (handlers.parse_doc)
    decoders[0] = decoder<task::ParseDoc>(
        [h = handlers.parse_doc, conn](task::ParseDoc p) { return h(std::move(p), conn); },
        std::function<DocumentOf(const task::ParseDoc&)>([](const task::ParseDoc& p) {
          return JobDocument{p.identity.knowledge_document_id, p.identity.knowledge_base_id, false};
        }));
  if (handlers.chunk_doc)
    decoders[1] = decoder<task::ChunkDoc>(
        handlers.chunk_doc, std::function<DocumentOf(const task::ChunkDoc&)>([](const task::ChunkDoc& p) {
          return JobDocument{p.identity.knowledge_document_id, p.identity.knowledge_base_id, true};
        }));
  if (handlers.chunk_text)
    decoders[2] = decoder<task::TextChunk>(
        handlers.chunk_text, std::function<DocumentOf(const task::TextChunk&)>([](const task::TextChunk& p) {
          return JobDocument{p.doc_id, p.kb_id, true};
        }));
  if (handlers.sync_folder)
    decoders[3] = decoder<task::SyncFolderIdentity>(
        [h = handlers.sync_folder, conn](task::SyncFolderIdentity p) { return h(std::move(p), conn); },
        std::function<DocumentOf(const task::SyncFolderIdentity&)>(
            [](const task::SyncFolderIdentity&) { return DocumentOf{}; }));
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!decoders[i]) continue;
    Worker w;
    w.settings = table[i];
    w.decode = std::move(decoders[i]);
    w.holder = w.settings.name + ":" + state->instance;
    w.free_slots = w.settings.concurrency;
    state->workers.push_back(std::move(w));
  }
  return Monitor(std::move(state));
}

void Monitor::set_timeout(std::string_view worker, std::chrono::milliseconds timeout) {
  for (auto& w : state_->workers)
    if (w.settings.name == worker) w.settings.timeout = timeout;
}

void Monitor::set_poll_interval(std::chrono::milliseconds interval) { state_->poll = interval; }

void Monitor::set_retry_backoff(RetryBackoff backoff) {
  for (auto& w : state_->workers) w.settings.backoff = backoff;
}

namespace {

// A whole number of `Unit`s from the environment, else `fallback` (logged when set but
// unreadable).
template <class Unit>
std::chrono::milliseconds duration_setting(const char* name, std::chrono::milliseconds fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  std::int64_t value = 0;
  const char* end = text + std::strlen(text);
  const auto [at, error] = std::from_chars(text, end, value);
  if (error != std::errc() || at != end || value < 0 || value > 1'000'000'000) {
    TRACE_WARN(kTarget, "{} is not a whole number of {}: {}; the default {} ms is kept", name,
               std::is_same_v<Unit, std::chrono::seconds> ? "seconds" : "milliseconds", text, fallback.count());
    return fallback;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(Unit(value));
}

}  // namespace

RetryBackoff RetryBackoff::standard() {
  RetryBackoff backoff;
  backoff.first = duration_setting<std::chrono::milliseconds>("JOB_RETRY_FIRST_PAUSE_MS", backoff.first);
  backoff.patience = duration_setting<std::chrono::seconds>("JOB_RETRY_PATIENCE_SECS", std::chrono::minutes(5));
  return backoff;
}

std::chrono::milliseconds RetryBackoff::before_retry(int retry) const {
  auto pause = first;
  for (int i = 1; i < retry && pause < longest; ++i) pause *= 2;
  return std::min(pause, longest);
}

asio::awaitable<tl::expected<void, std::string>> Monitor::run() {
  auto s = state_;
  const Strand strand = asio::make_strand(co_await asio::this_coro::executor);
  s->stop_signal = std::make_unique<asio::steady_timer>(strand);
  rearm_forever(*s->stop_signal);
  s->all_done = std::make_unique<asio::steady_timer>(strand);
  rearm_forever(*s->all_done);
  for (auto& w : s->workers) {
    w.wake = std::make_unique<asio::steady_timer>(strand);
    w.slot_freed = std::make_unique<asio::steady_timer>(strand);
    rearm_forever(*w.slot_freed);
  }
  {
    std::lock_guard lock(s->strand_mutex);
    s->strand.emplace(strand);
  }
  auto ran = co_await asio::co_spawn(strand, run_on_strand(s), asio::use_awaitable);
  co_await asio::co_spawn(strand, release_on_strand(s), asio::use_awaitable);
  {
    std::lock_guard lock(s->strand_mutex);
    s->strand.reset();
  }
  co_return ran;
}

asio::awaitable<void> Monitor::stop() {
  auto s = state_;
  s->stop_requested = true;
  const auto strand = strand_of(*s);
  if (!strand) co_return;
  co_await asio::co_spawn(*strand, stop_on_strand(s), asio::use_awaitable);
}

}  // namespace pipeline_job
