#pragma once
// In-memory raster images and the image utilities of the pipeline: PNG as base64
// text and the letterbox the layout model takes.

#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace lexavo::imaging {

// 8 bits per channel, rows top to bottom, no padding; 1 (grey), 2 (grey, alpha),
// 3 (RGB) or 4 (RGBA) channels.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 3;
  std::vector<std::uint8_t> pixels;

  static Image filled(std::uint32_t width, std::uint32_t height, std::uint32_t channels, std::uint8_t value = 0);
  std::size_t index(std::uint32_t x, std::uint32_t y) const {
    return (static_cast<std::size_t>(y) * width + x) * channels;
  }
  friend bool operator==(const Image&, const Image&) = default;
};

Image to_rgb(const Image& image);
Image to_rgba(const Image& image);

// The region [x, x + w) × [y, y + h), clipped to the image.
Image crop(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);

// Separable Lanczos3 convolution (support 3, widened by the ratio when shrinking).
// With `alpha_weighted` the colour of an RGBA image is weighted by its alpha.
tl::expected<Image, std::string> resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height,
                                                 bool alpha_weighted = false);

// PNG bytes of the image in its own channel layout (fast compression, adaptive filter).
tl::expected<std::string, std::string> encode_png(const Image& image);
// Standard base64 with padding, no line breaks.
std::string base64_encode(std::string_view bytes);

// base64 of the image as PNG; "Failed to write image to buffer: " + why on failure.
tl::expected<std::string, std::string> image_to_base64(const Image& image);

struct Letterbox {
  Image image;  // RGB, target × target
  float scale = 1;
  std::uint32_t pad_x = 0;
  std::uint32_t pad_y = 0;
};

// The image scaled by min(target / w, target / h) (enlarged too), centred on a square
// canvas of the pad colour (red in the lowest byte, then green, then blue).
tl::expected<Letterbox, std::string> resize_and_pad_rgb(const Image& image, std::uint32_t target,
                                                        std::uint32_t pad_colour);

}  // namespace lexavo::imaging
