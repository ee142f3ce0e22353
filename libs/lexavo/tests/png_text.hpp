#pragma once
// Reads back the base64 PNG texts the pipeline writes (one test binary includes this once).
#include <string>
#include <string_view>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb_image.h>

#include "lexavo/public/image.hpp"

namespace test_png {

inline std::string base64_decode(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    if (ch == '=') break;
    acc = (acc << 6) | static_cast<std::uint32_t>(kAlphabet.find(ch));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// The image in its stored channel layout; empty when the text is no PNG.
inline lexavo::imaging::Image decode(std::string_view base64_png) {
  const std::string png = base64_decode(base64_png);
  int w = 0, h = 0, n = 0;
  auto* pixels =
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()), &w, &h, &n, 0);
  lexavo::imaging::Image out;
  if (!pixels) return out;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.channels = static_cast<std::uint32_t>(n);
  out.pixels.assign(pixels, pixels + static_cast<std::size_t>(w) * h * n);
  stbi_image_free(pixels);
  return out;
}

}  // namespace test_png
