#include "vector_server/wal.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <zlib.h>

#include "qdrant_proto/status_reason.hpp"

namespace vector_server {

namespace {

// A log begins with this tag; a record is length(4) type(1) header crc(4) body crc(4)
// and the body. The header has its own checksum so that a damaged length is told from a
// record cut short by a crash. Logs written before the tag existed carry
// length(4) crc(4) type(1) records and are rewritten in the tagged form when opened.
constexpr std::string_view kTag = "VMWAL\x02\r\n";
constexpr std::size_t kHeader = 13;
constexpr std::size_t kLegacyHeader = 9;
constexpr std::uint32_t kMaxRecord = 1u << 30;

tl::unexpected<Failure> io_failure(const std::string& what) {
  return tl::unexpected(Failure{grpc::StatusCode::INTERNAL, what + ": " + std::strerror(errno)});
}

// A write that found no room on its disk may succeed once space is freed: the caller is
// told so, and where.
tl::unexpected<Failure> write_failure(const std::string& what, const std::filesystem::path& folder) {
  const int error = errno;
  if (error == ENOSPC || error == EDQUOT)
    return tl::unexpected(Failure{grpc::StatusCode::RESOURCE_EXHAUSTED,
                                  fmt::format("the disk holding {} is full ({}); the write can be repeated once "
                                              "space is freed",
                                              folder.string(), what)});
  return io_failure(what);
}

void put_u32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
std::uint32_t get_u32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

// Fills in the header of a record whose body follows its first kHeader bytes.
void seal(std::string& rec, RecordType type) {
  const std::string_view body = std::string_view(rec).substr(kHeader);
  put_u32(rec.data(), static_cast<std::uint32_t>(body.size()));
  rec[4] = static_cast<char>(type);
  put_u32(rec.data() + 5, crc32(std::string_view(rec.data(), 5)));
  put_u32(rec.data() + 9, crc32(body));
}

std::string frame(RecordType type, std::string_view body) {
  std::string rec(kHeader, '\0');
  rec.append(body);
  seal(rec, type);
  return rec;
}

bool write_all(int fd, std::string_view data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

bool sync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool all_zero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

tl::unexpected<Failure> corrupt(const std::filesystem::path& file, std::uint64_t offset, const char* what) {
  return tl::unexpected(Failure{grpc::StatusCode::DATA_LOSS,
                                fmt::format("write-ahead log {} is damaged at offset {}: {}; the file is left as it is",
                                            file.string(), offset, what)});
}

// The log's bytes, mapped read-only for the replay; a missing log is an empty one.
class MappedLog {
 public:
  explicit MappedLog(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      ok_ = errno == ENOENT;
      return;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
      size_ = static_cast<std::size_t>(st.st_size);
      if (size_ > 0) {
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) data_ = static_cast<const char*>(p);
      }
      ok_ = size_ == 0 || data_ != nullptr;
    }
    ::close(fd);
  }
  ~MappedLog() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }
  MappedLog(const MappedLog&) = delete;
  MappedLog& operator=(const MappedLog&) = delete;
  bool ok() const { return ok_; }
  std::string_view bytes() const { return data_ ? std::string_view(data_, size_) : std::string_view(); }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool ok_ = false;
};

// A log from before the tag: neither empty nor beginning with (a prefix of) the tag.
bool is_legacy(std::string_view bytes) {
  const std::size_t n = std::min(bytes.size(), kTag.size());
  return !bytes.empty() && bytes.substr(0, n) != kTag.substr(0, n);
}

}  // namespace

// The same CRC-32 as zlib's, which computes it several bytes at a time: a batch of a
// thousand points is megabytes, and a byte-wise table walk showed in the upsert profile.
std::uint32_t crc32(std::string_view data) {
  uLong c = ::crc32(0L, Z_NULL, 0);
  const auto* p = reinterpret_cast<const Bytef*>(data.data());
  for (std::size_t left = data.size(); left > 0;) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
    c = ::crc32(c, p, n);
    p += n;
    left -= n;
  }
  return static_cast<std::uint32_t>(c);
}

