#pragma once
// A point's payload kept as bytes: a few hundred bytes instead of a map of message
// objects with one allocation per key and value. Keys are stored as numbers from the
// collection's key table, since every point repeats the same few names. Answers unpack
// it whole; a filter unpacks only the entry it reads.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vector_server/filter.hpp"

namespace vector_server {

// The payload keys of one collection, numbered in order of first use.
class PayloadKeys {
 public:
  std::uint32_t number(const std::string& key);
  std::optional<std::uint32_t> find(std::string_view key) const;
  const std::string& name(std::uint32_t number) const { return names_[number]; }

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint32_t> numbers_;
};

class PackedPayload {
 public:
  PackedPayload() = default;
  PackedPayload(const Payload& payload, PayloadKeys& keys);

  Payload unpack(const PayloadKeys& keys) const;
  // The entries a lookup of `key` can reach: the key itself and, for a path, the entry
  // it starts from.
  Payload unpack_key(const PayloadKeys& keys, std::string_view key) const;
  // Adds the entries whose key `keep` accepts to `out`.
  void unpack_into(const PayloadKeys& keys, Payload& out, const std::function<bool(std::string_view key)>& keep) const;
  // Appends the entries whose key `keep` accepts to `out` as the encoded entries of a
  // message's `map<string, Value>` field numbered `field`: the stored value bytes are
  // copied, never decoded.
  void encode_into(const PayloadKeys& keys, int field, std::string& out,
                   const std::function<bool(std::string_view key)>& keep) const;

 private:
  template <typename F>
  void for_each(F&& f) const;
  // The length of what follows, then per entry: key number, value length, value bytes.
  // Null when empty. A bare pointer, as there is one per point.
  std::unique_ptr<char[]> bytes_;
};

}  // namespace vector_server
