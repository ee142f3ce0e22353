#include "file_writes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "utils/str.hpp"

namespace server::routers::knowledge_documents::upload::single {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

}  // namespace

tl::expected<void, std::error_code> write_whole(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return tl::unexpected(last_error());
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::error_code cause = last_error();
      ::close(fd);
      return tl::unexpected(cause);
    }
    at += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return tl::unexpected(last_error());
  return {};
}

tl::expected<bool, std::error_code> link_new(const fs::path& made, const fs::path& path) {
  if (::link(made.c_str(), path.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  return tl::unexpected(last_error());
}

tl::expected<bool, std::error_code> write_new_file(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  if (fs::exists(path, ec)) return false;  // same folder and name means same content
  const fs::path part = path.parent_path() / ("." + std::to_string(utils::str::IdGenerator::generate_id()) + ".part");
  auto written = write_whole(part, bytes);
  auto linked = written ? link_new(part, path) : tl::expected<bool, std::error_code>(false);
  fs::remove(part, ec);
  if (!written) return tl::unexpected(written.error());
  return linked;
}

}  // namespace server::routers::knowledge_documents::upload::single
