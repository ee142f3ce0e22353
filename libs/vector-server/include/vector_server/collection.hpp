#pragma once
// One collection: its points (payload, dense and sparse vectors), payload indexes and
// the searches over them. Not synchronised: the store serialises writers and lets
// readers share.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "collections.pb.h"
#include "points.pb.h"
#include "vector_server/bitset.hpp"
#include "vector_server/collection_settings.hpp"
#include "vector_server/dense_space.hpp"
#include "vector_server/filter.hpp"
#include "vector_server/packed_payload.hpp"
#include "vector_server/point_ids.hpp"
#include "vector_server/point_key.hpp"
#include "vector_server/postings.hpp"
#include "vector_server/sparse_space.hpp"
#include "vector_server/status.hpp"

namespace vector_server {

// A name the store can hold and every answer can quote; the error says what is allowed.
Result<> check_collection_name(std::string_view name);
// Every key an include or exclude selector names must be a payload key.
Result<> check_payload_selector(const qdrant::WithPayloadSelector& selector);
// A vector name as a refusal quotes it: between backticks, so that spaces at its ends
// show (a status text that ends in a space reaches the client empty), and "(default)"
// for the unnamed vector.
std::string quoted_vector_name(const std::string& name);

struct FieldIndex {
  qdrant::FieldType type = qdrant::FieldTypeKeyword;
  qdrant::PayloadIndexParams params;
  TextTokenizer tokenizer;
  std::unordered_map<std::int64_t, Postings> integers;
  std::unordered_map<std::string, Postings> keywords;
  // Full-text fields: the slots whose text holds each token (any of a point's values).
  std::unordered_map<std::string, Postings> tokens;
  std::size_t points = 0;

  void add(std::uint32_t slot, const Payload& payload, const std::string& key);
  void remove(std::uint32_t slot, const Payload& payload, const std::string& key);
};

struct Scored {
  float score;
  std::uint32_t slot;
};

// One level of a query: its own prefetches, what ranks them, and how many to keep.
struct QueryNode {
  const google::protobuf::RepeatedPtrField<qdrant::PrefetchQuery>* prefetch = nullptr;
  const qdrant::Query* query = nullptr;
  std::string using_name;
  const qdrant::Filter* filter = nullptr;
  const qdrant::SearchParams* params = nullptr;
  std::optional<float> score_threshold;
  std::size_t limit = 10;
};

class Collection {
 public:
  static Result<std::unique_ptr<Collection>> create(const qdrant::CreateCollection& request);

  const std::string& name() const { return name_; }
  const qdrant::CreateCollection& definition() const { return definition_; }
  const StrictMode& strict_mode() const { return settings_.strict; }
  std::size_t live_points() const { return ids_.live(); }
  // Entries of the collection's metadata: a given key replaces the stored one, the others stay.
  void merge_metadata(const google::protobuf::Map<std::string, qdrant::Value>& entries);

  Result<> check_points(const google::protobuf::RepeatedPtrField<qdrant::PointStruct>& points) const;
  // InsertOnly leaves points that exist as they are, UpdateOnly skips points that do not.
  void upsert(const google::protobuf::RepeatedPtrField<qdrant::PointStruct>& points,
              qdrant::UpdateMode mode = qdrant::UpdateMode::Upsert);

  Result<> check_selector(const qdrant::PointsSelector& selector) const;
  std::vector<std::uint32_t> select(const qdrant::PointsSelector& selector) const;
  void remove(const std::vector<std::uint32_t>& slots);
  void set_payload(const std::vector<std::uint32_t>& slots, const Payload& values, bool overwrite);
  void delete_payload_keys(const std::vector<std::uint32_t>& slots, const std::vector<std::string>& keys);

  static Result<> check_index(const qdrant::CreateFieldIndexCollection& request);
  void create_index(const qdrant::CreateFieldIndexCollection& request);
  void drop_index(const std::string& field);

  SlotSet mask(const qdrant::Filter* filter) const;
  qdrant::CollectionInfo info() const;

  Result<> check_query(const QueryNode& node, int depth = 0) const;
  // Independent parts run on `pool` when one is given.
  std::vector<Scored> run(const QueryNode& node, const SlotSet& parent, TaskPool* pool = nullptr) const;

  // The scored point encoded as a `ScoredPoint` message, for answers that only send it on.
  std::string encoded_scored_point(const Scored& s, const qdrant::WithPayloadSelector* payload,
                                   const qdrant::WithVectorsSelector* vectors) const;
  qdrant::RetrievedPoint retrieved_point(std::uint32_t slot, const qdrant::WithPayloadSelector* payload,
                                         const qdrant::WithVectorsSelector* vectors) const;
  Payload payload(std::uint32_t slot) const { return payloads_[slot].unpack(payload_keys_); }
  const PointKey& key(std::uint32_t slot) const { return ids_.key(slot); }
  const PointIds& ids() const { return ids_; }
  bool score_ascending(const QueryNode& node) const;

  // Every live point and index in stored form, for rewriting the log.
  std::vector<qdrant::PointStruct> export_points() const;
  std::vector<qdrant::CreateFieldIndexCollection> export_indexes() const;

 private:
  // Adds the vectors of a point that `vectors` asks for to `out`; false when it has none.
  bool vectors_of(std::uint32_t slot, const qdrant::WithVectorsSelector& vectors, qdrant::VectorsOutput& out) const;
  // The payload cut to what an include or exclude selector of nested paths names.
  Payload selected_payload(std::uint32_t slot, const qdrant::WithPayloadSelector& selector) const;
  Collection() = default;
  Result<> check_vector(const std::string& name, const qdrant::Vector& v) const;
  void write_payload_indexes(std::uint32_t slot, const Payload& payload, bool add);
  std::vector<Scored> nearest(const QueryNode& node, const SlotSet& allowed, std::size_t limit, TaskPool* pool) const;
  std::vector<double> sparse_weights(const SparseSpace& space, const SparseVec& query, const QueryNode& node) const;
  const TextTokenizer* tokenizer_of(const std::string& key) const;
  std::optional<SlotSet> text_match(const FieldIndex& index, const qdrant::Condition& condition, std::size_t n) const;

  std::string name_;
  qdrant::CreateCollection definition_;
  CollectionSettings settings_;
  std::map<std::string, std::unique_ptr<DenseSpace>> dense_;
  std::map<std::string, SparseSpace> sparse_;
  std::map<std::string, FieldIndex> indexes_;

  PointIds ids_;  // which slots are live, too
  PayloadKeys payload_keys_;
  std::vector<PackedPayload> payloads_;
  SlotSet alive_set_;  // the live slots, ready to start a selection from
};

SparseVec to_sparse(const google::protobuf::RepeatedField<std::uint32_t>& indices,
                    const google::protobuf::RepeatedField<float>& values);

}  // namespace vector_server
