/*
 * Keeps the points of one collection in memory and answers filters and point lookups on them. Each
 * point lives under a slot number, and that number addresses its id, packed payload, live bit,
 * dense and sparse vectors and index postings alike, so these must grow in step. The check
 * functions change nothing and report bad requests; the mutating ones assume those checks passed
 * and dereference parsed ids and vectors without looking again. Filters become sets of live slots
 * through `mask`, which also serves deletes and payload changes by filter. Nothing here takes a
 * lock: the store serialises the writers.
 */
#include "vector_server/collection.hpp"

#include <algorithm>
#include <cmath>

#include "utils/utf8.hpp"

namespace vector_server {

namespace {

constexpr std::uint64_t kMaxDim = 65536;

// Non-owning look at one vector of a request, so the rest of the code need not care which form the
// client used. It points into the message and must not outlive it; `indices` is null for a dense
// vector.
struct VectorView {
  bool sparse = false;
  const google::protobuf::RepeatedField<float>* data = nullptr;
  const google::protobuf::RepeatedField<std::uint32_t>* indices = nullptr;
};

// Gives nullopt for the vector kinds other than dense, sparse and the flat form, which
// `check_vector` turns into an error.
std::optional<VectorView> view_of(const qdrant::Vector& v) {
  switch (v.vector_case()) {
    case qdrant::Vector::kDense: return VectorView{false, &v.dense().data(), nullptr};
    case qdrant::Vector::kSparse: return VectorView{true, &v.sparse().values(), &v.sparse().indices()};
    case qdrant::Vector::VECTOR_NOT_SET:
      // The older flat form (values plus optional indices) is what many clients send.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      if (v.has_indices()) return VectorView{true, &v.data(), &v.indices().data()};
      // In the flat form the presence of indices alone decides: values {0.5, 2} with indices {7,
      // 3} are sparse, the same values without them are dense. An entirely empty vector therefore
      // counts as dense with length 0, and `check_vector` refuses it because a dense space has at
      // least one dimension.
      return VectorView{false, &v.data(), nullptr};
#pragma GCC diagnostic pop
    default: return std::nullopt;
  }
}

// Calls `f(name, vector)` for each vector of a point. A single unnamed vector is passed under the
// empty name, the same name `create` registers it under, so callers need no special case for it.
// That name is a temporary, so `f` must copy it if it wants to keep it.
template <typename F>
void for_each_named_vector(const qdrant::PointStruct& p, F&& f) {
  if (!p.has_vectors()) return;
  if (p.vectors().has_vector()) {
    f(std::string(), p.vectors().vector());
  } else if (p.vectors().has_vectors()) {
    for (const auto& [name, v] : p.vectors().vectors().vectors()) f(name, v);
  }
}

}  // namespace

// Pairs indices with values and sorts by index: indices {7, 3} with values {0.5, 2} become (3, 2),
// (7, 0.5). Surplus entries of the longer list are dropped and a repeated index stays as two
// entries; for stored points `check_vector` has refused both cases beforehand.
SparseVec to_sparse(const google::protobuf::RepeatedField<std::uint32_t>& indices,
                    const google::protobuf::RepeatedField<float>& values) {
  SparseVec out;
  out.reserve(static_cast<std::size_t>(indices.size()));
  for (int i = 0; i < indices.size() && i < values.size(); ++i) out.push_back({indices[i], values[i]});
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.index < b.index; });
  return out;
}

// ---- payload indexes -------------------------------------------------------------

void FieldIndex::add(std::uint32_t slot, const Payload& payload, const std::string& key) {
  // `points` counts points, not values: if an integer field yields 1, 2 and "x", the slot is
  // posted under 1 and under 2 and the text is passed over, yet the count rises by one.
  bool any = false;
  for (const auto* v : payload_values(payload, key)) {
    if (type == qdrant::FieldTypeInteger && v->has_integer_value()) {
      integers[v->integer_value()].insert(slot);
      any = true;
    } else if (type == qdrant::FieldTypeKeyword && v->has_string_value()) {
      keywords[v->string_value()].insert(slot);
      any = true;
    } else if (type == qdrant::FieldTypeText && v->has_string_value()) {
      for (auto& t : tokenize(v->string_value(), tokenizer)) tokens[std::move(t)].insert(slot);
      // Set even when the tokenizer yields no token: the point has text in this field and is
      // counted, though no posting leads to it.
      any = true;
    } else if (type != qdrant::FieldTypeInteger && type != qdrant::FieldTypeKeyword && !v->has_null_value()) {
      // Field types without postings, such as float or bool, only keep the count of points that
      // hold a non-null value; filters on them test the payloads instead.
      any = true;
    }
  }
  if (any) ++points;
}

