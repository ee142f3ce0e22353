#pragma once
// Append-only log of the write requests. A request is acknowledged only after its
// record is on disk (fdatasync). Every record carries checksums of its header and its
// body. At open, only a last record cut short (a crash during its write, so never
// acknowledged) is cut off; a damaged record anywhere else stops the open with an
// error naming the file and offset, and the file is left untouched.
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

struct WalScan {
  std::uint64_t good = 0;  // bytes up to the end of the last whole record
  bool legacy = false;     // written before records had header checksums
};
// Reads the log's bytes, handing each whole record to `replay`; `file` names the log in
// the error about a damaged record.
Result<WalScan> scan_wal(std::string_view bytes, const std::filesystem::path& file, const Wal::ReplayFn& replay);

}  // namespace vector_server
