/*
 * Loads a CSV of synonym groups and finds or annotates their words in running text. Loading parses
 * the records, filters them, stores a synonym list per canonical word, and then builds a
 * double-array trie over every kept word. Searching walks that trie from each character of the
 * text, keeps the longest hit per start, drops overlaps, and looks the canonical word up in the
 * stored lists. The trie must be built before it is searched; until then it finds nothing. Match
 * positions count code points, not bytes.
 */
#include "utils/synonym.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "utils/csv_reader.hpp"
#include "tracing/tracing.hpp"
#include "utils/debug_text.hpp"
#include "utils/utf8.hpp"

namespace utils::synonym {

constexpr const char* kTarget = "utils::synonym";
namespace {

// Starting length of the three trie arrays, which grow together when a higher slot is needed.
constexpr std::size_t kInitialSlots = 1024;
// Bounds the search for a base in a crowded array; past it the children go behind the last slot.
constexpr std::size_t kMaxBaseTries = 1'000'000;

// Strips Unicode white space from both ends, so an ideographic space (U+3000) goes as well as an
// ASCII blank. An all-blank input gives an empty string.
std::u32string trim(std::u32string_view s) {
  auto white = [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; };
  while (!s.empty() && white(s.front())) s.remove_prefix(1);
  while (!s.empty() && white(s.back())) s.remove_suffix(1);
  return std::u32string(s);
}

// Strictly above n, so that n itself is a valid index into an array of the returned size: 1023
// gives 1024, but 1024 gives 2048.
std::size_t next_power_of_two_above(std::size_t n) {
  std::size_t size = 1;
  while (size <= n) size <<= 1;
  return size;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  // Ten digits are enough for any 32-bit value, and they cannot overflow the 64-bit accumulator.
  // An eleven-character number is refused even if it only has leading zeros.
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Ten digits can still be too large: 4294967295 passes, 4294967296 does not.
  if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Finds the columns by header name, so their order in the CSV is free and extra columns are
// ignored. The first bad record fails the whole load. Empty input gives no records and no error.
tl::expected<std::vector<SynonymRecord>, Error> read_records(const std::string& text) {
  auto fail = [](std::string cause) { return tl::unexpected(Error{"Failed to parse CSV record", std::move(cause)}); };
  csv::Reader reader(text);
  auto header = reader.next();
  if (!header) return std::vector<SynonymRecord>{};
  auto column = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < header->size(); ++i) {
      if ((*header)[i] == name) return i;
    }
    return std::nullopt;
  };
  const auto canonical = column("canonical"), variants = column("variants"), count = column("variant_count"),
             source = column("source");
  std::vector<SynonymRecord> records;
  // The header counts as record 1, so the first data row is reported as record 2.
  std::size_t line = 1;
  while (auto row = reader.next()) {
    ++line;
    // Must come before any field is read: the column indexes come from the header and are valid
    // for a row only if both have the same length.
    if (row->size() != header->size()) {
      return fail("record " + std::to_string(line) + " has " + std::to_string(row->size()) + " fields, the header " +
                  std::to_string(header->size()));
    }
    // The optionals above are dereferenced only after this check. It runs per row, so a file with
    // nothing but a header is accepted whatever its columns are called.
    for (const char* name : {"canonical", "variants", "variant_count", "source"}) {
      if (!column(name)) return fail(std::string("missing field `") + name + "`");
    }
    for (const auto& field : *row) {
      if (utf8::find_invalid(field)) return fail("record " + std::to_string(line) + " is not valid UTF-8");
    }
    auto parsed_count = parse_u32((*row)[*count]);
    if (!parsed_count) return fail("record " + std::to_string(line) + ": invalid variant_count " + (*row)[*count]);
    records.push_back({(*row)[*canonical], (*row)[*variants], *parsed_count, (*row)[*source]});
  }
  return records;
}

}  // namespace

std::string debug_string(const SynonymResult& r) {
  std::string synonyms;
  for (std::size_t i = 0; i < r.synonyms.size(); ++i) synonyms += (i ? ", " : "") + debug_text::quote(r.synonyms[i]);
  return "SynonymResult { start_pos: " + std::to_string(r.start_pos) + ", end_pos: " + std::to_string(r.end_pos) +
         ", matched_text: " + debug_text::quote(r.matched_text) + ", canonical: " + debug_text::quote(r.canonical) +
         ", synonyms: [" + synonyms + "] }";
}

