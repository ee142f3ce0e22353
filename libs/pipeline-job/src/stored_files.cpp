/*
 * Removes uploaded files and page pictures that the database no longer accounts for. Uploads lie
 * under area/user/knowledge base/subtype/digest/name, and the functions here walk down that path
 * or climb it again. For single documents, a removal scope is opened, the database is asked
 * whether the digest is recorded again, and then the files go one by one unless held. If that
 * question fails, the files are kept with a warning. Removing whole knowledge bases or everything
 * skips both the question and the holds.
 */
#include "pipeline_job/stored_files.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>

#include "chunk_splitter/pdf_splitter.hpp"
#include "conf/config.hpp"
#include "pipeline_job/file_holds.hpp"
#include "seaorm_db/protocol/knowledge_documents.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "tracing/tracing.hpp"

namespace pipeline_job::stored_files {
namespace {

namespace fs = std::filesystem;

// The two upload areas (Local and Server mode) of the data folder.
std::vector<fs::path> upload_roots() {
  const fs::path dir = conf::config()->local_file_dir;
  // Without this check an unset folder would give the relative paths "tmp" and "files", and the
  // removals below would work in the current directory.
  if (dir.empty()) return {};
  return {dir / "tmp", dir / "files"};
}

// The parameter is unsigned char because isdigit is undefined for negative values, which a plain
// char can have in non-ASCII names.
bool all_digits(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A content digest as the upload names its folder: it can name nothing else.
bool is_digest(const std::string& text) {
  // The text becomes a path component: an empty one would name the whole subtype folder and ".."
  // the folder above it.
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
      // A user without this base may leave an error in `ec`, but the loop's increment sets it anew
      // before it is tested, so the walk goes on.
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
  // After files/7/12/pdf/D/a.pdf is removed, this tries D, pdf, 12 and 7 in turn and stops at
  // files, or earlier at the first folder that still holds something.
  const auto roots = upload_roots();
  std::error_code ec;
  for (path = path.parent_path(); std::find(roots.begin(), roots.end(), path) == roots.end();
       path = path.parent_path()) {
    // Ends the climb for a path outside both areas, where no root would ever match.
    if (path.empty() || path == path.parent_path()) return;
    // Removing a folder fails when it is not empty, so a file that arrives after the emptiness
    // test keeps its folder.
    if (!fs::is_empty(path, ec) || ec || !fs::remove(path, ec)) return;
  }
}

// The documents among `documents` whose digest no document of their base holds now.
tl::expected<std::vector<StoredDocument>, std::string> not_held_again(const seaorm_db::DatabaseConnection& db,
                                                                      const std::vector<StoredDocument>& documents) {
  // Two arrays of equal length that unnest pairs up again row by row, so one query answers for all
  // documents.
  std::vector<std::int64_t> bases;
  std::vector<std::string> digests;
  for (const auto& document : documents) {
    bases.push_back(document.knowledge_base_id);
    digests.push_back(document.hash_md5);
  }
  seaorm_db::pg::Params p;
  p.bind(bases).bind(digests);
  auto again = db.query(
      "SELECT d.kb, d.hash FROM unnest($1::bigint[], $2::text[]) AS d(kb, hash) WHERE NOT EXISTS (SELECT 1 FROM "
      "knowledge_documents k WHERE k.knowledge_base_id = d.kb AND k.hash_md5 = d.hash)",
      p);
  if (!again) return tl::unexpected(again.error().display());
  std::vector<StoredDocument> out;
  for (int i = 0; i < again->rows(); ++i) {
    auto kb = again->row(i).get<std::int64_t>(0);
    auto hash = again->row(i).get<std::string>(1);
    if (kb && hash) out.push_back({*kb, std::move(*hash)});
  }
  return out;
}

// The files below `folder` that no upload holds, file by file. Names beginning with a dot
// are the working files of calls in flight, which remove them themselves.
void remove_unheld_files(const file_holds::RemovalScope& scope, const fs::path& folder, const char* target) {
  // The paths are collected first, so nothing is deleted from a folder while it is being walked.
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename().string().starts_with(".")) {
      // Without this the walk would still enter a dot-named folder and list the files in it.
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_directory(ec)) files.push_back(it->path());
  }
  TRACE_INFO(target, "Removing the stored files {}", folder.string());
  for (const auto& file : files) scope.remove_unless_held(file, target);
}

// Takes each folder whole, with dot-named files and without asking for holds, then clears the
// parents this left empty.
void remove_folders(const std::vector<fs::path>& folders, const char* target) {
  for (const auto& folder : folders) {
    TRACE_INFO(target, "Removing the stored files {}", folder.string());
    remove_tree(folder, target);
    remove_empty_parents(folder);
  }
}

}  // namespace

// Expects the columns knowledge_base_id and hash_md5 in the result. Rows with a NULL or unreadable
// value are left out, as no folder can be derived from them.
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

