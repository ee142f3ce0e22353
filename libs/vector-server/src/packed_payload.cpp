/*
 * Stores a payload map as one compact byte array and turns it back into a map or straight into
 * protobuf wire bytes. The array holds a varint total, then for each entry a varint key number, a
 * varint value size and the serialized value. Key names live once in PayloadKeys, so a packed
 * payload can be read only with the PayloadKeys that numbered it.
 */
#include "vector_server/packed_payload.hpp"

#include <algorithm>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

namespace vector_server {

namespace {

// Writes seven bits per byte, lowest first, with the high bit set on all but the last: 300 becomes
// 0xAC 0x02.
void put_varint(std::string& out, std::uint64_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7f) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

// Reads one varint at `at`; false when the bytes end first.
bool get_varint(const char*& at, const char* end, std::uint64_t& n) {
  n = 0;
  // Shifts 0 to 63 allow ten bytes, the longest a 64-bit varint can be; a longer run also returns
  // false.
  for (int shift = 0; at < end && shift < 64; shift += 7) {
    auto b = static_cast<std::uint8_t>(*at++);
    n |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

}  // namespace

// A new key gets the current size of names_ as its number, so numbers count up from 0 and index
// names_. Packed payloads store them, so a number must keep its name.
std::uint32_t PayloadKeys::number(const std::string& key) {
  auto [it, added] = numbers_.try_emplace(key, static_cast<std::uint32_t>(names_.size()));
  if (added) names_.push_back(key);
  return it->second;
}

std::optional<std::uint32_t> PayloadKeys::find(std::string_view key) const {
  auto it = numbers_.find(std::string(key));
  if (it == numbers_.end()) return std::nullopt;
  return it->second;
}

PackedPayload::PackedPayload(const Payload& payload, PayloadKeys& keys) {
  using google::protobuf::io::CodedOutputStream;
  // An empty payload leaves bytes_ null, which for_each takes as no entries.
  if (payload.empty()) return;
  std::size_t total = 0;
  for (const auto& [key, value] : payload) {
    // ByteSizeLong() also caches the size inside the value; the second loop relies on that cache,
    // so the payload must not change between the two loops.
    const std::size_t size = value.ByteSizeLong();
    total += CodedOutputStream::VarintSize32(keys.number(key)) + CodedOutputStream::VarintSize64(size) + size;
  }
  std::string bytes;
  bytes.reserve(CodedOutputStream::VarintSize64(total) + total);
  put_varint(bytes, total);
  for (const auto& [key, value] : payload) {
    const auto size = static_cast<std::size_t>(value.GetCachedSize());
    put_varint(bytes, keys.number(key));
    put_varint(bytes, size);
    const std::size_t at = bytes.size();
    bytes.resize(at + size);
    value.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(bytes.data() + at));
  }
  // Copied into an array of exactly the needed length. Key number 0 with a 5-byte value has a
  // total of 1 + 1 + 5 = 7 and takes 8 bytes with its prefix.
  bytes_ = std::make_unique_for_overwrite<char[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), bytes_.get());
}

// Calls f(key number, value bytes) for every entry.
template <typename F>
void PackedPayload::for_each(F&& f) const {
  if (!bytes_) return;
  const char* at = bytes_.get();
  std::uint64_t total = 0, number = 0, size = 0;
  get_varint(at, at + 10, total);
  const char* end = at + total;
  // Stops when no bytes remain before end, or when a value's size would run past it.
  while (get_varint(at, end, number) && get_varint(at, end, size) && size <= static_cast<std::uint64_t>(end - at)) {
    f(static_cast<std::uint32_t>(number), std::string_view(at, size));
    at += size;
  }
}

void PackedPayload::unpack_into(const PayloadKeys& keys, Payload& out,
                                const std::function<bool(std::string_view key)>& keep) const {
  for_each([&](std::uint32_t number, std::string_view value) {
    const std::string& key = keys.name(number);
    // Asking keep first spares the parsing of unwanted values; a value already in out under that
    // key is replaced.
    if (keep(key)) out[key].ParseFromArray(value.data(), static_cast<int>(value.size()));
  });
}

// Appends the entries to out as a protobuf map field numbered `field`, copying the stored value
// bytes without parsing them.
void PackedPayload::encode_into(const PayloadKeys& keys, int field, std::string& out,
                                const std::function<bool(std::string_view key)>& keep) const {
  using google::protobuf::internal::WireFormatLite;
  using google::protobuf::io::CodedOutputStream;
  constexpr auto kLength = WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
  // A map entry is a message of two fields: the key (1) and the value (2).
  const auto entry_tag = WireFormatLite::MakeTag(field, kLength);
  const auto key_tag = WireFormatLite::MakeTag(1, kLength), value_tag = WireFormatLite::MakeTag(2, kLength);
  for_each([&](std::uint32_t number, std::string_view value) {
    const std::string& key = keys.name(number);
    if (!keep(key)) return;
    // The entry's length goes before its contents, so it is summed first: key "a" with a 5-byte
    // value gives 1 + 1 + 1 + 1 + 1 + 5 = 10.
    const std::size_t entry = CodedOutputStream::VarintSize32(key_tag) + CodedOutputStream::VarintSize64(key.size()) +
                              key.size() + CodedOutputStream::VarintSize32(value_tag) +
                              CodedOutputStream::VarintSize64(value.size()) + value.size();
    put_varint(out, entry_tag);
    put_varint(out, entry);
    put_varint(out, key_tag);
    put_varint(out, key.size());
    out.append(key);
    put_varint(out, value_tag);
    put_varint(out, value.size());
    out.append(value);
  });
}

Payload PackedPayload::unpack(const PayloadKeys& keys) const {
  Payload out;
  unpack_into(keys, out, [](std::string_view) { return true; });
  return out;
}

Payload PackedPayload::unpack_key(const PayloadKeys& keys, std::string_view key) const {
  Payload out;
  // find() does not number unknown keys, so a lookup leaves keys unchanged.
  const auto whole = keys.find(key);
  const auto head = keys.find(path_head(key));
  if (!whole && !head) return out;
  for_each([&](std::uint32_t number, std::string_view value) {
    // An empty optional equals no number, so a missing whole or head matches nothing; when both
    // exist and differ, out can receive two entries.
    if (number == whole || number == head)
      out[keys.name(number)].ParseFromArray(value.data(), static_cast<int>(value.size()));
  });
  return out;
}

}  // namespace vector_server
