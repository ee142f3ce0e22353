#pragma once
// Errors of the vector store client: a gRPC status as the server or the transport
// gave it, or a general error whose text the client composed.
#include <string>

#include <grpcpp/support/status.h>
#include <tl/expected.hpp>

namespace vector_db {

struct Error {
  enum class Kind { client, general };
  // What the server said of its refusal beside the code, when it said anything: our own
  // vector server does, another server of the protocol sends no reason.
  enum class Reason {
    none,
    storage_read_only,  // the storage takes no writes until the server is restarted
  };
  Kind kind = Kind::client;
  grpc::StatusCode code = grpc::StatusCode::UNKNOWN;
  std::string message;
  Reason reason = Reason::none;

  static Error from_status(const grpc::Status& status);
  static Error general(std::string text);
  // A general error whose text is `prefix` followed by `cause`'s text; it keeps the
  // cause's code and reason, so it may pass when the cause may.
  static Error wrap(const std::string& prefix, const Error& cause);

  // Display text: the message of a general error; status and message of a client one.
  std::string text() const;
  // Debug form for log lines.
  std::string debug() const;
  // The server could not be reached, did not answer in time, was overloaded or gave up
  // on the call: a later call may succeed.
  bool may_pass() const;
};

template <typename T = void>
using Result = tl::expected<T, Error>;

const char* status_code_name(grpc::StatusCode code);

}  // namespace vector_db
