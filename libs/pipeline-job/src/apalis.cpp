/*
 * Puts jobs on one queue backend, Redis or PostgreSQL, chosen when the connection is opened. The
 * awaitable methods go through push_async to the blocking pool and the push_blocking overloads run
 * on the caller's thread; both end in push_payload, so a job is stored the same way on either
 * path.
 */
#include "pipeline_job/apalis.hpp"

#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "seaorm_db/error.hpp"
#include "local_wake.hpp"
#include "storage/open.hpp"
#include "tracing/tracing.hpp"
#include "utils/mask_secrets.hpp"

namespace pipeline_job {
namespace {

// The value passes through mask_secrets before it is quoted, because a connection URL can carry a
// password and this text goes to the log.
std::string debug_option(const std::optional<std::string>& value) {
  if (!value) return "None";
  return "Some(" + seaorm_db::debug_quote(utils::mask_secrets(*value)) + ")";
}

// Name and JSON both follow from P, so a job lands in the namespace whose JobKind reader can parse
// it. Strings in the job must be valid UTF-8, as dump() throws on others.
template <class P>
tl::expected<void, QueueError> push_payload(storage::Backend& backend, const P& job) {
  auto pushed = backend.push(task::JobKind<P>::name, task::to_json(job).dump());
  if (!pushed) return tl::unexpected(QueueError{pushed.error()});
  // Comes after the push has succeeded: a failed push signals nothing.
  local_wake::pushed(&backend, task::JobKind<P>::name);
  return {};
}

template <class P>
boost::asio::awaitable<tl::expected<void, QueueError>> push_async(std::shared_ptr<storage::Backend> backend, P job) {
  // The closure owns the job and a share of the backend, so both outlive the caller while the pool
  // thread works.
  auto work = [backend = std::move(backend), job = std::move(job)] { return push_payload(*backend, job); };
  co_return co_await blocking::run(work);
}

}  // namespace

// Not a coroutine itself: backend_ is copied during this call, so the awaitable doesn't refer back
// to this ApalisConn.
boost::asio::awaitable<tl::expected<void, QueueError>> ApalisConn::parse_doc(task::ParseDoc job) const {
  return push_async(backend_, std::move(job));
}
boost::asio::awaitable<tl::expected<void, QueueError>> ApalisConn::chunk_doc(task::ChunkDoc job) const {
  return push_async(backend_, std::move(job));
}
boost::asio::awaitable<tl::expected<void, QueueError>> ApalisConn::sync_folder(task::SyncFolderIdentity job) const {
  return push_async(backend_, std::move(job));
}
boost::asio::awaitable<tl::expected<void, QueueError>> ApalisConn::chunk_text(task::TextChunk job) const {
  return push_async(backend_, std::move(job));
}

// Blocks the calling thread until the backend answers, so keep it off threads that run coroutines.
tl::expected<void, QueueError> ApalisConn::push_blocking(const task::ParseDoc& job) const {
  return push_payload(*backend_, job);
}
tl::expected<void, QueueError> ApalisConn::push_blocking(const task::ChunkDoc& job) const {
  return push_payload(*backend_, job);
}
tl::expected<void, QueueError> ApalisConn::push_blocking(const task::SyncFolderIdentity& job) const {
  return push_payload(*backend_, job);
}
tl::expected<void, QueueError> ApalisConn::push_blocking(const task::TextChunk& job) const {
  return push_payload(*backend_, job);
}

// Reads the live payloads one by one until a match; one that does not parse is skipped. A failed
// listing is an error, not false.
tl::expected<bool, QueueError> ApalisConn::parse_queued_for(std::int64_t document_id) const {
  using Kind = task::JobKind<task::ParseDoc>;
  auto live = backend_->live_payloads(Kind::name);
  if (!live) return tl::unexpected(QueueError{live.error()});
  for (const auto& payload : *live) {
    auto job = Kind::read(payload);
    if (job && job->identity.knowledge_document_id == document_id) return true;
  }
  return false;
}

tl::expected<ApalisConn, std::string> open_apalis(const std::optional<std::string>& redis_url,
                                                  const std::optional<std::string>& apalis_url) {
  TRACE_INFO("pipeline_job", "apalis config: redis_url: {}, apalis_url: {}", debug_option(redis_url),
             debug_option(apalis_url));
  // Redis wins when both are set, and a failure to open it is returned without trying PostgreSQL.
  // Only presence counts: an empty string is still a set value.
  if (redis_url) {
    auto backend = storage::open_redis(*redis_url);
    if (!backend) return tl::unexpected(backend.error());
    return ApalisConn(ApalisConn::Kind::Redis, std::move(*backend));
  }
  if (apalis_url) {
    auto backend = storage::open_postgres(*apalis_url);
    if (!backend) return tl::unexpected(backend.error());
    return ApalisConn(ApalisConn::Kind::Postgres, std::move(*backend));
  }
  return tl::unexpected(std::string("must set one of the [`REDIS_ADDR`, `APALIS_URL`"));
}

boost::asio::awaitable<tl::expected<ApalisConn, std::string>> init_apalis_inner(std::optional<std::string> redis_url,
                                                                                std::optional<std::string> apalis_url) {
  // Opening may wait on the network, so it runs on the blocking pool with its own copies of the
  // URLs.
  auto open = [redis_url = std::move(redis_url), apalis_url = std::move(apalis_url)] {
    return open_apalis(redis_url, apalis_url);
  };
  co_return co_await blocking::run(open);
}

boost::asio::awaitable<tl::expected<ApalisConn, std::string>> init_apalis() {
  auto config = conf::config();
  co_return co_await init_apalis_inner(config->redis_addr, config->apalis_url);
}

}  // namespace pipeline_job
