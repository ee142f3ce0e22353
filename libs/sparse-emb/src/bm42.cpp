/*
 * Turns documents into hashed word weights by running an attention model, and queries into
 * unweighted word sets without it. A document batch is encoded and padded, run through the session
 * in slices, and its first-position attention is averaged over the heads; the token pieces are
 * then rebuilt into words, filtered, stemmed and weighed. Queries share the word steps, so that
 * both sides reach the same identifiers. Concurrent callers share one session, whose runs pass a
 * counting gate, and an idle watcher gives the session's memory back after a rest.
 */
#include "sparse_emb/bm42.hpp"

#include <algorithm>
#include <cmath>
#include <semaphore>
#include <thread>

#include <fmt/format.h>
#include "conf/config.hpp"
#include "onnx_runtime/idle_release.hpp"
#include "tracing/tracing.hpp"
#include "unicode.hpp"
#include "utils/busy_clock.hpp"

namespace sparse_emb {
namespace {

namespace ort = onnx_runtime;

Error session_error(const ort::Error& e) {
  switch (e.kind) {
    case ort::ErrorKind::ExecutionProvider: return Error{"Failed to set execution providers: " + e.message};
    case ort::ErrorKind::OptimizationLevel: return Error{"Failed to set optimization level: " + e.message};
    case ort::ErrorKind::IntraThreads: return Error{"Failed to set intra threads: " + e.message};
    case ort::ErrorKind::SessionCreate: return Error{"Failed to commit from file: " + e.message};
    default: return Error{"Failed to build session: " + e.message};
  }
}

// The truncation length from the configuration, fixed at its first reading.
std::size_t default_max_length() {
  static const std::size_t value = static_cast<std::size_t>(conf::config()->bm42_max_length);
  return value;
}

constexpr const char* kTarget = "sparse_emb::bm42";
// Upper bound built into the semaphore's type; its starting count may not exceed it, which is why
// try_new clamps the number of runs.
constexpr std::ptrdiff_t kMostParallelRuns = 64;
constexpr int kDefaultParallelRuns = 4;

// The standard library may report 0 when the count is unknown; the floor of 1 keeps the thread
// sharing in try_new meaningful.
int logical_processors() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace

// Runs of one session are independent of each other (the runtime allows them at once);
// the gate bounds how many go together, and so the memory the session's arena keeps.
// Once the model has rested, one run of a two-token text with the arena's release gives
// back what the runs kept; it takes a place at the gate, or gives way when the gate is
// full (the model is busy again).
struct BM42::Runs {
  // The callback holds the address of this object and of the session, so both must stay where they
  // are while the idle watcher lives. Both sit behind a unique_ptr in BM42, and moving a BM42 into
  // a new one leaves the addresses unchanged.
  Runs(int parallel, std::chrono::milliseconds rest, const ort::Session& session, ort::Tensor<std::int64_t> resting_ids)
      : gate(parallel),
        parallel(static_cast<std::size_t>(parallel)),
        resting_input(std::move(resting_ids)),
        idle(rest, [this, &session] { return release(session); }) {}

  bool release(const ort::Session& session) {
    if (!gate.try_acquire()) return false;
    const std::vector<ort::Input> inputs{ort::Input("input_ids", resting_input)};
    // This run does not touch the busy clock, so it is not counted in model_busy_time. A failure
    // is logged and the function still returns true; false means that no place at the gate was
    // free.
    auto ran = session.run(inputs, kAttentionOutput, ort::RunOptions{.release_arena = true});
    gate.release();
    if (!ran) TRACE_WARN(kTarget, "the sparse model's memory was not given back: {}", ran.error().message);
    return true;
  }

