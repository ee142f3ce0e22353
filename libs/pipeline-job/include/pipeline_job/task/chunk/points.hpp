#pragma once
// The chunk points both chunk jobs write: the payload of one chunk, batches of 20
// built concurrently (every build on the blocking pool) and upserted one request per
// batch, and the clean-up of points a run no longer wants.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "pipeline_job/task/payloads.hpp"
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

// Text i becomes the point with chunk index i. Returns the point ids in text order. A
// failed batch (its first failed build in chunk order, or its upsert) ends the call
// with that error's text after removing the points this call wrote.
boost::asio::awaitable<tl::expected<std::vector<std::string>, std::string>> write_points_in_batches(
    const std::string& collection, const PointOwner& owner, const std::vector<std::string>& texts,
    const PayloadExtras& extras,
    const char* log_target, const std::string& log_prefix);

// Best effort: failures are logged only.
boost::asio::awaitable<void> remove_points(const std::string& collection, const std::vector<std::string>& ids,
                                           const char* log_target);
// The owner's points (same document and knowledge base) whose ids are not in `keep`.
boost::asio::awaitable<void> remove_other_points(const std::string& collection, const PointOwner& owner,
                                                 const std::vector<std::string>& keep, const char* log_target);

}  // namespace pipeline_job::task::chunk
