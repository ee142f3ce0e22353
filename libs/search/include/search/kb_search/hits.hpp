#pragma once
// Turning the vector store's points into hits, dropping hits of documents that are no
// longer active, and cutting a page.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "points.pb.h"
#include "search/error.hpp"
#include "search/types.hpp"

namespace search::kb_search {

// Payload "text", "purposes", "document_id", "chunk_index", "file_name", "section_name"
// read by kind (never converted); `uuid` when the point id is a UUID.
KBSearchResult hit_from_point(qdrant::ScoredPoint point, const char* target);

// The ids of every inactive (soft-deleted) document, read on the blocking pool while the
// vector query runs so that its hits can be dropped at once; none when there are more
// than kKnownInactiveLimit (a bounded read) or the read failed.
using InactiveDocuments = std::optional<std::unordered_set<std::int64_t>>;
inline constexpr std::size_t kKnownInactiveLimit = 1000;
InactiveDocuments read_inactive_documents();

// Drops document hits whose document row is inactive; note hits and hits without a
// document id pass. Decided by `known` when it holds the inactive documents, else by one
// look-up over the hits' ids.
boost::asio::awaitable<Result<std::vector<KBSearchResult>>> drop_inactive_documents(std::vector<KBSearchResult> hits,
                                                                                    InactiveDocuments known);

// The debug line "Full search results: [...]", written only when debug lines are on.
void log_full_results(const std::vector<KBSearchResult>& hits, const char* target);

std::vector<KBSearchResult> paginate_results(std::vector<KBSearchResult> hits, std::uint64_t offset,
                                             std::uint64_t limit);

}  // namespace search::kb_search