Result<WalScan> scan_wal(std::string_view bytes, const std::filesystem::path& file, const Wal::ReplayFn& replay) {
  WalScan scan;
  if (is_legacy(bytes)) {
    scan.legacy = true;
    std::uint64_t at = 0;
    while (bytes.size() - at >= kLegacyHeader) {
      const char* h = bytes.data() + at;
      const std::uint32_t len = get_u32(h);
      if (len > kMaxRecord || bytes.size() - at - kLegacyHeader < len) break;
      const std::string_view typed(h + 8, 1 + len);
      if (crc32(typed) != get_u32(h + 4)) return corrupt(file, at, "record checksum mismatch");
      replay(static_cast<RecordType>(h[8]), typed.substr(1));
      at += kLegacyHeader + len;
    }
    scan.good = at;
    return scan;
  }
  if (bytes.size() < kTag.size()) return scan;  // empty, or the tag cut short
  std::uint64_t at = kTag.size();
  while (at < bytes.size()) {
    const std::string_view rest = bytes.substr(at);
    if (rest.size() < kHeader) {
      scan.good = at;
      return scan;  // a header cut short: the torn last record
    }
    const char* h = rest.data();
    if (crc32(std::string_view(h, 5)) != get_u32(h + 5)) {
      // Zeros from a crash that extended the file before writing it count as torn.
      if (all_zero(rest)) break;
      return corrupt(file, at, "record header checksum mismatch");
    }
    const std::uint32_t len = get_u32(h);
    if (len > kMaxRecord) return corrupt(file, at, "record longer than any written");
    if (rest.size() - kHeader < len) break;  // the torn last record
    const std::string_view body = rest.substr(kHeader, len);
    if (crc32(body) != get_u32(h + 9)) return corrupt(file, at, "record checksum mismatch");
    replay(static_cast<RecordType>(h[4]), body);
    at += kHeader + len;
  }
  scan.good = at;
  return scan;
}

Result<std::unique_ptr<Wal>> Wal::open(const std::filesystem::path& file, const ReplayFn& replay) {
  std::unique_ptr<Wal> wal(new Wal());
  wal->path_ = file;
  const MappedLog mapped(file);
  if (!mapped.ok()) return io_failure("cannot read the write-ahead log " + file.string());
  const std::string_view bytes = mapped.bytes();
  // Records of an untagged log are kept to write it again in the tagged form.
  const bool legacy = is_legacy(bytes);
  std::vector<std::pair<RecordType, std::string>> legacy_records;
  auto scanned = scan_wal(bytes, file, [&](RecordType type, std::string_view body) {
    replay(type, body);
    if (legacy) legacy_records.emplace_back(type, std::string(body));
  });
  if (!scanned) return tl::unexpected(scanned.error());

  wal->fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (wal->fd_ < 0) return io_failure("cannot open the write-ahead log");
  if (scanned->legacy) {
    if (auto r = wal->rewrite(legacy_records); !r) return tl::unexpected(r.error());
    return wal;
  }
  std::uint64_t good = scanned->good;
  if (good == 0) {
    // A new log, or one whose tag was cut short: start it afresh with the tag.
    if (::ftruncate(wal->fd_, 0) != 0 || !write_all(wal->fd_, kTag) || ::fdatasync(wal->fd_) != 0)
      return io_failure("cannot start the write-ahead log");
    good = kTag.size();
  } else if (good != bytes.size()) {
    spdlog::warn("write-ahead log {}: dropping {} bytes of an unfinished record at offset {}", file.string(),
                 bytes.size() - good, good);
    if (::ftruncate(wal->fd_, static_cast<off_t>(good)) != 0 || ::fdatasync(wal->fd_) != 0)
      return io_failure("cannot cut the unfinished end of the write-ahead log");
  }
  if (::lseek(wal->fd_, static_cast<off_t>(good), SEEK_SET) < 0) return io_failure("cannot seek the write-ahead log");
  wal->size_ = good;
  wal->synced_ = good;
  if (!sync_dir(file.parent_path())) return io_failure("cannot sync the storage folder");
  return wal;
}

Wal::~Wal() {
  if (fd_ >= 0) ::close(fd_);
}

Result<> Wal::append(RecordType type, const google::protobuf::Message& body) {
  auto end = write(type, body);
  if (!end) return tl::unexpected(end.error());
  return sync(*end);
}