  static inline const std::vector<std::string> kAttentionOutput{"attention_6"};
  std::counting_semaphore<kMostParallelRuns> gate;
  // Kept beside the gate because a semaphore's count cannot be read back.
  std::size_t parallel;
  ::utils::BusyClock clock;
  ort::Tensor<std::int64_t> resting_input;
  ort::IdleRelease idle;  // last: its thread stops before the gate and input go
};

// Defaulted here rather than in the header, where Runs is an incomplete type that unique_ptr could
// not delete. A moved-from embedder has null pointers and must not be used for embedding.
BM42::BM42(BM42&&) noexcept = default;
BM42& BM42::operator=(BM42&&) noexcept = default;
// Members go in reverse order of declaration, so runs_ and its idle watcher are gone before the
// session they refer to.
BM42::~BM42() = default;

tl::expected<BM42, Error> BM42::try_new() {
  Bm42Options options;
  options.max_length = default_max_length();
  return try_new(options);
}

tl::expected<BM42, Error> BM42::try_new(const Bm42Options& options) {
  auto files = Bm42Embed::load(options.model_folder);
  if (!files) return tl::make_unexpected(files.error());

  // A request of 0 on a machine with 2 processors gives min(4, 2) = 2 runs; a request of 100 is
  // cut to 64.
  const int parallel = std::clamp(
      options.parallel_runs > 0 ? options.parallel_runs : std::min(kDefaultParallelRuns, logical_processors()), 1,
      static_cast<int>(kMostParallelRuns));
  ort::SessionOptions so;
  // Each run's attention tensors take tens of megabytes; without the arena every run
  // gets them fresh from the system, and faulting those pages in cost twice the
  // model's own arithmetic. The arena keeps what `parallel` runs need at most.
  so.cpu_mem_arena = true;
  so.optimization = ort::GraphOptimization::All;
  // Shares the processors out so that full parallel use does not oversubscribe them: 16 processors
  // and 4 runs give 4 threads each. When there are more runs than processors the division gives 0,
  // raised to 1.
  so.intra_op_threads =
      options.intra_op_threads > 0 ? options.intra_op_threads : std::max(1, logical_processors() / parallel);
  // Between runs the session's threads would spin for more work, taking cores the
  // upload calls and the other jobs need while documents come in.
  so.spin_when_idle = false;
  auto model = files->get("bm42.onnx");
  auto session = ort::Session::from_bytes(*model, so);
  if (!session) return tl::make_unexpected(session_error(session.error()));

  auto tok = utils::load_tokenizer_hf_hub(*files, options.max_length);
  if (!tok) return tl::make_unexpected(tok.error());

  BM42 out;
  out.stop_words_ = files->stop_words();
  out.dropped_ = utils::dropped_words(out.stop_words_, utils::punctuation());
  // The two lists are filled in step, so an id has the same index as its text.
  for (const auto& [text, id] : tok->special_tokens) {
    out.special_tokens_.push_back(text);
    out.special_token_ids_.push_back(id);
  }
  // Has to come before the tokenizer is moved from. If two texts share an id, the one visited last
  // stays.
  for (const auto& [text, id] : tok->tokenizer.vocabulary_with_added()) out.inverse_vocab_[id] = text;
  out.tokenizer_ = std::make_unique<WordPieceTokenizer>(std::move(tok->tokenizer));
  // The session needs its final heap address before Runs is built, because Runs keeps a reference
  // to it.
  out.session_ = std::make_unique<ort::Session>(std::move(*session));
  // An empty text encodes to the framing tokens alone, the smallest input for the run that gives
  // memory back.
  auto resting = out.tokenizer_->encode("", true);
  if (!resting) return tl::make_unexpected(Error{"Failed to encode an empty text: " + resting.error()});
  const auto resting_length = static_cast<std::int64_t>(resting->ids.size());
  auto resting_ids = ort::Tensor<std::int64_t>::from(
      {1, resting_length}, std::vector<std::int64_t>(resting->ids.begin(), resting->ids.end()));
  if (!resting_ids) return tl::make_unexpected(Error{resting_ids.error().message});
  out.runs_ = std::make_unique<Runs>(parallel, options.release_after, *out.session_, std::move(*resting_ids));
  out.run_positions_ = std::max<std::size_t>(1, options.run_positions);
  out.alpha_ = 0.5f;
  return out;
}

std::vector<utils::WordEntry> BM42::process_tokens_by_language(std::vector<utils::WordEntry> words) const {
  std::vector<utils::WordEntry> out;
  out.reserve(words.size());
  for (auto& [word, positions] : words) {
    auto chars = unicode::decode(word);
    std::size_t n = chars ? chars->size() : 0;
    std::size_t k = 0;
    if (chars)
      for (char32_t c : *chars) k += utils::is_cjk(c) ? 1 : 0;
    // Text that does not decode has n = 0 and a share of 0, so it goes to the stemmer. "ab中" has a
    // share of 1/3 and is split, while "abc中" has 1/4 and is stemmed whole.
    float share = n == 0 ? 0.0f : static_cast<float>(k) / static_cast<float>(n);
    if (share > 0.3f) {
      // Each segment gets a copy of all the word's positions, and with it the weight of the whole
      // word rather than a part of it. Segments of other characters are not stemmed.
      for (auto& segment : utils::segment_cjk(word)) out.emplace_back(std::move(segment), positions);
    } else {
      out.emplace_back(english_stem(word), std::move(positions));
    }
  }
  return out;
}

tl::expected<std::vector<Encoding>, Error> BM42::encode_documents(std::span<const std::string> texts) const {
  std::vector<std::string> spaced;
  spaced.reserve(texts.size());
  for (const auto& t : texts) spaced.push_back(utils::tokenize_cjk(t));
  // The framing tokens are required: they put the classification token at position 0, whose
  // attention row run_model reads.
  auto encodings = tokenizer_->encode_batch(spaced, true);
  if (!encodings) return tl::make_unexpected(Error{"Failed to encode batch: " + encodings.error()});
  return std::move(*encodings);
}

bm42::SparseEmbedding BM42::weigh_document(const Encoding& encoding, std::span<const float> pooled) const {
  std::vector<utils::TokenPair> pairs;
  pairs.reserve(encoding.ids.size());
  for (std::size_t p = 0; p < encoding.ids.size(); ++p) {
    auto it = inverse_vocab_.find(encoding.ids[p]);
    // The position travels with the text, since it is what links a rebuilt word to its weights in
    // pooled.
    pairs.emplace_back(p, it != inverse_vocab_.end() ? it->second : encoding.tokens[p]);
  }
  auto words = utils::reconstruct_bpe(std::move(pairs), special_tokens_);
  // Filtering comes before stemming because the stop words are listed unstemmed; a stem might no
  // longer match its entry.
  words = utils::filter_pair_tokens(std::move(words), dropped_);
  words = process_tokens_by_language(std::move(words));
  auto weighted = utils::aggregate_weights(std::move(words), pooled);

  std::unordered_map<std::string, float> word_max;
  for (auto& [word, weight] : weighted) {
    // Repeated words keep their largest weight, not the sum: "run" at 0.2 and "runs" at 0.5 share
    // a stem and give 0.5, which rescoring turns into sqrt(ln 1.5), about 0.64. Starting at 0
    // means that a word with nothing but NaN weights ends at 0.
    auto [it, fresh] = word_max.try_emplace(word, 0.0f);
    it->second = std::fmax(weight, it->second);  // a NaN operand yields the other one
  }
  return utils::split_index_map<bm42::SparseEmbedding>(utils::rescore_vector(word_max, alpha_));
}

tl::expected<std::vector<bm42::SparseEmbedding>, Error> BM42::embed(std::span<const std::string> texts) const {
  // Needed before the call to front() below, which requires at least one encoding.
  if (texts.empty()) return std::vector<bm42::SparseEmbedding>{};
  auto encodings = encode_documents(texts);
  if (!encodings) return tl::make_unexpected(encodings.error());

  const std::size_t batch = encodings->size();
  // Padding brings the batch to one length, so the first encoding gives the row length for all;
  // the size check below catches a total that does not fit.
  const std::size_t len = encodings->front().ids.size();
  std::vector<std::int64_t> matrix;
  matrix.reserve(batch * len);
  std::vector<std::vector<std::uint32_t>> masks;
  for (const auto& e : *encodings) {
    matrix.insert(matrix.end(), e.ids.begin(), e.ids.end());
    masks.push_back(e.attention_mask);
  }
  if (matrix.size() != batch * len)
    return tl::make_unexpected(Error{"data of " + std::to_string(matrix.size()) +
                                     " elements does not fill a shape of " + std::to_string(batch * len)});

  // Sized up front so that each slice writes to the slots of its own texts and input order is
  // kept.
  AttentionRows rows(batch);
  // Whole texts per run: with 1024 positions and a length of 300 that is 3, so a batch of 8 runs
  // as 3, 3 and 2. A text longer than the limit still runs, alone. The slices of one call go one
  // after another, and the first failure ends the call without a partial result.
  const std::size_t per_run = std::max<std::size_t>(1, run_positions_ / std::max<std::size_t>(1, len));
  for (std::size_t first = 0; first < batch; first += per_run)
    if (auto ran = run_model(matrix, len, first, std::min(per_run, batch - first), rows); !ran)
      return tl::make_unexpected(ran.error());

  auto pooled = utils::pooled_attention(std::move(rows), std::move(masks));
  std::vector<bm42::SparseEmbedding> result;
  result.reserve(batch);
  for (std::size_t t = 0; t < batch; ++t) result.push_back(weigh_document((*encodings)[t], pooled[t]));
  return result;
}

tl::expected<void, Error> BM42::run_model(std::span<const std::int64_t> matrix, std::size_t len, std::size_t first,
                                          std::size_t count, AttentionRows& rows) const {
  const auto part = matrix.subspan(first * len, count * len);
  auto input = ort::Tensor<std::int64_t>::from({static_cast<std::int64_t>(count), static_cast<std::int64_t>(len)},
                                               std::vector<std::int64_t>(part.begin(), part.end()));
  if (!input) return tl::make_unexpected(Error{input.error().message});
  // Waits for a place after the input is built, so preparing it does not hold up other callers.
  runs_->gate.acquire();
  // Gives the place back on every return below. Being declared first, it is destroyed after the
  // clock, the idle marker and the model's output, so this run's tensors are gone before a waiting
  // caller starts.
  struct Release {
    std::counting_semaphore<kMostParallelRuns>& gate;
    ~Release() { gate.release(); }
  } release{runs_->gate};
  // Both markers start after the gate, so time spent waiting is not counted as model time.
  ort::IdleRelease::Run going(runs_->idle);
  ::utils::BusyClock::Run busy(runs_->clock);
  std::vector<ort::Input> inputs{ort::Input("input_ids", *input)};
  auto out = session_->run(inputs, Runs::kAttentionOutput);
  if (!out) return tl::make_unexpected(Error{out.error().message});
  auto attention = out->get<float>("attention_6");
  if (!attention) return tl::make_unexpected(Error{attention.error().message});
  // The rank is tested first so that dim(0) is not asked of a tensor with another layout.
  if (attention->rank() != 4 || attention->dim(0) != static_cast<std::int64_t>(count))
    return tl::make_unexpected(Error{"attention_6 does not have the shape [texts, heads, positions, positions]"});
  const auto heads = attention->dim(1);
  for (std::size_t t = 0; t < count; ++t) {
    auto& text_rows = rows[first + t];
    text_rows.reserve(static_cast<std::size_t>(heads));
    for (std::int64_t h = 0; h < heads; ++h) {
      auto row = attention->row({static_cast<std::int64_t>(t), h, 0});
      if (!row) return tl::make_unexpected(Error{row.error().message});
      // Copied because the tensor ends with this call. Of each positions-by-positions table one
      // row is kept: at length 300, 300 floats out of 90,000 per head.
      text_rows.emplace_back(row->begin(), row->end());
    }
  }
  return {};
}

std::chrono::nanoseconds BM42::model_busy_time() const { return runs_->clock.busy(); }

std::size_t BM42::parallel_runs() const { return runs_->parallel; }

std::size_t BM42::memory_releases() const { return runs_->idle.releases(); }

tl::expected<std::vector<bm42::SparseEmbedding>, Error> BM42::query_embed(
    std::span<const std::string_view> queries) const {
  std::vector<bm42::SparseEmbedding> result;
  result.reserve(queries.size());
  for (auto query : queries) {
    // Encoded one at a time, so no query is padded to another's length; the first one that fails
    // ends the whole call.
    auto encoding = tokenizer_->encode(utils::tokenize_cjk(query), true);
    if (!encoding) return tl::make_unexpected(Error{"Failed to encode query: " + encoding.error()});
    std::vector<utils::TokenPair> pairs;
    for (std::size_t p = 0; p < encoding->tokens.size(); ++p) pairs.emplace_back(p, std::move(encoding->tokens[p]));
    auto words = utils::reconstruct_bpe(std::move(pairs), special_tokens_);
    words = utils::filter_pair_tokens(std::move(words), dropped_);
    // Must stay the same chain of steps as in weigh_document, since a query word matches a
    // document word by the hash of its final form.
    words = process_tokens_by_language(std::move(words));
    std::vector<std::string> texts;
    texts.reserve(words.size());
    for (auto& [w, _] : words) texts.push_back(std::move(w));
    result.push_back(utils::split_index_map<bm42::SparseEmbedding>(utils::query_rehash(texts)));
  }
  return result;
}

}  // namespace sparse_emb
