#pragma once
// A web page or pasted text stored within the request: the document row, its chunks as
// vector points and chunk rows, then "completed". A repeated text returns its document
// (purposes merged); a failed one is processed again. Vector-only uploads write points
// under a fresh negative id and no row.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "single.hpp"

namespace server::routers::knowledge_documents::upload::single {

struct TextMetadata {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> section_name;  // a web page has the empty name
};
TextMetadata extract_metadata(const UploadType& type);

// The road of Url and Text uploads: queued when `is_async`, else processed here (a page
// is fetched first under the program's page-fetch policy).
boost::asio::awaitable<RoadResult> handle_json(const UploadRequest& request, const UploadContext& ctx,
                                               std::int64_t knowledge_base_id, std::int64_t team_id);

boost::asio::awaitable<RoadResult> handle_text_content(const UploadRequest& request, const UploadContext& ctx,
                                                       std::int64_t knowledge_base_id, std::int64_t team_id,
                                                       const std::string& content, const TextMetadata& metadata);

boost::asio::awaitable<RoadResult> handle_vector_only_content(const UploadRequest& request, const std::string& content,
                                                              const std::string& title, const std::string& section_name,
                                                              std::int64_t user_id, std::int64_t knowledge_base_id,
                                                              std::int64_t team_id);

// The text cut by the request's chunker (TokenChunker when none) with the configured size
// and overlap. Blocking.
tl::expected<std::vector<std::string>, std::string> split_request_text(const UploadRequest& request,
                                                                       const std::string& content);

// Points first, then the document's chunk rows replaced in one transaction (not in
// vector-only mode), then the document's other points removed. A failure removes the
// points this call wrote.
boost::asio::awaitable<tl::expected<void, std::string>> process_text_chunks(
    const UploadRequest& request, const seaorm_db::DatabaseConnection& db, const std::string& content,
    const std::string& file_name, const std::string& section_name, std::int64_t user_id, std::int64_t knowledge_base_id,
    std::int64_t team_id, std::int64_t document_id);

// One transaction: a vector_info row and the document's rows replaced by one SECTION-TEXT
// row per chunk (chunk i naming point i). Blocking.
tl::expected<void, std::string> store_text_chunks_in_db(const seaorm_db::DatabaseConnection& db,
                                                        const std::vector<std::string>& chunks,
                                                        const std::vector<std::string>& point_ids,
                                                        const std::string& section_name, const std::string& collection,
                                                        std::int64_t user_id, std::int64_t document_id);

// One point per chunk in batches of 20, the request's purposes in every payload; the
// point ids in chunk order. A failure removes the points this call wrote.
boost::asio::awaitable<tl::expected<std::vector<std::string>, std::string>> create_text_vectors(
    const UploadRequest& request, const std::string& file_name, const std::string& section_name,
    const std::vector<std::string>& chunks, const std::string& collection, std::int64_t user_id,
    std::int64_t knowledge_base_id, std::int64_t team_id, std::int64_t document_id);

}  // namespace server::routers::knowledge_documents::upload::single
