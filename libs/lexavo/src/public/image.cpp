/*
 * Works on images held as tightly packed rows of 8-bit samples: converts channels, crops, encodes
 * to PNG and base64, and fits an image into a padded square. Operations return new images and
 * leave their input alone. Those that can fail return an error text, which callers pass on, as the
 * base64 step does with the PNG encoder's. The letterbox step converts to RGB, resizes, and then
 * copies the result onto a coloured canvas.
 */
#include "lexavo/public/image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

namespace lexavo::imaging {

Image Image::filled(std::uint32_t width, std::uint32_t height, std::uint32_t channels, std::uint8_t value) {
  Image image{width, height, channels, {}};
  // The cast comes first so that the whole product is computed in size_t and does not wrap at 32
  // bits.
  image.pixels.assign(static_cast<std::size_t>(width) * height * channels, value);
  return image;
}

// One- and two-channel images repeat their first sample as grey. Alpha is dropped, not blended, so
// a transparent pixel shows whatever colour it stores.
Image to_rgb(const Image& image) {
  if (image.channels == 3) return image;
  Image out = Image::filled(image.width, image.height, 3);
  const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = image.pixels.data() + i * image.channels;
    std::uint8_t* q = out.pixels.data() + i * 3;
    if (image.channels <= 2) {
      q[0] = q[1] = q[2] = p[0];
    } else {
      q[0] = p[0], q[1] = p[1], q[2] = p[2];
    }
  }
  return out;
}

Image to_rgba(const Image& image) {
  if (image.channels == 4) return image;
  // Filling with 255 makes every pixel opaque beforehand; only two-channel input overwrites the
  // alpha below.
  Image out = Image::filled(image.width, image.height, 4, 255);
  const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = image.pixels.data() + i * image.channels;
    std::uint8_t* q = out.pixels.data() + i * 4;
    if (image.channels <= 2) {
      q[0] = q[1] = q[2] = p[0];
      if (image.channels == 2) q[3] = p[1];
    } else {
      q[0] = p[0], q[1] = p[1], q[2] = p[2];
    }
  }
  return out;
}

Image crop(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  // The origin is clamped before the size, so the subtractions below cannot wrap. For an image 100
  // wide, x = 90 and w = 20 give 10 columns; x = 120 becomes 100 and gives none.
  x = std::min(x, image.width);
  y = std::min(y, image.height);
  w = std::min(w, image.width - x);
  h = std::min(h, image.height - y);
  Image out = Image::filled(w, h, image.channels);
  const std::size_t row = static_cast<std::size_t>(w) * image.channels;
  for (std::uint32_t r = 0; r < h; ++r)
    std::copy_n(image.pixels.data() + image.index(x, y + r), row, out.pixels.data() + row * r);
  return out;
}

