#pragma once
// The files uploads keep in the data folder, removed with what they belong to. An upload
// lies at <LOCAL_FILE_DIR>/<tmp|files>/<user>/<knowledge base>/<kind>/<content digest>/
// (its converted copy under the kind "converted_from_lib_office"), and a knowledge base
// holds one document of given bytes: a document's files are the folders of its digest
// in its base, whoever uploaded them. Removal goes with the rows' deletion (a document's
// before that deletion commits, so that an upload of its bytes waiting on its row then
// stores them anew); what cannot be removed is logged and left, and the deletion stands.
#include <cstdint>
#include <string>
#include <vector>

#include "seaorm_db/pg/result.hpp"

namespace pipeline_job::stored_files {

struct StoredDocument {
  std::int64_t knowledge_base_id = 0;
  std::string hash_md5;
};

// The documents named by the rows of a deletion "... RETURNING knowledge_base_id, hash_md5".
std::vector<StoredDocument> deleted_documents(const seaorm_db::pg::Result& returned);

// Blocking; logged under `target`. Folders left empty go too.
void remove_document_files(const std::vector<StoredDocument>& documents, const char* target);
void remove_knowledge_base_files(const std::vector<std::int64_t>& knowledge_base_ids, const char* target);

}  // namespace pipeline_job::stored_files
