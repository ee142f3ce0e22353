/*
 * Holds the text and weight steps around the tokenizer. On the text side, CJK characters are set
 * apart and word pieces are joined into whole words that remember their token positions. On the
 * weight side, attention is averaged over heads, summed over those positions and rescored into a
 * map keyed by hashed word. The positions link the two sides, so tokens and weights must come from
 * the same encoding.
 */
#include "sparse_emb/utils.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sparse_emb/murmur3.hpp"
#include "unicode.hpp"

namespace sparse_emb::utils {

// Covers kana (3040-30FF) and Hangul syllables (AC00-D7AF) besides ideographs, so it is wider
// there than the tokenizer's own is_chinese_char. Ideographs above U+FFFF are not included.
bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

const std::vector<std::string>& punctuation() {
  // Built on first use and shared by later calls; C++ makes the initialisation of a function
  // static thread-safe.
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    for (char32_t c = 0x21; c <= 0x7E; ++c)
      if (!(c >= U'0' && c <= U'9') && !(c >= U'A' && c <= U'Z') && !(c >= U'a' && c <= U'z'))
        out.push_back(unicode::encode(std::u32string(1, c)));
    for (char32_t c : std::u32string_view(U"。，、；：？！（）【】《》「」”“『』〈〉…—～·・〜［］｛｝"))
      out.push_back(unicode::encode(std::u32string(1, c)));
    return out;
  }();
  return list;
}

// Puts a space at each border between a CJK character and a neighbour that is neither CJK nor a
// space. Runs of CJK characters stay joined: "ab中文c" becomes "ab 中文 c".
std::string tokenize_cjk(std::string_view text) {
  auto decoded = unicode::decode(text);
  if (!decoded) return std::string(text);  // left for the tokenizer to refuse
  const std::u32string& c = *decoded;
  std::string out;
  out.reserve(text.size() * 2);
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (!is_cjk(c[i])) {
      unicode::append(out, c[i]);
      continue;
    }
    if (i > 0 && !is_cjk(c[i - 1]) && c[i - 1] != U' ') out.push_back(' ');
    unicode::append(out, c[i]);
    if (i + 1 < c.size() && !is_cjk(c[i + 1]) && c[i + 1] != U' ') out.push_back(' ');
  }
  return out;
}

// Gives each CJK character a segment of its own, while adjoining other characters share one:
// "ab中文c" becomes ab, 中, 文, c. Segments of white space alone are dropped, so a blank word gives an
// empty list. Text that is not UTF-8 comes back whole.
std::vector<std::string> segment_cjk(std::string_view word) {
  std::vector<std::u32string> segments;
  std::vector<bool> has_cjk;
  auto decoded = unicode::decode(word);
  if (!decoded) return {std::string(word)};
  for (char32_t c : *decoded) {
    if (is_cjk(c)) {
      segments.emplace_back(1, c);
      has_cjk.push_back(true);
    } else if (segments.empty() || has_cjk.back()) {
      segments.emplace_back(1, c);
      has_cjk.push_back(false);
    } else {
      segments.back().push_back(c);
    }
  }
  std::vector<std::string> out;
  for (const auto& s : segments) {
    bool blank = std::all_of(s.begin(), s.end(), [](char32_t c) { return unicode::is_white_space(c); });
    if (!blank) out.push_back(unicode::encode(s));
  }
  return out;
}

std::int32_t word_index(std::string_view word) {
  auto h = static_cast<std::int32_t>(murmur3_x86_32(word, 0));
  // abs of the smallest int32 would overflow, so that one value stays negative. A hash of
  // 0xFFFFFFFF reads as -1 and gives 1.
  return h == std::numeric_limits<std::int32_t>::min() ? h : std::abs(h);
}