// Undoes `add`, and finds the postings to clear by walking the payload again. It must therefore
// get the payload exactly as it was when added; given a changed one, it would leave the slot
// behind under the old values.
void FieldIndex::remove(std::uint32_t slot, const Payload& payload, const std::string& key) {
  bool any = false;
  for (const auto* v : payload_values(payload, key)) {
    if (type == qdrant::FieldTypeInteger && v->has_integer_value()) {
      auto it = integers.find(v->integer_value());
      // A posting set that runs empty is erased with its key, so values no longer in use take no
      // memory. If the payload holds the same value twice, the second round finds no key or erases
      // nothing, and both are harmless.
      if (it != integers.end() && it->second.erase(slot) && it->second.empty()) integers.erase(it);
      any = true;
    } else if (type == qdrant::FieldTypeKeyword && v->has_string_value()) {
      auto it = keywords.find(v->string_value());
      if (it != keywords.end() && it->second.erase(slot) && it->second.empty()) keywords.erase(it);
      any = true;
    } else if (type == qdrant::FieldTypeText && v->has_string_value()) {
      for (const auto& t : tokenize(v->string_value(), tokenizer)) {
        auto it = tokens.find(t);
        if (it != tokens.end() && it->second.erase(slot) && it->second.empty()) tokens.erase(it);
      }
      any = true;
    } else if (type != qdrant::FieldTypeInteger && type != qdrant::FieldTypeKeyword && !v->has_null_value()) {
      any = true;
    }
  }
  if (any && points) --points;
}

// ---- collection ------------------------------------------------------------------

Result<> check_collection_name(std::string_view name) {
  const bool reserved_char = std::any_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would pass
    // for control characters below 0x20; the cast keeps names with such characters allowed.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
           c == '>' || c == '|';
  });
  if (name.empty() || name.size() > 255 || name == "." || name == ".." || reserved_char ||
      ::utils::utf8::find_invalid(name))
    return invalid(
        "Collection name must be 1-255 bytes of UTF-8 text, not \".\" or \"..\", without control characters or "
        "/ \\ : * ? \" < > |");
  return {};
}

// Builds an empty collection from the request, or returns the first error found; a half-built one
// is then simply dropped. The whole request is kept in `definition_`, because later metadata
// changes are merged into it and `info` reports from it.
Result<std::unique_ptr<Collection>> Collection::create(const qdrant::CreateCollection& request) {
  if (auto r = check_collection_name(request.collection_name()); !r) return tl::unexpected(r.error());
  auto settings = read_settings(request);
  if (!settings) return tl::unexpected(settings.error());
  std::unique_ptr<Collection> c(new Collection());
  c->name_ = request.collection_name();
  c->definition_ = request;
  c->settings_ = *settings;
  auto add_dense = [&](const std::string& name, const qdrant::VectorParams& p, const std::string& path) -> Result<> {
    if (p.size() == 0 || p.size() > kMaxDim)
      return invalid("Vector `" + name + "` size must be between 1 and " + std::to_string(kMaxDim));
    // A proto3 enum field can carry any number, so the range is tested instead of relying on the
    // declared names; a distance left unset fails here as well.
    if (p.distance() < qdrant::Cosine || p.distance() > qdrant::Manhattan)
      return invalid("Vector `" + name + "` needs a known distance");
    auto hnsw = read_dense_settings(p, c->settings_.hnsw, path);
    if (!hnsw) return tl::unexpected(hnsw.error());
    c->dense_.emplace(name, std::make_unique<DenseSpace>(p.size(), p.distance(), *hnsw));
    return {};
  };
  // Both vector configs are optional, so a collection may have no vector space at all and hold
  // payloads only.
  if (request.has_vectors_config()) {
    const auto& vc = request.vectors_config();
    if (vc.has_params()) {
      if (auto r = add_dense("", vc.params(), "vectors_config.params."); !r) return tl::unexpected(r.error());
    } else if (vc.has_params_map()) {
      for (const auto& [name, p] : vc.params_map().map())
        if (auto r = add_dense(name, p, "vectors_config.params_map." + name + "."); !r)
          return tl::unexpected(r.error());
    }
  }
  if (request.has_sparse_vectors_config()) {
    for (const auto& [name, p] : request.sparse_vectors_config().map()) {
      // The dense spaces are already registered at this point, so a name used by both kinds is
      // caught here. Names must be unique across the two because `upsert` looks the same given
      // vector up in both maps and reads it in the form that the map's kind expects.
      if (c->dense_.count(name)) return invalid("Vector name `" + name + "` is used twice");
      if (name.empty()) return invalid("Sparse vectors need a name");
      if (auto r = check_sparse_settings(p, "sparse_vectors_config.map." + name + "."); !r)
        return tl::unexpected(r.error());
      c->sparse_.try_emplace(name, p.has_modifier() && p.modifier() == qdrant::Idf);
    }
  }
  return c;
}

// Existing keys are overwritten and the others stay as they are; this path cannot remove a key.
void Collection::merge_metadata(const google::protobuf::Map<std::string, qdrant::Value>& entries) {
  for (const auto& [key, value] : entries) (*definition_.mutable_metadata())[key] = value;
}

