/*
 * Creates, describes, lists and removes Qdrant collections, and brings the chunk collection to its
 * full set-up: vectors, payload indexes and a record of the sparse model. Descriptions come from
 * the server's collection info and are kept in description_cache, separately for searching and for
 * setting up. The calls here that create, delete or update a collection also drop its kept
 * descriptions. A description is kept only if the cache's change count, read before asking the
 * server, is still the same afterwards.
 */
#include <fmt/format.h>

#include <conf/config.hpp>
#include <tracing/tracing.hpp>

#include "channel.hpp"
#include "description_cache.hpp"
#include "failure_level.hpp"

namespace vector_db {

namespace {

struct IndexSpec {
  DocCollectionField field;
  qdrant::FieldType type;
};

// Creation order of the chunk collection's payload indexes.
constexpr IndexSpec kChunkIndexes[] = {
    {DocCollectionField::team_id, qdrant::FieldTypeInteger},
    {DocCollectionField::user_id, qdrant::FieldTypeInteger},
    {DocCollectionField::knowledge_base_id, qdrant::FieldTypeInteger},
    {DocCollectionField::document_id, qdrant::FieldTypeInteger},
    {DocCollectionField::chunk_index, qdrant::FieldTypeInteger},
    {DocCollectionField::text, qdrant::FieldTypeText},
    {DocCollectionField::file_name, qdrant::FieldTypeText},
    {DocCollectionField::section_name, qdrant::FieldTypeText},
    {DocCollectionField::purposes, qdrant::FieldTypeKeyword},
};

// Used for log lines only; the request itself carries the enum value.
const char* field_type_name(qdrant::FieldType type) {
  switch (type) {
    case qdrant::FieldTypeKeyword: return "Keyword";
    case qdrant::FieldTypeInteger: return "Integer";
    case qdrant::FieldTypeFloat: return "Float";
    case qdrant::FieldTypeGeo: return "Geo";
    case qdrant::FieldTypeText: return "Text";
    case qdrant::FieldTypeBool: return "Bool";
    case qdrant::FieldTypeDatetime: return "Datetime";
    case qdrant::FieldTypeUuid: return "Uuid";
    default: return "Unknown";
  }
}

// Every parameter the set-up names is sent, false ones included, also where newer
// servers prefer another field.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
qdrant::PayloadIndexParams params_for(qdrant::FieldType type) {
  qdrant::PayloadIndexParams p;
  // The parameters must fit the index type sent with them. The last branch takes every type other
  // than integer and text; among kChunkIndexes only purposes, a keyword field, gets there.
  if (type == qdrant::FieldTypeInteger) {
    auto* i = p.mutable_integer_index_params();
    // Lookup without range means these integer fields can be filtered by exact value, such as one
    // team_id, but the index does not serve greater-than or less-than conditions.
    i->set_lookup(true);
    i->set_range(false);
    i->set_is_principal(false);
    i->set_on_disk(false);
  } else if (type == qdrant::FieldTypeText) {
    auto* t = p.mutable_text_index_params();
    t->set_tokenizer(qdrant::Multilingual);
    t->set_lowercase(true);
    // Tokens of one to ten characters are indexed; longer ones are left out of the text index.
    t->set_min_token_len(1);
    t->set_max_token_len(10);
  } else {
    auto* k = p.mutable_keyword_index_params();
    k->set_is_tenant(false);
    k->set_on_disk(false);
  }
  return p;
}
#pragma GCC diagnostic pop

// Returns 0 when the collection has no named vectors or none called kDenseVector, so 0 means that
// no size was found. Unset protobuf submessages read as empty defaults, which is why the chain of
// getters needs no checks.
std::uint64_t dense_size_of(const qdrant::CollectionInfo& info) {
  const auto& vectors = info.config().params().vectors_config();
  if (!vectors.has_params_map()) return 0;
  auto it = vectors.params_map().map().find(kDenseVector);
  return it == vectors.params_map().map().end() ? 0 : it->second.size();
}

// A value of another type counts as no record. An empty string that was recorded is still a
// record, which is why the result is optional and not just a string.
std::optional<std::string> recorded_sparse_model(const qdrant::CollectionInfo& info) {
  auto it = info.config().metadata().find(kSparseModelKey);
  if (it == info.config().metadata().end() || it->second.kind_case() != qdrant::Value::kStringValue)
    return std::nullopt;
  return it->second.string_value();
}

// The recorded model wins. Without a record the points decide: a collection holding 12 points gets
// kUnrecordedSparseModel, since they were made before any record, while one with 0 points can
// still take the caller's unrecorded_empty.
DocCollection described(const std::string& name, const qdrant::CollectionInfo& info,
                        const std::string& unrecorded_empty) {
  auto recorded = recorded_sparse_model(info);
  return {name, dense_size_of(info),
          recorded ? *recorded : (info.points_count() > 0 ? kUnrecordedSparseModel : unrecorded_empty)};
}

}  // namespace

// With vectors of 1024 values arriving at a collection of 768, the text offers two ways out: set
// VECTOR_SIZE to 1024 and rebuild the collection, or use a model that answers 768 values.
std::string dense_size_mismatch(const DocCollection& collection, std::size_t got) {
  return fmt::format(
      "the embedding model answers vectors of {} values but the collection {} holds vectors of {}: set VECTOR_SIZE "
      "to {} (an existing collection keeps its size until it is removed and its documents are added again) or use "
      "an embedding model whose vectors have {} values",
      got, collection.name, collection.vector_size, got, collection.vector_size);
}

// False means that the server answered and has no such collection; a call that failed comes back
// as an error instead.
Result<bool> QdrantVectorDB::collection_exists(const std::string& name) const {
  qdrant::CollectionExistsRequest request;
  request.set_collection_name(name);
  auto r = channel_->call(*channel_->collections, &qdrant::Collections::Stub::CollectionExists, request);
  if (!r) return tl::unexpected(r.error());
  return r->result().exists();
}

Result<CollectionListing> QdrantVectorDB::list_collections(std::stop_token stop) const {
  auto r =
      channel_->call(*channel_->collections, &qdrant::Collections::Stub::List, qdrant::ListCollectionsRequest{}, stop);
  if (!r) return tl::unexpected(r.error());
  CollectionListing listing;
  for (const auto& c : r->collections()) listing.names.push_back(c.name());
  listing.time = r->time();
  return listing;
}

Result<> QdrantVectorDB::delete_collection(const std::string& name) const {
  qdrant::DeleteCollection request;
  request.set_collection_name(name);
  auto r = channel_->call(*channel_->collections, &qdrant::Collections::Stub::Delete, request);
  // Forgotten before the result is looked at, because a call that failed here, for instance by
  // running out of time, may still have been carried out by the server.
  description_cache::forget(name);
  if (!r) return tl::unexpected(r.error());
  return {};
}

// Success means that the collection exists, not that it has the given size, distance or model: one
// found by the check beforehand is left as it is. A collection that appears between the check and
// the creation is reported as an ALREADY_EXISTS error, so callers that accept it must test for
// that code.
Result<> QdrantVectorDB::create_collection(const std::string& name, std::uint64_t vector_size,
                                           qdrant::Distance distance, const std::string& sparse_model) const {
  const std::string& dist = qdrant::Distance_Name(distance);
  TRACE_INFO(kTarget, "Creating collection '{}' with vector size {} and distance metric {}", name, vector_size, dist);
  TRACE_DEBUG(kTarget, "Configuring dense vectors");
  qdrant::CreateCollection request;
  request.set_collection_name(name);
  auto& dense = (*request.mutable_vectors_config()->mutable_params_map()->mutable_map())[kDenseVector];
  dense.set_size(vector_size);
  dense.set_distance(distance);
  TRACE_DEBUG(kTarget, "Dense vector configuration complete");
  TRACE_DEBUG(kTarget, "Configuring sparse vectors");
  (*request.mutable_sparse_vectors_config()->mutable_map())[kSparseVector].set_modifier(qdrant::Idf);
  TRACE_DEBUG(kTarget, "Sparse vector configuration complete");
  // An empty name writes no record, and the collection then reads as unrecorded.
  if (!sparse_model.empty()) (*request.mutable_metadata())[kSparseModelKey].set_string_value(sparse_model);
  TRACE_DEBUG(kTarget, "Building collection creation request");
  TRACE_DEBUG(kTarget, "Collection creation request built successfully");

  TRACE_INFO(kTarget, "Checking if collection '{}' already exists", name);
  auto exists = collection_exists(name);
  if (!exists) {
    TRACE_EVENT(detail::failure_level(exists.error()), kTarget,
                "Failed to check if collection '{}' exists: {}. Error details: {}", name, exists.error().debug(),
                exists.error().text());
    return tl::unexpected(exists.error());
  }
  if (*exists) {
    TRACE_INFO(kTarget, "Collection '{}' already exists, skipping creation", name);
    return {};
  }
  TRACE_INFO(kTarget, "Collection '{}' does not exist, proceeding with creation", name);
  TRACE_INFO(kTarget, "Attempting to create collection '{}'", name);
  auto created = channel_->call(*channel_->collections, &qdrant::Collections::Stub::Create, request);
  // Runs for failures too: the collection may have been made by this call or by another caller,
  // and either way older descriptions no longer hold.
  description_cache::forget(name);
  if (!created) {
    // One made meanwhile by a concurrent caller is the caller's to take, not a fault.
    if (created.error().code == grpc::StatusCode::ALREADY_EXISTS) {
      TRACE_INFO(kTarget, "Collection '{}' was created meanwhile by another caller", name);
    } else {
      TRACE_EVENT(detail::failure_level(created.error()), kTarget,
                  "Failed to create collection '{}': {}. Error details: {}", name, created.error().debug(),
                  created.error().text());
    }
    return tl::unexpected(created.error());
  }
  TRACE_INFO(kTarget, "Collection '{}' created successfully with vector size {} and distance metric {}", name,
             vector_size, dist);
  return {};
}

// A missing collection is still returned as an error, with code NOT_FOUND; only its log level
// differs from that of other failures.
Result<qdrant::CollectionInfo> QdrantVectorDB::get_collection_info(const std::string& name,
                                                                   std::stop_token stop) const {
  qdrant::GetCollectionInfoRequest request;
  request.set_collection_name(name);
  auto r = channel_->call(*channel_->collections, &qdrant::Collections::Stub::Get, request, stop);
  if (!r) {
    // A collection not made yet is what a first document finds.
    if (r.error().code == grpc::StatusCode::NOT_FOUND) {
      TRACE_INFO(kTarget, "Collection '{}' does not exist", name);
    } else {
      TRACE_EVENT(detail::failure_level(r.error()), kTarget, "Failed to retrieve information for collection '{}': {}",
                  name, r.error().debug());
    }
    return tl::unexpected(r.error());
  }
  TRACE_INFO(kTarget, "Retrieved information for collection '{}'.", name);
  return r->result();
}

Result<> QdrantVectorDB::create_payload_index(const std::string& name, const std::string& field, qdrant::FieldType type,
                                              const qdrant::PayloadIndexParams& params) const {
  const char* schema = field_type_name(type);
  TRACE_DEBUG(kTarget, "Attempting to create payload index. collection: {}, field: {}, schema: {}", name, field,
              schema);
  qdrant::CreateFieldIndexCollection request;
  request.set_collection_name(name);
  request.set_field_name(field);
  request.set_field_type(type);
  *request.mutable_field_index_params() = params;
  TRACE_DEBUG(kTarget, "Built create field index request for collection: {}, field: {}", name, field);
  auto r = channel_->call(*channel_->points, &qdrant::Points::Stub::CreateFieldIndex, request);
  if (!r) {
    TRACE_EVENT(detail::failure_level(r.error()), kTarget,
                "Failed to create payload index. collection: {}, field: {}, schema: {}, error: {}", name, field, schema,
                r.error().debug());
    TRACE_DEBUG(kTarget, "Error details for failed index creation - collection: {}, field: {}, error type: {}", name,
                field, "vector_db::Error");
    return tl::unexpected(r.error());
  }
  TRACE_INFO(kTarget, "Successfully created payload index. collection: {}, field: {}, schema: {}", name, field, schema);
  TRACE_DEBUG(kTarget, "Payload index creation completed without errors for field '{}' in collection '{}'", field,
              name);
  return {};
}

Result<> QdrantVectorDB::record_sparse_model(const std::string& name, const std::string& sparse_model) const {
  qdrant::UpdateCollection request;
  request.set_collection_name(name);
  (*request.mutable_metadata())[kSparseModelKey].set_string_value(sparse_model);
  auto r = channel_->call(*channel_->collections, &qdrant::Collections::Stub::Update, request);
  // This also raises the change count, so a description read before the update can no longer be
  // kept by anyone who is still holding it.
  description_cache::forget(name);
  if (!r) {
    TRACE_EVENT(detail::failure_level(r.error()), kTarget, "Failed to record the sparse model of collection '{}': {}",
                name, r.error().debug());
    return tl::unexpected(r.error());
  }
  return {};
}

// Asks the server each time and neither reads nor fills the cache, unlike described_collection.
Result<DocCollection> QdrantVectorDB::doc_collection(const std::string& name, const std::string& unrecorded_empty,
                                                     std::stop_token stop) const {
  auto info = get_collection_info(name, stop);
  if (!info) return tl::unexpected(info.error());
  return described(name, *info, unrecorded_empty);
}

Result<DocCollection> QdrantVectorDB::described_collection(const std::string& name, const std::string& unrecorded_empty,
                                                           std::stop_token stop) const {
  if (auto kept = description_cache::find(description_cache::Use::Search, channel_->address, name)) return *kept;
  // Must be read before the server is asked. If the count is 4 here and a forget raises it to 5
  // while the answer is under way, keep sees the difference and drops the outdated description.
  const auto changes_before = description_cache::changes();
  auto info = get_collection_info(name, stop);
  if (!info) return tl::unexpected(info.error());
  DocCollection out = described(name, *info, unrecorded_empty);
  // Without a record, the description depends on the current point count and on this caller's
  // unrecorded_empty, which is not part of the cache key. Keeping it would hand one caller's
  // choice to another, or outlive the first points added.
  if (recorded_sparse_model(*info))
    description_cache::keep(description_cache::Use::Search, channel_->address, out, changes_before);
  return out;
}

// Never contacts the server. An empty result says only that nothing is kept, not that the
// collection is missing.
std::optional<DocCollection> QdrantVectorDB::kept_description(const std::string& name) const {
  return description_cache::find(description_cache::Use::Search, channel_->address, name);
}

void forget_collection(const std::string& name) { description_cache::forget(name); }

// Safe to repeat after an interruption, as each step adds only what is found missing. An existing
// collection keeps its own dense size: asked for 1024 where the server holds 768, the result says
// 768, so callers must use the returned description and not their arguments.
Result<DocCollection> QdrantVectorDB::create_doc_collection(const std::string& name, std::uint64_t vector_size,
                                                            std::int64_t team_id,
                                                            const std::string& sparse_model) const {
  // Every chunk job sets the collection up; once found whole it is not asked for again
  // until this process changes or removes it (or a write finds it gone).
  if (auto kept = description_cache::find(description_cache::Use::SetUp, channel_->address, name)) return *kept;
  const auto changes_before = description_cache::changes();
  TRACE_INFO(kTarget, "[vector_layer] Creating new Qdrant collection. collection_name: {}, team_id: {}", name, team_id);
  // Any error, not just NOT_FOUND, leads to create_collection, whose own existence check then
  // decides. After it succeeds, info still holds the error, and the steps below take that as a
  // collection with no known indexes.
  auto info = get_collection_info(name);
  if (info) {
    TRACE_INFO(kTarget, "[vector_layer] Collection already exists. collection_name: {}", name);
  } else {
    TRACE_DEBUG(kTarget,
                "[vector_layer] Collection does not exist, will create new one. collection_name: {}, error: {}", name,
                info.error().debug());
    // A failed creation leaves the collection without its indexes: report it. One made
    // meanwhile by a concurrent caller (another document's job) is the one wanted.
    if (auto created = create_collection(name, vector_size, qdrant::Cosine, sparse_model); !created) {
      if (created.error().code != grpc::StatusCode::ALREADY_EXISTS)
        return tl::unexpected(Error::wrap("", created.error()));
      TRACE_INFO(kTarget, "[vector_layer] Collection created meanwhile by another caller. collection_name: {}", name);
      // Read again so that indexes the other caller has already made are skipped and its sparse
      // model record is respected. If this read fails as well, all indexes are requested.
      info = get_collection_info(name);
    } else {
      TRACE_INFO(kTarget, "[vector_layer] Successfully created collection. collection_name: {}", name);
    }
  }
  // Indexes that an earlier, interrupted set-up did not create are added now.
  std::size_t created = 0;
  for (const auto& wanted : kChunkIndexes) {
    std::string field(field_name(wanted.field));
    // With seven of the nine fields in the schema, two indexes are made and created ends at 2.
    // Only the field's presence is checked, not the type or parameters of its index.
    if (info && info->payload_schema().count(field)) continue;
    TRACE_DEBUG(kTarget, "[vector_layer] Creating payload index. collection: {}, field: {}, type: {}", name, field,
                field_type_name(wanted.type));
    if (auto r = create_payload_index(name, field, wanted.type, params_for(wanted.type)); !r)
      return tl::unexpected(Error::wrap("", r.error()));
    TRACE_DEBUG(kTarget, "[vector_layer] Successfully created payload index. collection: {}, field: {}", name, field);
    ++created;
  }
  if (created == std::size(kChunkIndexes))
    TRACE_INFO(kTarget, "[vector_layer] Successfully created all payload indexes for collection: {}", name);
  // No description could be read, as after a fresh creation, so the arguments stand in for it.
  // Nothing is kept; the next set-up reads the collection and can keep it then.
  if (!info) return DocCollection{name, vector_size, sparse_model};
  DocCollection out = described(name, *info, sparse_model);
  if (!recorded_sparse_model(*info)) {
    TRACE_INFO(kTarget, "[vector_layer] Collection {} records no sparse model; its points are made with {}", name,
               out.sparse_model);
    // Recording forgets the collection and so changes the count, which is why this pass keeps
    // nothing. The next set-up finds the record and, with every index present, keeps the
    // description.
    if (auto r = record_sparse_model(name, out.sparse_model); !r) return tl::unexpected(Error::wrap("", r.error()));
  } else if (created == 0) {
    // Kept only when this pass found everything in place. Creating an index does not raise the
    // change count, so created has to be tested separately.
    description_cache::keep(description_cache::Use::SetUp, channel_->address, out, changes_before);
  }
  return out;
}

// Name and dense size come from one configuration snapshot, so they belong together even if the
// configuration changes during the call.
Result<DocCollection> QdrantVectorDB::create_doc_collection_by_team(std::int64_t team_id,
                                                                    const std::string& sparse_model) const {
  auto cfg = conf::config();
  return create_doc_collection(cfg->qdrant_chunk_collection_name, cfg->vector_size, team_id, sparse_model);
}

}  // namespace vector_db
