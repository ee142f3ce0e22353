#pragma once
// Append-only log of the write requests. A request is acknowledged only after its
// record is on disk (fdatasync); replay stops at the first torn or corrupt record,
// which can only be the unacknowledged tail, and cuts it off.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <google/protobuf/message.h>

#include "vector_server/status.hpp"

namespace vector_server {

enum class RecordType : std::uint8_t {
  create_collection = 1,
  delete_collection = 2,
  create_index = 3,
  drop_index = 4,
  upsert = 5,
  delete_points = 6,
  set_payload = 7,
  overwrite_payload = 8,
  delete_payload = 9,
};

class Wal {
 public:
  using ReplayFn = std::function<void(RecordType, std::string_view body)>;

  static Result<std::unique_ptr<Wal>> open(const std::filesystem::path& file, const ReplayFn& replay);
  ~Wal();

  Result<> append(RecordType type, const google::protobuf::Message& body);
  // Replaces the whole log with these records, atomically.
  Result<> rewrite(const std::vector<std::pair<RecordType, std::string>>& records);
  std::uint64_t size() const { return size_; }

 private:
  Wal() = default;
  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool broken_ = false;
};

std::uint32_t crc32(std::string_view data);

}  // namespace vector_server