// Accepts a vector only if its form fits the space of that name. `upsert` relies on this: it reads
// a sparse vector's indices through a pointer that is null for a dense one.
Result<> Collection::check_vector(const std::string& name, const qdrant::Vector& v) const {
  auto view = view_of(v);
  if (!view) return invalid("Vector `" + name + "`: only dense and sparse vectors are supported");
  if (!view->sparse) {
    auto it = dense_.find(name);
    if (it == dense_.end()) {
      if (sparse_.count(name)) return invalid("Vector `" + name + "` is sparse but a dense vector was given");
      return invalid("Not existing vector name error: " + quoted_vector_name(name));
    }
    // `upsert` hands the dense space a bare pointer without a length, so this comparison is what
    // guarantees that enough values stand behind it.
    if (static_cast<std::size_t>(view->data->size()) != it->second->dim())
      return invalid("Wrong input: Vector dimension error: expected dim: " + std::to_string(it->second->dim()) +
                     ", got " + std::to_string(view->data->size()));
    for (float x : *view->data)
      if (!std::isfinite(x)) return invalid("Vector `" + name + "` holds a value that is not a finite number");
    return {};
  }
  if (!sparse_.count(name)) {
    if (dense_.count(name)) return invalid("Vector `" + name + "` is dense but a sparse vector was given");
    return invalid("Not existing vector name error: " + quoted_vector_name(name));
  }
  if (view->indices->size() != view->data->size())
    return invalid("Sparse vector `" + name + "`: indices and values differ in length");
  // Works on a sorted copy, since the request is const, to bring equal indices next to each other:
  // {7, 3, 7} becomes {3, 7, 7} and is refused.
  std::vector<std::uint32_t> idx(view->indices->begin(), view->indices->end());
  std::sort(idx.begin(), idx.end());
  if (std::adjacent_find(idx.begin(), idx.end()) != idx.end())
    return invalid("Sparse vector `" + name + "` repeats an index");
  for (float x : *view->data)
    if (!std::isfinite(x)) return invalid("Sparse vector `" + name + "` holds a value that is not a finite number");
  return {};
}

// Must succeed for the whole batch before `upsert` runs, because that dereferences the parsed ids
// and vectors unchecked and could not take back the points already written.
Result<> Collection::check_points(const google::protobuf::RepeatedPtrField<qdrant::PointStruct>& points) const {
  for (const auto& p : points) {
    if (!p.has_id() || !to_key(p.id())) return invalid("Malformed point id: expected an unsigned integer or a UUID");
    Result<> r;
    for_each_named_vector(p, [&](const std::string& name, const qdrant::Vector& v) {
      // The walk over the vectors cannot be stopped from inside the callback, so once one has
      // failed the rest are skipped and the first error is the one returned.
      if (r) r = check_vector(name, v);
    });
    if (!r) return r;
  }
  return {};
}

// Enters a slot into every payload index or takes it out. Callers changing a payload use it twice,
// removing with the old payload and adding with the new one, so postings and counts always match
// what is stored.
void Collection::write_payload_indexes(std::uint32_t slot, const Payload& payload, bool add) {
  for (auto& [key, index] : indexes_) {
    if (add) index.add(slot, payload, key);
    else index.remove(slot, payload, key);
  }
}

// Slots are append-only: a point written again gets a fresh slot and its old one becomes
// a tombstone. Slots index the dense graphs and the sparse postings, and neither can drop
// an entry cheaply; tombstones are left behind when the store is next loaded from its
// compacted log.
void Collection::upsert(const google::protobuf::RepeatedPtrField<qdrant::PointStruct>& points,
                        qdrant::UpdateMode mode) {
  for (const auto& p : points) {
    PointKey key = *to_key(p.id());
    // Looked up anew for each point, so an id repeated within one batch meets the slot its first
    // occurrence just got. With id 5 sent twice, the second replaces the first, while under
    // InsertOnly the second is skipped.
    const auto old = ids_.find(key);
    if ((old && mode == qdrant::UpdateMode::InsertOnly) || (!old && mode == qdrant::UpdateMode::UpdateOnly)) continue;
    if (old) remove({*old});
    // From here on each per-slot container must gain exactly one entry. `payloads_` is filled by
    // appending and later read as `payloads_[slot]`, which holds only while `ids_` hands out
    // consecutive slots and nothing leaves the loop halfway.
    const std::uint32_t slot = ids_.append(key);
    payloads_.emplace_back(p.payload(), payload_keys_);
    alive_set_.resize(ids_.slots());
    alive_set_.set(slot);

    std::map<std::string, const qdrant::Vector*> given;
    // Stores pointers into the request's point, which outlives this map.
    for_each_named_vector(p, [&](const std::string& name, const qdrant::Vector& v) { given[name] = &v; });
    for (auto& [name, space] : dense_) {
      auto it = given.find(name);
      if (it == given.end()) {
        // A space for which the point brings no vector still records the slot, or its later
        // entries would sit under the wrong numbers. Nothing is carried over from the old slot
        // either: writing a point again replaces it whole, including vectors that are not sent
        // this time.
        space->skip(slot);
        continue;
      }
      auto view = *view_of(*it->second);
      space->put(slot, view.data->data());
    }
    for (auto& [name, space] : sparse_) {
      auto it = given.find(name);
      if (it == given.end()) {
        space.skip(slot);
        continue;
      }
      auto view = *view_of(*it->second);
      space.add(slot, to_sparse(*view.indices, *view.data));
    }
    write_payload_indexes(slot, p.payload(), true);
  }
}

