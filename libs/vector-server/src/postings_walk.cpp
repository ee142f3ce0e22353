#include "vector_server/postings_walk.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vector_server/distance.hpp"

namespace vector_server {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// Candidates between two looks at the other ranges' k-th score.
constexpr std::size_t kShareEvery = 256;

// The first position in [pos, end) whose slot is at least `slot`, found by galloping.
std::size_t seek(const std::uint32_t* slots, std::size_t pos, std::size_t end, std::uint32_t slot) {
  if (pos >= end || slots[pos] >= slot) return pos;
  std::size_t step = 1, lo = pos + 1, hi = pos + 1;
  while (hi < end && slots[hi] < slot) {
    lo = hi + 1;
    hi = lo + step;
    step *= 2;
  }
  return static_cast<std::size_t>(std::lower_bound(slots + lo, slots + std::min(hi, end), slot) - slots);
}

struct Cursor {
  const WalkTerm* term;
  std::size_t order;  // the term's place in the query
  std::size_t pos, end;
  std::uint32_t slot() const { return pos < end ? term->slots[pos] : kNone; }
  // To the first posting at or after `slot` that the filter lets through.
  void advance(std::uint32_t slot, const SlotSet& allowed) {
    pos = seek(term->slots, pos, end, slot);
    while (pos < end) {
      const std::uint32_t at = term->slots[pos];
      if (allowed.test(at)) return;
      if (!term->step_allowed) {
        ++pos;
        continue;
      }
      const std::size_t next = allowed.next(at);
      if (next >= kNone) {
        pos = end;
        return;
      }
      pos = seek(term->slots, pos, end, static_cast<std::uint32_t>(next));
    }
  }
};

}  // namespace

// Max-score walk: the terms are ranked by their bound, and those whose bounds together
// cannot lift a point above the current k-th score are no longer walked, only looked
// up for the points the others bring; a point is dropped as soon as what it has plus
// what its remaining terms could add falls short. Bounds are compared with a margin
// above any rounding of the sums, so nothing that could enter is ever skipped. Points
// of this range arrive in slot order, so one that only ties the k-th score never
// enters (the k-th holds the lower slot); a tie with another range's k-th might, so
// that score only skips what falls strictly below it.
std::vector<std::pair<float, std::uint32_t>> walk_postings(const std::vector<WalkTerm>& terms, std::size_t k,
                                                           const SlotSet& allowed, std::uint32_t from,
                                                           std::uint32_t to, std::atomic<float>& shared_kth) {
  std::vector<std::pair<float, std::uint32_t>> best;
  if (k == 0 || terms.empty()) return best;
  const std::size_t n = terms.size();
  std::vector<Cursor> cursors;
  cursors.reserve(n);
  double magnitude = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const WalkTerm& t = terms[i];
    const std::size_t first = static_cast<std::size_t>(std::lower_bound(t.slots, t.slots + t.size, from) - t.slots);
    const std::size_t last =
        static_cast<std::size_t>(std::lower_bound(t.slots + first, t.slots + t.size, to) - t.slots);
    cursors.push_back({&t, i, first, last});
    cursors.back().advance(from, allowed);
    magnitude += t.magnitude;
  }
  std::sort(cursors.begin(), cursors.end(),
            [](const Cursor& a, const Cursor& b) { return a.term->bound < b.term->bound; });
  std::vector<double> below(n + 1, 0.0);  // below[i]: the bounds of cursors[0, i) together
  for (std::size_t i = 0; i < n; ++i) below[i + 1] = below[i] + cursors[i].term->bound;
  const double margin = 1e-12 * magnitude;

  double own_kth = -std::numeric_limits<double>::infinity();
  double limit = own_kth;  // a point whose bound is at or below this cannot enter
  std::size_t essential = 0;  // cursors[essential, n) are walked, the others looked up
  auto refresh_limit = [&] {
    const float shared = shared_kth.load(std::memory_order_relaxed);
    limit = own_kth;
    if (shared > -std::numeric_limits<float>::infinity())
      limit = std::max(limit, static_cast<double>(std::nextafter(shared, -std::numeric_limits<float>::infinity())));
    while (essential < n && below[essential + 1] + margin <= limit) ++essential;
  };
  refresh_limit();

  std::vector<double> part(n);
  std::vector<std::uint8_t> held(n, 0);
  best.reserve(k);
  for (std::size_t seen = 0;; ++seen) {
    if (seen % kShareEvery == 0) refresh_limit();
    std::uint32_t slot = kNone;
    for (std::size_t i = essential; i < n; ++i) slot = std::min(slot, cursors[i].slot());
    if (slot == kNone) break;
    double sum = 0;
    for (std::size_t i = essential; i < n; ++i) {
      Cursor& c = cursors[i];
      if (c.slot() != slot) continue;
      part[c.order] = c.term->weight * static_cast<double>(c.term->values[c.pos]);
      held[c.order] = 1;
      sum += part[c.order];
      c.advance(slot + 1, allowed);
    }
    bool short_of = false;
    for (std::size_t i = essential; i-- > 0;) {
      if (sum + below[i + 1] + margin <= limit) {
        short_of = true;
        break;
      }
      Cursor& c = cursors[i];
      c.pos = seek(c.term->slots, c.pos, c.end, slot);
      if (c.slot() != slot) continue;
      part[c.order] = c.term->weight * static_cast<double>(c.term->values[c.pos]);
      held[c.order] = 1;
      sum += part[c.order];
    }
    double exact = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (held[i]) {
        exact += part[i];
        held[i] = 0;
      }
    if (short_of) continue;
    const std::pair<float, std::uint32_t> scored(static_cast<float>(exact), slot);
    if (best.size() < k) {
      best.push_back(scored);
      std::push_heap(best.begin(), best.end(), better_scored);
      if (best.size() < k) continue;
    } else if (better_scored(scored, best.front())) {
      std::pop_heap(best.begin(), best.end(), better_scored);
      best.back() = scored;
      std::push_heap(best.begin(), best.end(), better_scored);
    } else {
      continue;
    }
    own_kth = best.front().first;
    raise_floor(shared_kth, best.front().first);
    refresh_limit();
  }
  return best;
}

}  // namespace vector_server
