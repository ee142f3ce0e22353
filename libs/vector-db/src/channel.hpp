#pragma once
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include <grpcpp/grpcpp.h>

#include "collections_service.grpc.pb.h"
#include "points_service.grpc.pb.h"
#include "qdrant.grpc.pb.h"
#include "vector_db/qdrant.hpp"

namespace vector_db {

inline constexpr const char* kTarget = "vector_db::qdrant";

struct QdrantVectorDB::Channel {
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<qdrant::Collections::Stub> collections;
  std::unique_ptr<qdrant::Points::Stub> points;
  std::unique_ptr<qdrant::Qdrant::Stub> health;
  std::string address;  // host:port, which names the server in the description cache
  std::string api_key;
  ClientOptions options;

  // One unary call with the key and the request deadline; a stop request cancels it.
  template <typename Stub, typename Req, typename Resp>
  Result<Resp> call(Stub& stub, grpc::Status (Stub::*method)(grpc::ClientContext*, const Req&, Resp*),
                    const Req& request, std::stop_token stop = {}) const {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + options.request_timeout);
    if (!api_key.empty()) ctx.AddMetadata("api-key", api_key);
    std::stop_callback cancel(stop, [&ctx] { ctx.TryCancel(); });
    Resp response;
    grpc::Status status = (stub.*method)(&ctx, request, &response);
    if (!status.ok()) return tl::unexpected(Error::from_status(status));
    return response;
  }
};

}  // namespace vector_db
