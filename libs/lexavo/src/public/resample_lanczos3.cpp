// The Lanczos3 resampler of resize_lanczos3. Every sum adds its terms in one fixed order,
// so each faster path below gives the very bytes of the plain loops (pinned by a test).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>

#include "lexavo/public/image.hpp"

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
  v = v > 0 ? v : 0;
  v = v < 255 ? v : 255;
  const auto whole = static_cast<std::uint32_t>(v);
  return static_cast<std::uint8_t>(whole + (v - whole >= 0.5 ? 1 : 0));
}

constexpr std::uint32_t kAbreast = 4;

// marks[i] &= other[i] for 0/1 marks, eight at a time.
void both(std::uint8_t* marks, const std::uint8_t* other, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t a, b;
    std::memcpy(&a, marks + i, 8);
    std::memcpy(&b, other + i, 8);
    a &= b;
    std::memcpy(marks + i, &a, 8);
  }
  for (; i < n; ++i) marks[i] &= other[i];
}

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

// Horizontal pass into doubles, then vertical pass into bytes, for a fixed channel count
// (the channel loops unroll). The horizontal rows are made as the vertical pass first
// needs them and kept in a ring as deep as the widest vertical filter, so a page-sized
// source needs no second page-sized buffer.
//
// Most of a page is white ground (every byte 255). A destination pixel whose source
// window is all white takes the value the same code gives it on an all-white row; an
// all-white source row is that row; and output pixels whose vertical window holds only
// such values take the bytes worked out once for their vertical filter.
template <std::uint32_t C, bool Weigh>
class Lanczos3 {
 public:
  Lanczos3(const Image& image, std::uint32_t width, std::uint32_t height)
      : image_(image),
        width_(width),
        height_(height),
        hx_(axis_weights(image.width, width)),
        vy_(axis_weights(image.height, height)),
        row_size_(static_cast<std::size_t>(width) * C) {
    for (const auto& w : vy_.weights) depth_ = std::max(depth_, w.size());
    ring_.resize(depth_ * row_size_);
    ring_white_.resize(depth_ * width_);
    held_.assign(depth_, -1);
    inked_.assign(image.width + 1, 0);
    all_white_.assign(image.height, kUnknown);
    const std::uint32_t max_taps = make_groups();
    // Room for the samples the zero weights reach past the row's end.
    samples_.resize((static_cast<std::size_t>(image.width) + max_taps) * C);
    sums_.resize(row_size_);
    white_source_.assign(static_cast<std::size_t>(image.width) * C, 255);
    white_row_.resize(row_size_);
    all_ones_.assign(width_, 1);
    std::vector<std::uint8_t> ignored(width_);
    weigh_row(white_source_.data(), white_row_.data(), ignored.data(), false);
    make_filters();
  }

  Image run() {
    Image out = Image::filled(width_, height_, C);
    std::vector<const double*> rows(depth_);
    std::vector<const double*> white_rows(depth_, white_row_.data());
    std::vector<std::uint8_t> white(width_);
    for (std::uint32_t y = 0; y < height_; ++y) {
      const auto& w = vy_.weights[y];
      std::fill(white.begin(), white.end(), 1);
      for (std::size_t k = 0; k < w.size(); ++k) {
        const MidRow row = mid_row(vy_.first[y] + static_cast<std::uint32_t>(k));
        rows[k] = row.values;
        if (row.white != all_ones_.data()) both(white.data(), row.white, width_);
      }
      std::uint8_t* out_row = out.pixels.data() + out.index(0, y);
      const std::uint8_t* white_bytes = white_output(y, white_rows.data());
      if (!white_bytes) {
        vertical(w, rows.data(), 0, width_, out_row);
        continue;
      }
      for (std::uint32_t x = 0; x < width_;) {
        const std::uint32_t end = run_end(white, x);
        if (white[x])
          std::copy(white_bytes + static_cast<std::size_t>(x) * C, white_bytes + static_cast<std::size_t>(end) * C,
                    out_row + static_cast<std::size_t>(x) * C);
        else vertical(w, rows.data(), x, end, out_row);
        x = end;
      }
    }
    return out;
  }

