/*
 * Installs the layout model into the configured folder when the mode is LOCAL. The lookup supplies
 * the bytes, which go to a temporary file that is synced and then renamed over the target. System
 * failures come back as error texts, while another mode or a model the lookup doesn't have counts
 * as success.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "ardo_doc/lexavo.hpp"
#include "conf/config.hpp"
#include "tracing/tracing.hpp"

namespace ardo_doc::lexavo {
namespace {

constexpr const char* kTarget = "ardo_doc::lexavo";

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

tl::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::make_unexpected(os_error(errno));
    }
    // write may take only part of the bytes, so the loop goes on from the first unwritten one.
    done += static_cast<std::size_t>(n);
  }
  return {};
}

tl::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes) {
  std::random_device random;
  // Lies in the target's own folder because rename can't cross file systems; process id and random
  // number keep concurrent installs apart.
  const std::filesystem::path temp = target.string() + fmt::format(".part-{}-{:08x}", ::getpid(), random());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return tl::make_unexpected(os_error(errno));
  auto written = write_all(fd, bytes);
  // Synced before the rename, so that after a crash the final name doesn't point to data that
  // never reached the disk.
  if (written && ::fsync(fd) != 0) written = tl::make_unexpected(os_error(errno));
  // Closes the descriptor even after a failed write, but keeps the first error.
  if (::close(fd) != 0 && written) written = tl::make_unexpected(os_error(errno));
  if (written && std::rename(temp.c_str(), target.c_str()) != 0) written = tl::make_unexpected(os_error(errno));
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace

tl::expected<void, std::string> init_lexavo_models_from(const ModelLookup& lookup) {
  auto config = conf::config();
  const char* env = std::getenv("LAYOUT_MODEL_PATH");
  std::printf("LAYOUT_MODEL_PATH: %s\n", env ? fmt::format("Ok(\"{}\")", env).c_str() : "Err(NotPresent)");
  std::fflush(stdout);
  if (config->lexavo_mode != "LOCAL") return {};

  const std::filesystem::path dir(config->lexavo_model_path);
  struct stat st;
  // Any existing path passes, even a plain file; that case fails later, when the temporary file is
  // opened.
  if (::stat(dir.c_str(), &st) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return tl::make_unexpected("create models dir error, " + os_error(ec.value()));
  }
  auto model = lookup(kLayoutModelName);
  if (!model) {
    TRACE_WARN(kTarget, "Lexavo model {} not found, skip", kLayoutModelName);
    return {};
  }
  return replace_file(dir / kLayoutModelName, *model);
}

tl::expected<void, std::string> init_lexavo_models() { return init_lexavo_models_from(embedded_model); }

}  // namespace ardo_doc::lexavo
