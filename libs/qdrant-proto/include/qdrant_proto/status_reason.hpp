#pragma once
// Reasons our vector server gives with a refusal, for the client to act on without
// reading the message, which is written for people. A reason travels as the status's
// details (the call's "grpc-status-details-bin" trailer); a server that has none to give,
// as any other server of the protocol, sends no details.
#include <string_view>

namespace qdrant_proto::status_reason {

// The storage takes no more writes after one failed (a disk that filled) until the
// server is restarted.
inline constexpr std::string_view kStorageReadOnly = "velmora.vector-server/storage-read-only";

}  // namespace qdrant_proto::status_reason
