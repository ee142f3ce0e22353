/*
 * Refuses a request that sets a field its handler does not apply, instead of ignoring it silently.
 * Known fields are checked before unknown ones, and the first offender found ends the check and is
 * named in the error.
 */
#include "vector_server/request_fields.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>

namespace vector_server {

tl::unexpected<Failure> unsupported(std::string_view path, std::string_view why) {
  std::string message = "Bad request: `" + std::string(path) + "` is not supported by this server";
  if (!why.empty()) message += ": " + std::string(why);
  return invalid(std::move(message));
}

Result<> only_fields(const google::protobuf::Message& message, std::span<const std::string_view> applied,
                     std::string_view prefix) {
  const auto* reflection = message.GetReflection();
  // ListFields reports only fields that are set, so a plain proto3 scalar left at its default
  // passes. Nested messages are not entered; each needs a call of its own.
  std::vector<const google::protobuf::FieldDescriptor*> set;
  reflection->ListFields(message, &set);
  for (const auto* field : set)
    if (std::find(applied.begin(), applied.end(), field->name()) == applied.end())
      return unsupported(std::string(prefix) + field->name());
  const auto& unknown = reflection->GetUnknownFields(message);
  if (unknown.field_count() > 0)
    return unsupported(std::string(prefix) + "<field " + std::to_string(unknown.field(0).number()) + ">",
                       "it is not part of the protocol version this server speaks");
  return {};
}

}  // namespace vector_server
