#include "pipeline_job/task/left_out_slides.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "pipeline_job/stored_files.hpp"
#include "utils/file_digest.hpp"
#include "utils/office_slides.hpp"

namespace pipeline_job::task::left_out_slides {
namespace {

namespace fs = std::filesystem;

struct Descriptor {
  explicit Descriptor(int opened) : fd(opened) {}
  Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// The file at `path` opened, when it holds the document's bytes. A source path may name
// any file (a Local-mode upload's is the caller's word): only a regular file of the
// document's size is read, a piece at a time to its digest, and the package judged is
// then read through the same descriptor, so it is the file whose bytes were the
// document's.
std::optional<Descriptor> holding(const fs::path& path, const std::string& hash, std::int64_t size) {
  if (path.empty()) return std::nullopt;
  // Not blocked by a pipe that stands at the path: its size is never the document's.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size) return std::nullopt;
  const auto digest = utils::file_digest::of_descriptor(file.fd, utils::file_digest::Kind::md5);
  if (!digest || *digest != hash) return std::nullopt;
  return file;
}

}  // namespace

std::vector<std::string> of_document(const seaorm_db::query::knowledge::documents::DocInfo& info) {
  if (info.doc_type != seaorm_db::entities::DocumentType::Presentation || !info.hash_md5 || !info.file_size)
    return {};
  std::vector<fs::path> candidates;
  if (info.tmp_path && !info.tmp_path->empty())
    candidates.push_back(stored_files::original_beside(*info.tmp_path, info.title));
  if (info.source_path) candidates.emplace_back(*info.source_path);
  for (const auto& path : candidates)
    if (const auto file = holding(path, *info.hash_md5, *info.file_size)) return utils::office::left_out_slides(file->fd);
  return {};
}

}  // namespace pipeline_job::task::left_out_slides
