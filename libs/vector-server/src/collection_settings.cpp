/*
 * Checks the settings sent with a new collection or payload index and turns the ones the server
 * honours into its own structs. Each message has its fields held against a list of names, then a
 * value asking for behaviour the server lacks is refused, while one that describes what it does
 * anyway passes. Graph parameters flow from the built-in defaults through the collection's section
 * to a dense vector's own, each step replacing just the fields it sets. Two further functions work
 * on a stored definition: one strips it of settings, the other fills in the configuration reported
 * for it.
 */
#include "vector_server/collection_settings.hpp"

#include "vector_server/payload_paths.hpp"
#include "vector_server/request_fields.hpp"

namespace vector_server {

namespace {

// Both ends are allowed: m of 2 and 256 pass, 1 and 257 are refused.
constexpr std::uint64_t kMinM = 2, kMaxM = 256;
constexpr std::uint64_t kMinEfConstruct = 4, kMaxEfConstruct = 4096;

// `base` is a copy, so the caller's parameters stay as they were, and a field missing from `diff`
// keeps its base value: base m 16 and ef_construct 100 with a diff of ef_construct 200 gives 16
// and 200. `prefix` must end in a dot, as it is joined directly to field names in the errors.
Result<HnswParams> read_hnsw(const qdrant::HnswConfigDiff& diff, HnswParams base, const std::string& prefix) {
  // Deprecated, but still sent by clients that mean "in memory", as everything here is.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (auto r = only_fields(diff, {"m", "ef_construct", "max_indexing_threads", "on_disk", "inline_storage"}, prefix);
      !r)
    return tl::unexpected(r.error());
  // An explicit false passes, since it asks for what the server does already.
  if (diff.has_on_disk() && diff.on_disk()) return unsupported(prefix + "on_disk", "the graph is kept in memory");
#pragma GCC diagnostic pop
  if (diff.has_inline_storage() && diff.inline_storage())
    return unsupported(prefix + "inline_storage", "the graph keeps no copies of the vectors");
  if (diff.has_max_indexing_threads() && diff.max_indexing_threads() != 0)
    return unsupported(prefix + "max_indexing_threads", "the server chooses its indexing threads itself (0)");
  // Presence decides, not the value: an explicit 0 is refused by the range check rather than taken
  // as "use the default".
  if (diff.has_m()) {
    if (diff.m() < kMinM || diff.m() > kMaxM)
      return invalid("Bad request: `" + prefix + "m` must be between " + std::to_string(kMinM) + " and " +
                     std::to_string(kMaxM));
    base.m = diff.m();
  }
  if (diff.has_ef_construct()) {
    if (diff.ef_construct() < kMinEfConstruct || diff.ef_construct() > kMaxEfConstruct)
      return invalid("Bad request: `" + prefix + "ef_construct` must be between " + std::to_string(kMinEfConstruct) +
                     " and " + std::to_string(kMaxEfConstruct));
    base.ef_construction = diff.ef_construct();
  }
  return base;
}

// Default counts as 32-bit floats, so naming it is the same as leaving the datatype out.
bool float32(qdrant::Datatype type) { return type == qdrant::Datatype::Default || type == qdrant::Datatype::Float32; }

}  // namespace

// The limit itself is still allowed: with a maximum of 100, 100 passes and 101 is refused. The
// test for a missing maximum has to come before the dereference.
Result<> StrictMode::check_limit(std::uint64_t limit, std::string_view field) const {
  if (!enabled || !max_query_limit || limit <= *max_query_limit) return {};
  return invalid("Bad request: `" + std::string(field) + "` " + std::to_string(limit) +
                 " is above the collection's strict mode `max_query_limit` " + std::to_string(*max_query_limit));
}

// The first check that fails ends the call with its error, so a caller gets complete settings or
// none. The sections of single vectors are not read here; read_dense_settings and
// check_sparse_settings take those.
Result<CollectionSettings> read_settings(const qdrant::CreateCollection& request) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (auto r =
          only_fields(request, {"collection_name", "hnsw_config", "wal_config", "optimizers_config", "shard_number",
                                "on_disk_payload", "timeout", "vectors_config", "replication_factor",
                                "write_consistency_factor", "quantization_config", "sharding_method",
                                "sparse_vectors_config", "strict_mode_config", "metadata", "payload"});
      !r)
    return tl::unexpected(r.error());
  if (request.has_on_disk_payload() && request.on_disk_payload())
    return unsupported("on_disk_payload", "payloads are kept in memory");
