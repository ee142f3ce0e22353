#include "batch_records.hpp"

#include <fmt/format.h>

namespace server::routers::knowledge_documents::upload::data {

namespace {

namespace sj = utils::strict_json;
using J = OpenApiJson;

sj::Result<PayloadType> read_item(const sj::Value& value) {
  const auto* object = value.as_object();
  if (!object) return tl::unexpected(sj::invalid_type(value, "enum PayloadType"));
  if (object->size() != 1 || object->front().first != "Text") {
    const std::string key = object->empty() ? "" : object->front().first;
    return tl::unexpected(fmt::format("unknown variant `{}`, expected `Text`", key));
  }
  PayloadType item;
  auto done =
      sj::read_struct(object->front().second, "struct variant PayloadType::Text",
                      {{"title"}, {"content"}, {"description", true}, {"section_name", true}},
                      [&](std::size_t i, const sj::Value& field) -> sj::Result<void> {
                        static constexpr const char* kNames[] = {"title", "content", "description", "section_name"};
                        sj::Result<void> read;
                        if (i < 2) {
                          auto s = sj::read_string(field);
                          if (!s) read = tl::unexpected(s.error());
                          else (i == 0 ? item.title : item.content) = std::move(*s);
                        } else {
                          auto s = sj::read_optional_string(field);
                          if (!s) read = tl::unexpected(s.error());
                          else (i == 2 ? item.description : item.section_name) = std::move(*s);
                        }
                        if (!read) return tl::unexpected(std::string(kNames[i]) + ": " + read.error());
                        return {};
                      });
  if (!done) return tl::unexpected("Text." + done.error());
  return item;
}

}  // namespace

std::string content(const PayloadType& item) { return item.content; }

sj::Result<DocBatchUploadReq> DocBatchUploadReq::read(const sj::Value& value) {
  if (!value.as_object()) return tl::unexpected(sj::invalid_type(value, "struct DocBatchUploadReq"));
  DocBatchUploadReq r;
  static constexpr const char* kNames[] = {"team_id", "knowledge_base_id", "document_purpose",
                                           "payload", "vector_only",       "chunk_splitter"};
  auto done =
      sj::read_struct(value, "DocBatchUploadReq",
                      {{kNames[0]}, {kNames[1], true}, {kNames[2]}, {kNames[3]}, {kNames[4], true}, {kNames[5], true}},
                      [&](std::size_t i, const sj::Value& field) -> sj::Result<void> {
                        sj::Error error;
                        if (i == 0) {
                          auto s = sj::read_string(field);
                          if (s) r.team_id = std::move(*s);
                          else error = s.error();
                        } else if (i == 1) {
                          auto s = sj::read_optional_string(field);
                          if (s) r.knowledge_base_id = std::move(*s);
                          else error = s.error();
                        } else if (i == 2) {
                          const auto* items = field.as_array();
                          if (!items) {
                            error = sj::invalid_type(field, "a sequence");
                          } else {
                            for (std::size_t k = 0; k < items->size() && error.empty(); ++k) {
                              const auto* text = (*items)[k].as_string();
                              if (!text) {
                                error = fmt::format("[{}]: {}", k, sj::invalid_type((*items)[k], "a string variant"));
                                break;
                              }
                              auto purpose = seaorm_db::entities::from_json_value<DocumentPurpose>(*text);
                              if (purpose) r.document_purpose.push_back(*purpose);
                              else error = fmt::format("[{}]: {}", k, purpose.error());
                            }
                          }
                        } else if (i == 3) {
                          const auto* items = field.as_array();
                          if (!items) {
                            error = sj::invalid_type(field, "a sequence");
                          } else {
                            r.payload.reserve(items->size());
                            for (std::size_t k = 0; k < items->size() && error.empty(); ++k) {
                              auto item = read_item((*items)[k]);
                              if (item) r.payload.push_back(std::move(*item));
                              else error = fmt::format("[{}].{}", k, item.error());
                            }
                          }
                        } else if (i == 4) {
                          auto b = sj::read_optional_bool(field);
                          if (b) r.vector_only = *b;
                          else error = b.error();
                        } else {
                          auto kind = chunk_splitter::chunk_splitter_type_from_json(field.to_json());
                          if (kind) r.chunk_splitter = *kind;
                          else error = kind.error();
                        }
                        if (error.empty()) return {};
                        const bool indexed = error.starts_with("[");
                        return tl::unexpected(std::string(kNames[i]) + (indexed ? "" : ": ") + error);
                      });
  if (!done) return tl::unexpected(done.error());
  return r;
}

nlohmann::ordered_json DocBatchUploadResp::to_json() const { return {{"succeeded", succeeded}, {"failed", failed}}; }

OpenApiJson batch_schemas() {
  const J nullable_string = {{"type", J::array({"string", "null"})}};
  auto described = [](J schema, const char* text) {
    schema["description"] = text;
    return schema;
  };
  J request = {{"type", "object"},
               {"required", J::array({"team_id", "document_purpose", "payload"})},
               {"properties",
                {{"team_id", {{"type", "string"}, {"description", "ID of the team to add document to"}}},
                 {"knowledge_base_id", described(nullable_string, "ID of the knowledge base to add document to")},
                 {"document_purpose",
                  {{"type", "array"},
                   {"items", {{"$ref", "#/components/schemas/DocumentPurpose"}}},
                   {"description", "Used to categorize and process the document appropriately"}}},
                 {"payload", {{"type", "array"}, {"items", {{"$ref", "#/components/schemas/PayloadType"}}}}},
                 {"vector_only",
                  {{"type", J::array({"boolean", "null"})},
                   {"description",
                    "Whether to store only in vector database (Qdrant) without PostgreSQL operations\nWhen "
                    "true, only creates vectors in Qdrant, skips PostgreSQL document and chunk storage"}}},
                 {"chunk_splitter",
                  {{"$ref", "#/components/schemas/ChunkSplitterType"},
                   {"description",
                    "Type of chunk splitter to use for text processing\nTokenChunker (default): Uses "
                    "chunk_size and chunk_overlap parameters\nRawChunker: Uses original text as single chunk "
                    "without splitting\nOther types: Various specialized chunking strategies"}}}}}};
  J text = {{"type", "object"},
            {"required", J::array({"title", "content"})},
            {"properties",
             {{"title", {{"type", "string"}, {"description", "Title of the document"}}},
              {"content", {{"type", "string"}, {"description", "The text content to store"}}},
              {"description", described(nullable_string, "Optional description for the text document")},
              {"section_name", described(nullable_string, "section name")}}}};
  J payload = {
      {"oneOf", J::array({{{"type", "object"}, {"required", J::array({"Text"})}, {"properties", {{"Text", text}}}}})}};
  J reply = {{"type", "object"},
             {"required", J::array({"succeeded", "failed"})},
             {"properties",
              {{"succeeded", {{"type", "array"}, {"items", {{"type", "string"}}}}},
               {"failed", {{"type", "array"}, {"items", {{"type", "string"}}}}}}}};
  return {{"DocBatchUploadReq", request},
          {"PayloadType", payload},
          {"DocBatchUploadResp", reply},
          {"DocumentPurpose", J(seaorm_db::entities::openapi_schema<DocumentPurpose>())},
          {"ChunkSplitterType", J(chunk_splitter::chunk_splitter_type_schema())}};
}

}  // namespace server::routers::knowledge_documents::upload::data