// A state is a slot index shared by all three arrays, with the root at 0. In check_, -1 marks a
// free slot and any other value is the parent state, so 0 means a child of the root.
DoubleArrayTrie::DoubleArrayTrie() : base_(kInitialSlots, 0), check_(kInitialSlots, -1), nodes_(kInitialSlots) {}

void DoubleArrayTrie::grow_to_fit(std::size_t index) {
  if (index < base_.size()) return;
  const std::size_t size = next_power_of_two_above(index);
  base_.resize(size, 0);
  check_.resize(size, -1);
  nodes_.resize(size);
}

// The first base whose child slots are all free. Slots past the end are made free by
// growing the arrays, so every state finds a base of its own.
std::int32_t DoubleArrayTrie::find_base(const std::vector<std::uint16_t>& children) {
  while (first_free_hint_ < check_.size() && check_[first_free_hint_] != -1) ++first_free_hint_;
  const std::size_t lowest = children.front();
  // Puts the lowest child on the first free slot: with the hint at 40 and a lowest code of 3 the
  // search starts at base 37. The base is at least 1, which together with codes from 1 up keeps
  // children off the root's slot 0.
  std::size_t b = first_free_hint_ > lowest ? first_free_hint_ - lowest : 1;
  for (std::size_t tries = 0;; ++b, ++tries) {
    if (tries > kMaxBaseTries) {
      TRACE_WARN(kTarget, "Base exceeded maximum value, using fallback");
      b = check_.size();  // everything past the end is free
      grow_to_fit(b + children.back());
      return static_cast<std::int32_t>(b);
    }
    bool free = true;
    for (std::uint16_t c : children) {
      const std::size_t t = b + c;
      grow_to_fit(t);
      if (check_[t] != -1) {
        free = false;
        break;
      }
    }
    if (free) return static_cast<std::int32_t>(b);
  }
}

// Gives each distinct character a small code, in code point order, and then builds the arrays from
// the terms. With no terms the code table stays empty, which find_matches takes as nothing to
// find.
void DoubleArrayTrie::build(const std::vector<std::pair<std::string, std::string>>& terms) {
  if (terms.empty()) return;
  std::set<char32_t> chars;
  std::vector<std::pair<std::u32string, std::string>> decoded;
  decoded.reserve(terms.size());
  for (const auto& [term, canonical] : terms) {
    decoded.emplace_back(utf8::to_u32(term), canonical);
    chars.insert(decoded.back().first.begin(), decoded.back().first.end());
  }
  // Index 0 is a placeholder, so real codes start at 1: the characters a, b, c become 1, 2, 3.
  alphabet_.assign(1, U'\0');
  for (char32_t c : chars) {
    if (alphabet_.size() > std::numeric_limits<std::uint16_t>::max()) break;  // codes are 16 bits
    codes_[c] = static_cast<std::uint16_t>(alphabet_.size());
    alphabet_.push_back(c);
  }
  build_double_array(decoded);
}

