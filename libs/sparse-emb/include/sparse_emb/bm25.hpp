#pragma once
// The BM25 sparse embedder: term statistics instead of a model, with the same word
// identifiers as BM42 so that its vectors fit the same sparse field.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "sparse_emb/error.hpp"

namespace sparse_emb::bm25 {

struct SparseEmbedding {
  std::vector<std::int32_t> indices;
  std::vector<float> values;
};

class BM25 {
 public:
  static tl::expected<BM25, Error> try_new(float k1, float b, float alpha);

  // Words of a text (Unicode word segmentation, folded and lower-cased), duplicates kept.
  static std::vector<std::string> tokenize_text(std::string_view text);
  static std::unordered_map<std::string, float> calculate_term_frequency(std::span<const std::string> terms);
  float calculate_bm25_score(const std::string& term, float tf, float doc_length) const;

  tl::expected<std::vector<SparseEmbedding>, Error> embed(std::span<const std::string> texts) const;
  tl::expected<std::vector<SparseEmbedding>, Error> query_embed(std::span<const std::string_view> queries) const;

  // Corpus statistics; the system never fills them. Without them a document term weighs
  // its saturated frequency alone, and the vector store's IDF modifier adds its rarity.
  void set_statistics(std::unordered_map<std::string, std::uint64_t> doc_freqs, std::uint64_t total_docs,
                      float avg_doc_length);
  float k1() const { return k1_; }
  float b() const { return b_; }
  float alpha() const { return alpha_; }

 private:
  BM25(float k1, float b, float alpha) : k1_(k1), b_(b), alpha_(alpha) {}
  float k1_, b_, alpha_;
  std::unordered_map<std::string, std::uint64_t> doc_freqs_;
  std::uint64_t total_docs_ = 0;
  float avg_doc_length_ = 0.0f;
};

}  // namespace sparse_emb::bm25
