#include "vector_server/packed_payload.hpp"

#include <google/protobuf/io/coded_stream.h>

namespace vector_server {

namespace {

// Each entry is one length-delimited field 1 holding the key (field 1) and the value
// (field 2), the layout of a protocol-buffer map.
constexpr std::uint32_t kEntryTag = (1 << 3) | 2;
constexpr std::uint32_t kKeyTag = (1 << 3) | 2;
constexpr std::uint32_t kValueTag = (2 << 3) | 2;

using google::protobuf::io::CodedOutputStream;

std::size_t varint_size(std::size_t n) { return CodedOutputStream::VarintSize64(n); }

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
  for (int shift = 0; at < end && shift < 64; shift += 7) {
    auto b = static_cast<std::uint8_t>(*at++);
    n |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

// One length-delimited field at `at`: its tag and bytes.
bool get_field(const char*& at, const char* end, std::uint64_t& tag, std::string_view& body) {
  std::uint64_t len = 0;
  if (!get_varint(at, end, tag) || !get_varint(at, end, len) || len > static_cast<std::uint64_t>(end - at))
    return false;
  body = std::string_view(at, len);
  at += len;
  return true;
}

}  // namespace

PackedPayload::PackedPayload(const Payload& payload) {
  std::size_t total = 0;
  for (const auto& [key, value] : payload) {
    std::size_t v = value.ByteSizeLong();
    std::size_t entry = 1 + varint_size(key.size()) + key.size() + 1 + varint_size(v) + v;
    total += 1 + varint_size(entry) + entry;
  }
  bytes_.reserve(total);
  for (const auto& [key, value] : payload) {
    const auto v = static_cast<std::size_t>(value.GetCachedSize());
    put_varint(bytes_, kEntryTag);
    put_varint(bytes_, 1 + varint_size(key.size()) + key.size() + 1 + varint_size(v) + v);
    put_varint(bytes_, kKeyTag);
    put_varint(bytes_, key.size());
    bytes_ += key;
    put_varint(bytes_, kValueTag);
    put_varint(bytes_, v);
    std::size_t at = bytes_.size();
    bytes_.resize(at + v);
    value.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(bytes_.data() + at));
  }
}

void PackedPayload::unpack_into(Payload& out, const std::function<bool(std::string_view key)>& keep) const {
  const char* at = bytes_.data();
  const char* end = at + bytes_.size();
  std::uint64_t tag = 0;
  std::string_view entry, part;
  while (get_field(at, end, tag, entry)) {
    std::string_view key, value;
    for (const char* e = entry.data(); get_field(e, entry.data() + entry.size(), tag, part);)
      (tag == kKeyTag ? key : value) = part;
    if (keep(key)) out[std::string(key)].ParseFromArray(value.data(), static_cast<int>(value.size()));
  }
}

Payload PackedPayload::unpack() const {
  Payload out;
  unpack_into(out, [](std::string_view) { return true; });
  return out;
}

Payload PackedPayload::unpack_key(std::string_view key) const {
  const std::string_view head = key.substr(0, key.find('.'));
  Payload out;
  unpack_into(out, [&](std::string_view k) { return k == key || k == head; });
  return out;
}

}  // namespace vector_server
