#pragma once
// A request field this server does not apply is refused by name rather than accepted
// and left unused: each handler lists the fields it applies, and any other field the
// caller set (one of a newer protocol, too) makes the request INVALID_ARGUMENT.
#include <initializer_list>
#include <span>
#include <string_view>

#include <google/protobuf/message.h>

#include "vector_server/status.hpp"

namespace vector_server {

// The message "Bad request: `<path>` is not supported by this server[: why]".
tl::unexpected<Failure> unsupported(std::string_view path, std::string_view why = {});

// Refuses `message` when it sets a field outside `applied`; `prefix` is the message's
// own path in the request ("" at the top, "hnsw_config." below it).
Result<> only_fields(const google::protobuf::Message& message, std::span<const std::string_view> applied,
                     std::string_view prefix = {});
inline Result<> only_fields(const google::protobuf::Message& message, std::initializer_list<std::string_view> applied,
                            std::string_view prefix = {}) {
  return only_fields(message, std::span<const std::string_view>(applied.begin(), applied.size()), prefix);
}

}  // namespace vector_server