// For each text, averages the attention rows of its heads and multiplies by the mask, so masked
// positions become 0. Heads {0.2, 0.6} and {0.4, 0.2} with mask {1, 0} give {0.3, 0}.
std::vector<std::vector<float>> pooled_attention(std::vector<std::vector<std::vector<float>>> rows,
                                                 std::vector<std::vector<std::uint32_t>> masks) {
  std::vector<std::vector<float>> out;
  out.reserve(rows.size());
  for (std::size_t t = 0; t < rows.size(); ++t) {
    const auto& heads = rows[t];
    std::size_t len = heads.empty() ? 0 : heads.front().size();
    std::vector<float> sum(len, 0.0f);
    for (const auto& head : heads) {
      // Shrinking to the shortest head keeps the loop below from reading past the end of a row.
      sum.resize(std::min(sum.size(), head.size()));
      for (std::size_t p = 0; p < sum.size(); ++p) sum[p] += head[p];
    }
    const float n = static_cast<float>(heads.size());
    // Without heads n is 0, but sum is then empty and nothing is divided.
    for (float& v : sum) v /= n;
    // A text that has no mask gets an empty one, which cuts its result to zero length.
    const auto& mask = t < masks.size() ? masks[t] : std::vector<std::uint32_t>{};
    sum.resize(std::min(sum.size(), mask.size()));
    for (std::size_t p = 0; p < sum.size(); ++p) sum[p] *= static_cast<float>(mask[p]);
    out.push_back(std::move(sum));
  }
  return out;
}

// Joins "##" pieces to the word before them and collects the positions of all its pieces. The
// pairs (1, play), (2, ##ing), (3, now) give playing with {1, 2} and now with {3}. Special tokens
// are left out.
std::vector<WordEntry> reconstruct_bpe(std::vector<TokenPair> tokens, std::span<const std::string> special_tokens) {
  std::vector<WordEntry> out;
  std::string word;
  std::vector<std::size_t> positions;
  for (auto& [pos, token] : tokens) {
    if (std::find(special_tokens.begin(), special_tokens.end(), token) != special_tokens.end()) continue;
    if (token.size() >= 2 && token.compare(0, 2, "##") == 0) {
      word.append(token, 2);
      positions.push_back(pos);
      continue;
    }
    if (!word.empty()) {
      out.emplace_back(std::move(word), std::move(positions));
      positions = {};
    }
    word = std::move(token);
    positions.push_back(pos);
  }
  // A word is stored when the next one begins, so the last one has to be stored here.
  if (!word.empty()) out.emplace_back(std::move(word), std::move(positions));
  return out;
}

WordSet dropped_words(std::span<const std::string> stop_words, std::span<const std::string> punct) {
  WordSet out(stop_words.begin(), stop_words.end());
  out.insert(punct.begin(), punct.end());
  return out;
}

// Looks up whole words, so it belongs after reconstruct_bpe. The words that remain keep their
// order.
std::vector<WordEntry> filter_pair_tokens(std::vector<WordEntry> words, const WordSet& dropped) {
  std::vector<WordEntry> out;
  out.reserve(words.size());
  for (auto& entry : words)
    if (!dropped.count(entry.first)) out.push_back(std::move(entry));
  return out;
}

// Sums the weights at each word's positions. Repeats are not merged: a word that occurs twice
// gives two entries.
std::vector<std::pair<std::string, float>> aggregate_weights(std::vector<WordEntry> words,
                                                             std::span<const float> weights) {
  std::vector<std::pair<std::string, float>> out;
  out.reserve(words.size());
  for (auto& [word, positions] : words) {
    float sum = 0.0f;
    // Positions come from the same encoding as the weights; one beyond them adds nothing.
    for (std::size_t p : positions)
      if (p < weights.size()) sum += weights[p];
    out.emplace_back(std::move(word), sum);
  }
  return out;
}

IndexMap rescore_vector(const std::unordered_map<std::string, float>& weights, float alpha) {
  IndexMap out;
  out.reserve(weights.size());
  // The new weight is ln(1 + weight) raised to alpha: with alpha 0.5, a weight of 0.5 gives about
  // 0.64. Words that hash to the same index share one entry, which holds the value written last.
  for (const auto& [word, weight] : weights) out[word_index(word)] = std::pow(std::log(1.0f + weight), alpha);
  return out;
}

IndexMap query_rehash(std::span<const std::string> words) {
  IndexMap out;
  out.reserve(words.size());
  // A repeated word writes the same entry again, so it still weighs 1.
  for (const auto& w : words) out[word_index(w)] = 1.0f;
  return out;
}

}  // namespace sparse_emb::utils