Result<std::string> Wal::encode(RecordType type, const google::protobuf::Message& body) {
  std::string rec(kHeader, '\0');
  if (!body.AppendToString(&rec) || rec.size() - kHeader > kMaxRecord) return invalid("request too large to store");
  seal(rec, type);
  return rec;
}

Result<std::uint64_t> Wal::write(RecordType type, const google::protobuf::Message& body) {
  auto rec = encode(type, body);
  if (!rec) return tl::unexpected(rec.error());
  return write(*rec);
}

Result<std::uint64_t> Wal::write(std::string_view rec) {
  if (broken_) return read_only();
  if (write_all(fd_, rec)) return size_ += rec.size();
  const int error = errno;
  auto failure = write_failure("cannot write the write-ahead log", path_.parent_path());
  const std::string cause = fmt::format("cannot write the write-ahead log: {}", std::strerror(error));
  // A half-written record would hide every later one at replay: cut it off, or stop
  // accepting writes when even that fails.
  if (::ftruncate(fd_, static_cast<off_t>(size_.load())) != 0 ||
      ::lseek(fd_, static_cast<off_t>(size_.load()), SEEK_SET) < 0 || ::fdatasync(fd_) != 0) {
    break_with(cause + fmt::format(", and its end cannot be cut back: {}", std::strerror(errno)));
    return read_only();
  }
  return tl::unexpected(failure.value());
}

void Wal::break_with(const std::string& cause) {
  {
    std::lock_guard lock(broken_mu_);
    if (broken_) return;
    broken_cause_ = cause;
    broken_ = true;
  }
  spdlog::error("storage: {}; no write is accepted until the server is restarted", cause);
}

// Nothing written after a failed write or sync can be trusted to be on disk, and freed
// space does not change that: every write is refused, with the cause, until a restart
// replays the log. Not UNAVAILABLE, which a client repeats.
tl::unexpected<Failure> Wal::read_only() const {
  std::lock_guard lock(broken_mu_);
  return tl::unexpected(Failure{
      grpc::StatusCode::FAILED_PRECONDITION,
      fmt::format("storage is read-only after a write failure ({}) until the server is restarted", broken_cause_),
      qdrant_proto::status_reason::kStorageReadOnly});
}

Result<> Wal::sync(std::uint64_t size) {
  std::unique_lock lock(sync_mu_);
  while (synced_ < size) {
    if (broken_) return read_only();
    if (syncing_) {
      sync_done_.wait(lock);
      continue;
    }
    syncing_ = true;
    const std::uint64_t target = size_.load();  // every record written so far
    lock.unlock();
    const bool ok = ::fdatasync(fd_) == 0;
    const int error = errno;
    lock.lock();
    syncing_ = false;
    // Whether a failed sync kept any of the data is unknown: accept no more writes.
    if (ok) synced_ = std::max(synced_, target);
    else break_with(fmt::format("cannot sync the write-ahead log: {}", std::strerror(error)));
    sync_done_.notify_all();
  }
  return {};
}

Result<> Wal::rewrite(const std::vector<std::pair<RecordType, std::string>>& records) {
  auto tmp = path_;
  tmp += ".rewrite";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return io_failure("cannot create the compacted log");
  std::uint64_t size = kTag.size();
  if (!write_all(fd, kTag)) {
    ::close(fd);
    return io_failure("cannot write the compacted log");
  }
  for (const auto& [type, body] : records) {
    std::string rec = frame(type, body);
    if (!write_all(fd, rec)) {
      ::close(fd);
      return io_failure("cannot write the compacted log");
    }
    size += rec.size();
  }
  if (::fsync(fd) != 0) {
    ::close(fd);
    return io_failure("cannot sync the compacted log");
  }
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    ::close(fd);
    return io_failure("cannot replace the log");
  }
  if (!sync_dir(path_.parent_path())) {
    ::close(fd);
    return io_failure("cannot sync the storage folder");
  }
  ::close(fd_);
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd_ < 0 || ::lseek(fd_, 0, SEEK_END) < 0) {
    ::close(fd);
    break_with(fmt::format("cannot reopen the compacted log: {}", std::strerror(errno)));
    return read_only();
  }
  ::close(fd);
  size_ = size;
  {
    std::lock_guard lock(sync_mu_);
    synced_ = size;
  }
  return {};
}

}  // namespace vector_server
