/*
 * Turns texts into sparse vectors of hashed word weights by counting words, with no model run. A
 * document goes through word segmentation, term frequencies, the BM25 score and a final rescoring;
 * a query takes the same segmentation but gives its words the fixed weight 1.0. Both sides have to
 * cut and fold words alike, or their identifiers would not meet. The corpus statistics are the
 * state a method here can change after construction, and total_docs_ decides which score formula
 * runs.
 */
#include "sparse_emb/bm25.hpp"

#include <cmath>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/rbbi.h>
#include <unicode/unistr.h>

#include "sparse_emb/utils.hpp"
#include "tracing/tracing.hpp"
#include "unicode.hpp"

namespace sparse_emb::bm25 {

constexpr const char* kTarget = "sparse_emb::bm25";
namespace {

// Accents removed, then the full lower-case mapping.
std::string fold(const icu::UnicodeString& word) {
  std::string utf8;
  word.toUTF8String(utf8);
  auto chars = unicode::decode(utf8);
  if (!chars) return {};
  std::u32string kept;
  // Decomposition splits an accented letter into its base and a combining mark, so dropping the
  // marks leaves the base: "É" becomes "E" plus an accent, then "E", and finally "e". A word made
  // of marks alone ends up empty.
  for (char32_t c : unicode::nfd(*chars))
    if (!unicode::is_nonspacing_mark(c)) kept.push_back(c);
  return unicode::encode(unicode::to_lower(kept));
}

}  // namespace

// Has no failing path: the three parameters are stored as given, without a range check.
tl::expected<BM25, Error> BM25::try_new(float k1, float b, float alpha) {
  TRACE_INFO(kTarget, "[BM25] Creating new BM25 instance with k1={}, b={}, alpha={}", k1, b, alpha);
  return BM25(k1, b, alpha);
}

// The keys must have the form tokenize_text produces, since the score looks terms up by exact
// text, and the average length must count words with duplicates, as embed does. A total of 0
// selects the formula without statistics. The scoring methods read these fields without a lock, so
// the call must not overlap with embed.
void BM25::set_statistics(std::unordered_map<std::string, std::uint64_t> doc_freqs, std::uint64_t total_docs,
                          float avg_doc_length) {
  doc_freqs_ = std::move(doc_freqs);
  total_docs_ = total_docs;
  avg_doc_length_ = avg_doc_length;
}

std::vector<std::string> BM25::tokenize_text(std::string_view text) {
  TRACE_DEBUG(kTarget, "[BM25] Tokenizing text: {}", text);
  std::vector<std::string> terms;
  // Building the iterator reads the word rules again; one per thread serves every text.
  thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    // A null result is kept for the thread's life as well; every text tokenized there then gives
    // no words.
    return U_FAILURE(status) ? nullptr : std::move(made);
  }();
  if (!iterator) return terms;
  icu::BreakIterator* words = iterator.get();
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The iterator reads u in place, so u has to live through the whole loop. The next call sets its
  // own text before it moves the iterator.
  words->setText(u);
  int32_t start = words->first();
  // The step in the loop header also runs after a continue, so start moves past skipped spaces and
  // punctuation too.
  for (int32_t end = words->next(); end != icu::BreakIterator::DONE; start = end, end = words->next()) {
    // Rule status below UBRK_WORD_NONE_LIMIT marks spaces and punctuation.
    if (words->getRuleStatus() < UBRK_WORD_NONE_LIMIT) continue;
    std::string term = fold(icu::UnicodeString(u, start, end - start));
    if (!term.empty()) terms.push_back(std::move(term));
  }
  TRACE_DEBUG(kTarget, "[BM25] Tokenized into {} tokens", terms.size());
  return terms;
}

std::unordered_map<std::string, float> BM25::calculate_term_frequency(std::span<const std::string> terms) {
  std::unordered_map<std::string, float> tf;
  for (const auto& t : terms) tf[t] += 1.0f;
  // Frequencies are shares of the text, not raw counts: "a b a" gives a = 2/3 and b = 1/3. Empty
  // input leaves the map empty, so nothing is divided by zero.
  const float n = static_cast<float>(terms.size());
  for (auto& [_, v] : tf) v /= n;
  TRACE_DEBUG(kTarget, "[BM25] Calculated term frequencies for {} unique terms", tf.size());
  return tf;
}

