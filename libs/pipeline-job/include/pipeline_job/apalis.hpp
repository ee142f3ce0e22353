#pragma once
// The job-queue handle: opened from the configuration's REDIS_ADDR or APALIS_URL, cheap
// to copy (copies share one Redis connection set or one PostgreSQL pool), with one push
// per job kind. Opening fails with the text the caller stops on; a push fails with a
// QueueError and leaves the handle usable.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "pipeline_job/storage.hpp"
#include "pipeline_job/task/payloads.hpp"

namespace pipeline_job {

struct QueueError {
  std::string source;  // the storage's own error text
  // "FailedError: " followed by the storage's error, for the log.
  std::string display() const { return "FailedError: " + source; }
  // For clients and stored status texts: the storage's error names its host, port and
  // database, which are the log's.
  static std::string summary() { return "FailedError: the job queue did not take the job"; }
};

class ApalisConn {
 public:
  enum class Kind { Redis, Postgres };

  ApalisConn(Kind kind, std::shared_ptr<storage::Backend> backend) : kind_(kind), backend_(std::move(backend)) {}

  Kind kind() const { return kind_; }
  const std::shared_ptr<storage::Backend>& backend() const { return backend_; }

  boost::asio::awaitable<tl::expected<void, QueueError>> parse_doc(task::ParseDoc job) const;
  boost::asio::awaitable<tl::expected<void, QueueError>> chunk_doc(task::ChunkDoc job) const;
  boost::asio::awaitable<tl::expected<void, QueueError>> sync_folder(task::SyncFolderIdentity job) const;
  boost::asio::awaitable<tl::expected<void, QueueError>> chunk_text(task::TextChunk job) const;

  // Whether a parse job of the document is pending or running (blocking).
  tl::expected<bool, QueueError> parse_queued_for(std::int64_t document_id) const;

  // The same pushes for callers off the runtime (blocking).
  tl::expected<void, QueueError> push_blocking(const task::ParseDoc& job) const;
  tl::expected<void, QueueError> push_blocking(const task::ChunkDoc& job) const;
  tl::expected<void, QueueError> push_blocking(const task::SyncFolderIdentity& job) const;
  tl::expected<void, QueueError> push_blocking(const task::TextChunk& job) const;

 private:
  Kind kind_;
  std::shared_ptr<storage::Backend> backend_;
};

// Opens from the current configuration (redis_addr, apalis_url).
boost::asio::awaitable<tl::expected<ApalisConn, std::string>> init_apalis();

// Redis when `redis_url` is present (even empty), else PostgreSQL when `apalis_url` is,
// else the error "must set one of the [`REDIS_ADDR`, `APALIS_URL`". Connection failures
// give "Could not connect redis: …", "apalis connect to database error: …" or
// "unable to run migrations for postgres: …". Logs both addresses, passwords masked.
boost::asio::awaitable<tl::expected<ApalisConn, std::string>> init_apalis_inner(std::optional<std::string> redis_url,
                                                                                std::optional<std::string> apalis_url);

// The same opening for callers off the runtime (blocking).
tl::expected<ApalisConn, std::string> open_apalis(const std::optional<std::string>& redis_url,
                                                  const std::optional<std::string>& apalis_url);

}  // namespace pipeline_job