#pragma GCC diagnostic pop
  CollectionSettings out;
  if (request.has_hnsw_config()) {
    // `out.hnsw` still holds its defaults here and serves as the base for whatever the request
    // leaves out.
    auto hnsw = read_hnsw(request.hnsw_config(), out.hnsw, "hnsw_config.");
    if (!hnsw) return tl::unexpected(hnsw.error());
    out.hnsw = *hnsw;
  }
  // The log is the server's own, one for all collections, and points are indexed as
  // they arrive: there is nothing for these to tune.
  if (auto r = only_fields(request.wal_config(), {}, "wal_config."); !r) return tl::unexpected(r.error());
  // An unset section reads as an empty message in protobuf, so these calls need no has_ check.
  if (auto r = only_fields(request.optimizers_config(), {}, "optimizers_config."); !r) return tl::unexpected(r.error());
  if (auto r = only_fields(request.payload(), {}, "payload."); !r) return tl::unexpected(r.error());
  if (request.has_quantization_config()) return unsupported("quantization_config", "vectors are kept as floats");
  // An explicit 1 passes, here and for the two replica fields below, and is also what
  // report_settings gives back.
  if (request.has_shard_number() && request.shard_number() != 1)
    return unsupported("shard_number", "a collection is one shard (1)");
  if (request.has_replication_factor() && request.replication_factor() != 1)
    return unsupported("replication_factor", "a collection has one replica (1)");
  if (request.has_write_consistency_factor() && request.write_consistency_factor() != 1)
    return unsupported("write_consistency_factor", "a collection has one replica (1)");
  if (request.has_sharding_method() && request.sharding_method() != qdrant::ShardingMethod::Auto)
    return unsupported("sharding_method", "a collection is one shard (Auto)");
  if (request.has_strict_mode_config()) {
    const auto& strict = request.strict_mode_config();
    if (auto r = only_fields(strict, {"enabled", "max_query_limit"}, "strict_mode_config."); !r)
      return tl::unexpected(r.error());
    // check_limit would refuse every limit above 0 under such a maximum. This is checked even when
    // strict mode is off.
    if (strict.has_max_query_limit() && strict.max_query_limit() == 0)
      return invalid("Bad request: `strict_mode_config.max_query_limit` must be at least 1");
    // Strict mode has to be switched on explicitly: a max_query_limit sent without `enabled` is
    // stored and reported, but check_limit does not apply it.
    out.strict.enabled = strict.has_enabled() && strict.enabled();
    if (strict.has_max_query_limit()) out.strict.max_query_limit = strict.max_query_limit();
  }
  return out;
}

// `collection` supplies the graph parameters this vector does not set: with m 32 and ef_construct
// 100 there, a vector that sends just ef_construct 256 gets 32 and 256. Size and distance are
// accepted by name, but their values are not checked here. `path` needs its closing dot, like the
// prefix of read_hnsw.
Result<HnswParams> read_dense_settings(const qdrant::VectorParams& params, const HnswParams& collection,
                                       const std::string& path) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (auto r = only_fields(
          params,
          {"size", "distance", "hnsw_config", "quantization_config", "on_disk", "datatype", "multivector_config"},
          path);
      !r)
    return tl::unexpected(r.error());
  if (params.has_on_disk() && params.on_disk()) return unsupported(path + "on_disk", "vectors are kept in memory");
#pragma GCC diagnostic pop
  if (params.has_quantization_config()) return unsupported(path + "quantization_config", "vectors are kept as floats");
  if (params.has_datatype() && !float32(params.datatype()))
    return unsupported(path + "datatype", "vectors are kept as 32-bit floats");
  if (params.has_multivector_config()) return unsupported(path + "multivector_config");
  if (!params.has_hnsw_config()) return collection;
  return read_hnsw(params.hnsw_config(), collection, path + "hnsw_config.");
}

Result<> check_sparse_settings(const qdrant::SparseVectorParams& params, const std::string& path) {
  // The error can be returned as it stands because both results have the same type; the functions
  // that return a value must rewrap it.
  if (auto r = only_fields(params, {"index", "modifier"}, path); !r) return r;
  if (!params.has_index()) return {};
  const auto& index = params.index();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (auto r = only_fields(index, {"on_disk", "datatype"}, path + "index."); !r) return r;
  if (index.has_on_disk() && index.on_disk())
    return unsupported(path + "index.on_disk", "sparse vectors are kept in memory");
#pragma GCC diagnostic pop
  if (index.has_datatype() && !float32(index.datatype()))
    return unsupported(path + "index.datatype", "sparse values are kept as 32-bit floats");
  return {};
}

