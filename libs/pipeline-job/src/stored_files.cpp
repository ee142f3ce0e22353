#include "pipeline_job/stored_files.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "conf/config.hpp"
#include "tracing/tracing.hpp"

namespace pipeline_job::stored_files {
namespace {

namespace fs = std::filesystem;

// The two upload areas (Local and Server mode) of the data folder.
std::vector<fs::path> upload_roots() {
  const fs::path dir = conf::config()->local_file_dir;
  if (dir.empty()) return {};
  return {dir / "tmp", dir / "files"};
}

bool all_digits(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A content digest as the upload names its folder: it can name nothing else.
bool is_digest(const std::string& text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); });
}

// Every user's folder of the knowledge base, in both areas.
std::vector<fs::path> base_folders(std::int64_t knowledge_base_id) {
  std::vector<fs::path> out;
  for (const auto& root : upload_roots()) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (!all_digits(it->path().filename().string())) continue;  // the pictures' folder, for one
      const fs::path folder = it->path() / std::to_string(knowledge_base_id);
      if (fs::is_directory(folder, ec)) out.push_back(folder);
    }
  }
  return out;
}

void remove_tree(const fs::path& path, const char* target) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) TRACE_WARN(target, "Failed to remove the stored files {}: {}", path.string(), ec.message());
}

// The folders above `path` that it left empty, up to its upload area.
void remove_empty_parents(fs::path path) {
  const auto roots = upload_roots();
  std::error_code ec;
  for (path = path.parent_path(); std::find(roots.begin(), roots.end(), path) == roots.end();
       path = path.parent_path()) {
    if (path.empty() || path == path.parent_path()) return;
    if (!fs::is_empty(path, ec) || ec || !fs::remove(path, ec)) return;
  }
}

void remove_folders(const std::vector<fs::path>& folders, const char* target) {
  for (const auto& folder : folders) {
    TRACE_INFO(target, "Removing the stored files {}", folder.string());
    remove_tree(folder, target);
    remove_empty_parents(folder);
  }
}

}  // namespace

std::vector<StoredDocument> deleted_documents(const seaorm_db::pg::Result& returned) {
  std::vector<StoredDocument> out;
  for (int i = 0; i < returned.rows(); ++i) {
    const auto row = returned.row(i);
    auto kb = row.get<std::int64_t>("knowledge_base_id");
    auto hash = row.get<std::optional<std::string>>("hash_md5");
    if (kb && hash && *hash) out.push_back({*kb, std::move(**hash)});
  }
  return out;
}

void remove_document_files(const std::vector<StoredDocument>& documents, const char* target) {
  std::vector<fs::path> folders;
  for (const auto& document : documents) {
    if (!is_digest(document.hash_md5)) continue;
    for (const auto& base : base_folders(document.knowledge_base_id)) {
      std::error_code ec;
      for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (fs::path folder = it->path() / document.hash_md5; fs::exists(folder, ec)) folders.push_back(folder);
    }
  }
  remove_folders(folders, target);
}

void remove_knowledge_base_files(const std::vector<std::int64_t>& knowledge_base_ids, const char* target) {
  std::vector<fs::path> folders;
  for (const std::int64_t id : knowledge_base_ids)
    for (auto& folder : base_folders(id)) folders.push_back(std::move(folder));
  remove_folders(folders, target);
}

}  // namespace pipeline_job::stored_files
