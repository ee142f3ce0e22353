// Exact scans too large for one thread, split over the query pool: over the float
// vectors, or over their byte codes with the float vectors scoring only the points the
// codes' error bounds leave in question. Both give exactly the answer of one scan.
#include <algorithm>
#include <cmath>
#include <limits>

#include <xmmintrin.h>

#include "vector_server/dense_space.hpp"

namespace vector_server {

namespace {

// A thread reads vectors at a fraction of what the memory can deliver, so a scan too
// large for the caches gets more threads the more it reads: at a million points a 10 %
// filter leaves 150 MB to read, which four threads took twice as long as eight.
constexpr std::size_t kScanThreadsMin = 4, kScanThreadsMax = 8;
constexpr std::size_t kPointsPerScanThread = 12500;
// Allowed points per chunk of a parallel scan: ~0.1 ms of work.
constexpr std::size_t kScanChunkPoints = 512;
// Points scored exactly after a scan by codes, per chunk shared out among the threads:
// each is a read from anywhere in memory, some 0.2 microseconds.
constexpr std::size_t kRescoreChunk = 128;

// The slots go out in small chunks to whichever thread asks next, so a worker that is
// slow to wake up takes less of the scan instead of holding the whole answer back.
struct Split {
  std::size_t chunks, span, threads;
  Split(std::size_t count, std::size_t selected)
      : chunks(std::clamp<std::size_t>(selected / kScanChunkPoints, kScanThreadsMin, count / 64 ? count / 64 : 1)),
        span(word_aligned_span(count, chunks)),
        threads(std::clamp<std::size_t>(selected / kPointsPerScanThread, kScanThreadsMin, kScanThreadsMax)) {}
  std::size_t from(std::size_t c) const { return c * span; }
  std::size_t to(std::size_t c, std::size_t count) const { return std::min(count, (c + 1) * span); }
};

// The nearest float at or below `x`: a floor must never rise above what it bounds.
float rounded_down(double x) {
  const auto f = static_cast<float>(x);
  return static_cast<double>(f) <= x ? f : std::nextafter(f, -std::numeric_limits<float>::infinity());
}

}  // namespace

std::vector<std::pair<float, std::uint32_t>> DenseSpace::shared_scan(const std::vector<float>& q, std::size_t k,
                                                                     const SlotSet& allowed, std::size_t count,
                                                                     std::size_t selected, TaskPool& pool) const {
  const Split split(count, selected);
  // Each task keeps its own best: once it holds 2k points it cuts them to k, whose
  // worst then bounds what every task keeps. Selecting among all allowed points at the
  // end instead took over a millisecond of one thread for 100,000 of them.
  std::vector<std::vector<std::pair<float, std::uint32_t>>> found(split.threads);
  std::atomic<float> floor{kNoFloor};
  pool.share(split.chunks, split.threads, [&](std::size_t c, std::size_t task) {
    auto& mine = found[task];
    scan(q.data(), allowed, split.from(c), split.to(c, count), k, mine, floor.load(std::memory_order_relaxed));
    if (mine.size() < 2 * k) return;
    keep_best(mine, k, false);
    raise_floor(floor, std::max_element(mine.begin(), mine.end(), better_scored)->first);  // the worst kept
  });
  std::vector<std::pair<float, std::uint32_t>> out;
  for (auto& part : found) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Points a scan by codes cannot rule out yet: each with the range its exact score lies
// in. The k-th best lower end bounds the k-th best exact score from below, so a point
// whose upper end falls short of it cannot be among the best k.
struct DenseSpace::Candidates {
  struct Point {
    double upper, lower;
    std::uint32_t slot;
  };
  std::vector<Point> points;
  std::size_t cut_at = 0;  // size at which the list is next cut

  // Raises `floor` to the k-th best lower end and drops what falls below the floor.
  void cut(std::size_t k, std::atomic<float>& floor) {
    if (points.size() > k) {
      std::nth_element(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(k - 1), points.end(),
                       [](const Point& a, const Point& b) { return a.lower > b.lower; });
      raise_floor(floor, rounded_down(points[k - 1].lower));
    }
    drop_below(floor.load(std::memory_order_relaxed));
    // Cut again once the list has doubled: the cuts cost linear time in all.
    cut_at = std::max(2 * k, 2 * points.size());
  }
  void drop_below(double floor) {
    points.erase(std::remove_if(points.begin(), points.end(), [&](const Point& p) { return p.upper < floor; }),
                 points.end());
  }
};

// Like scan(), but from the byte codes: keeps every point whose exact score may reach
// the floor, which rises as the task's list is cut. A point's codes are a few cache
// lines, all requested a few points ahead: one thread then scored about 50 ns a point
// where requesting only the first two lines took 70.
void DenseSpace::scan_codes(const ScalarCodes::Query& q, const SlotSet& allowed, std::size_t from, std::size_t to,
                            std::size_t k, Candidates& mine, std::atomic<float>& floor) const {
  constexpr std::size_t kAhead = 4, kRing = 8;
  static_assert(kRing > kAhead && (kRing & (kRing - 1)) == 0);
  double low = floor.load(std::memory_order_relaxed);
  if (mine.cut_at == 0) mine.cut_at = 2 * k;
  auto take = [&](std::uint32_t slot) {
    const double estimate = codes_->estimate(q, slot), bound = codes_->bound(q, slot);
    if (estimate + bound < low) return;
    mine.points.push_back({estimate + bound, estimate - bound, slot});
    if (mine.points.size() < mine.cut_at) return;
    mine.cut(k, floor);
    low = floor.load(std::memory_order_relaxed);
  };
  std::uint32_t ring[kRing];
  std::size_t queued = 0, done = 0;
  allowed.for_each_in(from, to, [&](std::size_t slot) {
    if (!present_[slot / kBlock][slot % kBlock]) return;
    const char* ahead = reinterpret_cast<const char*>(codes_->codes(static_cast<std::uint32_t>(slot)));
    for (std::size_t line = 0; line < dim_; line += 64) _mm_prefetch(ahead + line, _MM_HINT_T0);
    ring[queued++ % kRing] = static_cast<std::uint32_t>(slot);
    if (queued - done > kAhead) take(ring[done++ % kRing]);
  });
  while (done < queued) take(ring[done++ % kRing]);
}

std::vector<std::pair<float, std::uint32_t>> DenseSpace::shared_scan_by_codes(const std::vector<float>& q,
                                                                              std::size_t k, const SlotSet& allowed,
                                                                              std::size_t count, std::size_t selected,
                                                                              TaskPool& pool) const {
  const Split split(count, selected);
  const ScalarCodes::Query coded = codes_->prepare(q.data());
  std::vector<Candidates> found(split.threads);
  std::atomic<float> floor{kNoFloor};
  pool.share(split.chunks, split.threads, [&](std::size_t c, std::size_t task) {
    scan_codes(coded, allowed, split.from(c), split.to(c, count), k, found[task], floor);
  });
  Candidates all;
  for (auto& part : found) all.points.insert(all.points.end(), part.points.begin(), part.points.end());
  all.cut(k, floor);
  // What is left is scored exactly, shared out when it is long.
  std::vector<std::pair<float, std::uint32_t>> out(all.points.size());
  // The vector two ahead is requested whole: these are scattered, no stream to follow.
  auto rescore = [&](std::size_t from, std::size_t to) {
    constexpr std::size_t kAhead = 2;
    for (std::size_t i = from; i < to; ++i) {
      if (i + kAhead < to) {
        const char* ahead = reinterpret_cast<const char*>(vector(all.points[i + kAhead].slot));
        for (std::size_t line = 0; line < dim_ * sizeof(float); line += 64) _mm_prefetch(ahead + line, _MM_HINT_T0);
      }
      const std::uint32_t slot = all.points[i].slot;
      out[i] = {sim_(q.data(), vector(slot), dim_), slot};
    }
  };
  const std::size_t chunks = (out.size() + kRescoreChunk - 1) / kRescoreChunk;
  if (chunks > 1) {
    pool.share(chunks, std::min(chunks, split.threads), [&](std::size_t c, std::size_t) {
      rescore(c * kRescoreChunk, std::min(out.size(), (c + 1) * kRescoreChunk));
    });
  } else {
    rescore(0, out.size());
  }
  return out;
}

}  // namespace vector_server
