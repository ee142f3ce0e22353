#pragma once
// Outcome of a server operation: an OK or a gRPC status code with a message that is
// safe to send back to the caller, and for some refusals a reason the client acts on.
#include <grpcpp/support/status.h>

#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace vector_server {

struct Failure {
  grpc::StatusCode code = grpc::StatusCode::INTERNAL;
  std::string message;
  // One of `qdrant_proto::status_reason`, sent as the status's details; empty for none.
  std::string_view reason = {};

  grpc::Status to_grpc() const { return {code, message, std::string(reason)}; }
};

inline tl::unexpected<Failure> invalid(std::string message) {
  return tl::unexpected(Failure{grpc::StatusCode::INVALID_ARGUMENT, std::move(message)});
}
inline tl::unexpected<Failure> not_found(std::string message) {
  return tl::unexpected(Failure{grpc::StatusCode::NOT_FOUND, std::move(message)});
}

template <typename T = void>
using Result = tl::expected<T, Failure>;

}  // namespace vector_server