 private:
  enum RowKind : std::int8_t { kUnknown, kInked, kWhite };
  // One horizontal row and, per destination pixel, whether its value is the white one.
  struct MidRow {
    const double* values;
    const std::uint8_t* white;
  };
  // The weights of each four destination pixels side by side, tap by tap, the shorter
  // filters ending in zero weights: a zero weight times a sample (finite, never
  // negative) adds +0, which leaves a sum that starts at +0 as it is. Gives the longest
  // filter.
  std::uint32_t make_groups() {
    std::uint32_t max_taps = 0;
    groups_.resize(width_ / kAbreast);
    for (std::uint32_t g = 0; g < groups_.size(); ++g) {
      const std::uint32_t x = g * kAbreast;
      Group& group = groups_[g];
      group.weights_at = abreast_weights_.size();
      for (std::uint32_t j = 0; j < kAbreast; ++j) {
        const auto taps = static_cast<std::uint32_t>(hx_.weights[x + j].size());
        group.taps = std::max(group.taps, taps);
        group.ink_to = std::max(group.ink_to, hx_.first[x + j] + taps);
      }
      for (std::uint32_t k = 0; k < group.taps; ++k)
        for (std::uint32_t j = 0; j < kAbreast; ++j)
          abreast_weights_.push_back(k < hx_.weights[x + j].size() ? hx_.weights[x + j][k] : 0.0);
      max_taps = std::max(max_taps, group.taps);
    }
    return max_taps;
  }

  // Output rows with the same vertical filter share their white bytes.
  void make_filters() {
    std::map<std::vector<double>, std::size_t> filters;
    filter_of_.resize(height_);
    for (std::uint32_t y = 0; y < height_; ++y)
      filter_of_[y] = filters.try_emplace(vy_.weights[y], filters.size()).first->second;
    filters_.resize(filters.size());
    for (auto f : filter_of_) ++filters_[f].rows;
  }

  // Output rows sharing a vertical filter, and the row it makes of white rows alone.
  struct Filter {
    std::size_t rows = 0;
    std::vector<std::uint8_t> white;
  };
  // Kept for filters shared by at least this many rows (it costs a row to make).
  static constexpr std::size_t kSharedBy = 3;

  // The white output bytes of output row y's filter, made on first use; none for a
  // filter too rarely shared to be worth them.
  const std::uint8_t* white_output(std::uint32_t y, const double* const* white_rows) {
    Filter& filter = filters_[filter_of_[y]];
    if (filter.rows < kSharedBy) return nullptr;
    if (filter.white.empty()) {
      filter.white.resize(row_size_);
      vertical(vy_.weights[y], white_rows, 0, width_, filter.white.data());
    }
    return filter.white.data();
  }

  // The end of the run of equal marks from x on, eight at a time while they last.
  std::uint32_t run_end(const std::vector<std::uint8_t>& marks, std::uint32_t x) const {
    const std::uint8_t mark = marks[x];
    const std::uint64_t same = mark ? 0x0101010101010101ULL : 0;
    std::uint32_t end = x + 1;
    for (std::uint64_t word; end + 8 <= width_; end += 8) {
      std::memcpy(&word, marks.data() + end, 8);
      if (word != same) break;
    }
    while (end < width_ && marks[end] == mark) ++end;
    return end;
  }

  // Per source pixel of the row, how many pixels before it are not all white: eight
  // pixels at a time while they are.
  void count_ink(const std::uint8_t* source_row) {
    auto one = [&](std::uint32_t s) {
      const std::uint8_t* p = source_row + static_cast<std::size_t>(s) * C;
      std::uint8_t all = 255;
      for (std::uint32_t ch = 0; ch < C; ++ch) all &= p[ch];
      inked_[s + 1] = inked_[s] + (all != 255);
    };
    std::uint32_t s = 0;
    for (; s + 8 <= image_.width; s += 8) {
      std::uint64_t all = ~std::uint64_t{0};
      for (std::uint32_t i = 0; i < C; ++i) {
        std::uint64_t word;
        std::memcpy(&word, source_row + static_cast<std::size_t>(s) * C + 8 * i, 8);
        all &= word;
      }
      if (all == ~std::uint64_t{0}) {
        std::fill_n(inked_.begin() + s + 1, 8, inked_[s]);
      } else {
        for (std::uint32_t i = 0; i < 8; ++i) one(s + i);
      }
    }
    for (; s < image_.width; ++s) one(s);
  }

