/*
 * Turns text into token ids and back with byte-level BPE, set up from a JSON tokenizer
 * description. from_json refuses options it has no code for and fills an Impl that the encoding
 * methods then only read. Encoding runs in stages: encode_into cuts the text at added tokens,
 * encode_section normalises a section and splits it by the pattern, encode_word looks a word up in
 * the thread's cache, and merge_word joins its bytes pair by pair. Working memory lives in one
 * ThreadState per thread, which a tokenizer must claim before use because other tokenizers on that
 * thread share it. Decoding needs just the bytes stored for each id.
 */
#include "utils/bpe_tokenizer.hpp"

// Must come before pcre2.h: it makes the unsuffixed pcre2_ names mean the 8-bit library, which
// takes UTF-8 bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "utils/utf8.hpp"

namespace utils::tokenizer {
namespace {

using json = nlohmann::json;

// GPT-2's reversible byte <-> printable character table used by byte-level BPE.
std::array<char32_t, 256> byte_to_char_table() {
  std::array<char32_t, 256> table{};
  // Bytes without a printable character of their own take 256, 257, ... in byte order. Bytes 0 to
  // 32 are the first 33 of them, so the blank (32) becomes 288, U+0120.
  char32_t next = 256;
  for (int b = 0; b < 256; ++b) {
    const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
    table[b] = printable ? static_cast<char32_t>(b) : next++;
  }
  return table;
}

// Turns a byte-level token text (one character per byte) back into its bytes.
tl::expected<std::string, std::string> token_bytes(std::string_view token,
                                                   const std::unordered_map<char32_t, char>& char_to_byte) {
  // Decodes UTF-8 by hand and maps each character back to one byte. For C4 A0 61 the first two
  // bytes give (4 << 6) | 0x20 = 288, which is byte 32, and 61 stays "a", so the result is " a".
  std::string bytes;
  bytes.reserve(token.size());
  const auto* p = reinterpret_cast<const unsigned char*>(token.data());
  std::size_t i = 0;
  while (i < token.size()) {
    char32_t c;
    std::size_t len;
    if (p[i] < 0x80) {
      c = p[i];
      len = 1;
    } else if ((p[i] & 0xE0) == 0xC0 && i + 1 < token.size()) {
      c = ((p[i] & 0x1F) << 6) | (p[i + 1] & 0x3F);
      len = 2;
    } else if ((p[i] & 0xF0) == 0xE0 && i + 2 < token.size()) {
      c = ((p[i] & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
      len = 3;
    } else return tl::unexpected("token is not byte-level text: " + std::string(token));
    // A character outside the table is refused, even a plain blank, since byte 32 is written as
    // U+0120.
    auto it = char_to_byte.find(c);
    if (it == char_to_byte.end()) return tl::unexpected("token is not byte-level text: " + std::string(token));
    bytes.push_back(it->second);
    i += len;
  }
  return bytes;
}

// Regular expressions of tokenizer files are written for a Python-style engine; the
// reference tokenizer runs them as JavaScript expressions, whose case-insensitive
// contraction group is spelled out and whose \s is JavaScript's white-space set.
// Rewriting them the same way keeps the splits identical.
constexpr std::string_view kJsWhiteSpace =
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";

std::string js_compatible_pattern(std::string pattern) {
  static constexpr std::string_view kGroup = "(?i:'s|'t|'re|'ve|'m|'ll|'d)";
  static constexpr std::string_view kSpelled = "(?:'([sS]|[tT]|[rR][eE]|[vV][eE]|[mM]|[lL][lL]|[dD]))";
  // The replacement does not contain the searched group, so the loop ends once the last occurrence
  // is gone.
  for (std::size_t at; (at = pattern.find(kGroup)) != std::string::npos;) pattern.replace(at, kGroup.size(), kSpelled);

  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      // An escape is consumed as a pair, so "\[" and "\]" never open or close a class below.
      const char e = pattern[++i];
      if (e == 's') {
        // Inside a class the set is spliced in without brackets, since the class already has its
        // own: "[^\s\p{L}]" keeps one pair of brackets around the listed characters and \p{L}.
        out += in_class ? std::string(kJsWhiteSpace) : "[" + std::string(kJsWhiteSpace) + "]";
      } else if (e == 'S' && !in_class) {
        out += "[^" + std::string(kJsWhiteSpace) + "]";
      } else {
        out += c;
        out += e;
      }
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      out += c;
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      // A "]" directly after "[" or "[^" is a member of the class, so it is copied here before the
      // test below could take it for the end.
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    if (c == ']' && in_class) in_class = false;
    out += c;
  }
  return out;
}

// Open-addressing table from an adjacent token pair to its merge rank and result.
class MergeTable {
 public:
  // A lower rank is applied sooner; `result` is the id of the two tokens' joined bytes.
  struct Merge {
    std::uint32_t rank;
    TokenId result;
  };

  // Must run before insert or find, which have no slot to probe until then. The size is a power of
  // two so that `mask_` can wrap an index, and at least twice `count`: 5 merges get 16 slots.
  // Inserting no more than `count` pairs leaves empty slots, and those are what end the probing in
  // find. A count of 0 still gives one empty slot.
  void reserve(std::size_t count) {
    std::size_t size = 1;
    while (size < count * 2) size <<= 1;
    slots_.assign(size, Slot{kEmpty, {}});
    mask_ = size - 1;
  }

  // Keeps the first (lowest) rank when a pair is listed twice.
  void insert(TokenId left, TokenId right, Merge merge) {
    const std::uint64_t key = pack(left, right);
    // Linear probing from the hashed slot, wrapping at the end. The table does not grow, so the
    // loop relies on reserve having been given a large enough count.
    for (std::size_t i = hash(key);; i = (i + 1) & mask_) {
      if (slots_[i].key == kEmpty) {
        slots_[i] = Slot{key, merge};
        return;
      }
      if (slots_[i].key == key) return;
    }
  }

  const Merge* find(TokenId left, TokenId right) const {
    const std::uint64_t key = pack(left, right);
    for (std::size_t i = hash(key);; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return &slots_[i].merge;
      // Nothing is ever removed, so an empty slot proves the pair was not inserted further along.
      if (slots_[i].key == kEmpty) return nullptr;
    }
  }

 private:
  // The key of a pair whose two halves are all ones, which therefore cannot be stored.
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  struct Slot {
    std::uint64_t key;
    Merge merge;
  };
  // The left id fills the high half, so (1, 2) and (2, 1) are different keys.
  static std::uint64_t pack(TokenId l, TokenId r) { return (std::uint64_t{l} << 32) | r; }
  std::size_t hash(std::uint64_t key) const {
    // The lowest bits of a product depend only on the lowest bits of the key; the shift drops them
    // in favour of better mixed ones before masking.
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 17) & mask_;
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

struct AddedToken {
  std::string content;
  TokenId id;
};

// `is_transparent`, together with std::equal_to<>, lets the maps be searched with a string_view
// without building a std::string for the lookup.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Per-thread scratch space and word cache, so encoding allocates nothing once warm
// and needs no lock on the shared tokenizer.
struct ThreadState {
  // Serial of the tokenizer whose words are cached; 0 means none yet, as serials start at 1.
  std::uint64_t owner = 0;
  // Word to (offset, length) of its ids in `arena`. The entries mean nothing without the arena, so
  // both are cleared together.
  std::unordered_map<std::string, std::pair<std::uint32_t, std::uint32_t>, StringHash, std::equal_to<>> cache;
  std::vector<TokenId> arena;
  std::string normalized;
  // Room for one offset pair, the bounds of the whole match; captured groups are not used.
  pcre2_match_data* match = pcre2_match_data_create(1, nullptr);

  // A token in a doubly linked list held by index, -1 marking either end. A node merged into its
  // left neighbour stays in the vector with `alive` false.
  struct Node {
    TokenId id;
    std::int32_t prev, next;
    bool alive;
  };
  // A possible merge of the node at `pos` with its successor. `left` and `right` record the ids
  // seen when it was proposed, so merge_word can tell later whether it still applies.
  struct Candidate {
    std::uint32_t rank, pos;
    TokenId left, right, result;
    // With std::greater the standard heap functions keep the smallest candidate on top: the lowest
    // rank, then the leftmost position.
    bool operator>(const Candidate& o) const { return rank != o.rank ? rank > o.rank : pos > o.pos; }
  };
  std::vector<Node> nodes;
  std::vector<Candidate> heap;

  ~ThreadState() { pcre2_match_data_free(match); }

  // Compares serials rather than addresses, so a tokenizer created where a destroyed one stood
  // does not inherit its words. Alternating between two tokenizers on one thread empties the cache
  // at each switch.
  void claim(std::uint64_t tokenizer) {
    if (owner == tokenizer) return;
    owner = tokenizer;
    forget();
  }
  void forget() {
    cache.clear();
    arena.clear();
  }
};

ThreadState& thread_state() {
  thread_local ThreadState state;
  return state;
}

// Longer words are merged afresh each time, which keeps rare long runs from filling the cache.
constexpr std::size_t kLongestCachedWord = 128;
// On reaching this many words (131072) the cache is emptied as a whole; there is no eviction of
// single entries.
constexpr std::size_t kCacheWords = 1 << 17;

std::uint64_t next_serial() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

// Owned state behind BpeTokenizer. The encoding methods are const and put what they change in
// ThreadState or `out`.
struct BpeTokenizer::Impl {
  // Tells this tokenizer's per-thread word cache apart from any other's.
  const std::uint64_t serial = next_serial();
  std::vector<std::string> id_bytes;  // bytes of every id; added tokens hold their content
  // Keyed by raw bytes, not by the printable form in the file; from_json uses it to resolve
  // merges.
  std::unordered_map<std::string, TokenId, StringHash, std::equal_to<>> vocab;
  std::array<std::int64_t, 256> byte_ids{};  // -1 when a byte has no token
  MergeTable merges;
  std::vector<AddedToken> added;  // longest first
  // Marks the bytes that start some added token, so encode_into can pass over other positions
  // without comparing contents.
  std::array<bool, 256> added_first_byte{};
  bool nfc = false;
  pcre2_code* split = nullptr;
  bool jit = false;

  // Also frees the compiled pattern when from_json gives up after compiling it.
  ~Impl() {
    if (split) pcre2_code_free(split);
  }

  tl::expected<void, std::string> encode_into(std::string_view text, std::vector<TokenId>& out) const;
  tl::expected<void, std::string> encode_section(std::string_view section, ThreadState& ts,
                                                 std::vector<TokenId>& out) const;
  tl::expected<void, std::string> encode_word(std::string_view word, ThreadState& ts, std::vector<TokenId>& out) const;
  void merge_word(std::string_view word, ThreadState& ts) const;
};

tl::expected<void, std::string> BpeTokenizer::Impl::encode_into(std::string_view text,
                                                                std::vector<TokenId>& out) const {
  // Checked once for the whole text, because the matching in encode_section tells PCRE2 to skip
  // its own UTF-8 check.
  if (auto bad = utf8::find_invalid(text)) {
    return tl::unexpected("text is not valid UTF-8 at byte " + std::to_string(*bad));
  }
  ThreadState& ts = thread_state();
  ts.claim(serial);
  std::size_t section_start = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (!added_first_byte[static_cast<unsigned char>(text[pos])]) {
      ++pos;
      continue;
    }
    const AddedToken* hit = nullptr;
    for (const auto& token : added) {
      // compare stops at the end of the text, so a token that would run past it is unequal. With
      // `added` sorted longest first, the first hit is the longest.
      if (text.compare(pos, token.content.size(), token.content) == 0) {
        hit = &token;
        break;
      }
    }
    if (!hit) {
      ++pos;
      continue;
    }
    // The text before the hit goes out first to keep ids in order. It may be empty, as between two
    // adjacent added tokens, and then adds nothing.
    if (auto r = encode_section(text.substr(section_start, pos - section_start), ts, out); !r) return r;
    out.push_back(hit->id);
    pos += hit->content.size();
    section_start = pos;
  }
  return encode_section(text.substr(section_start), ts, out);
}

tl::expected<void, std::string> BpeTokenizer::Impl::encode_section(std::string_view section, ThreadState& ts,
                                                                   std::vector<TokenId>& out) const {
  if (section.empty()) return {};
  // ASCII text is already in NFC, so it skips ICU altogether.
  if (nfc && !is_ascii(section)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    icu::StringPiece piece(section.data(), static_cast<int32_t>(section.size()));
    if (U_SUCCESS(status) && !normalizer->isNormalizedUTF8(piece, status)) {
      // The sink appends, so the previous section's text has to go first.
      ts.normalized.clear();
      icu::StringByteSink<std::string> sink(&ts.normalized);
      // ICU functions do nothing when handed a failed status, so one left by the check above must
      // be reset.
      status = U_ZERO_ERROR;
      normalizer->normalizeUTF8(0, piece, sink, nullptr, status);
      if (U_FAILURE(status)) return tl::unexpected(std::string("normalisation failed: ") + u_errorName(status));
      // From here `section` views the thread's buffer, which stays unchanged until the next
      // section is normalised. A letter e followed by U+0301 (3 bytes) is now the single 2-byte
      // character.
      section = ts.normalized;
    }
  }
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(section.data());
  // `offset` is where the next search starts, `gap_start` the end of what has been encoded. Text
  // the pattern leaves out becomes words too: for "ab,,cd" and a pattern of letters, the second
  // match begins at 4 while `gap_start` is 2, so ",," is encoded before "cd".
  PCRE2_SIZE offset = 0, gap_start = 0;
  while (offset < section.size()) {
    // The whole section is passed with an offset instead of a shortened view, so lookbehinds and
    // anchors see the text before it.
    const int rc = jit ? pcre2_jit_match(split, subject, section.size(), offset, PCRE2_NO_UTF_CHECK, ts.match, nullptr)
                       : pcre2_match(split, subject, section.size(), offset, PCRE2_NO_UTF_CHECK, ts.match, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    // Only negative codes are failures. A return of 0 means a match with more groups than the
    // single offset pair can hold, and the bounds read below are still set.
    if (rc < 0) return tl::unexpected("pre-tokenizer pattern failed with code " + std::to_string(rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(ts.match);
    const PCRE2_SIZE begin = ov[0], end = ov[1];
    if (begin > gap_start) {
      if (auto r = encode_word(section.substr(gap_start, begin - gap_start), ts, out); !r) return r;
    }
    if (end > begin) {
      if (auto r = encode_word(section.substr(begin, end - begin), ts, out); !r) return r;
      offset = end;
    } else {
      // An empty match: step over one whole character.
      offset = begin + 1;
      while (offset < section.size() && (static_cast<unsigned char>(section[offset]) & 0xC0) == 0x80) ++offset;
    }
    // After an empty match this is its own position, not `offset`, so the character stepped over
    // stays in the gap and is encoded with it later.
    gap_start = end;
  }
  if (gap_start < section.size()) return encode_word(section.substr(gap_start), ts, out);
  return {};
}

tl::expected<void, std::string> BpeTokenizer::Impl::encode_word(std::string_view word, ThreadState& ts,
                                                                std::vector<TokenId>& out) const {
  // A single byte has nothing to merge with, so it bypasses the cache. Callers pass no empty word,
  // which merge_word relies on for its node 0.
  if (word.size() == 1) {
    const auto id = byte_ids[static_cast<unsigned char>(word[0])];
    if (id < 0) return tl::unexpected(std::string("byte has no token in the vocabulary"));
    out.push_back(static_cast<TokenId>(id));
    return {};
  }
  const bool cacheable = word.size() <= kLongestCachedWord;
  if (cacheable) {
    if (auto it = ts.cache.find(word); it != ts.cache.end()) {
      out.insert(out.end(), ts.arena.begin() + it->second.first,
                 ts.arena.begin() + it->second.first + it->second.second);
      return {};
    }
  }
  // Checked before merging because merge_word casts these entries to TokenId, where -1 would turn
  // into an ordinary-looking id.
  for (char c : word) {
    if (byte_ids[static_cast<unsigned char>(c)] < 0)
      return tl::unexpected(std::string("byte has no token in the vocabulary"));
  }
  merge_word(word, ts);
  const std::size_t first = out.size();
  // Starting at node 0 is sound because a merge keeps the left node and retires the right one, so
  // the first node survives.
  for (std::int32_t i = 0; i >= 0; i = ts.nodes[i].next) out.push_back(ts.nodes[i].id);
  if (cacheable) {
    // Emptying comes before the offset is taken, which then starts again at 0 and matches the
    // cleared arena.
    if (ts.cache.size() >= kCacheWords) ts.forget();
    const auto offset = static_cast<std::uint32_t>(ts.arena.size());
    ts.arena.insert(ts.arena.end(), out.begin() + first, out.end());
    ts.cache.emplace(std::string(word), std::make_pair(offset, static_cast<std::uint32_t>(out.size() - first)));
  }
  return {};
}

// Applies the merges to one word, lowest rank first and leftmost first among equal
// ranks; the result is the linked list in ts.nodes starting at node 0.
void BpeTokenizer::Impl::merge_word(std::string_view word, ThreadState& ts) const {
  auto& nodes = ts.nodes;
  auto& heap = ts.heap;
  const auto n = static_cast<std::int32_t>(word.size());
  nodes.resize(word.size());
  heap.clear();
  // One node per byte: a three-byte word gets `prev` -1, 0, 1 and `next` 1, 2, -1.
  for (std::int32_t i = 0; i < n; ++i) {
    nodes[i] = {static_cast<TokenId>(byte_ids[static_cast<unsigned char>(word[i])]), i - 1, i + 1 < n ? i + 1 : -1,
                true};
  }
  const auto greater = std::greater<ThreadState::Candidate>{};
  auto consider = [&](std::int32_t pos) {
    const auto& left = nodes[pos];
    if (left.next < 0) return;
    const TokenId right = nodes[left.next].id;
    if (const auto* m = merges.find(left.id, right)) {
      heap.push_back({m->rank, static_cast<std::uint32_t>(pos), left.id, right, m->result});
      std::push_heap(heap.begin(), heap.end(), greater);
    }
  };
  for (std::int32_t i = 0; i + 1 < n; ++i) consider(i);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), greater);
    const auto c = heap.back();
    heap.pop_back();
    auto& left = nodes[c.pos];
    // Candidates are not removed from the heap when their tokens change, so outdated ones are
    // dropped here. For "abc" with merges (a, b) at rank 0 and (b, c) at rank 1, the first merge
    // retires node 1, and the candidate at position 1 is then skipped.
    if (!left.alive || left.id != c.left || left.next < 0 || nodes[left.next].id != c.right) continue;
    auto& right = nodes[left.next];
    right.alive = false;
    left.id = c.result;
    left.next = right.next;
    if (left.next >= 0) nodes[left.next].prev = static_cast<std::int32_t>(c.pos);
    // The new token forms new pairs with both neighbours. In "abc" the merge at position 0 leads
    // to a lookup of (ab, c).
    if (left.prev >= 0) consider(left.prev);
    consider(static_cast<std::int32_t>(c.pos));
  }
}

BpeTokenizer::BpeTokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BpeTokenizer::BpeTokenizer(BpeTokenizer&&) noexcept = default;
BpeTokenizer& BpeTokenizer::operator=(BpeTokenizer&&) noexcept = default;
// Defined here, where Impl is a complete type and can be destroyed.
BpeTokenizer::~BpeTokenizer() = default;

tl::expected<BpeTokenizer, std::string> BpeTokenizer::from_json(std::string_view text) {
  // Parsing reports failure as a discarded value instead of throwing. Missing keys and wrong types
  // met later do throw, and the catch at the end turns them into an error.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return tl::unexpected(std::string("tokenizer description is not JSON"));
  auto impl = std::make_unique<Impl>();

  try {
    const json& model = doc.at("model");
    if (model.value("type", "") != "BPE") return tl::unexpected(std::string("only BPE models are supported"));
    if (model.value("byte_fallback", false) || model.value("ignore_merges", false) ||
        !model.value("continuing_subword_prefix", std::string()).empty() ||
        !model.value("end_of_word_suffix", std::string()).empty()) {
      return tl::unexpected(std::string("unsupported BPE model option"));
    }

    // Normaliser, pre-tokenizer and decoder: the byte-level family with an optional split.
    const json& normalizer = doc.at("normalizer");
    if (!normalizer.is_null()) {
      if (normalizer.value("type", "") != "NFC") return tl::unexpected(std::string("unsupported normalizer"));
      impl->nfc = true;
    }
    std::string pattern;
    const json& pre = doc.at("pre_tokenizer");
    // A single step is handled as a sequence of one.
    const json steps = pre.value("type", "") == "Sequence" ? pre.at("pretokenizers") : json::array({pre});
    bool byte_level = false;
    for (const json& step : steps) {
      const std::string type = step.value("type", "");
      // Accepts one split at most, and only ahead of the byte-level step.
      if (type == "Split" && pattern.empty() && !byte_level && step.at("pattern").contains("Regex") &&
          step.value("behavior", "") == "Isolated" && !step.value("invert", false)) {
        pattern = step.at("pattern").at("Regex").get<std::string>();
      } else if (type == "ByteLevel" && !step.value("add_prefix_space", false)) {
        byte_level = true;
        if (step.value("use_regex", true)) {
          // The byte-level step's own expression would have to run on the pieces of the earlier
          // split, while encode_section applies a single pattern.
          if (!pattern.empty()) return tl::unexpected(std::string("unsupported pre-tokenizer sequence"));
          pattern = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";
        }
      } else {
        return tl::unexpected("unsupported pre-tokenizer step " + type);
      }
    }
    // Refuses a split without a byte-level step as well as a byte-level step that leaves no
    // pattern.
    if (!byte_level || pattern.empty()) return tl::unexpected(std::string("unsupported pre-tokenizer"));
    if (doc.at("decoder").value("type", "") != "ByteLevel") return tl::unexpected(std::string("unsupported decoder"));

    const std::string js_pattern = js_compatible_pattern(pattern);
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    impl->split = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(js_pattern.data()), js_pattern.size(),
                                PCRE2_UTF | PCRE2_UCP, &error_code, &error_offset, nullptr);
    if (!impl->split) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(error_code, message, sizeof message);
      return tl::unexpected("pre-tokenizer pattern does not compile: " + std::string(reinterpret_cast<char*>(message)));
    }
    // A failed JIT compilation is no error: encode_section then uses the interpreting matcher.
    impl->jit = pcre2_jit_compile(impl->split, PCRE2_JIT_COMPLETE) == 0;

    // Vocabulary, as raw bytes.
    const auto table = byte_to_char_table();
    std::unordered_map<char32_t, char> char_to_byte;
    for (int b = 0; b < 256; ++b) char_to_byte[table[b]] = static_cast<char>(b);
    const json& vocab = model.at("vocab");
    // The highest id is found first so that `id_bytes` can be indexed by id. Unused ids in between
    // keep an empty string, which decode refuses.
    TokenId max_id = 0;
    for (const auto& [token, id] : vocab.items()) max_id = std::max(max_id, id.get<TokenId>());
    for (const json& a : doc.at("added_tokens")) max_id = std::max(max_id, a.at("id").get<TokenId>());
    impl->id_bytes.assign(std::size_t{max_id} + 1, std::string());
    impl->vocab.reserve(vocab.size());
    // Must precede the loop below; the zeros from initialisation would read as token id 0.
    impl->byte_ids.fill(-1);
    for (const auto& [token, id_json] : vocab.items()) {
      auto bytes = token_bytes(token, char_to_byte);
      if (!bytes) return tl::unexpected(bytes.error());
      const auto id = id_json.get<TokenId>();
      if (bytes->size() == 1) impl->byte_ids[static_cast<unsigned char>((*bytes)[0])] = id;
      // Copied before the next line moves the bytes away.
      impl->id_bytes[id] = *bytes;
      impl->vocab.emplace(std::move(*bytes), id);
    }

    // Merges, as (left id, right id) -> (rank, result id).
    const json& merges = model.at("merges");
    impl->merges.reserve(merges.size());
    std::uint32_t rank = 0;
    for (const json& merge : merges) {
      std::string left, right;
      if (merge.is_array() && merge.size() == 2) {
        left = merge[0].get<std::string>();
        right = merge[1].get<std::string>();
      } else {
        // The older one-string form, such as "a b". A blank can separate the two because token
        // text writes byte 32 as another character.
        const std::string joined = merge.get<std::string>();
        const auto space = joined.find(' ');
        if (space == std::string::npos) return tl::unexpected("malformed merge: " + joined);
        left = joined.substr(0, space);
        right = joined.substr(space + 1);
      }
      auto lb = token_bytes(left, char_to_byte), rb = token_bytes(right, char_to_byte);
      if (!lb || !rb) return tl::unexpected(!lb ? lb.error() : rb.error());
      // The result is found by joining the bytes, not listed in the file: "l" and "o" need "lo" in
      // the vocabulary.
      auto li = impl->vocab.find(*lb), ri = impl->vocab.find(*rb), mi = impl->vocab.find(*lb + *rb);
      if (li == impl->vocab.end() || ri == impl->vocab.end() || mi == impl->vocab.end()) {
        return tl::unexpected("merge uses a token outside the vocabulary: " + left + " " + right);
      }
      // The rank is the position in the list. A repeated pair uses one up, but insert keeps the
      // earlier entry.
      impl->merges.insert(li->second, ri->second, {rank++, mi->second});
    }

    // Added tokens: matched in the raw text before anything else, longest first.
    for (const json& a : doc.at("added_tokens")) {
      // These options depend on the text around a token, while encode_into compares the content
      // alone.
      if (a.value("lstrip", false) || a.value("rstrip", false) || a.value("single_word", false)) {
        return tl::unexpected(std::string("unsupported added-token option"));
      }
      AddedToken token{a.at("content").get<std::string>(), a.at("id").get<TokenId>()};
      // An empty token would match everywhere without moving encode_into forward.
      if (token.content.empty()) continue;
      impl->added_first_byte[static_cast<unsigned char>(token.content[0])] = true;
      // Stored as written, since added tokens are plain text and not byte-level characters.
      // Running after the vocabulary loop, it replaces the bytes of a vocabulary entry with the
      // same id.
      impl->id_bytes[token.id] = token.content;
      impl->added.push_back(std::move(token));
    }
    // Makes "<a><b>" win over "<a>" at the same position; tokens of equal length keep their order
    // in the file.
    std::stable_sort(impl->added.begin(), impl->added.end(),
                     [](const AddedToken& a, const AddedToken& b) { return a.content.size() > b.content.size(); });
  } catch (const json::exception& e) {
    return tl::unexpected(std::string("malformed tokenizer description: ") + e.what());
  }
  return BpeTokenizer(std::move(impl));
}

// Appends to `out` without clearing it. On failure the ids added before the error remain there.
tl::expected<void, std::string> BpeTokenizer::encode_into(std::string_view text, std::vector<TokenId>& out) const {
  return impl_->encode_into(text, out);
}

tl::expected<std::vector<TokenId>, std::string> BpeTokenizer::encode(std::string_view text) const {
  std::vector<TokenId> ids;
  // A guess at about three bytes per token to limit reallocation; the result may be longer.
  ids.reserve(text.size() / 3 + 1);
  if (auto r = impl_->encode_into(text, ids); !r) return tl::unexpected(r.error());
  return ids;
}

tl::expected<std::string, std::string> BpeTokenizer::decode(std::span<const TokenId> ids) const {
  std::string bytes;
  for (TokenId id : ids) {
    if (id >= impl_->id_bytes.size() || impl_->id_bytes[id].empty()) {
      return tl::unexpected("token id " + std::to_string(id) + " is outside the vocabulary");
    }
    bytes += impl_->id_bytes[id];
  }
  // Converted only after joining, because one character may be spread over several tokens: C3 and
  // A9 as separate ids still give "é". Ids that stop in mid-character end in U+FFFD.
  return utf8::lossy(bytes);
}

// The highest id plus one, gaps and added tokens included, not a count of tokens: ids 0, 1 and 5
// give 6.
std::size_t BpeTokenizer::vocab_size() const { return impl_->id_bytes.size(); }

}  // namespace utils::tokenizer