// Only the live bookkeeping changes here. Postings and graph edges keep the dead slot;
// every search walks them through an allowed set that holds live slots only. Document
// frequencies drop at once so that IDF reflects exactly the live points.
void Collection::remove(const std::vector<std::uint32_t>& slots) {
  for (std::uint32_t slot : slots) {
    // Also covers a slot listed twice: the second time it is no longer live, so counts and
    // document frequencies do not drop again.
    if (!ids_.live(slot)) continue;
    // Comes before the payload is discarded below, as the stored values are the only way to find
    // the slot's index entries.
    write_payload_indexes(slot, payloads_[slot].unpack(payload_keys_), false);
    alive_set_.reset(slot);
    ids_.erase(slot);
    for (auto& [name, space] : sparse_) space.remove(slot);
    payloads_[slot] = PackedPayload();
  }
}

// Guards `select`, which parses ids without checking the result and treats whatever is not an id
// list as a filter. An id that is well formed but not stored passes here and is ignored there.
Result<> Collection::check_selector(const qdrant::PointsSelector& selector) const {
  switch (selector.points_selector_one_of_case()) {
    case qdrant::PointsSelector::kPoints:
      for (const auto& id : selector.points().ids())
        if (!to_key(id)) return invalid("Malformed point id: expected an unsigned integer or a UUID");
      return {};
    case qdrant::PointsSelector::kFilter:
      if (auto e = validate_filter(selector.filter())) return invalid("Bad filter: " + *e);
      return {};
    default: return invalid("Points selector needs ids or a filter");
  }
}

// Resolves the selector to a finished list of slots, so that the change made afterwards cannot
// disturb the set being walked. An id given twice yields its slot twice, which the methods taking
// such lists tolerate.
std::vector<std::uint32_t> Collection::select(const qdrant::PointsSelector& selector) const {
  std::vector<std::uint32_t> out;
  if (selector.has_points()) {
    for (const auto& id : selector.points().ids()) {
      if (auto slot = ids_.find(*to_key(id))) out.push_back(*slot);
    }
  } else {
    mask(&selector.filter()).for_each([&](std::size_t slot) { out.push_back(static_cast<std::uint32_t>(slot)); });
  }
  return out;
}

// Merges at the top level, or replaces everything with `overwrite`: {a: 1, b: 2} given {b: 3}
// becomes {a: 1, b: 3}, or just {b: 3}. The point keeps its slot, so its vectors and graph links
// are not touched.
void Collection::set_payload(const std::vector<std::uint32_t>& slots, const Payload& values, bool overwrite) {
  for (std::uint32_t slot : slots) {
    if (!ids_.live(slot)) continue;
    Payload payload = payloads_[slot].unpack(payload_keys_);
    // Has to happen while `payload` still holds the old values; after the edit the old postings
    // could no longer be found, and filters would go on matching values the point has lost.
    write_payload_indexes(slot, payload, false);
    if (overwrite) payload.clear();
    for (const auto& [k, v] : values) payload[k] = v;
    write_payload_indexes(slot, payload, true);
    payloads_[slot] = PackedPayload(payload, payload_keys_);
  }
}

// Follows the same order as `set_payload`: out of the indexes, change, back in. A point that loses
// its last value for an indexed field thereby drops out of that index's count as well.
void Collection::delete_payload_keys(const std::vector<std::uint32_t>& slots, const std::vector<std::string>& keys) {
  for (std::uint32_t slot : slots) {
    if (!ids_.live(slot)) continue;
    Payload payload = payloads_[slot].unpack(payload_keys_);
    write_payload_indexes(slot, payload, false);
    for (const auto& k : keys) remove_at(payload, k);
    write_payload_indexes(slot, payload, true);
    payloads_[slot] = PackedPayload(payload, payload_keys_);
  }
}

Result<> Collection::check_index(const qdrant::CreateFieldIndexCollection& request) {
  if (request.field_name().empty()) return invalid("Field index needs a field name");
  if (!request.has_field_type()) return invalid("Field index needs a field type");
  auto type = request.field_type();
  const std::string field = "`" + request.field_name() + "`";
  if (!qdrant::FieldType_IsValid(type))
    return invalid("Bad request: the index of field " + field + " has an unknown field type " + std::to_string(type));
  if (type == qdrant::FieldTypeGeo)
    return invalid("Bad request: a geo index (field " + field + ") is not supported by this server");
  if (request.has_field_index_params()) {
    const auto& p = request.field_index_params();
    // Parameters must be of the same kind as the field type. A parameter message with no kind set
    // is accepted and means the same as sending none.
    bool fits = (p.has_keyword_index_params() && type == qdrant::FieldTypeKeyword) ||
                (p.has_integer_index_params() && type == qdrant::FieldTypeInteger) ||
                (p.has_text_index_params() && type == qdrant::FieldTypeText) ||
                (p.has_float_index_params() && type == qdrant::FieldTypeFloat) ||
                (p.has_bool_index_params() && type == qdrant::FieldTypeBool) ||
                (p.has_datetime_index_params() && type == qdrant::FieldTypeDatetime) ||
                (p.has_uuid_index_params() && type == qdrant::FieldTypeUuid) ||
                p.index_params_case() == qdrant::PayloadIndexParams::INDEX_PARAMS_NOT_SET;
    if (!fits) return invalid("Field index parameters of field " + field + " do not match its field type");
  }
  return {};
}