void remove_document_files(const seaorm_db::DatabaseConnection& db, const std::vector<StoredDocument>& documents,
                           const char* target) {
  std::vector<StoredDocument> named;
  for (const auto& document : documents)
    if (is_digest(document.hash_md5)) named.push_back(document);
  if (named.empty()) return;
  // Opened before the database is asked and kept until the function returns, so the answer and the
  // removals based on it fall within one scope.
  const file_holds::RemovalScope scope;
  auto gone = not_held_again(db, named);
  if (!gone) {
    TRACE_WARN(target, "The stored files of the deleted documents are kept: {}", gone.error());
    return;
  }
  for (const auto& document : *gone) {
    for (const auto& base : base_folders(document.knowledge_base_id)) {
      std::error_code ec;
      // The entries of a base are its subtype folders. The same digest may lie under several of
      // them, and under several users, so each is tried.
      for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (fs::path folder = it->path() / document.hash_md5; fs::exists(folder, ec))
          remove_unheld_files(scope, folder, target);
    }
  }
}

void remove_unrecorded(const seaorm_db::DatabaseConnection& db, const StoredDocument& content,
                       const std::vector<fs::path>& paths, const char* target) {
  if (paths.empty()) return;
  const file_holds::RemovalScope scope;
  auto gone = not_held_again(db, {content});
  if (!gone) {
    TRACE_WARN(target, "The stored files of an upload that ended without its document are kept: {}", gone.error());
    return;
  }
  // An empty answer means that a document of the base holds this digest, so the files belong to it
  // and stay.
  if (gone->empty()) return;
  for (const auto& path : paths) scope.remove_unless_held(path, target);
}

// Nothing here checks that the bases are gone; the caller's list alone decides.
void remove_knowledge_base_files(const std::vector<std::int64_t>& knowledge_base_ids, const char* target) {
  std::vector<fs::path> folders;
  for (const std::int64_t id : knowledge_base_ids)
    for (auto& folder : base_folders(id)) folders.push_back(std::move(folder));
  remove_folders(folders, target);
}

// Groups the pictures by the document id in their names, strikes out the ids the database still
// knows and removes the rest. The folder is listed before the query, so a picture made later is
// not touched.
void remove_pictures_of_deleted_documents(const seaorm_db::DatabaseConnection& db, const char* target) {
  std::map<std::int64_t, std::vector<fs::path>> pictures;
  std::error_code ec;
  for (auto it = fs::directory_iterator(chunk_splitter::pdf_chunker::picture_folder(), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    if (auto document = chunk_splitter::pdf_chunker::picture_document(it->path().filename().string()))
      pictures[*document].push_back(it->path());
  if (pictures.empty()) return;
  std::vector<std::int64_t> ids;
  for (const auto& [id, paths] : pictures) ids.push_back(id);
  auto kept = seaorm_db::query::knowledge::documents::DocumentsQuery::select_creators_by_ids(db, ids);
  if (!kept) {
    TRACE_WARN(target, "The page pictures of the deleted documents are kept: {}", kept.error().display());
    return;
  }
  for (const auto& [id, creator] : *kept) pictures.erase(id);
  std::size_t removed = 0;
  for (const auto& [id, paths] : pictures)
    for (const auto& path : paths) {
      std::error_code rc;
      // A file that is already gone returns false without an error and is counted too; only a real
      // error is logged.
      if (fs::remove(path, rc) || !rc) ++removed;
      else TRACE_WARN(target, "Failed to remove the page picture {}: {}", path.string(), rc.message());
    }
  if (removed) TRACE_INFO(target, "Removed {} page pictures of deleted documents", removed);
}

// Empties both areas whatever the entries are called, but leaves the area folders themselves.
void remove_all_stored_files(const char* target) {
  for (const auto& root : upload_roots()) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      TRACE_INFO(target, "Removing the stored files {}", it->path().string());
      remove_tree(it->path(), target);
    }
  }
}

// Climbs from the converted file to the base folder and down again: for 12/pdf/D/x.pdf and the
// title "x.docx" the result is 12/S/D/x.docx, where S is the subtype of that name. Only the last
// component of the title is used, so folders in it have no effect.
fs::path original_beside(const fs::path& converted, const std::string& title) {
  const fs::path digest = converted.parent_path();
  const fs::path name = fs::path(title).filename();
  return digest.parent_path().parent_path() / seaorm_db::protocol::knowledge_documents::subtype_of(name) /
         digest.filename() / name;
}

std::error_code remove_file(const fs::path& path) {
  std::error_code ec;
  // A missing file is no error: remove returns false with `ec` clear, and the empty parents are
  // still cleared.
  if (!fs::remove(path, ec) && ec) return ec;
  remove_empty_parents(path);
  return {};
}

}  // namespace pipeline_job::stored_files
