#pragma once
// Payload keys as paths into the JSON of a point: "a.b" is the field b of the object a,
// "a[].b" the field b of every element of the list a, "a[]" the elements themselves.
// A key the payload holds as it stands (a top-level name with a dot in it) means that
// entry. Filters, payload selection and payload deletion read keys this way.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "points.pb.h"

namespace vector_server {

using Payload = google::protobuf::Map<std::string, qdrant::Value>;

struct PathStep {
  std::string name;
  bool each = false;  // "[]": into every element of the list under `name`
};

// The steps of `key`; none when it is not a path ("", "a..b", "a[0]", "a[").
std::optional<std::vector<PathStep>> parse_path(std::string_view key);
// The top-level entry a path starts from.
std::string_view path_head(std::string_view key);

// The values at `key`, lists at the end of the path as they are.
std::vector<const qdrant::Value*> values_at(const Payload& payload, const std::string& key);
// Removes what `key` names (in every element, through "[]").
void remove_at(Payload& payload, const std::string& key);
// The parts of `payload` that `keys` name, in their places; a key naming nothing adds nothing.
Payload project(const Payload& payload, const google::protobuf::RepeatedPtrField<std::string>& keys);

}  // namespace vector_server