void DoubleArrayTrie::build_double_array(std::vector<std::pair<std::u32string, std::string>>& terms) {
  // Term table keyed by code sequence; a later pair for the same term wins.
  std::map<std::u16string, std::string> table;
  for (auto& [term, canonical] : terms) {
    std::u16string codes;
    // An empty term, or one holding a character that got no code, is left out of the trie
    // altogether.
    bool encodable = !term.empty();
    for (char32_t c : term) {
      auto it = codes_.find(c);
      if (it == codes_.end()) {
        encodable = false;
        break;
      }
      codes.push_back(static_cast<char16_t>(it->second));
    }
    if (encodable) table[codes] = std::move(canonical);
  }
  // The map yields unique keys in ascending order. The range splitting below relies on both, and
  // find_base relies on the first child having the lowest code.
  std::vector<std::pair<std::u16string, std::string>> sorted(table.begin(), table.end());

  // Breadth first over prefixes; a prefix is a range of the sorted terms sharing it.
  struct Prefix {
    std::size_t lo, hi, depth;
    std::int32_t state;
  };
  // The root covers all terms at depth 0. For the code sequences {1,2}, {1,3}, {2} it has child 1
  // over range 0..2 and child 2 over range 2..3; with base 1 they take slots 2 and 3.
  std::deque<Prefix> queue{{0, sorted.size(), 0, 0}};
  std::vector<std::uint16_t> children;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  while (!queue.empty()) {
    const Prefix p = queue.front();
    queue.pop_front();
    children.clear();
    ranges.clear();
    std::size_t i = p.lo;
    // A term equal to the prefix sorts first in its range and occurs once, so one step passes it.
    // Without this, reading the code at p.depth would run past its end.
    if (i < p.hi && sorted[i].first.size() == p.depth) ++i;  // the prefix itself is a term
    while (i < p.hi) {
      const char16_t code = sorted[i].first[p.depth];
      std::size_t j = i;
      while (j < p.hi && sorted[j].first[p.depth] == code) ++j;
      children.push_back(static_cast<std::uint16_t>(code));
      ranges.emplace_back(i, j);
      i = j;
    }
    // A leaf keeps base 0. A search cannot wrongly leave it, because no slot names it as parent in
    // check_.
    if (children.empty()) continue;
    const std::int32_t b = find_base(children);
    if (base_.size() <= static_cast<std::size_t>(b) + 255) grow_to_fit(static_cast<std::size_t>(b) + 255);
    base_[p.state] = b;
    for (std::size_t k = 0; k < children.size(); ++k) {
      // Added in 64 bits because the sum of base and code may exceed what a state can hold. A
      // child skipped for this takes all terms below it out of the trie.
      const std::int64_t t64 = std::int64_t{b} + children[k];
      if (t64 > std::numeric_limits<std::int32_t>::max()) {
        TRACE_WARN(kTarget, "Overflow in next_state calculation, skipping");
        continue;
      }
      const auto t = static_cast<std::int32_t>(t64);
      grow_to_fit(static_cast<std::size_t>(t) + 1);
      // Claims the slot. This has to happen before the next prefix is taken from the queue, or
      // find_base would hand the same slot out again.
      check_[t] = p.state;
      const auto& first = sorted[ranges[k].first];
      // The shortest term of the range comes first, so looking at that one tells whether a term
      // ends in this state.
      if (first.first.size() == p.depth + 1) {
        nodes_[t].terminal = true;
        nodes_[t].output = first.second;
      }
      queue.push_back({ranges[k].first, ranges[k].second, p.depth + 1, t});
    }
  }
}

// Matching is exact, with no case folding and no word boundaries, so the term "art" is found
// inside "party". With the terms "ab", "abc" and "cd", the text "abcd" gives only "abc": it beats
// "ab" as the longer one and overlaps "cd".
std::vector<SynonymMatch> DoubleArrayTrie::find_matches(std::string_view text) const {
  std::vector<SynonymMatch> found;
  if (codes_.empty()) return found;
  const std::u32string chars = utf8::to_u32(text);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    std::int32_t state = 0;
    std::optional<std::size_t> best_end;
    const std::string* best_output = nullptr;
    for (std::size_t j = i; j < chars.size(); ++j) {
      auto code = codes_.find(chars[j]);
      if (code == codes_.end()) break;
      const std::int64_t t = std::int64_t{base_[state]} + code->second;
      // The parent check is what makes a transition real: the computed slot may be free or belong
      // to another state.
      if (t < 0 || t >= static_cast<std::int64_t>(check_.size()) || check_[t] != state) break;
      state = static_cast<std::int32_t>(t);
      if (nodes_[t].terminal && nodes_[t].output) {
        // The walk goes on after a hit, so a longer term replaces a shorter one from the same
        // start.
        best_end = j + 1;
        best_output = &*nodes_[t].output;
      }
    }
    if (best_end) {
      found.push_back(
          {utf8::from_u32(std::u32string_view(chars).substr(i, *best_end - i)), *best_output, i, *best_end});
    }
  }
  // One candidate per start, already in start order: keep the leftmost of overlaps.
  std::vector<SynonymMatch> selected;
  std::uint64_t last_end = 0;
  for (auto& m : found) {
    // An end position is exclusive, so a match may begin right where the last one ended.
    if (m.start_pos >= last_end) {
      last_end = m.end_pos;
      selected.push_back(std::move(m));
    }
  }
  return selected;
}

