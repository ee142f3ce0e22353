#include <gtest/gtest.h>

#include <string>

#include "qdrant_proto/status_reason.hpp"
#include "vector_db/error.hpp"

namespace vector_db {
namespace {

// Storage that takes no more writes is told by the reason our server gives with the
// status, not by its words: with the reason it is said with what to do; the same words
// from a server that gives no reason, or details of its own, are passed on as they are.
TEST(Error, ReadOnlyStorageIsToldByTheServersReasonNotByItsWords) {
  const std::string words = "storage is read-only after a write failure (cannot sync) until the server is restarted";
  const std::string as_sent = "status: FailedPrecondition, message: \"" + words + "\"";
  const struct {
    const char* server;
    grpc::Status status;
    Error::Reason reason;
    std::string text;
  } rows[] = {
      {"ours", {grpc::StatusCode::FAILED_PRECONDITION, words, std::string(qdrant_proto::status_reason::kStorageReadOnly)},
       Error::Reason::storage_read_only,
       "The vector server refused the write: " + words + "; free disk space, then restart the program"},
      {"one that gives no reason", {grpc::StatusCode::FAILED_PRECONDITION, words}, Error::Reason::none, as_sent},
      {"one with details of its own", {grpc::StatusCode::FAILED_PRECONDITION, words, std::string("\x08\x09\x12\x01x", 5)},
       Error::Reason::none, as_sent},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.server);
    const Error e = Error::from_status(r.status);
    EXPECT_EQ(e.reason, r.reason);
    EXPECT_EQ(e.text(), r.text);
    EXPECT_FALSE(e.may_pass());
    EXPECT_EQ(Error::wrap("Failed to insert: ", e).reason, r.reason);
  }
}

}  // namespace
}  // namespace vector_db
