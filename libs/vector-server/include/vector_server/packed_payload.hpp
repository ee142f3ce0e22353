#pragma once
// A point's payload kept as its wire bytes: a few hundred bytes instead of a map of
// message objects with one allocation per key and value. Answers unpack it whole; a
// filter unpacks only the entry it reads.
#include <functional>
#include <string>
#include <string_view>

#include "vector_server/filter.hpp"

namespace vector_server {

class PackedPayload {
 public:
  PackedPayload() = default;
  explicit PackedPayload(const Payload& payload);

  Payload unpack() const;
  // The entries a lookup of `key` can reach: the key itself and, for a dotted key, the
  // object under its first segment.
  Payload unpack_key(std::string_view key) const;
  // Adds the entries whose key `keep` accepts to `out`.
  void unpack_into(Payload& out, const std::function<bool(std::string_view key)>& keep) const;
  std::size_t bytes() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

}  // namespace vector_server