// Builds the index from the points already stored, then puts it in place under the field's name.
// An earlier index on that field is replaced as a whole, so its postings and tokenizer never mix
// with the new ones.
void Collection::create_index(const qdrant::CreateFieldIndexCollection& request) {
  FieldIndex index;
  index.type = request.field_type();
  index.params = request.field_index_params();
  if (index.params.has_text_index_params()) {
    const auto& t = index.params.text_index_params();
    // Lowercasing is on unless the request turns it off explicitly. Stored text and query text
    // both go through this tokenizer, so its settings must not change once the postings are built.
    index.tokenizer.lowercase = !t.has_lowercase() || t.lowercase();
    index.tokenizer.min_len = t.has_min_token_len() ? t.min_token_len() : 0;
    index.tokenizer.max_len = t.has_max_token_len() ? t.max_token_len() : 0;
  }
  for (std::uint32_t slot = 0; slot < ids_.slots(); ++slot)
    if (ids_.live(slot))
      index.add(slot, payloads_[slot].unpack_key(payload_keys_, request.field_name()), request.field_name());
  indexes_[request.field_name()] = std::move(index);
}

void Collection::drop_index(const std::string& field) { indexes_.erase(field); }

// Null unless the field has a text index. The pointer leads into `indexes_` and lasts only until
// that index is dropped or replaced.
const TextTokenizer* Collection::tokenizer_of(const std::string& key) const {
  auto it = indexes_.find(key);
  return it != indexes_.end() && it->second.type == qdrant::FieldTypeText ? &it->second.tokenizer : nullptr;
}

// A text match answered from the token postings, equal to testing every point: any-token
// matches are the union of the postings; all-token and phrase matches test only the
// points holding every token. Empty token lists are left to the full test.
std::optional<SlotSet> Collection::text_match(const FieldIndex& index, const qdrant::Condition& c,
                                              std::size_t n) const {
  const auto& m = c.field().match();
  const std::string* text = m.has_text()       ? &m.text()
                            : m.has_text_any() ? &m.text_any()
                            : m.has_phrase()   ? &m.phrase()
                                               : nullptr;
  // Other kinds of match, such as a keyword match on a text-indexed field, cannot be answered from
  // tokens and go back to the caller for the full test.
  if (!text) return std::nullopt;
  auto query = tokenize(*text, index.tokenizer);
  // Repeated words are dropped so that each posting is read once and the size test below counts
  // distinct tokens: "red car red" becomes {car, red}. The lost word order does no harm, since a
  // phrase is tested against the original condition further down.
  std::sort(query.begin(), query.end());
  query.erase(std::unique(query.begin(), query.end()), query.end());
  if (query.empty()) {
    if (m.has_text_any()) return SlotSet(n);
    return std::nullopt;
  }
  auto postings_of = [&](const std::string& token) {
    SlotSet s(n);
    if (auto it = index.tokens.find(token); it != index.tokens.end())
      for (auto slot : it->second) s.set(slot);
    return s;
  };
  // With car in slots {1, 4} and red in {1, 2}, an any-token match gives {1, 2, 4}, while the
  // other two kinds are narrowed to {1}. A token found nowhere gives an empty set, which empties
  // the intersection.
  SlotSet out = postings_of(query[0]);
  for (std::size_t i = 1; i < query.size(); ++i) {
    if (m.has_text_any()) out |= postings_of(query[i]);
    else out &= postings_of(query[i]);
  }
  if (m.has_text_any() || (m.has_text() && query.size() == 1)) return out;
  TokenizerLookup tok = [this](const std::string& key) { return tokenizer_of(key); };
  SlotSet exact(n);
  // The postings tell neither word order nor which of a field's several values a token came from,
  // so the surviving candidates are put through the real test. Only these few payloads are
  // unpacked, and of each only the one key.
  out.for_each([&](std::size_t slot) {
    if (matches(c, ids_.key(slot), payloads_[slot].unpack_key(payload_keys_, c.field().key()), tok)) exact.set(slot);
  });
  return exact;
}

namespace {
// The payload key a leaf condition reads, if it reads one.
const std::string* condition_key(const qdrant::Condition& c) {
  switch (c.condition_one_of_case()) {
    case qdrant::Condition::kField: return &c.field().key();
    case qdrant::Condition::kIsEmpty: return &c.is_empty().key();
    case qdrant::Condition::kIsNull: return &c.is_null().key();
    default: return nullptr;
  }
}
}  // namespace

