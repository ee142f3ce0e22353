#pragma once
// Inference sessions over ONNX models on the CPU, run by input and output name.
//
// A session may be run from several threads at once: the runtime allows concurrent
// runs of one session, and this wrapper keeps no mutable state of its own.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "onnx_runtime/error.hpp"
#include "onnx_runtime/tensor.hpp"

namespace onnx_runtime {

enum class GraphOptimization { None = 0, Basic = 1, Extended = 2, All = 99 };

struct SessionOptions {
  int intra_op_threads = 0;  // 0: the runtime's default (one per physical core)
  int inter_op_threads = 0;  // 0: the runtime's default
  GraphOptimization optimization = GraphOptimization::All;
  bool cpu_mem_arena = true;        // false also registers the CPU provider without its arena
  bool parallel_execution = false;  // run independent operators in parallel (inter_op_threads)
  // false: the session's worker threads sleep as soon as their work runs out instead of
  // spinning for more, leaving the cores to the rest of the program between runs.
  bool spin_when_idle = true;
  // Further execution providers tried in this order before the CPU ("Tensorrt", "CUDA",
  // "CoreML"); one that this runtime build or machine does not offer is skipped.
  std::vector<std::string> execution_providers;
};

// How one run goes beyond its inputs and outputs.
struct RunOptions {
  // Once the run has ended, the session's CPU arena hands every region that holds no
  // live tensor back to the allocator; a later run that needs them makes them anew. The
  // run's own outputs keep theirs until the outputs are released.
  bool release_arena = false;
};

// One named input; borrows the tensor, which must outlive the run.
struct Input {
  template <class T>
  Input(std::string input_name, const Tensor<T>& tensor)
      : name(std::move(input_name)),
        type(ElementTypeOf<T>::value),
        data(tensor.values().data()),
        bytes(tensor.size() * sizeof(T)),
        shape(tensor.shape()) {}

  std::string name;
  ElementType type;
  const void* data;
  std::size_t bytes;
  Shape shape;
};

namespace c_api {
struct OrtSession;
struct OrtSessionOptions;
struct OrtStatus;
}  // namespace c_api

namespace detail {
struct ValueHandle;
struct SessionHandle;
struct Runtime;
}  // namespace detail

// The outputs of one run. Views handed out stay valid while this object lives.
class Outputs {
 public:
  Outputs(Outputs&&) noexcept;
  Outputs& operator=(Outputs&&) noexcept;
  ~Outputs();

  const std::vector<std::string>& names() const { return names_; }

  template <class T>
  tl::expected<TensorView<T>, Error> get(std::string_view name) const {
    auto raw = raw_tensor(name, ElementTypeOf<T>::value);
    if (!raw) return tl::make_unexpected(raw.error());
    return TensorView<T>(static_cast<const T*>(raw->first), std::move(raw->second));
  }

 private:
  friend class Session;
  Outputs();
  tl::expected<std::pair<const void*, Shape>, Error> raw_tensor(std::string_view name, ElementType type) const;

  std::vector<std::string> names_;
  std::vector<std::unique_ptr<detail::ValueHandle>> values_;
};

class Session {
 public:
  static tl::expected<Session, Error> from_file(const std::filesystem::path& model, const SessionOptions& options);
  // The bytes are only read during the call.
  static tl::expected<Session, Error> from_bytes(std::span<const std::byte> model, const SessionOptions& options);

  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  const std::vector<std::string>& input_names() const { return input_names_; }
  const std::vector<std::string>& output_names() const { return output_names_; }
  // The declared shape of each input, in input order; -1 marks a dynamic dimension.
  const std::vector<Shape>& input_shapes() const { return input_shapes_; }
  // The requested execution providers that were registered (the CPU is always there).
  const std::vector<std::string>& providers() const { return providers_; }

  // Runs with the given inputs and returns the named outputs (all outputs when
  // `outputs` is empty).
  tl::expected<Outputs, Error> run(std::span<const Input> inputs, std::span<const std::string> outputs = {},
                                   const RunOptions& options = {}) const;

 private:
  using CreateFn =
      std::function<c_api::OrtStatus*(const detail::Runtime&, const c_api::OrtSessionOptions*, c_api::OrtSession**)>;
  static tl::expected<Session, Error> create(const SessionOptions& options, const CreateFn& create);
  Session();
  std::unique_ptr<detail::SessionHandle> handle_;
  std::vector<std::string> input_names_;
  std::vector<std::string> output_names_;
  std::vector<Shape> input_shapes_;
  std::vector<std::string> providers_;
};

// Version text of the loaded runtime, or why it cannot be loaded.
tl::expected<std::string, Error> runtime_version();

// Where the runtime library is looked for, in order: the ONNXRUNTIME_LIB_PATH
// environment variable, libonnxruntime.so.1 beside the running program, the copy
// installed by the project's set-up, then the system's library search path.
std::vector<std::string> library_candidates();

}  // namespace onnx_runtime
