#include "vector_db/error.hpp"

#include <fmt/format.h>

#include "qdrant_proto/status_reason.hpp"
#include "utils/fault.hpp"

namespace vector_db {

namespace {
Error::Reason reason_of(const grpc::Status& status) {
  if (status.error_details() == qdrant_proto::status_reason::kStorageReadOnly) return Error::Reason::storage_read_only;
  return Error::Reason::none;
}
}  // namespace

const char* status_code_name(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK: return "Ok";
    case grpc::StatusCode::CANCELLED: return "Cancelled";
    case grpc::StatusCode::UNKNOWN: return "Unknown";
    case grpc::StatusCode::INVALID_ARGUMENT: return "InvalidArgument";
    case grpc::StatusCode::DEADLINE_EXCEEDED: return "DeadlineExceeded";
    case grpc::StatusCode::NOT_FOUND: return "NotFound";
    case grpc::StatusCode::ALREADY_EXISTS: return "AlreadyExists";
    case grpc::StatusCode::PERMISSION_DENIED: return "PermissionDenied";
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return "ResourceExhausted";
    case grpc::StatusCode::FAILED_PRECONDITION: return "FailedPrecondition";
    case grpc::StatusCode::ABORTED: return "Aborted";
    case grpc::StatusCode::OUT_OF_RANGE: return "OutOfRange";
    case grpc::StatusCode::UNIMPLEMENTED: return "Unimplemented";
    case grpc::StatusCode::INTERNAL: return "Internal";
    case grpc::StatusCode::UNAVAILABLE: return "Unavailable";
    case grpc::StatusCode::DATA_LOSS: return "DataLoss";
    case grpc::StatusCode::UNAUTHENTICATED: return "Unauthenticated";
    default: return "Unknown";
  }
}

Error Error::from_status(const grpc::Status& status) {
  return Error{Kind::client, status.error_code(), status.error_message(), reason_of(status)};
}

Error Error::general(std::string text) { return Error{Kind::general, grpc::StatusCode::UNKNOWN, std::move(text)}; }

Error Error::wrap(const std::string& prefix, const Error& cause) {
  Error e = general(prefix + cause.text());
  e.code = cause.code;
  e.reason = cause.reason;
  return e;
}

// A general error built by the client has no code of its own; one that wraps a call's
// error keeps that call's code, and with it whether a later call may succeed.
bool Error::may_pass() const {
  switch (code) {
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::DEADLINE_EXCEEDED:
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
    case grpc::StatusCode::ABORTED: return true;
    default: return false;
  }
}

// A server that cannot be reached (restarting or stopped), that did not answer in time,
// that has no room or whose storage takes no more writes is said in words, for the
// people who read it, with what the caller can do; the transport's own words stay in
// the debug form.
std::string Error::text() const {
  if (kind == Kind::general) return message;
  switch (code) {
    case grpc::StatusCode::UNAVAILABLE:
      return "The vector server is not answering (it is restarting or stopped); " + std::string(utils::kRepeatSoon);
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return "The vector server did not answer in time (" + message +
             "; it is busy or restarting); " + std::string(utils::kRepeatSoon);
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return "The vector server has no room for the request: " + message;
    case grpc::StatusCode::FAILED_PRECONDITION:
      // Its storage took no more writes after one failed (a disk that filled): only freed
      // space and a restart of the server, which the program runs, mend that.
      if (reason == Reason::storage_read_only)
        return "The vector server refused the write: " + message + "; free disk space, then restart the program";
      break;
    default: break;
  }
  return fmt::format("status: {}, message: \"{}\"", status_code_name(code), message);
}

std::string Error::debug() const {
  if (kind == Kind::general) return fmt::format("Error {{ message: \"{}\" }}", message);
  return fmt::format("Status {{ code: {}, message: \"{}\" }}", status_code_name(code), message);
}

}  // namespace vector_db
