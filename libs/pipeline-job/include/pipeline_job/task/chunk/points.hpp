#pragma once
// The chunk points both chunk jobs write: the payload of one chunk, batches of 20
// embedded concurrently (each chunk's dense and sparse vectors asked for side by side on
// the blocking pool) and upserted one request per batch, and the clean-up of points a
// run no longer wants.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "pipeline_job/task/chunk/stage_times.hpp"
#include "pipeline_job/task/payloads.hpp"
#include "pipeline_job/task/step_failure.hpp"
#include "vector_db/json_payload.hpp"

namespace pipeline_job::task::chunk {

inline constexpr std::size_t kPointBatchSize = 20;

struct PointOwner {
  std::int64_t team_id = 0;
  std::int64_t knowledge_base_id = 0;
  std::int64_t user_id = 0;
  std::int64_t document_id = 0;
};
PointOwner owner_of(const Identity& identity);

// What the payload carries besides owner, index and text. Without purposes the key is
// left out.
struct PayloadExtras {
  std::string file_name;
  std::string section_name;
  std::optional<std::vector<std::string>> purposes;
};

vector_db::Payload chunk_payload(const PointOwner& owner, std::size_t chunk_index, const std::string& text,
                                 const PayloadExtras& extras);

// Why a batch was not written: a point could not be built (the first failed build in
// chunk order), the upsert failed, or the caller's extras could not be had.
struct PointsError {
  enum class Stage { Build, Insert, Extras };
  Stage stage = Stage::Build;
  std::size_t chunk_index = 0;  // of the failed build
  std::string text;
  // The model or vector server could not be reached, timed out or was overloaded: a
  // later run may succeed. A vector of the wrong size never does.
  bool may_pass = false;
};

// The caller's own log lines around each batch (batches and chunk indexes counted from
// 0); each is optional. Without `inserting` the upsert is announced as
// "<log_prefix>Inserting batch of N chunk payloads into collection C".
struct BatchLog {
  std::function<void(std::size_t batch, std::size_t start, std::size_t size)> started;
  std::function<void(std::size_t size)> built;
  std::function<void(std::size_t size, const std::string& collection)> inserting;
  std::function<void(std::size_t size)> inserted;
  std::function<void(std::size_t batch, std::size_t batches, std::size_t size)> written;
};

// Text i becomes the point with chunk index i. Returns the point ids in text order. A
// failed batch ends the call after removing the points this call wrote. The builds'
// and upserts' times are added to `stages`' embeddings and upsert, if given.
boost::asio::awaitable<tl::expected<std::vector<std::string>, PointsError>> write_points_in_batches(
    const std::string& collection, const PointOwner& owner, const std::vector<std::string>& texts,
    const PayloadExtras& extras, const char* log_target, const std::string& log_prefix, const BatchLog& log = {},
    StageTimes* stages = nullptr);

// The extras of a caller who learns them only while the vectors are being made (a text
// job reads its document's purposes with its first write): asked for once, when the first
// batch's vectors are there. None: the caller's own step failed and it reports why; the
// call then ends with Stage::Extras, leaving no point of its own behind.
using ExtrasSource = std::function<boost::asio::awaitable<std::optional<PayloadExtras>>()>;
boost::asio::awaitable<tl::expected<std::vector<std::string>, PointsError>> write_points_in_batches(
    const std::string& collection, const PointOwner& owner, const std::vector<std::string>& texts,
    const ExtrasSource& extras, const char* log_target, const std::string& log_prefix, const BatchLog& log = {},
    StageTimes* stages = nullptr);

// Makes sure the chunk collection (one for all teams) exists; returns its name.
boost::asio::awaitable<tl::expected<std::string, StepFailure>> ensure_collection(std::int64_t team_id);

// How long the points of a failed attempt are tried to be removed while the vector
// server does not answer.
inline constexpr std::chrono::seconds kRemovalPatience{60};

// Best effort, tried again while the vector server does not answer (within
// kRemovalPatience) but not after a failure no wait mends; failures are logged only.
boost::asio::awaitable<void> remove_points(const std::string& collection, const std::vector<std::string>& ids,
                                           const char* log_target);
// The owner's points (same document and knowledge base) whose ids are not in `keep`.
boost::asio::awaitable<void> remove_other_points(const std::string& collection, const PointOwner& owner,
                                                 const std::vector<std::string>& keep, const char* log_target);

}  // namespace pipeline_job::task::chunk
