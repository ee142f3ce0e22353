#include "lexavo/public/image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

namespace lexavo::imaging {
namespace {

constexpr double kPi = 3.14159265358979323846;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double a = x * kPi;
  return std::sin(a) / a;
}

double lanczos3(double x) { return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

// Contributions of the source samples to each destination sample along one axis.
struct AxisWeights {
  std::vector<std::uint32_t> first;          // first source index per destination sample
  std::vector<std::vector<double>> weights;  // normalised weights from `first` on
};

AxisWeights axis_weights(std::uint32_t source, std::uint32_t destination) {
  AxisWeights out;
  out.first.resize(destination);
  out.weights.resize(destination);
  const double ratio = static_cast<double>(source) / destination;
  const double filter_scale = std::max(1.0, ratio);
  const double support = 3.0 * filter_scale;
  for (std::uint32_t d = 0; d < destination; ++d) {
    const double centre = (d + 0.5) * ratio;
    const auto left = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
    const auto right = static_cast<std::int64_t>(std::min<double>(source, std::ceil(centre + support)));
    std::vector<double> w;
    double sum = 0;
    for (std::int64_t s = left; s < right; ++s) {
      const double v = lanczos3((static_cast<double>(s) + 0.5 - centre) / filter_scale);
      w.push_back(v);
      sum += v;
    }
    if (sum != 0)
      for (auto& v : w) v /= sum;
    out.first[d] = static_cast<std::uint32_t>(left);
    out.weights[d] = std::move(w);
  }
  return out;
}

// Rounded half away from zero and clamped to a byte, without the library call: below 256
// a value's whole part and its fraction are exact.
std::uint8_t to_byte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  const auto whole = static_cast<std::uint32_t>(v);
  return static_cast<std::uint8_t>(whole + (v - whole >= 0.5 ? 1 : 0));
}

}  // namespace

Image Image::filled(std::uint32_t width, std::uint32_t height, std::uint32_t channels, std::uint8_t value) {
  Image image{width, height, channels, {}};
  image.pixels.assign(static_cast<std::size_t>(width) * height * channels, value);
  return image;
}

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

namespace {

constexpr std::uint32_t kAbreast = 4;

// sums[i] += weight * row[i], two at a time: element by element the operations of the
// one-at-a-time loop, so the sums come out bit for bit the same.
void add_scaled(double* sums, const double* row, double weight, std::size_t n) {
  using Pair = double __attribute__((vector_size(16)));
  const Pair w2 = {weight, weight};
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    Pair s;
    Pair r;
    std::memcpy(&s, sums + i, sizeof s);
    std::memcpy(&r, row + i, sizeof r);
    s += w2 * r;
    std::memcpy(sums + i, &s, sizeof s);
  }
  for (; i < n; ++i) sums[i] += weight * row[i];
}

