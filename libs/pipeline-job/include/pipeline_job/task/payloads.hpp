#pragma once
// The job payloads: what a producer puts on the queue and a worker reads back. Written
// as compact JSON with the keys in field order and identifiers as JSON integers; read
// strictly (duplicate keys, wrong types and unknown variants refused, unknown keys
// skipped). Each payload type names the queue namespace its jobs are kept under.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "chunk_splitter/chunker.hpp"

namespace pipeline_job::task {

struct Identity {
  std::int64_t user_id = 0;
  std::int64_t team_id = 0;
  std::int64_t knowledge_base_id = 0;
  std::int64_t knowledge_document_id = 0;
  friend bool operator==(const Identity&, const Identity&) = default;
};

enum class DocumentParseType { Update, Create };

// "Update" or "Create".
std::string_view to_string(DocumentParseType type);

namespace parse_document {
struct ParseDoc {
  Identity identity;
  DocumentParseType parse_type = DocumentParseType::Create;
  friend bool operator==(const ParseDoc&, const ParseDoc&) = default;
};
}  // namespace parse_document
using parse_document::ParseDoc;

namespace chunk::document {
struct ChunkDoc {
  Identity identity;
  DocumentParseType parse_type = DocumentParseType::Create;
  friend bool operator==(const ChunkDoc&, const ChunkDoc&) = default;
};
}  // namespace chunk::document
using chunk::document::ChunkDoc;

struct SyncFolderIdentity {
  std::int64_t user_id = 0;
  std::int64_t team_id = 0;
  std::string folder_path;
  friend bool operator==(const SyncFolderIdentity&, const SyncFolderIdentity&) = default;
};

namespace chunk::text {
struct UrlSource {
  std::optional<std::string> title;
  std::string url;
  std::optional<std::string> description;
  friend bool operator==(const UrlSource&, const UrlSource&) = default;
};
struct TextSource {
  std::optional<std::string> title;
  std::string content;
  std::optional<std::string> description;
  std::optional<std::string> section_name;
  friend bool operator==(const TextSource&, const TextSource&) = default;
};
// Where a text job's text comes from: a web page to fetch, or the text itself.
using TextUpload = std::variant<UrlSource, TextSource>;

struct TextChunk {
  std::int64_t kb_id = 0;
  std::int64_t doc_id = 0;
  std::int64_t team_id = 0;
  std::int64_t user_id = 0;
  TextUpload text;
  chunk_splitter::ChunkSplitterType chunk_splitter = chunk_splitter::ChunkSplitterType::TokenChunker;
  bool vector_only = false;
  friend bool operator==(const TextChunk&, const TextChunk&) = default;
};
}  // namespace chunk::text
using chunk::text::TextChunk;
using chunk::text::TextUpload;

// JSON forms, keys in field order.
nlohmann::ordered_json to_json(const Identity& v);
nlohmann::ordered_json to_json(const ParseDoc& v);
nlohmann::ordered_json to_json(const ChunkDoc& v);
nlohmann::ordered_json to_json(const SyncFolderIdentity& v);
nlohmann::ordered_json to_json(const TextUpload& v);
nlohmann::ordered_json to_json(const TextChunk& v);

// Strict readers of the JSON text; the error names what was expected.
tl::expected<ParseDoc, std::string> read_parse_doc(std::string_view json_text);
tl::expected<ChunkDoc, std::string> read_chunk_doc(std::string_view json_text);
tl::expected<SyncFolderIdentity, std::string> read_sync_folder_identity(std::string_view json_text);
tl::expected<TextChunk, std::string> read_text_chunk(std::string_view json_text);

// The queue namespace of each payload type and its reader.
template <class P>
struct JobKind;
template <>
struct JobKind<ParseDoc> {
  static constexpr std::string_view name = "pipeline_job::task::parse_document::ParseDoc";
  static tl::expected<ParseDoc, std::string> read(std::string_view text) { return read_parse_doc(text); }
};
template <>
struct JobKind<ChunkDoc> {
  static constexpr std::string_view name = "pipeline_job::task::chunk::document::ChunkDoc";
  static tl::expected<ChunkDoc, std::string> read(std::string_view text) { return read_chunk_doc(text); }
};
template <>
struct JobKind<TextChunk> {
  static constexpr std::string_view name = "pipeline_job::task::chunk::text::TextChunk";
  static tl::expected<TextChunk, std::string> read(std::string_view text) { return read_text_chunk(text); }
};
template <>
struct JobKind<SyncFolderIdentity> {
  static constexpr std::string_view name = "pipeline_job::task::SyncFolderIdentity";
  static tl::expected<SyncFolderIdentity, std::string> read(std::string_view text) {
    return read_sync_folder_identity(text);
  }
};

}  // namespace pipeline_job::task
