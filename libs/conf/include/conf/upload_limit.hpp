#pragma once
// The largest file the program takes in, from `MAX_UPLOAD_SIZE_MB`.
#include <cstdint>
#include <string>

#include "conf/config.hpp"

namespace conf {

// MiB to bytes, saturating rather than wrapping for absurd settings.
inline std::uint64_t max_upload_bytes(const Config& config) {
  const std::uint64_t mib = config.max_upload_size_mb;
  return mib > (UINT64_MAX >> 20) ? UINT64_MAX : mib << 20;
}

}  // namespace conf