// A filter becomes the set of slots it lets through, built bottom up with set algebra so
// that must / must_not / should / min_should stay exact however deeply they nest. A
// match on an indexed field reads its postings; any other condition tests every live
// point once. One bit per slot per condition is cheap next to the scoring that follows,
// and the result narrows every search below it (the graph walk included) instead of
// being applied to a finished top-k list, which could then come up short.
SlotSet Collection::mask(const qdrant::Filter* filter) const {
  const std::size_t n = ids_.slots();
  const SlotSet& alive = alive_set_;
  if (!filter) return alive;

  TokenizerLookup tok = [this](const std::string& key) { return tokenizer_of(key); };
  // Declared ahead of its definition because conditions and filters call each other: a condition
  // may hold a nested filter. The lambdas capture it by reference and first call it after it has
  // been assigned.
  std::function<SlotSet(const qdrant::Filter&)> eval_filter;
  // A match on an indexed integer or keyword field sets its points straight into `out`,
  // so that a "should" list of them fills one set rather than one per condition; false,
  // with `out` untouched, when the condition needs another evaluation.
  auto add_indexed = [&](const qdrant::Condition& c, SlotSet& out) -> bool {
    if (!c.has_field() || !c.field().has_match()) return false;
    const auto& f = c.field();
    auto idx = indexes_.find(f.key());
    if (idx == indexes_.end()) return false;
    const auto& m = f.match();
    // A value without postings adds nothing, yet the condition still counts as answered: no live
    // point holds it, so a full test would find none either.
    auto add_int = [&](std::int64_t v) {
      auto it = idx->second.integers.find(v);
      if (it != idx->second.integers.end())
        for (auto s : it->second) out.set(s);
    };
    auto add_word = [&](const std::string& v) {
      auto it = idx->second.keywords.find(v);
      if (it != idx->second.keywords.end())
        for (auto s : it->second) out.set(s);
    };
    if (idx->second.type == qdrant::FieldTypeInteger && m.has_integer()) {
      add_int(m.integer());
      return true;
    }
    if (idx->second.type == qdrant::FieldTypeInteger && m.has_integers()) {
      for (auto v : m.integers().integers()) add_int(v);
      return true;
    }
    if (idx->second.type == qdrant::FieldTypeKeyword && m.has_keyword()) {
      add_word(m.keyword());
      return true;
    }
    if (idx->second.type == qdrant::FieldTypeKeyword && m.has_keywords()) {
      for (const auto& v : m.keywords().strings()) add_word(v);
      return true;
    }
    // Reached for matches the index cannot answer, such as a text match on a keyword field;
    // nothing has been written to `out` by then, which the fallback relies on.
    return false;
  };
  auto eval_condition = [&](const qdrant::Condition& c) -> SlotSet {
    if (c.has_filter()) return eval_filter(c.filter());
    SlotSet out(n);
    if (add_indexed(c, out)) return out;
    if (c.has_field() && c.field().has_match()) {
      auto idx = indexes_.find(c.field().key());
      if (idx != indexes_.end() && idx->second.type == qdrant::FieldTypeText)
        if (auto found = text_match(idx->second, c, n)) return std::move(*found);
    }
    // When the condition reads one key, just that entry is unpacked for each point. Null stands
    // for conditions that are not tied to a key, and these get the whole payload.
    const std::string* key = condition_key(c);
    alive.for_each([&](std::size_t slot) {
      const Payload payload =
          key ? payloads_[slot].unpack_key(payload_keys_, *key) : payloads_[slot].unpack(payload_keys_);
      if (matches(c, ids_.key(slot), payload, tok)) out.set(slot);
    });
    return out;
  };
  eval_filter = [&](const qdrant::Filter& f) -> SlotSet {
    // Starting from the live slots makes an empty filter let everything through. With live {0, 1,
    // 2, 3}, must {0, 1, 3}, must_not {1} and should {2} or {3}, the set shrinks to {0, 1, 3},
    // then {0, 3}, then {3}.
    SlotSet r = alive;
    for (const auto& c : f.must()) r &= eval_condition(c);
    for (const auto& c : f.must_not()) r.subtract(eval_condition(c));
    // An empty should list sets no condition; without this test it would act as an empty union and
    // reject every point.
    if (!f.should().empty()) {
      SlotSet any(n);
      for (const auto& c : f.should())
        if (!add_indexed(c, any)) any |= eval_condition(c);
      r &= any;
    }
    if (f.has_min_should()) {
      // Counts for each slot how many of the conditions it meets: with three conditions and a
      // minimum of 2, a slot found in two of the sets passes. A minimum of 0 marks dead slots too,
      // and the intersection with `r` drops them again.
      std::vector<std::uint32_t> counts(n, 0);
      for (const auto& c : f.min_should().conditions()) eval_condition(c).for_each([&](std::size_t s) { ++counts[s]; });
      SlotSet enough(n);
      for (std::size_t s = 0; s < n; ++s)
        if (counts[s] >= f.min_should().min_count()) enough.set(s);
      r &= enough;
    }
    return r;
  };
  SlotSet r = eval_filter(*filter);
  r &= alive;
  return r;
}

