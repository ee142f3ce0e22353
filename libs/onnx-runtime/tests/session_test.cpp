/*
 * Runs a small fixture model through the ONNX session wrapper and compares what comes out with
 * expected tensors stored as JSON. load_reference supplies both the input ids and the expected
 * outputs, a session built from the model file or its bytes runs those ids, and max_deviation
 * reduces the comparison to one number that has to stay under 1e-5. The tests share no state: one
 * that needs a session or the reference loads its own. The last test covers the error side, where
 * failures come back as values with a kind.
 */
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "onnx_runtime/session.hpp"

namespace ort = onnx_runtime;
namespace fs = std::filesystem;

namespace {

fs::path fixtures() {
  // Without the variable the path is relative to the working directory, so the tests then have to
  // be started from the source root.
  const char* src = std::getenv("VELMORA_SOURCE_DIR");
  return fs::path(src ? src : ".") / "libs/sparse-emb/tests/data";
}

std::string read_file(const fs::path& p) {
  // Binary mode matters because the model file is read through here too, and newline translation
  // would corrupt it. A file that cannot be opened yields an empty string, which the JSON parser
  // in load_reference rejects with an exception.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Reference {
  ort::Tensor<std::int64_t> input_ids;
  nlohmann::json outputs;
};

Reference load_reference() {
  auto j = nlohmann::json::parse(read_file(fixtures() / "bm42-standin-reference.json"));
  // The rows are laid end to end in row-major order: two rows of three ids become six values with
  // shape {2, 3}. The width is taken from the first row, so the rows must have equal length for
  // the values to fill the shape.
  std::vector<std::int64_t> flat;
  for (const auto& row : j["input_ids"])
    for (const auto& id : row) flat.push_back(id.get<std::int64_t>());
  ort::Shape shape{static_cast<std::int64_t>(j["input_ids"].size()),
                   static_cast<std::int64_t>(j["input_ids"][0].size())};
  return Reference{*ort::Tensor<std::int64_t>::from(shape, flat), j["outputs"]};
}

// Largest absolute difference between the run's outputs and the reference; -1 on a shape mismatch.
double max_deviation(const ort::Outputs& out, const nlohmann::json& reference) {
  double worst = 0;
  // The reference decides what is compared: an output it does not list is ignored, while one it
  // lists and the run lacks is recorded as a failure and also gives -1.
  for (const auto& [name, expected] : reference.items()) {
    auto view = out.get<float>(name);
    if (!view) {
      ADD_FAILURE() << name << ": " << view.error().message;
      return -1;
    }
    if (view->shape() != expected["shape"].get<ort::Shape>()) {
      ADD_FAILURE() << name << ": shape differs";
      return -1;
    }
    const auto& values = expected["values"];
    for (std::size_t i = 0; i < view->size(); ++i)
      worst = std::max(worst, std::abs(static_cast<double>(view->values()[i]) - values[i].get<double>()));
  }
  return worst;
}

ort::SessionOptions bm42_like_options() {
  ort::SessionOptions o;
  // hardware_concurrency may return 0 when the count is unknown; the lower bound keeps at least
  // one thread.
  o.intra_op_threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  o.cpu_mem_arena = false;
  o.optimization = ort::GraphOptimization::All;
  return o;
}

TEST(OnnxSession, RuntimeIsVersion122) {
  auto v = ort::runtime_version();
  ASSERT_TRUE(v) << v.error().message;
  // The exact version is pinned, so moving to another runtime release means changing this string
  // as well.
  EXPECT_EQ(*v, "1.22.0");
}

TEST(OnnxSession, NamesInputsAndOutputsOfTheModel) {
  auto s = ort::Session::from_file(fixtures() / "bm42-standin/bm42.onnx", bm42_like_options());
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->input_names(), std::vector<std::string>{"input_ids"});
  std::vector<std::string> expected{"last_hidden_state", "embedding"};
  for (int i = 1; i <= 6; ++i) expected.push_back("attention_" + std::to_string(i));
  // Comparing whole vectors fixes the order too: the two embeddings first, then attention_1 to
  // attention_6.
  EXPECT_EQ(s->output_names(), expected);
}

TEST(OnnxSession, DeclaredShapesParallelModeAndAbsentProviders) {
  auto ref = load_reference();
  auto options = bm42_like_options();
  options.parallel_execution = true;
  options.inter_op_threads = 2;
  // This runtime build offers none of these: each is skipped and the CPU runs.
  options.execution_providers = {"Tensorrt", "CUDA", "CoreML"};
  auto s = ort::Session::from_file(fixtures() / "bm42-standin/bm42.onnx", options);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_TRUE(s->providers().empty());
  // -1 stands for a dimension the model leaves open. Both are open here, so batches of differing
  // size and length fit the same session.
  EXPECT_EQ(s->input_shapes(), (std::vector<ort::Shape>{{-1, -1}}));
  std::vector<ort::Input> inputs{ort::Input("input_ids", ref.input_ids)};
  auto out = s->run(inputs);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_LT(max_deviation(*out, ref.outputs), 1e-5);
}

