#pragma once
// The word-level steps shared by the BM42 and BM25 embedders.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace sparse_emb::utils {

// (position in the encoding, token text)
using TokenPair = std::pair<std::size_t, std::string>;
// (word text, positions of its pieces in the encoding)
using WordEntry = std::pair<std::string, std::vector<std::size_t>>;
using IndexMap = std::unordered_map<std::int32_t, float>;

// Chinese, Japanese (kana) and Korean (Hangul syllable) characters.
bool is_cjk(char32_t c);
// The one-character strings dropped as punctuation.
const std::vector<std::string>& punctuation();

// Puts a space between a CJK character and a touching character that is neither CJK nor a space.
std::string tokenize_cjk(std::string_view text);
// Each CJK character on its own, each run of other characters as one segment; blank segments dropped.
std::vector<std::string> segment_cjk(std::string_view word);

// The word identifier: |MurmurHash3 x86 32 (seed 0)| as a signed 32-bit number (INT32_MIN stays).
std::int32_t word_index(std::string_view word);

// Head rows of every text [text][head][position] and attention masks -> mean over heads, masked.
std::vector<std::vector<float>> pooled_attention(std::vector<std::vector<std::vector<float>>> rows,
                                                 std::vector<std::vector<std::uint32_t>> masks);
// Joins "##" continuation pieces to the word before them; special tokens are skipped.
std::vector<WordEntry> reconstruct_bpe(std::vector<TokenPair> tokens, std::span<const std::string> special_tokens);
using WordSet = std::unordered_set<std::string>;
// The stop words and the punctuation as one set of words to drop.
WordSet dropped_words(std::span<const std::string> stop_words, std::span<const std::string> punctuation);
// Drops stop words and punctuation (matched on the rebuilt, unstemmed word).
std::vector<WordEntry> filter_pair_tokens(std::vector<WordEntry> words, const WordSet& dropped);
// Sum of the pooled weights at each word's positions.
std::vector<std::pair<std::string, float>> aggregate_weights(std::vector<WordEntry> words,
                                                             std::span<const float> weights);
// word -> (ln(1 + weight))^alpha under the word's identifier; a later word replaces an earlier one.
IndexMap rescore_vector(const std::unordered_map<std::string, float>& weights, float alpha);
// Every word's identifier with the weight 1.0.
IndexMap query_rehash(std::span<const std::string> words);

// The map as an embedding record: its index list and value list, in the map's order.
template <class Record>
Record split_index_map(const IndexMap& map) {
  Record out;
  out.indices.reserve(map.size());
  out.values.reserve(map.size());
  for (const auto& [index, value] : map) {
    out.indices.push_back(index);
    out.values.push_back(value);
  }
  return out;
}

}  // namespace sparse_emb::utils