qdrant::CollectionInfo Collection::info() const {
  qdrant::CollectionInfo info;
  // True as well when there are no dense spaces, so a collection with sparse vectors alone reports
  // Green.
  bool indexed = std::all_of(dense_.begin(), dense_.end(), [](auto& d) { return d.second->fully_indexed(); });
  info.set_status(indexed ? qdrant::Green : qdrant::Yellow);
  info.mutable_optimizer_status()->set_ok(true);
  info.set_segments_count(1);
  info.set_points_count(ids_.live());
  // Summed over the dense spaces, so with several of them it can exceed the number of points: 100
  // points indexed in two spaces count as 200.
  std::uint64_t indexed_vectors = 0;
  for (const auto& [name, d] : dense_) indexed_vectors += d->indexed_count();
  info.set_indexed_vectors_count(indexed_vectors);
  report_settings(settings_, definition_, *info.mutable_config());
  for (const auto& [key, index] : indexes_) {
    auto& schema = (*info.mutable_payload_schema())[key];
    // The two enums list the types in the same order, but the schema enum keeps 0 for an unknown
    // type, so its numbers are one higher: keyword is 0 as a field type and 1 here.
    schema.set_data_type(static_cast<qdrant::PayloadSchemaType>(static_cast<int>(index.type) + 1));
    if (index.params.index_params_case() != qdrant::PayloadIndexParams::INDEX_PARAMS_NOT_SET)
      *schema.mutable_params() = index.params;
    schema.set_points(index.points);
  }
  return info;
}

namespace {
// Compares whole top-level keys, which is enough because selectors with nested paths take the
// other route. An empty include list selects nothing, an empty exclude list selects everything,
// and a missing selector means no payload.
bool payload_wanted(const qdrant::WithPayloadSelector* sel, std::string_view key) {
  if (!sel) return false;
  switch (sel->selector_options_case()) {
    case qdrant::WithPayloadSelector::kEnable: return sel->enable();
    case qdrant::WithPayloadSelector::kInclude: {
      const auto& f = sel->include().fields();
      return std::find(f.begin(), f.end(), key) != f.end();
    }
    case qdrant::WithPayloadSelector::kExclude: {
      const auto& f = sel->exclude().fields();
      return std::find(f.begin(), f.end(), key) == f.end();
    }
    default: return false;
  }
}
// A selector that names nested paths needs the payload unpacked and cut to them; one of
// top-level keys alone is answered from the stored entries as they are.
bool selects_paths(const qdrant::WithPayloadSelector* sel) {
  if (!sel) return false;
  const auto* fields = sel->has_include()   ? &sel->include().fields()
                       : sel->has_exclude() ? &sel->exclude().fields()
                                            : nullptr;
  // One nested name, such as "a.b" or "tags[]", is enough to send the entire selector through
  // unpacking, its plain keys included.
  return fields && std::any_of(fields->begin(), fields->end(),
                               [](const std::string& f) { return f.find_first_of(".[") != std::string::npos; });
}

// The unnamed vector has the empty string as its name, so an include list reaches it only by that;
// a missing selector means no vectors.
bool vector_wanted(const qdrant::WithVectorsSelector* sel, const std::string& name) {
  if (!sel) return false;
  if (sel->has_enable()) return sel->enable();
  if (sel->has_include()) {
    const auto& n = sel->include().names();
    return std::find(n.begin(), n.end(), name) != n.end();
  }
  return false;
}
}  // namespace

qdrant::RetrievedPoint Collection::retrieved_point(std::uint32_t slot, const qdrant::WithPayloadSelector* payload,
                                                   const qdrant::WithVectorsSelector* vectors) const {
  qdrant::RetrievedPoint out;
  *out.mutable_id() = to_point_id(ids_.key(slot));
  if (selects_paths(payload)) *out.mutable_payload() = selected_payload(slot, *payload);
  else if (payload)
    payloads_[slot].unpack_into(payload_keys_, *out.mutable_payload(),
                                [&](std::string_view k) { return payload_wanted(payload, k); });
  if (vectors) {
    qdrant::VectorsOutput found;
    // The field is set only if a vector was found, so a point without any carries no empty vectors
    // message.
    if (vectors_of(slot, *vectors, found)) out.mutable_vectors()->Swap(&found);
  }
  return out;
}

// Expects a selector with an include or an exclude list, which `selects_paths` has established for
// both callers. Works on an unpacked copy, so cutting keys out leaves the stored payload alone.
Payload Collection::selected_payload(std::uint32_t slot, const qdrant::WithPayloadSelector& selector) const {
  Payload all = payloads_[slot].unpack(payload_keys_);
  if (selector.has_include()) return project(all, selector.include().fields());
  for (const auto& key : selector.exclude().fields()) remove_at(all, key);
  return all;
}

std::string quoted_vector_name(const std::string& name) { return name.empty() ? "(default)" : "`" + name + "`"; }

// Refuses names that do not parse as payload paths. Selectors that merely switch the payload on or
// off hold no names and pass.
Result<> check_payload_selector(const qdrant::WithPayloadSelector& selector) {
  const auto* fields = selector.has_include()   ? &selector.include().fields()
                       : selector.has_exclude() ? &selector.exclude().fields()
                                                : nullptr;
  if (fields)
    for (const auto& key : *fields)
      if (!parse_path(key))
        return invalid("Bad request: `with_payload` names `" + key +
                       "`, which is not a payload key (names joined by \".\", a list's elements as \"name[]\")");
  return {};
}

