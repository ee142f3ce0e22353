// gRPC handlers: each checks the caller's key, hands the request to the store and
// turns its outcome into the protocol's answer.
#include "grpc_services.hpp"

#include <chrono>

#include <spdlog/spdlog.h>

#include "vector_server/collection_settings.hpp"
#include "vector_server/payload_paths.hpp"
#include "vector_server/request_fields.hpp"

namespace vector_server {

namespace {

// Seconds as a fraction, taken from the steady clock so that a change of the system time cannot
// distort them.
double elapsed(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Only INTERNAL errors are logged, with `what` naming the operation; other failures go to the
// caller alone.
grpc::Status reply(const Result<>& r, const char* what) {
  if (r) return grpc::Status::OK;
  if (r.error().code == grpc::StatusCode::INTERNAL) spdlog::error("{}: {}", what, r.error().message);
  return r.error().to_grpc();
}

// The fields each request may set: those its handler applies, and those one server
// with one replica of each collection meets by itself: `wait` (every write is applied
// and on disk before it is answered), `ordering` and `read_consistency` (there is no
// other replica to wait for) and a write's `timeout`, the longest wait for its commit
// (a write is answered once committed; one slower than that answers late rather than
// failing while it goes on). Anything else is refused by name.
constexpr std::string_view kWrite[] = {"collection_name", "wait", "ordering", "timeout"};

// Joins the handler's own field names with the shared list and lets only_fields judge the request.
// A handler that starts to use another field must add it to its list, or requests that set it are
// turned away.
template <typename In>
grpc::Status refuse_others(const In& in, std::initializer_list<std::string_view> applied,
                           std::span<const std::string_view> common) {
  std::vector<std::string_view> all(common.begin(), common.end());
  all.insert(all.end(), applied.begin(), applied.end());
  return reply(only_fields(in, all), "request");
}

// A read that took longer than the request's `timeout` (seconds) answers
// DEADLINE_EXCEEDED instead of a late result, as a caller that set one expects.
template <typename In>
grpc::Status within_timeout(const In& in, std::chrono::steady_clock::time_point start, grpc::Status status) {
  // Measured once the work is done, so it does not cut a slow read short. With a timeout of 2, a
  // read of 2.1 s fails; an unset timeout means no limit, while an explicit 0 fails on any
  // measurable time. A status that is already an error passes through unchanged.
  if (status.ok() && in.has_timeout() && elapsed(start) > static_cast<double>(in.timeout()))
    return {grpc::StatusCode::DEADLINE_EXCEEDED,
            "Timeout error: the request took longer than its `timeout` of " + std::to_string(in.timeout()) + " s"};
  return status;
}

// `timeout` is accepted here because within_timeout applies it, so a handler that uses this list
// has to return through that function.
constexpr std::string_view kRead[] = {"collection_name", "read_consistency", "timeout"};

}  // namespace

// Without a configured key every call passes. Otherwise one matching entry is enough: metadata may
// repeat a name, so a wrong value does not end the search.
grpc::Status Authenticator::check(const grpc::ServerContext* ctx) const {
  if (!key_) return grpc::Status::OK;
  const auto& md = ctx->client_metadata();
  for (const auto& [name, value] : md) {
    // Metadata strings are not null-terminated, so they are copied by their size.
    std::string n(name.data(), name.size());
    std::string v(value.data(), value.size());
    // gRPC metadata names are lower case, which makes an exact comparison enough for both headers.
    if (n == "api-key" && key_matches(v, *key_)) return grpc::Status::OK;
    // rfind with position 0 tests only the start of the value. "Bearer " is 7 characters, case and
    // space included, and the key is what follows.
    if (n == "authorization" && v.rfind("Bearer ", 0) == 0 && key_matches(v.substr(7), *key_)) return grpc::Status::OK;
  }
  return {grpc::StatusCode::UNAUTHENTICATED, "Must provide an API key or an Authorization bearer token"};
}

// Returns from the handler that uses it, and needs a parameter named `ctx` and a member `auth_`
// there. It stands first in a handler so that a caller without the key learns nothing about fields
// or collections.
#define VS_AUTH() \
  if (auto s = auth_.check(ctx); !s.ok()) return s;

// Does not ask for a key, so a probe can call it without credentials.
grpc::Status HealthService::HealthCheck(grpc::ServerContext*, const qdrant::HealthCheckRequest*,
                                        qdrant::HealthCheckReply* out) {
  out->set_title("velmora vector server");
  out->set_version(kProtocolVersion);
  return grpc::Status::OK;
}

// The reported time covers the store's lookup. A failed lookup is turned into a status directly,
// since reply takes only results without a value.
grpc::Status CollectionsService::Get(grpc::ServerContext* ctx, const qdrant::GetCollectionInfoRequest* in,
                                     qdrant::GetCollectionInfoResponse* out) {
  VS_AUTH();
  auto start = std::chrono::steady_clock::now();
  auto info = store_.info(in->collection_name());
  if (!info) return info.error().to_grpc();
  *out->mutable_result() = std::move(*info);
  out->set_time(elapsed(start));
  return grpc::Status::OK;
}

grpc::Status CollectionsService::List(grpc::ServerContext* ctx, const qdrant::ListCollectionsRequest*,
                                      qdrant::ListCollectionsResponse* out) {
  VS_AUTH();
  auto start = std::chrono::steady_clock::now();
  for (const auto& name : store_.list()) out->add_collections()->set_name(name);
  out->set_time(elapsed(start));
  return grpc::Status::OK;
}

// The whole request goes to the store; unlike the point handlers, this one makes no refuse_others
// call.
grpc::Status CollectionsService::Create(grpc::ServerContext* ctx, const qdrant::CreateCollection* in,
                                        qdrant::CollectionOperationResponse* out) {
  VS_AUTH();
  auto start = std::chrono::steady_clock::now();
  auto r = store_.create_collection(*in);
  if (r) spdlog::info("collection {} created", in->collection_name());
  // Set to false on failure too, but a unary gRPC call sends no message with an error status, so
  // the caller then sees only the status.
  out->set_result(r.has_value());
  out->set_time(elapsed(start));
  return reply(r, "create collection");
}

grpc::Status CollectionsService::Delete(grpc::ServerContext* ctx, const qdrant::DeleteCollection* in,
                                        qdrant::CollectionOperationResponse* out) {
  VS_AUTH();
  auto start = std::chrono::steady_clock::now();
  auto r = store_.delete_collection(in->collection_name());
  if (r) spdlog::info("collection {} deleted", in->collection_name());
  out->set_result(r.has_value());
  out->set_time(elapsed(start));
  return reply(r, "delete collection");
}

grpc::Status CollectionsService::Update(grpc::ServerContext* ctx, const qdrant::UpdateCollection* in,
                                        qdrant::CollectionOperationResponse* out) {
  VS_AUTH();
  auto start = std::chrono::steady_clock::now();
  auto r = store_.update_collection(*in);
  out->set_result(r.has_value());
  out->set_time(elapsed(start));
  return reply(r, "update collection");
}

// A collection that does not exist is an ordinary answer here: status OK with `exists` false.
grpc::Status CollectionsService::CollectionExists(grpc::ServerContext* ctx, const qdrant::CollectionExistsRequest* in,
                                                  qdrant::CollectionExistsResponse* out) {
  VS_AUTH();
  auto start = std::chrono::steady_clock::now();
  out->mutable_result()->set_exists(store_.exists(in->collection_name()));
  out->set_time(elapsed(start));
  return grpc::Status::OK;
}

namespace {
// Common ending of the point writes. The store call is an argument and so has finished before this
// body runs, which is why `start` must be taken before the call for the time to include the write.
// The result is filled only on success, and as Completed, since the write is no longer pending by
// then.
template <typename Out>
grpc::Status update_reply(const Result<>& r, Out* out, std::chrono::steady_clock::time_point start, const char* what) {
  if (r)
    *out->mutable_result() = [] {
      qdrant::UpdateResult u;
      u.set_status(qdrant::Completed);
      return u;
    }();
  out->set_time(elapsed(start));
  return reply(r, what);
}
}  // namespace

grpc::Status PointsService::Upsert(grpc::ServerContext* ctx, const qdrant::UpsertPoints* in,
                                   qdrant::PointsOperationResponse* out) {
  VS_AUTH();
  // Runs before the store is touched, so a request with a field outside the list changes nothing.
  // The clock starts after it, leaving the checks out of the reported time.
  if (auto s = refuse_others(*in, {"points", "update_mode", "update_filter"}, kWrite); !s.ok()) return s;
  auto start = std::chrono::steady_clock::now();
  return update_reply(store_.upsert(*in), out, start, "upsert");
}

grpc::Status PointsService::Delete(grpc::ServerContext* ctx, const qdrant::DeletePoints* in,
                                   qdrant::PointsOperationResponse* out) {
  VS_AUTH();
  if (auto s = refuse_others(*in, {"points"}, kWrite); !s.ok()) return s;
  auto start = std::chrono::steady_clock::now();
  return update_reply(store_.delete_points(*in), out, start, "delete points");
}

// The store builds the whole response, so no time is set here; `start` serves only the timeout
// check.
grpc::Status PointsService::Get(grpc::ServerContext* ctx, const qdrant::GetPoints* in, qdrant::GetResponse* out) {
  VS_AUTH();
  if (auto s = refuse_others(*in, {"ids", "with_payload", "with_vectors"}, kRead); !s.ok()) return s;
  const auto start = std::chrono::steady_clock::now();
  auto r = store_.get(*in);
  if (!r) return r.error().to_grpc();
  *out = std::move(*r);
  return within_timeout(*in, start, grpc::Status::OK);
}

grpc::Status PointsService::SetPayload(grpc::ServerContext* ctx, const qdrant::SetPayloadPoints* in,
                                       qdrant::PointsOperationResponse* out) {
  VS_AUTH();
  if (auto s = refuse_others(*in, {"payload", "points_selector", "key"}, kWrite); !s.ok()) return s;
  auto start = std::chrono::steady_clock::now();
  // The flag is the only difference from OverwritePayload, which takes the same request type and
  // the same fields and passes true. A change to the accepted fields belongs in both handlers.
  return update_reply(store_.set_payload(*in, false), out, start, "set payload");
}

grpc::Status PointsService::OverwritePayload(grpc::ServerContext* ctx, const qdrant::SetPayloadPoints* in,
                                             qdrant::PointsOperationResponse* out) {
  VS_AUTH();
  if (auto s = refuse_others(*in, {"payload", "points_selector", "key"}, kWrite); !s.ok()) return s;
  auto start = std::chrono::steady_clock::now();
  return update_reply(store_.set_payload(*in, true), out, start, "overwrite payload");
}

grpc::Status PointsService::DeletePayload(grpc::ServerContext* ctx, const qdrant::DeletePayloadPoints* in,
                                          qdrant::PointsOperationResponse* out) {
  VS_AUTH();
  if (auto s = refuse_others(*in, {"keys", "points_selector"}, kWrite); !s.ok()) return s;
  // All keys are checked before the store is called, so one malformed key refuses the whole
  // request and no payload is removed. invalid() yields a wrapped error, and value() takes it out
  // to make the status.
  for (const auto& key : in->keys())
    if (!parse_path(key))
      return invalid("Bad request: `keys` holds `" + key + "`, which is not a payload key").value().to_grpc();
  auto start = std::chrono::steady_clock::now();
  return update_reply(store_.delete_payload(*in), out, start, "delete payload");
}

grpc::Status PointsService::CreateFieldIndex(grpc::ServerContext* ctx, const qdrant::CreateFieldIndexCollection* in,
                                             qdrant::PointsOperationResponse* out) {
  VS_AUTH();
  if (auto s = refuse_others(*in, {"field_name", "field_type", "field_index_params"}, kWrite); !s.ok()) return s;
  // A definition that fails this check is answered at once and never reaches the store.
  if (auto r = check_new_index(*in); !r) return r.error().to_grpc();
  auto start = std::chrono::steady_clock::now();
  return update_reply(store_.create_index(*in), out, start, "create field index");
}

grpc::Status PointsService::DeleteFieldIndex(grpc::ServerContext* ctx, const qdrant::DeleteFieldIndexCollection* in,
                                             qdrant::PointsOperationResponse* out) {
  VS_AUTH();
  if (auto s = refuse_others(*in, {"field_name"}, kWrite); !s.ok()) return s;
  auto start = std::chrono::steady_clock::now();
  return update_reply(store_.delete_index(*in), out, start, "delete field index");
}

grpc::Status PointsService::Scroll(grpc::ServerContext* ctx, const qdrant::ScrollPoints* in,
                                   qdrant::ScrollResponse* out) {
  VS_AUTH();
  if (auto s = refuse_others(*in, {"filter", "offset", "limit", "with_payload", "with_vectors", "order_by"}, kRead);
      !s.ok())
    return s;
  const auto start = std::chrono::steady_clock::now();
  // The request goes to the store as it came; filter, offset and ordering are not examined in this
  // handler.
  auto r = store_.scroll(*in);
  if (!r) return r.error().to_grpc();
  *out = std::move(*r);
  return within_timeout(*in, start, grpc::Status::OK);
}

grpc::Status PointsService::Count(grpc::ServerContext* ctx, const qdrant::CountPoints* in, qdrant::CountResponse* out) {
  VS_AUTH();
  if (auto s = refuse_others(*in, {"filter", "exact"}, kRead); !s.ok()) return s;
  const auto start = std::chrono::steady_clock::now();
  auto r = store_.count(*in);
  if (!r) return r.error().to_grpc();
  *out = std::move(*r);
  // Returning through within_timeout matters even for a finished count: if it came too late, the
  // caller gets DEADLINE_EXCEEDED and the number already placed in `out` is not sent.
  return within_timeout(*in, start, grpc::Status::OK);
}

grpc::Status PointsService::Query(grpc::ServerContext* ctx, const qdrant::QueryPoints* in, qdrant::QueryResponse* out) {
  VS_AUTH();
  // This list only says which fields may be set. Their values, nested prefetches included, are
  // left for the store to judge.
  if (auto s = refuse_others(*in,
                             {"prefetch", "query", "using", "filter", "params", "score_threshold", "limit", "offset",
                              "with_vectors", "with_payload"},
                             kRead);
      !s.ok())
    return s;
  const auto start = std::chrono::steady_clock::now();
  auto r = store_.query(*in);
  if (!r) return r.error().to_grpc();
  *out = std::move(*r);
  return within_timeout(*in, start, grpc::Status::OK);
}

grpc::Status PointsService::QueryGroups(grpc::ServerContext* ctx, const qdrant::QueryPointGroups* in,
                                        qdrant::QueryGroupsResponse* out) {
  VS_AUTH();
  // Differs from Query's list in `group_by` and `group_size`, and in having no `offset`: groups
  // are limited in number but not paged by an offset.
  if (auto s = refuse_others(*in,
                             {"prefetch", "query", "using", "filter", "params", "score_threshold", "with_payload",
                              "with_vectors", "limit", "group_size", "group_by"},
                             kRead);
      !s.ok())
    return s;
  const auto start = std::chrono::steady_clock::now();
  auto r = store_.query_groups(*in);
  if (!r) return r.error().to_grpc();
  *out = std::move(*r);
  return within_timeout(*in, start, grpc::Status::OK);
}

}  // namespace vector_server
