#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include <fmt/format.h>
#include <grpcpp/grpcpp.h>

#include "collections_service.grpc.pb.h"
#include "points_service.grpc.pb.h"
#include "qdrant.grpc.pb.h"
#include "vector_db/qdrant.hpp"

namespace vector_db {

inline constexpr const char* kTarget = "vector_db::qdrant";

// A call's deadline: the client's request time-out, and a second more for each MiB its
// request carries (a large upsert takes its time to be sent and made durable).
inline std::chrono::milliseconds call_deadline(const ClientOptions& options, std::size_t request_bytes) {
  constexpr double kMillisecondsPerByte = 1000.0 / (1024 * 1024);
  return options.request_timeout +
         std::chrono::milliseconds(static_cast<std::int64_t>(kMillisecondsPerByte * static_cast<double>(request_bytes)));
}

struct QdrantVectorDB::Channel {
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<qdrant::Collections::Stub> collections;
  std::unique_ptr<qdrant::Points::Stub> points;
  std::unique_ptr<qdrant::Qdrant::Stub> health;
  std::string address;  // host:port, which names the server in the description cache
  std::string api_key;
  ClientOptions options;

  // One unary call with the key and a deadline that grows with the request's size (a
  // large upsert takes its time to be sent and made durable); a stop request cancels it.
  template <typename Stub, typename Req, typename Resp>
  Result<Resp> call(Stub& stub, grpc::Status (Stub::*method)(grpc::ClientContext*, const Req&, Resp*),
                    const Req& request, std::stop_token stop = {}) const {
    grpc::ClientContext ctx;
    const auto deadline = call_deadline(options, request.ByteSizeLong());
    ctx.set_deadline(std::chrono::system_clock::now() + deadline);
    if (!api_key.empty()) ctx.AddMetadata("api-key", api_key);
    std::stop_callback cancel(stop, [&ctx] { ctx.TryCancel(); });
    Resp response;
    grpc::Status status = (stub.*method)(&ctx, request, &response);
    if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED)
      return tl::unexpected(Error{Error::Kind::client, grpc::StatusCode::DEADLINE_EXCEEDED,
                                  fmt::format("no answer within {:.1f} s",
                                              std::chrono::duration<double>(deadline).count())});
    if (!status.ok()) return tl::unexpected(Error::from_status(status));
    return response;
  }
};

}  // namespace vector_db
