#pragma once
// The files uploads keep in the data folder, removed with what they belong to. An upload
// lies at <LOCAL_FILE_DIR>/<tmp|files>/<user>/<knowledge base>/<kind>/<content digest>/
// (its converted copy under the kind "converted_from_lib_office"), and a knowledge base
// holds one document of given bytes: a document's files are the folders of its digest
// in its base, whoever uploaded them. A document's page pictures lie in the picture folder
// under names that begin with its id. Removal comes once the rows' deletion has committed
// (a deletion that fails keeps every file its rows name); what cannot be removed is logged
// and left, and the deletion stands.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "seaorm_db/pg/result.hpp"
#include "seaorm_db/pool.hpp"

namespace pipeline_job::stored_files {

struct StoredDocument {
  std::int64_t knowledge_base_id = 0;
  std::string hash_md5;
};

// The documents named by the rows of a deletion "... RETURNING knowledge_base_id, hash_md5".
std::vector<StoredDocument> deleted_documents(const seaorm_db::pg::Result& returned);

// Blocking; logged under `target`. Folders left empty go too. A digest that a document of
// the base holds again (its bytes uploaded anew since the deletion) keeps its files, and
// so does a file an upload in flight holds (file_holds).
void remove_document_files(const seaorm_db::DatabaseConnection& db, const std::vector<StoredDocument>& documents,
                           const char* target);
void remove_knowledge_base_files(const std::vector<std::int64_t>& knowledge_base_ids, const char* target);

// The page pictures whose documents no longer exist. Blocking.
void remove_pictures_of_deleted_documents(const seaorm_db::DatabaseConnection& db, const char* target);

// Every stored upload and page picture, for a reset that removed every document. Blocking.
void remove_all_stored_files(const char* target);

// The files an upload of content `hash` used and that ended without its row (refused, or
// its insert failed): they go unless a document of the base holds that content (another
// caller's row for the same bytes names them) or an upload in flight holds them (it
// stores them for a document of its own, and removes them in turn if it fails too). Kept,
// with a warning, when the look-up fails. Called once the caller let go of its own holds.
// Blocking.
void remove_unrecorded(const seaorm_db::DatabaseConnection& db, const StoredDocument& content,
                       const std::vector<std::filesystem::path>& paths, const char* target);

// Where an upload keeps the file its converted copy `converted` was made of, beside the
// copy: <kind>/<digest>/<title> for converted_from_lib_office/<digest>/<copy>. A synced
// file and a Local-mode upload keep none there (the file itself is their original).
std::filesystem::path original_beside(const std::filesystem::path& converted, const std::string& title);

// One stored file and the folders it leaves empty; a file already gone is no failure.
std::error_code remove_file(const std::filesystem::path& path);

}  // namespace pipeline_job::stored_files
