#include "vector_server/wal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <spdlog/spdlog.h>

namespace vector_server {

namespace {

constexpr std::size_t kHeader = 9;  // length(4) crc(4) type(1)
constexpr std::uint32_t kMaxRecord = 1u << 30;

tl::unexpected<Failure> io_failure(const std::string& what) {
  return tl::unexpected(Failure{grpc::StatusCode::INTERNAL, what + ": " + std::strerror(errno)});
}

void put_u32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
std::uint32_t get_u32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

std::string frame(RecordType type, std::string_view body) {
  std::string rec(kHeader, '\0');
  std::string typed(1, static_cast<char>(type));
  typed.append(body);
  put_u32(rec.data(), static_cast<std::uint32_t>(body.size()));
  put_u32(rec.data() + 4, crc32(typed));
  rec[8] = static_cast<char>(type);
  rec.append(body);
  return rec;
}

bool write_all(int fd, const std::string& data) {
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
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::uint32_t crc32(std::string_view data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

Result<std::unique_ptr<Wal>> Wal::open(const std::filesystem::path& file, const ReplayFn& replay) {
  std::unique_ptr<Wal> wal(new Wal());
  wal->path_ = file;
  std::uint64_t good = 0;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::string header(kHeader, '\0');
      std::string body;
      while (in.read(header.data(), kHeader)) {
        std::uint32_t len = get_u32(header.data());
        if (len > kMaxRecord) break;
        body.resize(len);
        if (!in.read(body.data(), len)) break;
        std::string typed(1, header[8]);
        typed.append(body);
        if (crc32(typed) != get_u32(header.data() + 4)) break;
        replay(static_cast<RecordType>(header[8]), body);
        good += kHeader + len;
      }
    }
  }
  wal->fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (wal->fd_ < 0) return io_failure("cannot open the write-ahead log");
  auto end = ::lseek(wal->fd_, 0, SEEK_END);
  if (end < 0) return io_failure("cannot read the write-ahead log size");
  if (static_cast<std::uint64_t>(end) != good) {
    spdlog::warn("write-ahead log: dropping {} bytes of an unfinished record at the end", end - static_cast<off_t>(good));
    if (::ftruncate(wal->fd_, static_cast<off_t>(good)) != 0 || ::fdatasync(wal->fd_) != 0)
      return io_failure("cannot cut the unfinished end of the write-ahead log");
  }
  if (::lseek(wal->fd_, static_cast<off_t>(good), SEEK_SET) < 0) return io_failure("cannot seek the write-ahead log");
  wal->size_ = good;
  if (!sync_dir(file.parent_path())) return io_failure("cannot sync the storage folder");
  return wal;
}

Wal::~Wal() {
  if (fd_ >= 0) ::close(fd_);
}

Result<> Wal::append(RecordType type, const google::protobuf::Message& body) {
  if (broken_) return tl::unexpected(Failure{grpc::StatusCode::UNAVAILABLE, "storage is read-only after a write failure"});
  std::string serialized;
  if (!body.SerializeToString(&serialized) || serialized.size() > kMaxRecord)
    return invalid("request too large to store");
  std::string rec = frame(type, serialized);
  if (write_all(fd_, rec) && ::fdatasync(fd_) == 0) {
    size_ += rec.size();
    return {};
  }
  auto failure = io_failure("cannot write the write-ahead log");
  // A half-written record would hide every later one at replay: cut it off, or stop
  // accepting writes when even that fails.
  if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0 || ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET) < 0 ||
      ::fdatasync(fd_) != 0)
    broken_ = true;
  return failure;
}

Result<> Wal::rewrite(const std::vector<std::pair<RecordType, std::string>>& records) {
  auto tmp = path_;
  tmp += ".rewrite";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return io_failure("cannot create the compacted log");
  std::uint64_t size = 0;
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
    broken_ = true;
    return io_failure("cannot reopen the log");
  }
  ::close(fd);
  size_ = size;
  return {};
}

}  // namespace vector_server