float BM25::calculate_bm25_score(const std::string& term, float tf, float doc_length) const {
  if (total_docs_ == 0) {
    // No corpus statistics (the system keeps none): the saturated term frequency alone.
    // Rarity comes from the collection's IDF modifier when it is searched, and with no
    // average length known the length factor is 1.
    const float score = ((k1_ + 1.0f) * tf) / (k1_ + tf);
    TRACE_TRACE(kTarget, "[BM25] Calculated score for term '{}': {}", term, score);
    return score;
  }
  auto it = doc_freqs_.find(term);
  const std::uint64_t df = it == doc_freqs_.end() ? 0 : it->second;
  // A term the corpus does not know keeps an idf of 0, so its score is 0 and embed leaves it out.
  float idf = 0.0f;
  if (df > 0) {
    const float n = static_cast<float>(total_docs_);
    const float d = static_cast<float>(df);
    // Falls below zero once a term is in more than half of the documents: of 10 documents, d = 2
    // gives ln(8.5 / 2.5), about 1.22, while d = 6 gives ln(4.5 / 6.5), about -0.37.
    idf = std::log((n - d + 0.5f) / (d + 0.5f));
  }
  // A document of average length has a length factor of b + (1 - b) = 1; for b above 0, a longer
  // one gets a larger denominator and so a lower score.
  const float score = ((k1_ + 1.0f) * tf) / (((doc_length / avg_doc_length_) * b_ + (1.0f - b_)) * k1_ + tf) * idf;
  TRACE_TRACE(kTarget, "[BM25] Calculated score for term '{}': {}", term, score);
  return score;
}

tl::expected<std::vector<SparseEmbedding>, Error> BM25::embed(std::span<const std::string> texts) const {
  const std::size_t m = texts.size();
  TRACE_INFO(kTarget, "[BM25] Embedding {} texts for ingestion", m);
  std::vector<SparseEmbedding> result;
  result.reserve(m);
  for (std::size_t i = 0; i < m; ++i) {
    TRACE_DEBUG(kTarget, "[BM25] Processing text {}/{}", i + 1, m);
    auto terms = tokenize_text(texts[i]);
    const float n = static_cast<float>(terms.size());
    std::unordered_map<std::string, float> scores;
    for (const auto& [term, tf] : calculate_term_frequency(terms)) {
      float score = calculate_bm25_score(term, tf, n);
      // Drops zero and negative scores, and NaN as well because its comparison is false. The
      // rescoring that follows takes a logarithm and a power, which need a positive weight to give
      // a useful value.
      if (score > 0.0f) scores.emplace(term, score);
    }
    auto embedding = utils::split_index_map<SparseEmbedding>(utils::rescore_vector(scores, alpha_));
    TRACE_DEBUG(kTarget, "[BM25] Generated sparse embedding with {} non-zero elements", embedding.indices.size());
    result.push_back(std::move(embedding));
  }
  TRACE_INFO(kTarget, "[BM25] Successfully embedded {} texts", m);
  return result;
}

tl::expected<std::vector<SparseEmbedding>, Error> BM25::query_embed(std::span<const std::string_view> queries) const {
  const std::size_t m = queries.size();
  TRACE_INFO(kTarget, "[BM25] Embedding {} texts for querying", m);
  std::vector<SparseEmbedding> result;
  result.reserve(m);
  for (std::size_t i = 0; i < m; ++i) {
    TRACE_DEBUG(kTarget, "[BM25] Processing query {}/{}", i + 1, m);
    // Repeated words collapse here because the map is keyed by identifier. Neither k1, b, alpha
    // nor the statistics affect a query.
    auto embedding = utils::split_index_map<SparseEmbedding>(utils::query_rehash(tokenize_text(queries[i])));
    TRACE_DEBUG(kTarget, "[BM25] Generated query embedding with {} non-zero elements", embedding.indices.size());
    result.push_back(std::move(embedding));
  }
  TRACE_INFO(kTarget, "[BM25] Successfully embedded {} queries", m);
  return result;
}

}  // namespace sparse_emb::bm25