// Flags common to several kinds of index are checked first, through reflection; then the switch
// holds each kind against its own list of fields.
Result<> check_new_index(const qdrant::CreateFieldIndexCollection& request) {
  if (!parse_path(request.field_name()))
    return invalid("Bad request: `field_name` `" + request.field_name() + "` is not a payload key");
  const auto& params = request.field_index_params();
  // An index without parameters is fine. Returning here also protects the next lines, as
  // reflection gives a null descriptor when the oneof is empty.
  if (params.index_params_case() == qdrant::PayloadIndexParams::INDEX_PARAMS_NOT_SET) return {};
  // Finds the kind that was sent. This counts on `index_params` being the first oneof declared in
  // the message.
  const auto& kind = *params.GetReflection()->GetOneofFieldDescriptor(params, params.GetDescriptor()->oneof_decl(0));
  // Seen as a plain message, any kind can go through the one loop below. A kind without a given
  // flag yields a null field and is skipped. GetBool demands a bool field, so a name added to that
  // list must be a bool in every kind that has it.
  const auto& of = params.GetReflection()->GetMessage(params, &kind);
  // For a text index this gives "field_index_params.text_index_params.", so an error names the
  // full path of the field.
  const std::string prefix = "field_index_params." + kind.name() + ".";
  // Flags whose false is what this server does: the index is in memory, a plain one.
  for (const char* flag : {"on_disk", "enable_hnsw", "is_tenant", "is_principal", "phrase_matching", "ascii_folding"})
    if (const auto* f = of.GetDescriptor()->FindFieldByName(flag);
        f && of.GetReflection()->HasField(of, f) && of.GetReflection()->GetBool(of, f))
      return unsupported(prefix + flag, "payload indexes are plain indexes in memory");
  switch (params.index_params_case()) {
    case qdrant::PayloadIndexParams::kTextIndexParams: {
      const auto& t = params.text_index_params();
      if (t.tokenizer() == qdrant::Prefix || t.tokenizer() == qdrant::Whitespace)
        return unsupported(prefix + "tokenizer", "text is split into words (Word, Multilingual)");
      return only_fields(t, {"tokenizer", "lowercase", "min_token_len", "max_token_len", "on_disk", "phrase_matching",
                             "ascii_folding", "enable_hnsw"},
                         prefix);
    }
    case qdrant::PayloadIndexParams::kIntegerIndexParams:
      return only_fields(params.integer_index_params(), {"lookup", "range", "is_principal", "on_disk", "enable_hnsw"},
                         prefix);
    case qdrant::PayloadIndexParams::kKeywordIndexParams:
      return only_fields(params.keyword_index_params(), {"is_tenant", "on_disk", "enable_hnsw"}, prefix);
    // The remaining kinds share this list, and a kind newly added to the oneof lands here until it
    // gets a case of its own.
    default: return only_fields(of, {"is_tenant", "is_principal", "on_disk", "enable_hnsw"}, prefix);
  }
}

// Keeps the name, each vector's size and distance, the sparse modifiers and the metadata. Two
// definitions that differ just in, say, hnsw_config come out with the same content. A new field is
// dropped unless it is copied here.
qdrant::CreateCollection without_settings(const qdrant::CreateCollection& definition) {
  qdrant::CreateCollection out;
  out.set_collection_name(definition.collection_name());
  auto bare = [](const qdrant::VectorParams& p) {
    qdrant::VectorParams v;
    v.set_size(p.size());
    v.set_distance(p.distance());
    return v;
  };
  const auto& vectors = definition.vectors_config();
  // One unnamed vector and a map of named ones are alternatives. The output's vectors_config is
  // touched only when there is something to copy, so an absent one stays absent.
  if (vectors.has_params()) *out.mutable_vectors_config()->mutable_params() = bare(vectors.params());
  for (const auto& [name, p] : vectors.params_map().map())
    (*out.mutable_vectors_config()->mutable_params_map()->mutable_map())[name] = bare(p);
  for (const auto& [name, p] : definition.sparse_vectors_config().map()) {
    // The lookup creates the entry, so a sparse vector without a modifier still keeps its name in
    // the result.
    auto& sparse = (*out.mutable_sparse_vectors_config()->mutable_map())[name];
    if (p.has_modifier()) sparse.set_modifier(p.modifier());
  }
  *out.mutable_metadata() = definition.metadata();
  return out;
}

// Graph and strict mode values come from the resolved `settings`, so defaults the client never
// sent show up too. The vector sections are copied from `definition`, and with them any graph
// overrides of single vectors.
void report_settings(const CollectionSettings& settings, const qdrant::CreateCollection& definition,
                     qdrant::CollectionConfig& out) {
  auto* params = out.mutable_params();
  // Constants suffice, since read_settings refuses any other value for these three.
  params->set_shard_number(1);
  params->set_replication_factor(1);
  params->set_write_consistency_factor(1);
  if (definition.has_vectors_config()) *params->mutable_vectors_config() = definition.vectors_config();
  if (definition.has_sparse_vectors_config())
    *params->mutable_sparse_vectors_config() = definition.sparse_vectors_config();
  auto* hnsw = out.mutable_hnsw_config();
  hnsw->set_m(settings.hnsw.m);
  hnsw->set_ef_construct(settings.hnsw.ef_construction);
  hnsw->set_max_indexing_threads(0);
  // Asking for the mutable message is what makes it present: the answer carries both sections,
  // though empty.
  out.mutable_optimizer_config();
  out.mutable_wal_config();
  if (definition.has_strict_mode_config()) {
    auto* strict = out.mutable_strict_mode_config();
    strict->set_enabled(settings.strict.enabled);
    if (settings.strict.max_query_limit) strict->set_max_query_limit(*settings.strict.max_query_limit);
  }
  *out.mutable_metadata() = definition.metadata();
}

}  // namespace vector_server
