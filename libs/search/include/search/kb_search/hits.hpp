#pragma once
// Turning the vector store's points into hits, dropping hits of documents that are no
// longer active, and cutting a page.
#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "points.pb.h"
#include "search/error.hpp"
#include "search/types.hpp"

namespace search::kb_search {

// Payload "text", "purposes", "document_id", "chunk_index", "file_name", "section_name"
// read by kind (never converted); `uuid` when the point id is a UUID.
KBSearchResult hit_from_point(qdrant::ScoredPoint point, const char* target);

// Drops document hits whose document row is inactive (soft-deleted); note hits and hits
// without a document id pass. One look-up over the hits' ids.
boost::asio::awaitable<Result<std::vector<KBSearchResult>>> drop_inactive_documents(std::vector<KBSearchResult> hits);

// The debug line "Full search results: [...]", written only when debug lines are on.
void log_full_results(const std::vector<KBSearchResult>& hits, const char* target);

std::vector<KBSearchResult> paginate_results(std::vector<KBSearchResult> hits, std::uint64_t offset,
                                             std::uint64_t limit);

}  // namespace search::kb_search