tl::expected<std::string, std::string> encode_png(const Image& image) {
  static std::once_flag fast;
  // The level is a global variable of the encoder, so it is set once, before the first encode, and
  // threads do not race to write it.
  std::call_once(fast, [] { stbi_write_png_compression_level = 1; });
  // The encoder gets a bare pointer and reads as many bytes as the sides imply, so the buffer must
  // match them exactly.
  if (image.width == 0 || image.height == 0 || image.channels < 1 || image.channels > 4 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * image.channels)
    return tl::make_unexpected(std::string("the image has no pixels to encode"));
  // Dividing by 4, the most channels allowed, keeps the stride below within an int: 536870911 * 4
  // is 2147483644.
  if (image.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4) ||
      image.height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
    return tl::make_unexpected(std::string("the image is too large to encode"));
  std::string png;
  // The encoder takes a C function pointer, so the lambda captures nothing and reaches the output
  // string through the context argument.
  auto write = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  const int stride = static_cast<int>(image.width * image.channels);
  if (!stbi_write_png_to_func(write, &png, static_cast<int>(image.width), static_cast<int>(image.height),
                              static_cast<int>(image.channels), image.pixels.data(), stride))
    return tl::make_unexpected(std::string("the PNG encoder failed"));
  return png;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes becomes four characters: 5 bytes give (5 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The bytes pass through unsigned char first; a negative char would otherwise spread its sign
    // over the higher bits. "Man" is 0x4D616E, which splits into 19, 22, 5 and 46, hence "TWFu".
    const auto n = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest) {
    // One or two bytes are left, the absent ones count as zero bits, and "=" fills the group: "Ma"
    // gives "TWE=" and "M" gives "TQ==".
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

tl::expected<std::string, std::string> image_to_base64(const Image& image) {
  auto png = encode_png(image);
  if (!png) return tl::make_unexpected("Failed to write image to buffer: " + png.error());
  return base64_encode(*png);
}

namespace {
// A float size rounded half away from zero, at least 1, saturated to 32 bits.
std::uint32_t scaled_side(float side) {
  const float r = std::round(side);
  // Written as a negation so that NaN also ends up here, since every comparison with NaN is false.
  if (!(r >= 1.0F)) return 1;
  // As a float this limit rounds to 4294967296, so what passes on to the cast is below it and
  // fits.
  if (r >= 4294967295.0F) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}
}  // namespace

// A 200 x 100 image with target 64 gets scale 0.32, is resized to 64 x 32 and lies at pad_x = 0,
// pad_y = 16. To map a point back to the source, subtract the padding and divide by the scale.
tl::expected<Letterbox, std::string> resize_and_pad_rgb(const Image& image, std::uint32_t target,
                                                        std::uint32_t pad_colour) {
  Image converted;
  // `converted` is declared outside so that the reference stays valid to the end; an image that is
  // already RGB is used without a copy.
  const Image& rgb = image.channels == 3 ? image : (converted = to_rgb(image));
  if (rgb.width == 0 || rgb.height == 0) return tl::make_unexpected(std::string("cannot letterbox an empty image"));
  const float scale = std::min(static_cast<float>(target) / static_cast<float>(rgb.width),
                               static_cast<float>(target) / static_cast<float>(rgb.height));
  // Capped at the target because rounding must not push a side past the canvas, which would make
  // the padding subtraction wrap. A target of 0 gives sides of 0, which the resampler refuses.
  const std::uint32_t new_w = std::min(scaled_side(static_cast<float>(rgb.width) * scale), target);
  const std::uint32_t new_h = std::min(scaled_side(static_cast<float>(rgb.height) * scale), target);
  auto resized = resize_lanczos3(rgb, new_w, new_h);
  if (!resized) return tl::make_unexpected(resized.error());
  if (resized->pixels.size() < static_cast<std::size_t>(new_w) * new_h * 3)
    return tl::make_unexpected(std::string("the resized output cannot be turned into an RGB image"));
  Letterbox out;
  out.scale = scale;
  // Integer division leaves an odd spare pixel on the right or at the bottom: 5 spare rows become
  // 2 above and 3 below.
  out.pad_x = (target - new_w) / 2;
  out.pad_y = (target - new_h) / 2;
  out.image = Image::filled(target, target, 3);
  // The lowest byte is the first channel: 0x112233 gives 0x33, 0x22, 0x11.
  const std::uint8_t colour[3] = {static_cast<std::uint8_t>(pad_colour & 0xFF),
                                  static_cast<std::uint8_t>((pad_colour >> 8) & 0xFF),
                                  static_cast<std::uint8_t>((pad_colour >> 16) & 0xFF)};
  // One row of the pad colour, copied onto every row.
  const std::size_t side = static_cast<std::size_t>(target) * 3;
  for (std::size_t i = 0; i < side; i += 3) std::copy_n(colour, 3, out.image.pixels.data() + i);
  for (std::uint32_t y = 1; y < target; ++y)
    std::copy_n(out.image.pixels.data(), side, out.image.pixels.data() + side * y);
  const std::size_t row = static_cast<std::size_t>(new_w) * 3;
  // Copied row by row, because a canvas row can be longer than a row of the resized image.
  for (std::uint32_t y = 0; y < new_h; ++y)
    std::copy_n(resized->pixels.data() + row * y, row,
                out.image.pixels.data() + out.image.index(out.pad_x, out.pad_y + y));
  return out;
}

}  // namespace lexavo::imaging
