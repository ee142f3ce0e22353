/*
 * Builds the filters that tell note points from document points, and sends point inserts, payload
 * updates and deletes over the shared channel. Deletes go through send_delete and treat a missing
 * collection as nothing to do, in one of two ways. The deletes by knowledge base or document ask
 * collection_present first, while delete_points and delete_note_point send at once and read the
 * server's NotFound through collection_was_missing. Failures are logged at the level failure_level
 * picks and then returned to the caller.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <google/protobuf/text_format.h>
#include <tracing/tracing.hpp>

#include "channel.hpp"
#include "description_cache.hpp"
#include "failure_level.hpp"

namespace vector_db {

namespace {

std::string render(const qdrant::Filter& filter) {
  std::string out;
  google::protobuf::TextFormat::Printer printer;
  // Keeps the filter on one line, since the text is used inside single log messages.
  printer.SetSingleLineMode(true);
  printer.PrintToString(filter, &out);
  return "Filter { " + out + "}";
}

std::string render_ids(const std::vector<std::int64_t>& ids) { return fmt::format("[{}]", fmt::join(ids, ", ")); }

// One delete request; `wait` asks the server to answer once the points are gone.
Result<qdrant::PointsOperationResponse> send_delete(const QdrantVectorDB::Channel& channel, const std::string& name,
                                                    qdrant::PointsSelector selector, bool wait) {
  qdrant::DeletePoints request;
  request.set_collection_name(name);
  // Without wait the field stays unset, which leaves the choice to the server's default.
  if (wait) request.set_wait(true);
  *request.mutable_points() = std::move(selector);
  return channel.call(*channel.points, &qdrant::Points::Stub::Delete, request);
}

qdrant::PointsSelector by_filter(qdrant::Filter filter) {
  qdrant::PointsSelector s;
  *s.mutable_filter() = std::move(filter);
  return s;
}

// Deleting from a collection that does not exist deletes nothing and is no failure.
Result<bool> collection_present(const QdrantVectorDB& db, const std::string& name) {
  // The result has three outcomes: an error when the check itself failed, false for an absent
  // collection, true for a present one. Callers must therefore test the Result first and the bool
  // inside it second.
  TRACE_DEBUG(kTarget, "Checking if collection {} exists", name);
  auto exists = db.collection_exists(name);
  if (!exists) {
    TRACE_EVENT(detail::failure_level(exists.error()), kTarget, "Failed to check if collection {} exists: {}", name,
                exists.error().text());
    return tl::unexpected(Error::wrap("Failed to check if collection exists: ", exists.error()));
  }
  if (*exists) TRACE_DEBUG(kTarget, "Collection {} exists, proceeding with deletion", name);
  else TRACE_WARN(kTarget, "Collection {} does not exist, skipping deletion", name);
  return *exists;
}

// The answer of a delete sent without looking first: the server's NotFound is its
// collection's absence, so nothing was there to delete.
bool collection_was_missing(const Error& error, const std::string& name) {
  // Any other error returns false without a log line, so the caller still has to log and return
  // it.
  if (error.kind != Error::Kind::client || error.code != grpc::StatusCode::NOT_FOUND) return false;
  TRACE_WARN(kTarget, "Collection {} does not exist, skipping deletion", name);
  return true;
}

}  // namespace

// Conditions under should are alternatives: ids 3 and 5 give two of them, and a point matches when
// its key holds either. An empty list yields a filter without conditions, which Qdrant matches
// against every point, so the delete methods here return before building one from an empty list.
qdrant::Filter integer_should_filter(const std::string& key, const std::vector<std::int64_t>& ids) {
  qdrant::Filter filter;
  for (std::int64_t id : ids) {
    auto* field = filter.add_should()->mutable_field();
    field->set_key(key);
    field->mutable_match()->mutable_integers()->add_integers(id);
  }
  return filter;
}

// Matches points whose purposes include "note" but not "knowledge_qa". A point with ["note"]
// matches; one with ["note", "knowledge_qa"], or with no purposes at all, does not.
qdrant::Filter note_points_only() {
  qdrant::Filter filter;
  // Adds one condition to each list and gives both the same key; the two index 0 accesses below
  // rely on these entries existing.
  for (auto* list : {filter.add_must(), filter.add_must_not()}) list->mutable_field()->set_key("purposes");
  filter.mutable_must(0)->mutable_field()->mutable_match()->set_keyword("note");
  filter.mutable_must_not(0)->mutable_field()->mutable_match()->set_keyword("knowledge_qa");
  return filter;
}

namespace {

// Both conditions are required. Notes keep their id under "document_id" too, so this filter alone
// cannot tell note 7 from document 7 in the same knowledge base; the two functions below add that
// distinction.
qdrant::Filter points_of(std::int64_t id, std::int64_t knowledge_base_id) {
  qdrant::Filter filter;
  for (auto [key, value] : {std::pair{"document_id", id}, std::pair{"knowledge_base_id", knowledge_base_id}}) {
    auto* field = filter.add_must()->mutable_field();
    field->set_key(key);
    field->mutable_match()->set_integer(value);
  }
  return filter;
}

}  // namespace

// The note filter is negated as a whole, so a point that has both "note" and "knowledge_qa" among
// its purposes still counts as a document point.
qdrant::Filter document_points_filter(std::int64_t document_id, std::int64_t knowledge_base_id) {
  qdrant::Filter filter = points_of(document_id, knowledge_base_id);
  *filter.add_must_not()->mutable_filter() = note_points_only();
  return filter;
}

// The counterpart of document_points_filter: for the same pair of ids, a point that matches the id
// conditions is selected by exactly one of the two.
qdrant::Filter note_points_filter(std::int64_t note_id, std::int64_t knowledge_base_id) {
  qdrant::Filter filter = points_of(note_id, knowledge_base_id);
  *filter.add_must()->mutable_filter() = note_points_only();
  return filter;
}

Result<> QdrantVectorDB::insert_points(const std::string& name, std::vector<qdrant::PointStruct> points) const {
  qdrant::UpsertPoints request;
  request.set_collection_name(name);
  const std::size_t n = points.size();
  // Moves each point into the request to spare copying its vectors. An empty list is not special
  // here and is still sent.
  for (auto& p : points) *request.add_points() = std::move(p);
  auto r = channel_->call(*channel_->points, &qdrant::Points::Stub::Upsert, request);
  if (!r) {
    // Removed behind this process's back (another program, a reset store): the next
    // set-up asks the server again.
    if (r.error().code == grpc::StatusCode::NOT_FOUND) description_cache::forget(name);
    TRACE_EVENT(detail::failure_level(r.error()), kTarget, "Failed to insert points into collection '{}': {}", name,
                r.error().debug());
    // Returned without a prefix, so the caller sees the channel's error as it came.
    return tl::unexpected(r.error());
  }
  TRACE_INFO(kTarget, "Inserted {} points into collection '{}'.", n, name);
  return {};
}

Result<> QdrantVectorDB::update_point_payload(const std::string& name, const qdrant::Filter& filter,
                                              const nlohmann::json& payload) const {
  TRACE_INFO(kTarget, "Updating point payload in collection {} with filter {}", name, render(filter));
  auto converted = to_payload(payload);
  // JSON that is not an object ends here, before a request is made.
  if (!converted) return tl::unexpected(converted.error());
  qdrant::SetPayloadPoints request;
  request.set_collection_name(name);
  // Asks the server to answer after the payload is applied, so a read that follows a success sees
  // the new values. Qdrant's SetPayload replaces the given keys and leaves a point's other keys
  // alone.
  request.set_wait(true);
  *request.mutable_payload() = std::move(*converted);
  *request.mutable_points_selector()->mutable_filter() = filter;
  auto r = channel_->call(*channel_->points, &qdrant::Points::Stub::SetPayload, request);
  if (!r) {
    TRACE_EVENT(detail::failure_level(r.error()), kTarget,
                "Failed to update point payload in collection '{}' with filter {}: {}", name, render(filter),
                r.error().debug());
    return tl::unexpected(Error::wrap("Failed to update point payload: ", r.error()));
  }
  TRACE_INFO(kTarget, "Updated point payload in collection {} with filter {}", name, render(filter));
  return {};
}

Result<> QdrantVectorDB::delete_points(const std::string& name, const std::vector<qdrant::PointId>& ids) const {
  if (ids.empty()) {
    TRACE_WARN(kTarget, "No points to delete from collection '{}'.", name);
    return {};
  }
  qdrant::PointsSelector selector;
  for (const auto& id : ids) *selector.mutable_points()->add_ids() = id;
  // Sent without wait, so the points may still be found for a moment after this method returns.
  auto r = send_delete(*channel_, name, std::move(selector), false);
  // Has to come before the general failure branch, which would log and return the missing
  // collection as an error.
  if (!r && collection_was_missing(r.error(), name)) return {};
  if (!r) {
    TRACE_EVENT(detail::failure_level(r.error()), kTarget, "Failed to delete points from collection '{}': {}", name,
                r.error().debug());
    return tl::unexpected(r.error());
  }
  // The number is that of the ids asked for; ids that matched no point are counted too.
  TRACE_INFO(kTarget, "Deleted {} points from collection '{}'.", ids.size(), name);
  return {};
}

// An absent list and an empty one both succeed without contacting the server; only the warning
// differs. No note condition is added, so notes in these knowledge bases are deleted along with
// the documents.
Result<> QdrantVectorDB::delete_points_by_knowledge_bases(
    const std::string& name, const std::optional<std::vector<std::int64_t>>& knowledge_base_ids) const {
  if (!knowledge_base_ids) {
    TRACE_WARN(kTarget, "No knowledge_base_ids provided for point deletion");
    return {};
  }
  if (knowledge_base_ids->empty()) {
    TRACE_WARN(kTarget, "Empty knowledge_base_ids list provided for point deletion");
    return {};
  }
  TRACE_INFO(kTarget, "Deleting points from collection {} with knowledge_base_ids: {}", name,
             render_ids(*knowledge_base_ids));
  auto present = collection_present(*this, name);
  if (!present) return tl::unexpected(present.error());
  if (!*present) return {};
  auto r =
      send_delete(*channel_, name, by_filter(integer_should_filter("knowledge_base_id", *knowledge_base_ids)), true);
  if (!r) {
    TRACE_EVENT(detail::failure_level(r.error()), kTarget, "Failed to delete points: {}", r.error().debug());
    return tl::unexpected(Error::wrap("Failed to delete points: ", r.error()));
  }
  TRACE_INFO(kTarget, "Points deletion successful");
  TRACE_INFO(kTarget, "Successfully deleted points with knowledge_base_ids {} from collection {}",
             render_ids(*knowledge_base_ids), name);
  return {};
}

// Selects by document id alone, whatever the knowledge base, and spares note points that share one
// of the ids.
Result<> QdrantVectorDB::delete_points_by_document_ids(
    const std::string& name, const std::optional<std::vector<std::int64_t>>& document_ids) const {
  if (!document_ids) {
    TRACE_WARN(kTarget, "No document_ids provided for point deletion");
    return {};
  }
  if (document_ids->empty()) {
    TRACE_WARN(kTarget, "Empty document_ids list provided for point deletion");
    return {};
  }
  TRACE_INFO(kTarget, "Deleting points from collection {} with document_ids: {}", name, render_ids(*document_ids));
  // The id alternatives are nested as one required condition beside the exclusion. For ids 4 and 9
  // this reads: document_id is 4 or 9, and the point is not a note.
  qdrant::Filter filter;
  *filter.add_must()->mutable_filter() = integer_should_filter("document_id", *document_ids);
  *filter.add_must_not()->mutable_filter() = note_points_only();
  auto present = collection_present(*this, name);
  if (!present) return tl::unexpected(present.error());
  if (!*present) return {};
  auto r = send_delete(*channel_, name, by_filter(std::move(filter)), true);
  if (!r) {
    TRACE_EVENT(detail::failure_level(r.error()), kTarget, "Failed to delete points: {}", r.error().text());
    return tl::unexpected(Error::wrap("Failed to delete points: ", r.error()));
  }
  TRACE_INFO(kTarget, "Points deletion successful");
  TRACE_INFO(kTarget, "Successfully deleted points with document_ids {} from collection {}", render_ids(*document_ids),
             name);
  return {};
}

Result<> QdrantVectorDB::delete_points_by_documents(const std::string& name,
                                                    const std::vector<DocumentKey>& documents) const {
  // Without this return the filter below would have no conditions and would select the whole
  // collection.
  if (documents.empty()) return {};
  auto present = collection_present(*this, name);
  if (!present) return tl::unexpected(present.error());
  if (!*present) return {};
  qdrant::Filter filter;
  // Each key becomes an alternative of its own that ties document to knowledge base. Keys (4, 1)
  // and (9, 2) delete document 4 in base 1 and document 9 in base 2, but not document 4 in base 2.
  for (const auto& d : documents)
    *filter.add_should()->mutable_filter() = document_points_filter(d.document_id, d.knowledge_base_id);
  TRACE_INFO(kTarget, "Deleting points of {} documents from collection {}", documents.size(), name);
  auto r = send_delete(*channel_, name, by_filter(std::move(filter)), true);
  if (!r) {
    TRACE_EVENT(detail::failure_level(r.error()), kTarget, "Failed to delete points: {}", r.error().text());
    return tl::unexpected(Error::wrap("Failed to delete points: ", r.error()));
  }
  return {};
}

// The filter is sent as given and nothing here narrows it to notes, so the caller must pass one
// that does, such as the result of note_points_filter.
Result<> QdrantVectorDB::delete_note_point(const std::string& name, const qdrant::Filter& filter) const {
  auto r = send_delete(*channel_, name, by_filter(filter), true);
  if (!r && collection_was_missing(r.error(), name)) return {};
  if (!r) {
    TRACE_EVENT(detail::failure_level(r.error()), kTarget, "Failed to delete note point: {}", r.error().debug());
    return tl::unexpected(Error::wrap("Failed to delete note point: ", r.error()));
  }
  return {};
}

}  // namespace vector_db
