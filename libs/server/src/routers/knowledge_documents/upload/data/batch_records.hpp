#pragma once
// The batch upload's request and reply: many titled texts for one knowledge base of a team.
#include <optional>
#include <string>
#include <vector>

#include "chunk_splitter/chunker.hpp"
#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "server/openapi.hpp"
#include "utils/strict_json.hpp"

namespace server::routers::knowledge_documents::upload::data {

using seaorm_db::entities::DocumentPurpose;

// One item; JSON {"Text": {"title", "content", "description"?, "section_name"?}}.
struct PayloadType {
  std::string title;
  std::string content;
  std::optional<std::string> description;
  std::optional<std::string> section_name;
};

// The text an item stores: its `content` alone.
std::string content(const PayloadType& item);

struct DocBatchUploadReq {
  std::string team_id;
  std::optional<std::string> knowledge_base_id;
  std::vector<DocumentPurpose> document_purpose;
  std::vector<PayloadType> payload;
  std::optional<bool> vector_only;
  chunk_splitter::ChunkSplitterType chunk_splitter = chunk_splitter::ChunkSplitterType::TokenChunker;

  // An object; keys given twice, a null `chunk_splitter` and malformed items are refused.
  static utils::strict_json::Result<DocBatchUploadReq> read(const utils::strict_json::Value& value);
};

// `succeeded`: titles stored or already present; `failed`: titles that could not be stored.
struct DocBatchUploadResp {
  std::vector<std::string> succeeded;
  std::vector<std::string> failed;
  nlohmann::ordered_json to_json() const;
};

// "DocBatchUploadReq", "PayloadType", "DocBatchUploadResp", "DocumentPurpose", "ChunkSplitterType".
OpenApiJson batch_schemas();

}  // namespace server::routers::knowledge_documents::upload::data
