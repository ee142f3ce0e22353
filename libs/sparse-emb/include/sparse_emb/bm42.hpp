#pragma once
// The BM42 sparse embedder: attention of the classification token over a document's
// words, read from a small attention model, turned into hashed word weights.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "onnx_runtime/session.hpp"
#include "sparse_emb/error.hpp"
#include "sparse_emb/utils.hpp"
#include "sparse_emb/wordpiece.hpp"

namespace sparse_emb {

// The six model and tokenizer files, read once from the model folder.
class Bm42Embed {
 public:
  static constexpr std::string_view kFileNames[] = {"bm42.onnx",     "config.json",    "special_tokens_map.json",
                                                    "stopwords.txt", "tokenizer.json", "tokenizer_config.json"};

  // Reads every file; a missing one is named in the error.
  static tl::expected<Bm42Embed, Error> load(const std::filesystem::path& folder);
  // The folder of the model files: BM42_MODEL_DIR, else "bm42" beside the running program.
  static std::filesystem::path default_folder();
  // The first of the six files that `folder` lacks, if any.
  static std::optional<std::filesystem::path> missing_file(const std::filesystem::path& folder);

  // Backslashes count as slashes; the name must match one of the six exactly.
  std::optional<std::span<const std::byte>> get(std::string_view name) const;
  std::vector<std::string> stop_words() const;

 private:
  std::map<std::string, std::vector<std::byte>, std::less<>> files_;
};

namespace bm42 {

struct SparseEmbedding {
  std::vector<std::int32_t> indices;
  std::vector<float> values;
};

}  // namespace bm42

struct TokenizerAndSpecials {
  WordPieceTokenizer tokenizer;
  std::map<std::string, std::uint32_t> special_tokens;
};

namespace utils {
// Builds the tokenizer from the four tokenizer files with padding, truncation to
// min(model_max_length, max_length) and the special tokens.
tl::expected<TokenizerAndSpecials, Error> load_tokenizer_hf_hub(const Bm42Embed& files, std::size_t max_length);
}  // namespace utils

struct Bm42Options {
  std::filesystem::path model_folder = Bm42Embed::default_folder();
  std::size_t max_length = 512;
  // 0: the logical processors shared out over the runs that may go at once.
  int intra_op_threads = 0;
  // How many model runs may go at once (each keeps its working memory in the session's
  // arena); 0: four, or fewer on a machine with fewer logical processors.
  int parallel_runs = 0;
  // The most token positions (texts times padded length) one model run takes: a larger
  // batch is run a few whole texts at a time, padded as the whole batch is, which gives
  // the same vectors with the run's memory bounded.
  std::size_t run_positions = 1024;
  // How long the model rests (no run going) before the memory its runs kept is given
  // back to the system; the next run after that builds it up again.
  std::chrono::milliseconds release_after = std::chrono::seconds(2);
};

class BM42 {
 public:
  // From the configuration: the default model folder and BM42_MAX_LENGTH (read once per process).
  static tl::expected<BM42, Error> try_new();
  static tl::expected<BM42, Error> try_new(const Bm42Options& options);

  BM42(BM42&&) noexcept;
  BM42& operator=(BM42&&) noexcept;
  ~BM42();

  // One record per text, in input order. An empty list gives an empty list.
  tl::expected<std::vector<bm42::SparseEmbedding>, Error> embed(std::span<const std::string> texts) const;
  // Every distinct word of a query with the weight 1.0; the model is not run. Fails only
  // for a query that is not valid UTF-8.
  tl::expected<std::vector<bm42::SparseEmbedding>, Error> query_embed(std::span<const std::string_view> queries) const;

  // Stems words and splits mostly-CJK words into characters, keeping positions.
  std::vector<utils::WordEntry> process_tokens_by_language(std::vector<utils::WordEntry> words) const;

  const std::vector<std::string>& special_tokens() const { return special_tokens_; }
  const std::vector<std::uint32_t>& special_token_ids() const { return special_token_ids_; }
  const std::vector<std::string>& stop_words() const { return stop_words_; }
  const std::unordered_map<std::uint32_t, std::string>& inverse_vocabulary() const { return inverse_vocab_; }
  const WordPieceTokenizer& tokenizer() const { return *tokenizer_; }
  // How long at least one model run was going, over this embedder's life.
  std::chrono::nanoseconds model_busy_time() const;
  // How many model runs go at once; a caller beyond them waits for one to end.
  std::size_t parallel_runs() const;
  // How many times the model's working memory was given back after a rest.
  std::size_t memory_releases() const;

  // The pieces of `embed` around the model run, exposed for measuring them apart.
  tl::expected<std::vector<Encoding>, Error> encode_documents(std::span<const std::string> texts) const;
  bm42::SparseEmbedding weigh_document(const Encoding& encoding, std::span<const float> pooled) const;

 private:
  struct Runs;
  using AttentionRows = std::vector<std::vector<std::vector<float>>>;  // [text][head][position]
  BM42() = default;
  // Runs the texts first..first+count of the padded matrix and copies their rows from
  // position 0 of "attention_6" into `rows`.
  tl::expected<void, Error> run_model(std::span<const std::int64_t> matrix, std::size_t len, std::size_t first,
                                      std::size_t count, AttentionRows& rows) const;
  std::unique_ptr<WordPieceTokenizer> tokenizer_;
  std::vector<std::string> special_tokens_;
  std::vector<std::uint32_t> special_token_ids_;
  std::vector<std::string> stop_words_;
  utils::WordSet dropped_;  // stop words and punctuation
  std::unordered_map<std::uint32_t, std::string> inverse_vocab_;
  std::unique_ptr<onnx_runtime::Session> session_;
  std::unique_ptr<Runs> runs_;
  std::size_t run_positions_ = 1024;
  float alpha_ = 0.5f;
};

// Lower-cased Snowball English stem.
std::string english_stem(std::string_view word);

}  // namespace sparse_emb
