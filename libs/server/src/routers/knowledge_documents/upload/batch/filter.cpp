/*
 * Sorts an upload batch into documents to process and documents the knowledge base already holds,
 * keyed by the MD5 of their content. filter_exits_doc builds the map and takes out what is stored;
 * take_recorded_meanwhile repeats the lookup on that map for items that still have no document id.
 * Items taken out are answered in result.existing, and their documents get the upload's purposes
 * merged in. What remains in the map is left to be processed.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <memory>
#include <set>

#include "pipeline_job/task/orphan_documents.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "service.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"

namespace server::routers::knowledge_documents::upload::batch {
namespace {
constexpr const char* kTarget = "server::routers::knowledge_documents::upload::batch";
using seaorm_db::entities::DocumentStatus;
using seaorm_db::query::knowledge::documents::DocumentsQuery;

// The item and the titles merged into it are answered with the stored document.
void answer_stored(const TextPayload& item, std::int64_t document_id, UploadResult& result) {
  for (const auto& title : item.merged_titles) result.existing[title] = document_id;
  result.existing[item.title] = document_id;
}

// An empty id list returns before the database is touched.
RunResult<> merge_purposes(const seaorm_db::DatabaseConnection& db, const std::vector<data::DocumentPurpose>& purposes,
                           const std::vector<std::int64_t>& existing) {
  if (existing.empty()) return {};
  TRACE_INFO(kTarget, "update exits doc purpose, ids: [{}]", fmt::join(existing, ", "));
  auto merged = DocumentsQuery::update_purpose_by_ids(db, purposes, existing);
  if (!merged) return tl::unexpected(RunError{merged.error().display(), ""});
  return {};
}

}  // namespace

RunResult<PayloadMap> UploadService::filter_exits_doc(UploadResult& result) {
  TRACE_INFO(kTarget, "[upload] Processing documents {}", payload.size());
  // Every item is prepared here (its text cannot fail to come); equal contents keep the last item.
  PayloadMap items;
  for (const auto& item : payload) {
    TextPayload prepared{std::nullopt, item.title, data::content(item), "", item.description, item.section_name};
    prepared.hash_md5 = utils::str::md5sum(prepared.content);
    const std::string key = prepared.hash_md5;
    // Titles A, B and C with equal content end as one item titled C with merged titles [A, B]:
    // each later item takes over the list so far and adds the title it replaces.
    if (auto earlier = items.find(key); earlier != items.end()) {
      prepared.merged_titles = std::move(earlier->second.merged_titles);
      prepared.merged_titles.push_back(std::move(earlier->second.title));
    }
    items.insert_or_assign(key, std::move(prepared));
  }
  // This exit comes before knowledge_base_id is dereferenced, so only a vector_only upload may
  // leave that member unset.
  if (vector_only) {
    TRACE_INFO(kTarget, "vectot only, just using the virtual_doc_id, and skip filter");
    for (auto& entry : items) entry.second.doc_id = virtual_doc_id;
    return items;
  }
  std::vector<std::string> hashes;
  for (const auto& entry : items) hashes.push_back(entry.first);
  auto stored = DocumentsQuery::select_by_hash_md5s(db, hashes, *knowledge_base_id);
  if (!stored) return tl::unexpected(RunError{stored.error().display(), ""});
  std::set<std::string> stored_titles;
  std::vector<std::int64_t> existing;
  namespace orphans = pipeline_job::task::orphan_documents;
  for (const auto& doc : *stored) {
    // Passed over are rows without a hash and rows whose item was already taken out by an earlier
    // row with the same hash.
    if (!doc.hash_md5) continue;
    auto found = items.find(*doc.hash_md5);
    if (found == items.end()) continue;
    // A document whose earlier processing failed, or that is still pending or processing
    // with no job to finish it (its upload was cut off), is processed again under its id,
    // by one caller of those meeting it.
    const bool unfinished = doc.status == DocumentStatus::Pending || doc.status == DocumentStatus::Processing;
    if (doc.status == DocumentStatus::Failed || unfinished) {
      auto verdict = orphans::take_again(db, queue ? &*queue : nullptr, *knowledge_base_id, *doc.hash_md5, doc.id);
      if (!verdict) return tl::unexpected(RunError{verdict.error(), ""});
      // The item stays in the map with the stored id, so it is processed under that document, and
      // the recording is kept in the service. Any other verdict falls through, and the document
      // counts as stored.
      if (verdict->kind == orphans::Verdict::Kind::Process) {
        recordings.push_back(std::move(verdict->recording));
        found->second.doc_id = doc.id;
        found->second.reprocessed = true;
        continue;
      }
    }
    TRACE_INFO(kTarget, "doc {}:{} is already exits", found->second.title, *doc.hash_md5);
    answer_stored(found->second, doc.id, result);
    stored_titles.insert(doc.title);
    existing.push_back(doc.id);
    // The erase comes last, since found is still read above for its title and merged titles.
    items.erase(found);
  }
  std::erase_if(payload, [&](const PayloadType& item) { return stored_titles.count(item.title) > 0; });
  if (auto merged = merge_purposes(db, document_purpose, existing); !merged) return tl::unexpected(merged.error());
  return items;
}

// Returns true when at least one item was taken out of the map. Items that already have a doc_id
// are left alone: their hashes are not looked up, and the loop skips them too.
RunResult<bool> UploadService::take_recorded_meanwhile(PayloadMap& items, UploadResult& result) {
  std::vector<std::string> hashes;
  for (const auto& [hash, item] : items)
    if (!item.doc_id) hashes.push_back(hash);
  auto stored = DocumentsQuery::select_by_hash_md5s(db, hashes, *knowledge_base_id);
  if (!stored) return tl::unexpected(RunError{stored.error().display(), ""});
  std::vector<std::int64_t> existing;
  for (const auto& doc : *stored) {
    // items.end() stands in for a row without a hash, so the next test covers both cases.
    auto found = doc.hash_md5 ? items.find(*doc.hash_md5) : items.end();
    if (found == items.end() || found->second.doc_id) continue;
    TRACE_INFO(kTarget, "doc {}:{} was recorded by a concurrent upload", found->second.title, *doc.hash_md5);
    answer_stored(found->second, doc.id, result);
    existing.push_back(doc.id);
    items.erase(found);
  }
  if (auto merged = merge_purposes(db, document_purpose, existing); !merged) return tl::unexpected(merged.error());
  return !existing.empty();
}

}  // namespace server::routers::knowledge_documents::upload::batch