  // The samples of source pixels [from, to) as the horizontal filter multiplies them,
  // each worked out once instead of once per window that holds it; windows come in order,
  // so the pixels of white stretches that no weighed window reaches are never read.
  void read_samples(std::uint32_t from, std::uint32_t to) {
    static constexpr auto kValue = [] {
      std::array<double, 256> values{};
      for (std::size_t b = 0; b < values.size(); ++b) values[b] = static_cast<double>(b);
      return values;
    }();
    for (std::uint32_t s = std::max(from, read_to_); s < to; ++s) {
      const std::uint8_t* p = source_row_ + static_cast<std::size_t>(s) * C;
      double* q = samples_.data() + static_cast<std::size_t>(s) * C;
      if (Weigh) {
        const double a = p[3] / 255.0;
        for (std::uint32_t ch = 0; ch < 3; ++ch) q[ch] = p[ch] * a;
        q[3] = p[3];
      } else {
        for (std::uint32_t ch = 0; ch < C; ++ch) q[ch] = kValue[p[ch]];
      }
    }
    read_to_ = std::max(read_to_, to);
  }

  void weigh_pixel(std::uint32_t x, double* row) {
    double acc[C] = {};
    const auto& w = hx_.weights[x];
    read_samples(hx_.first[x], hx_.first[x] + static_cast<std::uint32_t>(w.size()));
    const double* p = samples_.data() + static_cast<std::size_t>(hx_.first[x]) * C;
    for (std::size_t k = 0; k < w.size(); ++k, p += C)
      for (std::uint32_t ch = 0; ch < C; ++ch) acc[ch] += w[k] * p[ch];
    std::copy_n(acc, C, row + static_cast<std::size_t>(x) * C);
  }

  // The destination pixels of group g: pixels 0 and 1, and 2 and 3, share one
  // instruction per channel and tap, lane by lane the operations of one pixel's loop.
  void weigh_four(std::uint32_t g, double* row) const {
    using Pair = double __attribute__((vector_size(16)));
    static_assert(kAbreast == 4);
    const std::uint32_t x = g * kAbreast;
    const std::size_t taps = groups_[g].taps;
    const double* w = abreast_weights_.data() + groups_[g].weights_at;
    const double* p[kAbreast];
    for (std::uint32_t j = 0; j < kAbreast; ++j)
      p[j] = samples_.data() + static_cast<std::size_t>(hx_.first[x + j]) * C;
    Pair low[C] = {}, high[C] = {};
    for (std::size_t k = 0; k < taps; ++k, w += kAbreast) {
      Pair w_low, w_high;
      std::memcpy(&w_low, w, sizeof w_low);
      std::memcpy(&w_high, w + 2, sizeof w_high);
      for (std::uint32_t ch = 0; ch < C; ++ch) {
        const std::size_t at = k * C + ch;
        const Pair s_low = {p[0][at], p[1][at]}, s_high = {p[2][at], p[3][at]};
        low[ch] += w_low * s_low;
        high[ch] += w_high * s_high;
      }
    }
    double* q = row + static_cast<std::size_t>(x) * C;
    for (std::uint32_t ch = 0; ch < C; ++ch) {
      q[ch] = low[ch][0];
      q[C + ch] = low[ch][1];
      q[2 * C + ch] = high[ch][0];
      q[3 * C + ch] = high[ch][1];
    }
  }

  // The samples through the horizontal filter. With `skip_white` (and `inked_` filled:
  // per source pixel, how many pixels before it are not all white) a pixel whose window
  // holds no ink is copied from the white row and marked in `white`.
  void weigh_row(const std::uint8_t* source_row, double* row, std::uint8_t* white, bool skip_white) {
    source_row_ = source_row;
    read_to_ = 0;
    auto blank = [&](std::uint32_t from, std::uint32_t to) { return skip_white && inked_[to] == inked_[from]; };
    auto take_white = [&](std::uint32_t x, std::uint32_t n) {
      std::copy_n(white_row_.data() + static_cast<std::size_t>(x) * C, static_cast<std::size_t>(n) * C,
                  row + static_cast<std::size_t>(x) * C);
      std::fill_n(white + x, n, 1);
    };
    auto one = [&](std::uint32_t x) {
      const std::uint32_t from = hx_.first[x];
      if (blank(from, from + static_cast<std::uint32_t>(hx_.weights[x].size()))) {
        take_white(x, 1);
      } else {
        weigh_pixel(x, row);
        white[x] = 0;
      }
    };
    // Four destination pixels at a time: their sums are independent, so they go side by
    // side instead of each waiting on its last addition.
    std::uint32_t x = 0;
    for (std::uint32_t g = 0; g < groups_.size(); ++g, x += kAbreast) {
      const Group& group = groups_[g];
      if (blank(hx_.first[x], group.ink_to)) {
        take_white(x, kAbreast);
        continue;
      }
      read_samples(hx_.first[x], std::min(hx_.first[x + kAbreast - 1] + group.taps, image_.width));
      weigh_four(g, row);
      std::fill_n(white + x, kAbreast, 0);
    }
    for (; x < width_; ++x) one(x);
  }

