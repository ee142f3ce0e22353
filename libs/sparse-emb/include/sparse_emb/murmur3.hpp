#pragma once
#include <cstdint>
#include <string_view>

namespace sparse_emb {

// MurmurHash3, x86 32-bit variant, over the bytes of `data`.
std::uint32_t murmur3_x86_32(std::string_view data, std::uint32_t seed = 0);

}  // namespace sparse_emb