bool Collection::vectors_of(std::uint32_t slot, const qdrant::WithVectorsSelector& vectors,
                            qdrant::VectorsOutput& out) const {
  bool any = false;
  const bool unnamed = dense_.count("") > 0;
  for (const auto& [name, d] : dense_) {
    // A space may be wanted and still have nothing for this point, because `upsert` records a
    // skipped slot for a vector that was not given; such names are left out of the answer.
    if (!vector_wanted(&vectors, name) || !d->has(slot)) continue;
    qdrant::VectorOutput vo;
    vo.mutable_dense()->mutable_data()->Add(d->vector(slot), d->vector(slot) + d->dim());
    if (unnamed && name.empty()) *out.mutable_vector() = vo;
    else (*out.mutable_vectors()->mutable_vectors())[name] = vo;
    any = true;
  }
  for (const auto& [name, s] : sparse_) {
    if (!vector_wanted(&vectors, name) || !s.has(slot)) continue;
    qdrant::VectorOutput vo;
    for (const auto& e : s.vector(slot)) {
      vo.mutable_sparse()->add_indices(e.index);
      vo.mutable_sparse()->add_values(e.value);
    }
    (*out.mutable_vectors()->mutable_vectors())[name] = vo;
    any = true;
  }
  return any;
}

// Its payload entries are copied from storage as they are encoded there, instead of
// being decoded into messages that gRPC would encode again: with payloads, that round
// trip was most of the time an answer of a hundred points took.
std::string Collection::encoded_scored_point(const Scored& s, const qdrant::WithPayloadSelector* payload,
                                             const qdrant::WithVectorsSelector* vectors) const {
  qdrant::ScoredPoint head;
  *head.mutable_id() = to_point_id(ids_.key(s.slot));
  head.set_score(s.score);
  if (vectors) {
    qdrant::VectorsOutput found;
    if (vectors_of(s.slot, *vectors, found)) head.mutable_vectors()->Swap(&found);
  }
  const bool paths = selects_paths(payload);
  if (paths) *head.mutable_payload() = selected_payload(s.slot, *payload);
  // Payload entries can be appended after the serialised head because protobuf encodes a map as
  // repeated entries of one field and accepts fields in any order. The head's own payload must
  // then stay empty, or entries would be sent twice; that is why the nested-path case fills the
  // head and skips the step below.
  std::string out = head.SerializeAsString();
  if (payload && !paths)
    payloads_[s.slot].encode_into(payload_keys_, qdrant::ScoredPoint::kPayloadFieldNumber, out,
                                  [&](std::string_view k) { return payload_wanted(payload, k); });
  return out;
}

std::vector<qdrant::PointStruct> Collection::export_points() const {
  std::vector<qdrant::PointStruct> out;
  out.reserve(ids_.live());
  // In slot order: reloaded, the points keep the order in which they were written.
  for (std::uint32_t slot = 0; slot < ids_.slots(); ++slot) {
    // Dead slots are left out, so the numbering closes up when the points are loaded again: live
    // slots 0, 2 and 3 come back as 0, 1 and 2. Slot numbers must therefore not be kept across a
    // reload.
    if (!ids_.live(slot)) continue;
    qdrant::PointStruct p;
    *p.mutable_id() = to_point_id(ids_.key(slot));
    Payload stored = payloads_[slot].unpack(payload_keys_);
    p.mutable_payload()->swap(stored);
    // The unnamed vector is written into the named map under the empty string;
    // `for_each_named_vector` passes that name on unchanged, so a reload finds the same space.
    for (const auto& [name, d] : dense_) {
      if (!d->has(slot)) continue;
      qdrant::Vector v;
      v.mutable_dense()->mutable_data()->Add(d->vector(slot), d->vector(slot) + d->dim());
      (*p.mutable_vectors()->mutable_vectors()->mutable_vectors())[name] = v;
    }
    for (const auto& [name, s] : sparse_) {
      if (!s.has(slot)) continue;
      qdrant::Vector v;
      for (const auto& e : s.vector(slot)) {
        v.mutable_sparse()->add_values(e.value);
        v.mutable_sparse()->add_indices(e.index);
      }
      (*p.mutable_vectors()->mutable_vectors()->mutable_vectors())[name] = v;
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Exports the definitions without their postings, as requests that `create_index` can take; it
// rebuilds the postings from whatever points are stored when it runs.
std::vector<qdrant::CreateFieldIndexCollection> Collection::export_indexes() const {
  std::vector<qdrant::CreateFieldIndexCollection> out;
  for (const auto& [key, index] : indexes_) {
    qdrant::CreateFieldIndexCollection r;
    r.set_collection_name(name_);
    r.set_field_name(key);
    r.set_field_type(index.type);
    if (index.params.index_params_case() != qdrant::PayloadIndexParams::INDEX_PARAMS_NOT_SET)
      *r.mutable_field_index_params() = index.params;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace vector_server