  MidRow mid_row(std::uint32_t y) {
    if (all_white_[y] == kWhite) return {white_row_.data(), all_ones_.data()};
    const std::size_t slot = y % depth_;
    double* row = ring_.data() + slot * row_size_;
    std::uint8_t* white = ring_white_.data() + slot * width_;
    if (held_[slot] == y) return {row, white};
    const std::uint8_t* source_row = image_.pixels.data() + image_.index(0, y);
    if (std::equal(white_source_.begin(), white_source_.end(), source_row)) {
      all_white_[y] = kWhite;
      return {white_row_.data(), all_ones_.data()};
    }
    all_white_[y] = kInked;
    count_ink(source_row);
    weigh_row(source_row, row, white, true);
    held_[slot] = y;
    return {row, white};
  }

  // Destination pixels [from, to) of one output row from its horizontal rows: tap by tap
  // over the span, two sums per instruction, each sum still adding its taps in order.
  void vertical(const std::vector<double>& w, const double* const* rows, std::uint32_t from, std::uint32_t to,
                std::uint8_t* out_row) {
    const std::size_t begin = static_cast<std::size_t>(from) * C, n = static_cast<std::size_t>(to - from) * C;
    std::fill_n(sums_.begin(), n, 0.0);
    for (std::size_t k = 0; k < w.size(); ++k) add_scaled(sums_.data(), rows[k] + begin, w[k], n);
    for (std::uint32_t x = from; x < to; ++x) {
      const double* acc = sums_.data() + static_cast<std::size_t>(x - from) * C;
      std::uint8_t* q = out_row + static_cast<std::size_t>(x) * C;
      if (Weigh) {
        const double a = std::clamp(acc[3], 0.0, 255.0);
        for (std::uint32_t ch = 0; ch < 3; ++ch) q[ch] = a > 0 ? to_byte(acc[ch] * 255.0 / a) : 0;
        q[3] = to_byte(a);
      } else {
        for (std::uint32_t ch = 0; ch < C; ++ch) q[ch] = to_byte(acc[ch]);
      }
    }
  }

  const Image& image_;
  const std::uint32_t width_, height_;
  const AxisWeights hx_, vy_;
  const std::size_t row_size_;
  std::size_t depth_ = 1;
  std::vector<double> ring_;
  std::vector<std::uint8_t> ring_white_;
  std::vector<std::int64_t> held_;            // the source row each slot holds
  const std::uint8_t* source_row_ = nullptr;  // the row being weighed
  std::vector<double> samples_;               // of its pixels before read_to_
  std::uint32_t read_to_ = 0;
  std::vector<std::uint32_t> inked_;
  std::vector<RowKind> all_white_;  // per source row
  std::vector<std::uint8_t> white_source_;
  std::vector<double> white_row_;
  // Each four destination pixels: where their weights start in abreast_weights_, their
  // longest filter, and the end of the source pixels their windows cover.
  struct Group {
    std::size_t weights_at = 0;
    std::uint32_t taps = 0;
    std::uint32_t ink_to = 0;
  };
  std::vector<Group> groups_;
  std::vector<double> abreast_weights_;
  std::vector<std::uint8_t> all_ones_;
  std::vector<std::size_t> filter_of_;  // per output row
  std::vector<Filter> filters_;
  std::vector<double> sums_;
};

}  // namespace

tl::expected<Image, std::string> resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height,
                                                 bool alpha_weighted) {
  if (image.width == 0 || image.height == 0 || width == 0 || height == 0)
    return tl::make_unexpected(std::string("cannot resample an image with a side of zero pixels"));
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * image.channels)
    return tl::make_unexpected(std::string("the source pixels do not fill the image"));
  switch (image.channels) {
    case 1: return Lanczos3<1, false>(image, width, height).run();
    case 2: return Lanczos3<2, false>(image, width, height).run();
    case 3: return Lanczos3<3, false>(image, width, height).run();
    case 4:
      return alpha_weighted ? Lanczos3<4, true>(image, width, height).run()
                            : Lanczos3<4, false>(image, width, height).run();
    default: return tl::make_unexpected(std::string("images have one to four channels"));
  }
}

}  // namespace lexavo::imaging
