#pragma once
// The client of the vector store's gRPC API. Every call is synchronous, carries the
// API key and a deadline, and returns its outcome as a value.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "collections.pb.h"
#include "points.pb.h"
#include "qdrant.pb.h"
#include "vector_db/chunk_point.hpp"
#include "vector_db/error.hpp"

namespace qdrant {
class Collections;
class Points;
class Qdrant;
}  // namespace qdrant

namespace vector_db {

struct ClientOptions {
  std::chrono::milliseconds request_timeout{5000};
  std::chrono::milliseconds connect_timeout{5000};
};

// The chunk collection as the writers and searchers of its points need it.
struct DocCollection {
  std::string name;
  std::uint64_t vector_size = 0;  // the length of its dense vectors
  std::string sparse_model;       // the sparse model its points are made with ("bm42", "bm25")
};
// The collection's metadata entry that records its sparse model.
inline constexpr const char* kSparseModelKey = "sparse_model";
// Points written before collections recorded their sparse model were made with this one.
inline constexpr const char* kUnrecordedSparseModel = "bm42";

// Why a dense vector of `got` values cannot go into (or search) `collection`.
std::string dense_size_mismatch(const DocCollection& collection, std::size_t got);

// The collections the server lists, with the time it says the listing took (seconds).
struct CollectionListing {
  std::vector<std::string> names;
  double time = 0;
};

class QdrantVectorDB {
 public:
  // `url` is "http://host:port" (or https); an empty key sends none. Waits up to the
  // connect time-out for the connection (a server not reachable by then is logged, not an
  // error: calls fail on their own), or until `stop`, which gives a cancelled error.
  static Result<QdrantVectorDB> create(std::string_view url, std::string api_key, ClientOptions options = {},
                                       std::stop_token stop = {});

  // ---- collections
  // A non-empty `sparse_model` is recorded in the new collection's metadata.
  Result<> create_collection(const std::string& name, std::uint64_t vector_size, qdrant::Distance distance,
                             const std::string& sparse_model = "") const;
  // Makes sure the chunk collection exists with its nine payload indexes (creating
  // those that are missing) and describes it. A new collection records `sparse_model`;
  // so does an existing one that records none and holds no point yet (one holding
  // points from before the record existed gets kUnrecordedSparseModel). A collection
  // found whole is kept for the process and not asked for again: creating, deleting or
  // re-recording it through this process, `forget_collection`, or an upsert that finds
  // it gone drops what was kept.
  Result<DocCollection> create_doc_collection(const std::string& name, std::uint64_t vector_size, std::int64_t team_id,
                                              const std::string& sparse_model = kUnrecordedSparseModel) const;
  // The same for the configured chunk collection and vector size.
  Result<DocCollection> create_doc_collection_by_team(std::int64_t team_id, const std::string& sparse_model) const;
  // An existing collection as it stands (the store's error when it is missing), changing
  // nothing: one that records no sparse model reads as `unrecorded_empty` while it holds
  // no point, else as kUnrecordedSparseModel.
  Result<DocCollection> doc_collection(const std::string& name, const std::string& unrecorded_empty,
                                       std::stop_token stop = {}) const;
  // The same, kept from an earlier call for searches, which would otherwise ask for it each
  // time. Only a description that records its sparse model is kept (one that records none
  // changes with its point count); creating, deleting or re-recording a collection through
  // any client of this process, `forget_collection`, or an upsert that finds it gone
  // drops it.
  Result<DocCollection> described_collection(const std::string& name, const std::string& unrecorded_empty,
                                             std::stop_token stop = {}) const;
  // The description `described_collection` keeps for `name`, if any, without a call.
  std::optional<DocCollection> kept_description(const std::string& name) const;
  // Merges `sparse_model` into the collection's metadata.
  Result<> record_sparse_model(const std::string& name, const std::string& sparse_model) const;
  Result<qdrant::CollectionInfo> get_collection_info(const std::string& name, std::stop_token stop = {}) const;
  Result<> create_payload_index(const std::string& name, const std::string& field, qdrant::FieldType type,
                                const qdrant::PayloadIndexParams& params) const;
  Result<bool> collection_exists(const std::string& name) const;
  Result<CollectionListing> list_collections(std::stop_token stop = {}) const;
  Result<> delete_collection(const std::string& name) const;

  // ---- points
  Result<> insert_points(const std::string& name, std::vector<qdrant::PointStruct> points) const;
  Result<> update_point_payload(const std::string& name, const qdrant::Filter& filter,
                                const nlohmann::json& payload) const;
  Result<> delete_points(const std::string& name, const std::vector<qdrant::PointId>& ids) const;
  Result<> delete_points_by_knowledge_bases(const std::string& name,
                                            const std::optional<std::vector<std::int64_t>>& knowledge_base_ids) const;
  Result<> delete_points_by_document_ids(const std::string& name,
                                         const std::optional<std::vector<std::int64_t>>& document_ids) const;
  // Points of the given documents, each matched by its document id together with its
  // knowledge base; never a note's points, which carry note ids under the same key.
  struct DocumentKey {
    std::int64_t document_id;
    std::int64_t knowledge_base_id;
  };
  Result<> delete_points_by_documents(const std::string& name, const std::vector<DocumentKey>& documents) const;
  Result<> delete_note_point(const std::string& name, const qdrant::Filter& filter) const;

  // ---- reads (a stop request cancels the call; it then fails with the status Cancelled)
  Result<qdrant::QueryResponse> query(const qdrant::QueryPoints& request, std::stop_token stop = {}) const;
  Result<qdrant::QueryGroupsResponse> query_groups(const qdrant::QueryPointGroups& request,
                                                   std::stop_token stop = {}) const;
  Result<qdrant::ScrollResponse> scroll(const qdrant::ScrollPoints& request) const;
  Result<std::uint64_t> count(const std::string& name, const qdrant::Filter* filter) const;
  Result<qdrant::HealthCheckReply> health_check(std::stop_token stop = {}) const;

  struct Channel;

 private:
  std::shared_ptr<Channel> channel_;
};

// Drops the kept description of the collection `name` (for a removal that does not go
// through this client, such as the vector server's HTTP route).
void forget_collection(const std::string& name);

// The process-wide client of the configured URL and key, built on first use and kept
// while they stay; a changed configuration gets the client of its URL and key, and the
// one it replaces ends with its last holder.
Result<std::shared_ptr<const QdrantVectorDB>> qdrant_instance();

// A filter whose `should` holds one any-of-integers condition per identifier.
qdrant::Filter integer_should_filter(const std::string& key, const std::vector<std::int64_t>& ids);

// Note points carry their note's id under "document_id", and note and document ids both
// count from 1, so the two are told apart as search tells its hits apart: a note point
// has the purpose "note" and not "knowledge_qa" (a document may name both).
qdrant::Filter note_points_only();
// The points of one document of a knowledge base, never a note's.
qdrant::Filter document_points_filter(std::int64_t document_id, std::int64_t knowledge_base_id);
// The points of one note of a knowledge base, never a document's.
qdrant::Filter note_points_filter(std::int64_t note_id, std::int64_t knowledge_base_id);

}  // namespace vector_db
