#include "pipeline_job/task/left_out_slides.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "pipeline_job/stored_files.hpp"
#include "utils/office_slides.hpp"
#include "utils/str.hpp"

namespace pipeline_job::task::left_out_slides {
namespace {

namespace fs = std::filesystem;

// Whether the file at `path` holds the document's bytes. A source path may name any file
// (a Local-mode upload's is the caller's word): only a file of the document's size is
// read, and only its own bytes are judged.
bool holds(const fs::path& path, const std::string& hash, std::int64_t size) {
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec)) return false;
  const auto found = fs::file_size(path, ec);
  if (ec || found != static_cast<std::uintmax_t>(size)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return utils::str::md5sum(std::move(bytes).str()) == hash;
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
    if (holds(path, *info.hash_md5, *info.file_size)) return utils::office::left_out_slides(path.string());
  return {};
}

}  // namespace pipeline_job::task::left_out_slides
