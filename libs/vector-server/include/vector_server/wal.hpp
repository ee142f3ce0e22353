#pragma once
// Append-only log of the write requests. A request is acknowledged only after its
// record is on disk (fdatasync). Every record carries checksums of its header and its
// body. At open, only a last record cut short (a crash during its write, so never
// acknowledged) is cut off; a damaged record anywhere else stops the open with an
// error naming the file and offset, and the file is left untouched.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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
  update_collection = 10,
};

class Wal {
 public:
  using ReplayFn = std::function<void(RecordType, std::string_view body)>;

  static Result<std::unique_ptr<Wal>> open(const std::filesystem::path& file, const ReplayFn& replay);
  ~Wal();

  // Writes the record and waits until it is on disk.
  Result<> append(RecordType type, const google::protobuf::Message& body);
  // Writes the record without waiting for the disk and returns the log's size after
  // it; records are written by one thread at a time.
  Result<std::uint64_t> write(RecordType type, const google::protobuf::Message& body);
  // The same in two steps: the record encoded (serialised, framed, checksummed), which
  // takes a while for a large request and needs no turn, then written in its turn.
  static Result<std::string> encode(RecordType type, const google::protobuf::Message& body);
  Result<std::uint64_t> write(std::string_view encoded);
  // Returns once the log is on disk up to `size`. Callers waiting together share one
  // sync: whoever finds none running syncs everything written so far (group commit).
  Result<> sync(std::uint64_t size);
  // Replaces the whole log with these records, atomically.
  Result<> rewrite(const std::vector<std::pair<RecordType, std::string>>& records);
  std::uint64_t size() const { return size_.load(); }

 private:
  Wal() = default;
  // From a failure after which the log's state on disk is unknown: writes are refused.
  void break_with(const std::string& cause);
  tl::unexpected<Failure> read_only() const;
  std::filesystem::path path_;
  int fd_ = -1;
  std::atomic<std::uint64_t> size_{0};
  std::atomic<bool> broken_{false};
  mutable std::mutex broken_mu_;
  std::string broken_cause_;  // guarded by broken_mu_

  std::mutex sync_mu_;
  std::condition_variable sync_done_;
  std::uint64_t synced_ = 0;  // guarded by sync_mu_
  bool syncing_ = false;      // guarded by sync_mu_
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