// The resampling of resize_lanczos3 for a fixed channel count: the channel loops unroll
// and the per-pixel tests go, while every sum keeps its order (the same bytes come out).
//
// Most of a page is white ground. A destination pixel whose source window is all white
// (every byte 255) takes the value the same code gave that pixel on an all-white row, and
// an output row made only of white rows takes the bytes of the first row with the same
// vertical filter: the very sums they would have made, not worked out again.
template <std::uint32_t C, bool Weigh>
Image resample_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height) {
  constexpr std::uint32_t c = C;
  constexpr bool weigh = Weigh;
  // Horizontal pass into doubles, then vertical pass into bytes. The horizontal rows are
  // made as the vertical pass first needs them and kept in a ring as deep as the widest
  // vertical filter, so a page-sized source needs no second page-sized buffer.
  const auto hx = axis_weights(image.width, width);
  const auto vy = axis_weights(image.height, height);
  std::size_t depth = 1;
  for (const auto& w : vy.weights) depth = std::max(depth, w.size());
  const std::size_t row_size = static_cast<std::size_t>(width) * c;
  std::vector<double> ring(depth * row_size);
  std::vector<std::int64_t> held(depth, -1);  // the source row each slot holds
  auto weigh_pixel = [&](const std::uint8_t* source_row, std::uint32_t x, double* row) {
    double acc[4] = {0, 0, 0, 0};
    const auto& w = hx.weights[x];
    const std::uint8_t* p = source_row + static_cast<std::size_t>(hx.first[x]) * c;
    for (std::size_t k = 0; k < w.size(); ++k, p += c) {
      const double a = weigh ? p[3] / 255.0 : 1.0;
      for (std::uint32_t ch = 0; ch < c; ++ch) acc[ch] += w[k] * (weigh && ch < 3 ? p[ch] * a : p[ch]);
    }
    double* q = row + static_cast<std::size_t>(x) * c;
    for (std::uint32_t ch = 0; ch < c; ++ch) q[ch] = acc[ch];
  };
  // One source row through the horizontal filter. With `white` (the all-white row's
  // result) and `inked` (per source pixel, how many pixels before it are not all white),
  // the pixels whose windows hold no ink are copied from it.
  auto weigh_row = [&](const std::uint8_t* source_row, double* row, const double* white, const std::uint32_t* inked) {
    auto blank = [&](std::uint32_t from, std::uint32_t to) { return white && inked[to] == inked[from]; };
    auto copy_white = [&](std::uint32_t x, std::uint32_t n) {
      std::copy_n(white + static_cast<std::size_t>(x) * c, static_cast<std::size_t>(n) * c,
                  row + static_cast<std::size_t>(x) * c);
    };
    // Four destination pixels at a time when their filters are as wide: their sums are
    // independent, so they go side by side instead of each waiting on its last addition.
    std::uint32_t x = 0;
    for (; x + kAbreast <= width; x += kAbreast) {
      const std::size_t taps = hx.weights[x].size();
      bool even = true;
      for (std::uint32_t j = 1; j < kAbreast; ++j) even = even && hx.weights[x + j].size() == taps;
      if (!even) {
        for (std::uint32_t j = 0; j < kAbreast; ++j) {
          const std::uint32_t from = hx.first[x + j];
          if (blank(from, from + static_cast<std::uint32_t>(hx.weights[x + j].size()))) copy_white(x + j, 1);
          else weigh_pixel(source_row, x + j, row);
        }
        continue;
      }
      // The windows of the four start in order, so together they span from the first's
      // start to the last's end.
      if (blank(hx.first[x], hx.first[x + kAbreast - 1] + static_cast<std::uint32_t>(taps))) {
        copy_white(x, kAbreast);
        continue;
      }
      double acc[kAbreast][c] = {};
      const double* w[kAbreast];
      const std::uint8_t* p[kAbreast];
      for (std::uint32_t j = 0; j < kAbreast; ++j) {
        w[j] = hx.weights[x + j].data();
        p[j] = source_row + static_cast<std::size_t>(hx.first[x + j]) * c;
      }
      for (std::size_t k = 0; k < taps; ++k)
        for (std::uint32_t j = 0; j < kAbreast; ++j) {
          const std::uint8_t* s = p[j] + k * c;
          const double a = weigh ? s[3] / 255.0 : 1.0;
          for (std::uint32_t ch = 0; ch < c; ++ch) acc[j][ch] += w[j][k] * (weigh && ch < 3 ? s[ch] * a : s[ch]);
        }
      for (std::uint32_t j = 0; j < kAbreast; ++j)
        for (std::uint32_t ch = 0; ch < c; ++ch) row[static_cast<std::size_t>(x + j) * c + ch] = acc[j][ch];
    }
    for (; x < width; ++x) {
      const std::uint32_t from = hx.first[x];
      if (blank(from, from + static_cast<std::uint32_t>(hx.weights[x].size()))) copy_white(x, 1);
      else weigh_pixel(source_row, x, row);
    }
  };
  const std::vector<std::uint8_t> white_source(static_cast<std::size_t>(image.width) * c, 255);
  std::vector<double> white_row(row_size);
  weigh_row(white_source.data(), white_row.data(), nullptr, nullptr);
  std::vector<std::uint32_t> inked(image.width + 1, 0);
  std::vector<std::int8_t> all_white(image.height, -1);  // per source row: not known yet (-1), no (0), yes (1)
  auto mid_row = [&](std::uint32_t y) -> const double* {
    if (all_white[y] == 1) return white_row.data();
    double* row = ring.data() + (y % depth) * row_size;
    if (held[y % depth] == y) return row;
    const std::uint8_t* source_row = image.pixels.data() + image.index(0, y);
    all_white[y] = std::equal(source_row, source_row + white_source.size(), white_source.begin()) ? 1 : 0;
    if (all_white[y] == 1) return white_row.data();
    for (std::uint32_t s = 0; s < image.width; ++s) {
      const std::uint8_t* p = source_row + static_cast<std::size_t>(s) * c;
      std::uint8_t all = 255;
      for (std::uint32_t ch = 0; ch < c; ++ch) all &= p[ch];
      inked[s + 1] = inked[s] + (all != 255);
    }
    weigh_row(source_row, row, white_row.data(), inked.data());
    held[y % depth] = y;
    return row;
  };
  // Output rows of white rows alone, by vertical filter: the first row of each filter
  // keeps its bytes for the others.
  std::map<std::vector<double>, std::vector<std::uint8_t>> white_output;
  Image out = Image::filled(width, height, c);
  std::vector<const double*> rows(depth);
  std::vector<double> sums(row_size);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto& w = vy.weights[y];
    bool white = true;
    for (std::size_t k = 0; k < w.size(); ++k) {
      rows[k] = mid_row(vy.first[y] + static_cast<std::uint32_t>(k));
      white = white && rows[k] == white_row.data();
    }
    std::uint8_t* out_row = out.pixels.data() + out.index(0, y);
    std::vector<std::uint8_t>* kept = nullptr;
    if (white) {
      auto [it, first] = white_output.try_emplace(w);
      if (!first) {
        std::copy(it->second.begin(), it->second.end(), out_row);
        continue;
      }
      kept = &it->second;
    }
    // Tap by tap over the whole row, two sums per instruction; each sum still adds its
    // taps in their order.
    std::fill(sums.begin(), sums.end(), 0.0);
    for (std::size_t k = 0; k < w.size(); ++k) add_scaled(sums.data(), rows[k], w[k], row_size);
    for (std::uint32_t x = 0; x < width; ++x) {
      const double* acc = sums.data() + static_cast<std::size_t>(x) * c;
      std::uint8_t* q = out_row + static_cast<std::size_t>(x) * c;
      if (weigh) {
        const double a = std::clamp(acc[3], 0.0, 255.0);
        for (std::uint32_t ch = 0; ch < 3; ++ch) q[ch] = a > 0 ? to_byte(acc[ch] * 255.0 / a) : 0;
        q[3] = to_byte(a);
      } else {
        for (std::uint32_t ch = 0; ch < c; ++ch) q[ch] = to_byte(acc[ch]);
      }
    }
    if (kept) kept->assign(out_row, out_row + row_size);
  }
  return out;
}

}  // namespace

