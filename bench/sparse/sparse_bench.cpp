// Measures, single-threaded:
//  - chunks/s of BM42's work around the model: CJK spacing, WordPiece encoding of a batch,
//    word rebuilding, filtering, stemming, weighting and hashing (the attention the model
//    would give is replaced by fixed pooled weights, so the model's run is excluded);
//  - the ONNX layer's overhead: Session::run (inputs wrapped, outputs looked up by name
//    and read as a view) against the C API's Run on the same session kind and inputs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "c_api.hpp"
#include "onnx_runtime/session.hpp"
#include "runtime.hpp"
#include "sparse_emb/bm42.hpp"

namespace ort = onnx_runtime;
using Clock = std::chrono::steady_clock;

namespace {

// The fixed seed gives the same chunks on every run with the same standard library, which keeps
// figures comparable. The vocabulary mixes in Chinese, Japanese and accented words so that the
// multi-byte paths are exercised as well.
std::vector<std::string> make_chunks(std::size_t count, std::size_t words) {
  static const char* vocabulary[] = {"the",       "quick",   "brown",     "fox",    "jumps",   "on",      "mat",
                                     "research",  "papers",  "sparse",    "vector", "search",  "neural",  "network",
                                     "attention", "models",  "learning",  "data",   "science", "running", "happy",
                                     "documents", "query",   "tokenizer", "中文",   "日本語",  "café",    "résumé",
                                     "unaffable", "weights", "of",        "and",    "is",      "a"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(vocabulary) - 1);
  std::vector<std::string> out;
  for (std::size_t c = 0; c < count; ++c) {
    std::string text;
    for (std::size_t w = 0; w < words; ++w) {
      text += vocabulary[pick(rng)];
      // Ends a sentence after every 17th word: w = 16, 33, 50 and so on, which makes 8 full stops
      // in a chunk of 150 words.
      text += (w % 17 == 16) ? ". " : " ";
    }
    out.push_back(std::move(text));
  }
  return out;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  if (argc < 2) {
    std::fprintf(stderr, "usage: sparse_bench <model folder>\n");
    return 2;
  }
  sparse_emb::Bm42Options options{argv[1], 256, 1};
  auto bm42 = sparse_emb::BM42::try_new(options);
  if (!bm42) {
    std::fprintf(stderr, "%s\n", bm42.error().message.c_str());
    return 1;
  }

  // Post-processing and tokenization, batches of 16 chunks of ~150 words.
  const auto chunks = make_chunks(512, 150);
  const std::size_t batch = 16;
  std::size_t processed = 0;
  std::size_t entries = 0;
  auto start = Clock::now();
  for (int round = 0; round < 3; ++round) {
    // Takes full batches only; a remainder would be skipped. 512 chunks make 32 batches of 16, so
    // three rounds process 1536 chunks.
    for (std::size_t i = 0; i + batch <= chunks.size(); i += batch) {
      // The copy of the batch's strings falls inside the timed span and counts towards chunks/s.
      std::vector<std::string> texts(chunks.begin() + static_cast<std::ptrdiff_t>(i),
                                     chunks.begin() + static_cast<std::ptrdiff_t>(i + batch));
      auto encodings = bm42->encode_documents(texts);
      if (!encodings) return 1;
      for (const auto& e : *encodings) {
        std::vector<float> pooled(e.ids.size());
        for (std::size_t p = 0; p < pooled.size(); ++p) pooled[p] = e.attention_mask[p] * (1.0f / (1.0f + p % 13));
        entries += bm42->weigh_document(e, pooled).indices.size();
        ++processed;
      }
    }
  }
  const double chunks_per_s = static_cast<double>(processed) / seconds_since(start);
  std::fprintf(stderr, "post-processing: %zu chunks, %zu sparse entries, %.0f chunks/s\n", processed, entries,
               chunks_per_s);

  // ONNX layer against the C API, one thread each, same options and inputs.
  const auto& rt = ort::detail::runtime();
  if (!rt) return 1;
  // These settings have to match the raw options below (one intra-op thread, no CPU arena);
  // otherwise the difference between the two sides would measure the configuration and not the
  // layer.
  ort::SessionOptions so;
  so.intra_op_threads = 1;
  so.cpu_mem_arena = false;
  auto session = ort::Session::from_file(std::string(argv[1]) + "/bm42.onnx", so);
  if (!session) return 1;

  const auto* api = rt->api;
  namespace c = ort::c_api;
  c::OrtSessionOptions* raw_options = nullptr;
  c::OrtSession* raw_session = nullptr;
  // A C API call returns a null status on success, so the chain stops at the first failure. The
  // order matters: the options must exist before they are changed, and be complete before
  // CreateSession reads them.
  if (api->CreateSessionOptions(&raw_options) || api->DisableCpuMemArena(raw_options) ||
      rt->append_cpu(raw_options, 0) || api->SetSessionGraphOptimizationLevel(raw_options, c::ORT_ENABLE_ALL) ||
      api->SetIntraOpNumThreads(raw_options, 1) ||
      api->CreateSession(rt->env, (std::string(argv[1]) + "/bm42.onnx").c_str(), raw_options, &raw_session))
    return 1;

  const std::int64_t rows = 4, cols = 64;
  std::vector<std::int64_t> ids(static_cast<std::size_t>(rows * cols));
  // Ids run from 104 to 253 and then start over: k = 149 gives 253, k = 150 gives 104 again. The 4
  // x 64 shape needs exactly these 256 values.
  for (std::size_t k = 0; k < ids.size(); ++k) ids[k] = 104 + static_cast<std::int64_t>(k % 150);
  auto tensor = *ort::Tensor<std::int64_t>::from({rows, cols}, ids);
  const std::vector<std::string> wanted{"attention_6"};
  const int runs = 300;

  // Wraps the input, runs and looks up the output by name on every call, so all three count as the
  // layer's cost. `out` has to stay alive while the view is read.
  auto wrapped = [&] {
    std::vector<ort::Input> inputs{ort::Input("input_ids", tensor)};
    auto out = session->run(inputs, wanted);
    auto view = out->get<float>("attention_6");
    return view->values()[0];
  };
  // The same run by hand. The input value borrows the memory of `ids` and does not copy it, so the
  // vector must outlive the value and keep its buffer.
  auto direct = [&] {
    const std::int64_t shape[] = {rows, cols};
    c::OrtValue* input = nullptr;
    (void)api->CreateTensorWithDataAsOrtValue(rt->cpu_memory, ids.data(), ids.size() * sizeof(std::int64_t), shape, 2,
                                              7, &input);
    const char* in_names[] = {"input_ids"};
    const char* out_names[] = {"attention_6"};
    // Null on entry tells Run to allocate the output itself; the caller then owns it and has to
    // release it.
    c::OrtValue* output = nullptr;
    (void)api->Run(raw_session, nullptr, in_names, &input, 1, out_names, 1, &output);
    void* data = nullptr;
    (void)api->GetTensorMutableData(output, &data);
    // Read before the release, because `data` points into memory that belongs to `output`.
    float first = static_cast<float*>(data)[0];
    // Both values are made anew per call, so releasing them here keeps memory from growing over
    // the 1520 direct runs.
    api->ReleaseValue(output);
    api->ReleaseValue(input);
    return first;
  };

  // Collects a value from every run and is printed as the checksum, so the compiler can't drop the
  // results as unused.
  float sink = 0;
  for (int i = 0; i < 20; ++i) sink += wrapped() + direct();  // warm-up
  // Interleaved rounds so that both see the same machine state; best of five each.
  double best_wrapped = 1e9, best_direct = 1e9;
  for (int round = 0; round < 5; ++round) {
    // Each side's time covers `runs` calls in a row; keeping the minimum over the rounds discards
    // those slowed by other activity on the machine.
    auto t0 = Clock::now();
    for (int i = 0; i < runs; ++i) sink += direct();
    best_direct = std::min(best_direct, seconds_since(t0));
    auto t1 = Clock::now();
    for (int i = 0; i < runs; ++i) sink += wrapped();
    best_wrapped = std::min(best_wrapped, seconds_since(t1));
  }
  // Relative to the direct time: 0.300 s direct and 0.303 s wrapped give 1.00. Noise can make it
  // negative when the wrapped side had the faster best round.
  const double overhead_pct = (best_wrapped - best_direct) / best_direct * 100.0;
  // The best times are seconds per 300 runs, so 0.300 s prints as 1000.0 us per run.
  std::fprintf(stderr, "model run [%lld x %lld]: direct %.1f us, layer %.1f us (checksum %.3f)\n",
               static_cast<long long>(rows), static_cast<long long>(cols), best_direct / runs * 1e6,
               best_wrapped / runs * 1e6, static_cast<double>(sink));
  // Plain C handles without a destructor, so they are released by hand, after the last call of
  // `direct`.
  api->ReleaseSession(raw_session);
  api->ReleaseSessionOptions(raw_options);

  std::printf("RESULT sparse chunks_per_s=%.0f onnx_overhead_pct=%.2f\n", chunks_per_s, overhead_pct);
  return 0;
}
