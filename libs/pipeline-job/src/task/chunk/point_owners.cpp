/*
 * Brings the user id on a collection's points in line with the user who created each document. It
 * first scrolls through the points and gathers the user ids found per document, then looks up the
 * creators, then rewrites the documents that differ. A second run finds the corrected ones already
 * right, so a run that stopped on an error can simply be repeated.
 */
#include "pipeline_job/task/chunk/point_owners.hpp"

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "seaorm_db/query/knowledge/documents.hpp"
#include "tracing/tracing.hpp"

namespace pipeline_job::task::chunk {
namespace {

constexpr const char* kTarget = "pipeline_job::task::chunk::point_owners";
constexpr std::uint32_t kPage = 5000;

using Document = std::pair<std::int64_t, std::int64_t>;  // document id, knowledge base id

std::optional<std::int64_t> integer_of(const qdrant::RetrievedPoint& point, const char* key) {
  auto it = point.payload().find(key);
  // Both a missing key and a value of another type give nullopt, so the caller can skip such a
  // point.
  if (it == point.payload().end() || !it->second.has_integer_value()) return std::nullopt;
  return it->second.integer_value();
}

// The user ids the points of each document carry.
tl::expected<std::map<Document, std::set<std::int64_t>>, std::string> owners_of_points(
    const vector_db::QdrantVectorDB& client, const std::string& collection, std::size_t& read) {
  std::map<Document, std::set<std::int64_t>> out;
  qdrant::ScrollPoints request;
  request.set_collection_name(collection);
  request.set_limit(kPage);
  *request.mutable_filter()->add_must_not()->mutable_filter() = vector_db::note_points_only();
  // Only the three fields read below are fetched, which keeps the chunk texts out of each page.
  for (const char* field : {"document_id", "knowledge_base_id", "user_id"})
    request.mutable_with_payload()->mutable_include()->add_fields(field);
  for (;;) {
    auto page = client.scroll(request);
    if (!page) return tl::unexpected(page.error().text());
    for (const auto& point : page->result()) {
      // Counts the points skipped below as well.
      ++read;
      auto document = integer_of(point, "document_id");
      auto base = integer_of(point, "knowledge_base_id");
      auto user = integer_of(point, "user_id");
      // A set, so a document whose points disagree shows up as more than one user.
      if (document && base && user && *document > 0) out[{*document, *base}].insert(*user);
    }
    // No further offset means the last page; otherwise the same request goes on from there.
    if (!page->has_next_page_offset()) return out;
    *request.mutable_offset() = page->next_page_offset();
  }
}

}  // namespace

tl::expected<OwnerCorrection, std::string> correct_point_owners(const seaorm_db::DatabaseConnection& db,
                                                                const vector_db::QdrantVectorDB& client,
                                                                const std::string& collection) {
  OwnerCorrection done;
  auto exists = client.collection_exists(collection);
  if (!exists) return tl::unexpected(exists.error().text());
  // A collection that does not exist is not an error: the counts stay zero.
  if (!*exists) return done;
  auto owners = owners_of_points(client, collection, done.points_read);
  if (!owners) return tl::unexpected(owners.error());
  std::vector<std::int64_t> ids;
  // An id appears twice here if its points name two knowledge bases.
  for (const auto& [document, users] : *owners) ids.push_back(document.first);
  auto creators = seaorm_db::query::knowledge::documents::DocumentsQuery::select_creators_by_ids(db, ids);
  if (!creators) return tl::unexpected(creators.error().display());
  const std::map<std::int64_t, std::int64_t> creator_of(creators->begin(), creators->end());
  for (const auto& [document, users] : *owners) {
    auto creator = creator_of.find(document.first);
    // No creator found for this id: its points are left as they are.
    if (creator == creator_of.end()) continue;
    // Creator 3 with users {3} is skipped; {7} or {3, 7} is rewritten to 3.
    if (users.size() == 1 && *users.begin() == creator->second) continue;
    const auto filter = vector_db::document_points_filter(document.first, document.second);
    auto tagged = client.update_point_payload(collection, filter, {{"user_id", creator->second}});
    if (!tagged) return tl::unexpected(tagged.error().text());
    ++done.documents_corrected;
  }
  TRACE_INFO(kTarget, "Document points carry their owners: {} points read, {} documents corrected", done.points_read,
             done.documents_corrected);
  return done;
}

}  // namespace pipeline_job::task::chunk