tl::expected<Image, std::string> resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height,
                                                 bool alpha_weighted) {
  if (image.width == 0 || image.height == 0 || width == 0 || height == 0)
    return tl::make_unexpected(std::string("cannot resample an image with a side of zero pixels"));
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * image.channels)
    return tl::make_unexpected(std::string("the source pixels do not fill the image"));
  switch (image.channels) {
    case 1: return resample_lanczos3<1, false>(image, width, height);
    case 2: return resample_lanczos3<2, false>(image, width, height);
    case 3: return resample_lanczos3<3, false>(image, width, height);
    case 4:
      return alpha_weighted ? resample_lanczos3<4, true>(image, width, height)
                            : resample_lanczos3<4, false>(image, width, height);
    default: return tl::make_unexpected(std::string("images have one to four channels"));
  }
}

tl::expected<std::string, std::string> encode_png(const Image& image) {
  static std::once_flag fast;
  std::call_once(fast, [] { stbi_write_png_compression_level = 1; });
  if (image.width == 0 || image.height == 0 || image.channels < 1 || image.channels > 4 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * image.channels)
    return tl::make_unexpected(std::string("the image has no pixels to encode"));
  if (image.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4) ||
      image.height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
    return tl::make_unexpected(std::string("the image is too large to encode"));
  std::string png;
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
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const auto n = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest) {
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
  if (!(r >= 1.0F)) return 1;
  if (r >= 4294967295.0F) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}
}  // namespace

tl::expected<Letterbox, std::string> resize_and_pad_rgb(const Image& image, std::uint32_t target,
                                                        std::uint32_t pad_colour) {
  Image converted;
  const Image& rgb = image.channels == 3 ? image : (converted = to_rgb(image));
  if (rgb.width == 0 || rgb.height == 0) return tl::make_unexpected(std::string("cannot letterbox an empty image"));
  const float scale = std::min(static_cast<float>(target) / static_cast<float>(rgb.width),
                               static_cast<float>(target) / static_cast<float>(rgb.height));
  const std::uint32_t new_w = std::min(scaled_side(static_cast<float>(rgb.width) * scale), target);
  const std::uint32_t new_h = std::min(scaled_side(static_cast<float>(rgb.height) * scale), target);
  auto resized = resize_lanczos3(rgb, new_w, new_h);
  if (!resized) return tl::make_unexpected(resized.error());
  if (resized->pixels.size() < static_cast<std::size_t>(new_w) * new_h * 3)
    return tl::make_unexpected(std::string("the resized output cannot be turned into an RGB image"));
  Letterbox out;
  out.scale = scale;
  out.pad_x = (target - new_w) / 2;
  out.pad_y = (target - new_h) / 2;
  out.image = Image::filled(target, target, 3);
  const std::uint8_t colour[3] = {static_cast<std::uint8_t>(pad_colour & 0xFF),
                                  static_cast<std::uint8_t>((pad_colour >> 8) & 0xFF),
                                  static_cast<std::uint8_t>((pad_colour >> 16) & 0xFF)};
  for (std::size_t i = 0; i < out.image.pixels.size(); i += 3) std::copy_n(colour, 3, out.image.pixels.data() + i);
  const std::size_t row = static_cast<std::size_t>(new_w) * 3;
  for (std::uint32_t y = 0; y < new_h; ++y)
    std::copy_n(resized->pixels.data() + row * y, row,
                out.image.pixels.data() + out.image.index(out.pad_x, out.pad_y + y));
  return out;
}

}  // namespace lexavo::imaging
