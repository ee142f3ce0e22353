/*
 * Declares the gRPC side of the vector server: handlers for the health, collection and point calls
 * of the qdrant protocol, built on the service classes gRPC generates. The collection and point
 * services hold a Store and an Authenticator by reference, so both objects must outlive them. A
 * protocol call that no class here overrides falls to the generated base, which answers
 * UNIMPLEMENTED. gRPC may run handlers on several threads at once, so whatever they share has to
 * withstand concurrent use.
 */
#pragma once
#include <optional>
#include <string>

#include "collections_service.grpc.pb.h"
#include "points_service.grpc.pb.h"
#include "qdrant.grpc.pb.h"
#include "vector_server/server.hpp"
#include "vector_server/store.hpp"

namespace vector_server {

// The protocol version whose requests this server answers.
inline constexpr const char* kProtocolVersion = "1.19.0";

// Holds the optional key that calls are checked against. check() is const and hands back a
// grpc::Status, so one instance can serve both services and a handler can return a refusal
// unchanged.
class Authenticator {
 public:
  explicit Authenticator(std::optional<std::string> key) : key_(std::move(key)) {}
  grpc::Status check(const grpc::ServerContext* ctx) const;

 private:
  std::optional<std::string> key_;
};

class HealthService final : public qdrant::Qdrant::Service {
 public:
  grpc::Status HealthCheck(grpc::ServerContext*, const qdrant::HealthCheckRequest*, qdrant::HealthCheckReply*) override;
};

class CollectionsService final : public qdrant::Collections::Service {
 public:
  // A temporary Authenticator would compile here, since it binds to a const reference, and leave
  // auth_ dangling after the constructor returns.
  CollectionsService(Store& store, const Authenticator& auth) : store_(store), auth_(auth) {}
  grpc::Status Get(grpc::ServerContext*, const qdrant::GetCollectionInfoRequest*,
                   qdrant::GetCollectionInfoResponse*) override;
  grpc::Status List(grpc::ServerContext*, const qdrant::ListCollectionsRequest*,
                    qdrant::ListCollectionsResponse*) override;
  grpc::Status Create(grpc::ServerContext*, const qdrant::CreateCollection*,
                      qdrant::CollectionOperationResponse*) override;
  grpc::Status Delete(grpc::ServerContext*, const qdrant::DeleteCollection*,
                      qdrant::CollectionOperationResponse*) override;
  grpc::Status Update(grpc::ServerContext*, const qdrant::UpdateCollection*,
                      qdrant::CollectionOperationResponse*) override;
  grpc::Status CollectionExists(grpc::ServerContext*, const qdrant::CollectionExistsRequest*,
                                qdrant::CollectionExistsResponse*) override;

 private:
  Store& store_;
  const Authenticator& auth_;
};

class PointsService final : public qdrant::Points::Service {
 public:
  PointsService(Store& store, const Authenticator& auth) : store_(store), auth_(auth) {}
  // With override, the compiler rejects a signature that drifts from the generated one; without
  // it, a mismatched method would only hide the base's and the call would answer UNIMPLEMENTED.
  grpc::Status Upsert(grpc::ServerContext*, const qdrant::UpsertPoints*, qdrant::PointsOperationResponse*) override;
  grpc::Status Delete(grpc::ServerContext*, const qdrant::DeletePoints*, qdrant::PointsOperationResponse*) override;
  grpc::Status Get(grpc::ServerContext*, const qdrant::GetPoints*, qdrant::GetResponse*) override;
  grpc::Status SetPayload(grpc::ServerContext*, const qdrant::SetPayloadPoints*,
                          qdrant::PointsOperationResponse*) override;
  // Takes the same request type as SetPayload, so the message alone does not tell the two apart;
  // the method called does.
  grpc::Status OverwritePayload(grpc::ServerContext*, const qdrant::SetPayloadPoints*,
                                qdrant::PointsOperationResponse*) override;
  grpc::Status DeletePayload(grpc::ServerContext*, const qdrant::DeletePayloadPoints*,
                             qdrant::PointsOperationResponse*) override;
  grpc::Status CreateFieldIndex(grpc::ServerContext*, const qdrant::CreateFieldIndexCollection*,
                                qdrant::PointsOperationResponse*) override;
  grpc::Status DeleteFieldIndex(grpc::ServerContext*, const qdrant::DeleteFieldIndexCollection*,
                                qdrant::PointsOperationResponse*) override;
  grpc::Status Scroll(grpc::ServerContext*, const qdrant::ScrollPoints*, qdrant::ScrollResponse*) override;
  grpc::Status Count(grpc::ServerContext*, const qdrant::CountPoints*, qdrant::CountResponse*) override;
  grpc::Status Query(grpc::ServerContext*, const qdrant::QueryPoints*, qdrant::QueryResponse*) override;
  grpc::Status QueryGroups(grpc::ServerContext*, const qdrant::QueryPointGroups*,
                           qdrant::QueryGroupsResponse*) override;

 private:
  Store& store_;
  const Authenticator& auth_;
};

}  // namespace vector_server