// A record is kept only if its canonical word has two or more characters, its variant_count field
// is at least 5, and at least one variant survives the trimming. The count is taken from the file,
// not from the variants actually listed.
tl::expected<SynonymMatcher, Error> SynonymMatcher::from_csv(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::unexpected(Error{"Failed to open CSV file", path + ": cannot be opened"});
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto records = read_records(buffer.str());
  if (!records) return tl::unexpected(records.error());

  SynonymMatcher matcher;
  std::vector<std::pair<std::string, std::string>> terms;
  for (const auto& record : *records) {
    const std::u32string canonical32 = trim(utf8::to_u32(record.canonical));
    const std::string canonical = utf8::from_u32(canonical32);
    if (canonical32.size() < 2) {
      TRACE_DEBUG(kTarget, "Skipping single character canonical word: '{}'", canonical);
      continue;
    }
    if (record.variant_count < 5) {
      TRACE_DEBUG(kTarget, "Skipping entry '{}' - variant_count {} < 5", canonical, record.variant_count);
      continue;
    }
    std::vector<std::string> variants;
    const std::u32string all = utf8::to_u32(record.variants);
    std::size_t from = 0;
    // Runs once more when a separator ends the text; the empty piece this gives fails the length
    // test. "ab; c ;def" yields "ab" and "def", as "c" is too short.
    while (from <= all.size()) {
      std::size_t to = all.find(U';', from);
      if (to == std::u32string::npos) to = all.size();
      const std::u32string piece = trim(std::u32string_view(all).substr(from, to - from));
      if (piece.size() >= 2) variants.push_back(utf8::from_u32(piece));
      from = to + 1;
    }
    if (variants.empty()) {
      TRACE_DEBUG(kTarget, "Skipping entry '{}' - no valid variants after filtering", canonical);
      continue;
    }
    // Copied before the variants are moved into the term list below. The canonical word goes last,
    // and a later record with the same canonical word replaces this list.
    std::vector<std::string> synonyms = variants;
    synonyms.push_back(canonical);
    matcher.synonyms_[canonical] = std::move(synonyms);
    // The canonical word is a term too, so it is matched in text just like its variants. If
    // several records claim one word, the last pair added decides its canonical form.
    terms.emplace_back(canonical, canonical);
    for (auto& v : variants) terms.emplace_back(std::move(v), canonical);
  }
  matcher.trie_.build(terms);
  return matcher;
}

// Synonyms are optional here: no path and a failed load both give an empty matcher, which matches
// nothing. The load error is not passed on; from_csv reports it.
SynonymMatcher SynonymMatcher::from_optional_csv(const std::optional<std::string>& path) {
  if (!path) return SynonymMatcher();
  auto loaded = from_csv(*path);
  return loaded ? std::move(*loaded) : SynonymMatcher();
}

std::vector<SynonymResult> SynonymMatcher::find_synonyms(std::string_view text) const {
  std::vector<SynonymResult> results;
  for (auto& m : trie_.find_matches(text)) {
    auto it = synonyms_.find(m.canonical);
    // Reads m.canonical, so it must stay ahead of the line that moves it away.
    std::vector<std::string> synonyms = it != synonyms_.end() ? it->second : std::vector<std::string>{m.canonical};
    results.push_back({m.start_pos, m.end_pos, std::move(m.matched_text), std::move(m.canonical), std::move(synonyms)});
  }
  return results;
}

// Writes the other synonyms in brackets behind each match: with "big" grouped with "large" and
// "huge", "big car" becomes "big(large/huge) car". Text without a match is returned unchanged.
std::string SynonymMatcher::add_synonyms_annotation(std::string_view text) const {
  auto results = find_synonyms(text);
  if (results.empty()) return std::string(text);
  std::sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.start_pos < b.start_pos; });
  // Match positions are code point indexes, so the slices are cut from the decoded text and not
  // from the UTF-8 bytes.
  const std::u32string chars = utf8::to_u32(text);
  const std::u32string_view view(chars);
  std::string out;
  std::size_t cursor = 0;
  for (const auto& r : results) {
    if (cursor < r.start_pos) out += utf8::from_u32(view.substr(cursor, r.start_pos - cursor));
    out += utf8::from_u32(view.substr(r.start_pos, r.end_pos - r.start_pos));
    std::string others;
    for (const auto& s : r.synonyms) {
      // The word already standing in the text is not repeated; if nothing else is left, no
      // brackets are written.
      if (s == r.matched_text) continue;
      others += (others.empty() ? "" : "/") + s;
    }
    if (!others.empty()) out += "(" + others + ")";
    cursor = r.end_pos;
  }
  if (cursor < chars.size()) out += utf8::from_u32(view.substr(cursor));
  return out;
}

}  // namespace utils::synonym