TEST(OnnxSession, ReproducesReferenceOutputsFromFileFromBytesAndWithoutSpinning) {
  auto ref = load_reference();
  std::string bytes = read_file(fixtures() / "bm42-standin/bm42.onnx");
  auto from_bytes = ort::Session::from_bytes(std::as_bytes(std::span(bytes.data(), bytes.size())), bm42_like_options());
  ASSERT_TRUE(from_bytes) << from_bytes.error().message;
  ort::SessionOptions plain;  // runtime defaults, arena on, one thread
  // This session differs from the other two in thread count, arena and graph optimization, so
  // matching the same reference shows that those settings do not move the numbers beyond the
  // tolerance.
  plain.intra_op_threads = 1;
  plain.optimization = ort::GraphOptimization::None;
  auto from_file = ort::Session::from_file(fixtures() / "bm42-standin/bm42.onnx", plain);
  ASSERT_TRUE(from_file) << from_file.error().message;
  auto resting = bm42_like_options();  // its threads sleep between runs
  resting.spin_when_idle = false;
  auto without_spinning = ort::Session::from_file(fixtures() / "bm42-standin/bm42.onnx", resting);
  ASSERT_TRUE(without_spinning) << without_spinning.error().message;

  std::vector<ort::Input> inputs{ort::Input("input_ids", ref.input_ids)};
  for (const ort::Session* s : {&*from_bytes, &*from_file, &*without_spinning}) {
    auto out = s->run(inputs);
    ASSERT_TRUE(out) << out.error().message;
    double dev = max_deviation(*out, ref.outputs);
    // The lower bound is needed because the -1 of a mismatch would pass the upper one.
    EXPECT_GE(dev, 0) << "shape mismatch";
    EXPECT_LT(dev, 1e-5);
  }
}

TEST(OnnxSession, EightThreadsAtOnceGiveTheReferenceOutputs) {
  auto ref = load_reference();
  auto s = ort::Session::from_file(fixtures() / "bm42-standin/bm42.onnx", bm42_like_options());
  ASSERT_TRUE(s) << s.error().message;
  // Each output named in the reference has to be in this list, since max_deviation records a
  // failure for one that was not requested.
  std::vector<std::string> wanted{"last_hidden_state", "embedding", "attention_1", "attention_6"};
  // One slot per thread, so the writes need no lock. -2 marks a slot that was never written, and
  // any negative value fails the check after the join.
  std::vector<double> deviation(8, -2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      double worst = 0;
      for (int round = 0; round < 5 && worst >= 0; ++round) {
        std::vector<ort::Input> inputs{ort::Input("input_ids", ref.input_ids)};
        auto out = s->run(inputs, wanted);
        // A failed run is carried out of the thread as -3, which also ends the remaining rounds.
        worst = out ? std::max(worst, max_deviation(*out, ref.outputs)) : -3;
      }
      deviation[static_cast<std::size_t>(t)] = worst;
    });
  // Joining first makes the slots complete and visible to this thread before they are read.
  for (auto& th : threads) th.join();
  for (double d : deviation) {
    EXPECT_GE(d, 0);
    EXPECT_LT(d, 1e-5);
  }
}

TEST(OnnxSession, ReadsOneAttentionRowInPlace) {
  auto ref = load_reference();
  auto s = ort::Session::from_file(fixtures() / "bm42-standin/bm42.onnx", bm42_like_options());
  ASSERT_TRUE(s);
  std::vector<ort::Input> inputs{ort::Input("input_ids", ref.input_ids)};
  std::vector<std::string> wanted{"attention_6"};
  auto out = s->run(inputs, wanted);
  ASSERT_TRUE(out) << out.error().message;
  auto att = out->get<float>("attention_6");
  ASSERT_TRUE(att);
  ASSERT_EQ(att->rank(), 4u);
  // A row is addressed by every index but the last, so a rank 4 tensor takes three.
  auto row = att->row({1, 11, 0});
  ASSERT_TRUE(row);
  float sum = 0;
  for (float v : *row) sum += v;
  EXPECT_NEAR(sum, 1.0f, 1e-5);                // a softmax row
  EXPECT_FALSE(att->row({3, 0, 0}));           // batch index out of range
  EXPECT_FALSE(out->get<float>("embedding"));  // not asked for
}

TEST(OnnxSession, FailuresAreValues) {
  auto missing = ort::Session::from_file("/nonexistent/model.onnx", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ort::ErrorKind::SessionCreate);
  EXPECT_NE(missing.error().message.find("/nonexistent/model.onnx"), std::string::npos);

  std::string garbage = "not a model";
  auto bad = ort::Session::from_bytes(std::as_bytes(std::span(garbage.data(), garbage.size())), {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ort::ErrorKind::SessionCreate);
  EXPECT_FALSE(bad.error().message.empty());

  // The model itself loads, so the errors below come from single calls and not from session
  // creation.
  auto s = ort::Session::from_file(fixtures() / "bm42-standin/bm42.onnx", {});
  ASSERT_TRUE(s);
  auto ids = *ort::Tensor<std::int64_t>::from({1, 3}, {101, 104, 102});
  auto floats = *ort::Tensor<float>::from({1, 3}, {1, 2, 3});
  auto out_of_vocab = *ort::Tensor<std::int64_t>::from({1, 3}, {101, 999999, 102});
  std::vector<std::string> unknown{"attention_7"};
  // An unknown output name has a kind of its own. A wrong element type, an unknown input name and
  // an id outside the vocabulary all come back as Run.
  EXPECT_EQ(s->run(std::vector<ort::Input>{ort::Input("input_ids", ids)}, unknown).error().kind,
            ort::ErrorKind::MissingOutput);
  EXPECT_EQ(s->run(std::vector<ort::Input>{ort::Input("input_ids", floats)}).error().kind, ort::ErrorKind::Run);
  EXPECT_EQ(s->run(std::vector<ort::Input>{ort::Input("token_type_ids", ids)}).error().kind, ort::ErrorKind::Run);
  EXPECT_EQ(s->run(std::vector<ort::Input>{ort::Input("input_ids", out_of_vocab)}).error().kind, ort::ErrorKind::Run);
  // The same session still works after the four failed calls. Only reading its float output as
  // int64 fails, and that error belongs to get, not to run.
  auto ok = s->run(std::vector<ort::Input>{ort::Input("input_ids", ids)});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->get<std::int64_t>("embedding").error().kind, ort::ErrorKind::OutputType);
}

}  // namespace
