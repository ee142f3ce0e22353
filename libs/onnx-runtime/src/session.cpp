/*
 * Creates inference sessions, runs them and gives typed access to their results. Both factory
 * functions go through Session::create(), which configures the options, lets a callback build the
 * native session and then reads the input and output names and input shapes. Session::run() wraps
 * the caller's buffers as input values and returns an Outputs that owns the resulting values,
 * which raw_tensor() checks before handing out their memory. Small handle structs own the native
 * objects, so an early return on an error releases whatever exists by then.
 */
#include "onnx_runtime/session.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <dlfcn.h>

#include <fmt/format.h>

#include "runtime.hpp"

namespace onnx_runtime {
namespace detail {

// Owns one native value. Copying is deleted because two copies would release it twice. The value
// may be null: callers make the handle first and let the runtime fill it in, or wrap an output
// slot that was never filled.
struct ValueHandle {
  ValueHandle(const Runtime* r, c_api::OrtValue* v) : rt(r), value(v) {}
  ValueHandle(const ValueHandle&) = delete;
  ValueHandle& operator=(const ValueHandle&) = delete;
  const Runtime* rt;
  c_api::OrtValue* value;
  ~ValueHandle() {
    if (value) rt->api->ReleaseValue(value);
  }
};

// Owns the native session in the same way. It starts out null in Session::create(), so a failed
// creation leaves nothing to release.
struct SessionHandle {
  SessionHandle(const Runtime* r, c_api::OrtSession* s) : rt(r), session(s) {}
  SessionHandle(const SessionHandle&) = delete;
  SessionHandle& operator=(const SessionHandle&) = delete;
  const Runtime* rt;
  c_api::OrtSession* session;
  ~SessionHandle() {
    if (session) rt->api->ReleaseSession(session);
  }
};

}  // namespace detail

namespace {

using detail::Runtime;
using detail::take_status;

struct RunOptionsHandle {
  const Runtime* rt;
  c_api::OrtRunOptions* options = nullptr;
  ~RunOptionsHandle() {
    if (options) rt->api->ReleaseRunOptions(options);
  }
};

// The runtime's options for a run, or none (its defaults) when nothing is asked beyond them.
tl::expected<void, Error> run_options(const Runtime& rt, const RunOptions& options, RunOptionsHandle& out) {
  if (!options.release_arena) return {};
  // The options go straight into the caller's handle, so they are released even if adding the
  // entry below fails, and otherwise stay alive until the run is over.
  if (auto* st = rt.api->CreateRunOptions(&out.options))
    return tl::make_unexpected(take_status(rt, st, ErrorKind::Run));
  // The value names a device and its id: the runtime gives unused memory of the CPU arena back at
  // the end of this run.
  if (auto* st = rt.api->AddRunConfigEntry(out.options, "memory.enable_memory_arena_shrinkage", "cpu:0"))
    return tl::make_unexpected(take_status(rt, st, ErrorKind::Run));
  return {};
}

// Owns the session options while Session::create() works. The runtime takes over what it needs
// when the session is created, so they can be released as soon as that function returns.
struct OptionsHandle {
  const Runtime* rt;
  c_api::OrtSessionOptions* options = nullptr;
  ~OptionsHandle() {
    if (options) rt->api->ReleaseSessionOptions(options);
  }
};

// Registers the requested providers that this build offers, in order; returns their names.
std::vector<std::string> append_providers(const Runtime& rt, c_api::OrtSessionOptions* so,
                                          const SessionOptions& options) {
  std::vector<std::string> registered;
  const auto folder = std::filesystem::path(rt.path).parent_path();
  for (const auto& name : options.execution_providers) {
    // GPU providers are plug-in libraries beside the runtime; without one the runtime
    // would only fail (loudly) to load it.
    if (name == "CUDA" || name == "Tensorrt") {
      // The plug-in's file name is in lower case while the symbol below keeps the given spelling:
      // "Tensorrt" needs libonnxruntime_providers_tensorrt.so on disk, then the symbol ending in
      // _Tensorrt.
      std::string plugin = name;
      std::transform(plugin.begin(), plugin.end(), plugin.begin(), [](unsigned char c) { return std::tolower(c); });
      if (!std::filesystem::exists(folder / ("libonnxruntime_providers_" + plugin + ".so"))) continue;
    }
    const std::string symbol = "OrtSessionOptionsAppendExecutionProvider_" + name;
    auto append = reinterpret_cast<c_api::AppendProviderFn>(rt.library ? dlsym(rt.library, symbol.c_str()) : nullptr);
    // A provider the library does not export is skipped rather than reported as an error; the
    // caller can tell from the returned names.
    if (!append) continue;
    if (auto* st = append(so, 0)) {
      // A failed registration is not fatal either, but its status still has to be released. The
      // session then relies on the remaining providers.
      rt.api->ReleaseStatus(st);
      continue;
    }
    registered.push_back(name);
  }
  return registered;
}

// Applies the settings one by one and stops at the first failure, with an error kind that tells
// which group of settings was refused. The providers that were registered are written to the last
// parameter.
tl::expected<void, Error> configure(const Runtime& rt, c_api::OrtSessionOptions* so, const SessionOptions& options,
                                    std::vector<std::string>& providers) {
  const auto* api = rt.api;
  if (options.parallel_execution) {
    if (auto* st = api->SetSessionExecutionMode(so, c_api::ORT_PARALLEL))
      return tl::make_unexpected(take_status(rt, st, ErrorKind::SessionOptions));
  }
  if (!options.cpu_mem_arena) {
    if (auto* st = api->DisableCpuMemArena(so))
      return tl::make_unexpected(take_status(rt, st, ErrorKind::ExecutionProvider));
  }
  // Providers registered first take precedence; the CPU comes last.
  providers = append_providers(rt, so, options);
  // The CPU provider takes its own arena flag, so the choice is passed here as well as in the
  // session-wide setting above. Unlike the optional providers, a failure here ends the
  // configuration.
  if (auto* st = rt.append_cpu(so, options.cpu_mem_arena ? 1 : 0))
    return tl::make_unexpected(take_status(rt, st, ErrorKind::ExecutionProvider));
  if (auto* st = api->SetSessionGraphOptimizationLevel(
          so, static_cast<c_api::GraphOptimizationLevel>(static_cast<int>(options.optimization))))
    return tl::make_unexpected(take_status(rt, st, ErrorKind::OptimizationLevel));
  if (auto* st = api->SetIntraOpNumThreads(so, options.intra_op_threads))
    return tl::make_unexpected(take_status(rt, st, ErrorKind::IntraThreads));
  if (auto* st = api->SetInterOpNumThreads(so, options.inter_op_threads))
    return tl::make_unexpected(take_status(rt, st, ErrorKind::InterThreads));
  if (!options.spin_when_idle) {
    // By default, idle workers of both thread pools spin for a while before they block, which
    // costs CPU time; "0" makes them block at once.
    for (const char* key : {"session.intra_op.allow_spinning", "session.inter_op.allow_spinning"})
      if (auto* st = api->AddSessionConfigEntry(so, key, "0"))
        return tl::make_unexpected(take_status(rt, st, ErrorKind::SessionOptions));
  }
  return {};
}

// Reads the names of all inputs or all outputs in the model's order, so position i in the result
// is the index the runtime uses for that input or output.
tl::expected<std::vector<std::string>, Error> io_names(const Runtime& rt, const c_api::OrtSession* session,
                                                       bool inputs) {
  const auto* api = rt.api;
  std::size_t count = 0;
  if (auto* st = inputs ? api->SessionGetInputCount(session, &count) : api->SessionGetOutputCount(session, &count))
    return tl::make_unexpected(take_status(rt, st, ErrorKind::SessionCreate));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    auto* st = inputs ? api->SessionGetInputName(session, i, rt.allocator, &name)
                      : api->SessionGetOutputName(session, i, rt.allocator, &name);
    if (st) return tl::make_unexpected(take_status(rt, st, ErrorKind::SessionCreate));
    // The runtime allocated this name with rt.allocator, so it is copied into a string and handed
    // back to the same allocator.
    names.emplace_back(name);
    (void)api->AllocatorFree(rt.allocator, name);
  }
  return names;
}

// Gives the declared shape of one input. A dimension the model leaves open is reported as -1, so
// such a shape is no use for sizing a buffer: element_count() rejects it. An empty shape can mean
// a scalar as well as an input that is not a tensor.
tl::expected<Shape, Error> input_shape(const Runtime& rt, const c_api::OrtSession* session, std::size_t index) {
  const auto* api = rt.api;
  c_api::OrtTypeInfo* info = nullptr;
  if (auto* st = api->SessionGetInputTypeInfo(session, index, &info))
    return tl::make_unexpected(take_status(rt, st, ErrorKind::SessionCreate));
  // Releases the type info on each return below. The tensor info obtained from it is only a view
  // into it and must not be released separately.
  struct Guard {
    const Runtime& rt;
    c_api::OrtTypeInfo* info;
    ~Guard() { rt.api->ReleaseTypeInfo(info); }
  } guard{rt, info};
  const c_api::OrtTensorTypeAndShapeInfo* tensor = nullptr;
  if (auto* st = api->CastTypeInfoToTensorInfo(info, &tensor))
    return tl::make_unexpected(take_status(rt, st, ErrorKind::SessionCreate));
  if (!tensor) return Shape{};  // not a tensor input
  std::size_t rank = 0;
  if (auto* st = api->GetDimensionsCount(tensor, &rank))
    return tl::make_unexpected(take_status(rt, st, ErrorKind::SessionCreate));
  // GetDimensions writes into the caller's buffer, so the vector needs its full size beforehand.
  Shape shape(rank);
  if (auto* st = api->GetDimensions(tensor, shape.data(), rank))
    return tl::make_unexpected(take_status(rt, st, ErrorKind::SessionCreate));
  return shape;
}

}  // namespace

// Defaulted here because destroying the owned handle needs the full definition of SessionHandle. A
// default-constructed or moved-from session has no handle, and run() must not be called on it.
Session::Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

tl::expected<Session, Error> Session::create(const SessionOptions& options, const CreateFn& create) {
  const auto& rt = detail::runtime();
  if (!rt) return tl::make_unexpected(rt.error());
  // The address points into the static result of runtime(), which is why handles can keep a plain
  // pointer to it.
  OptionsHandle so{&*rt};
  if (auto* st = rt->api->CreateSessionOptions(&so.options))
    return tl::make_unexpected(take_status(*rt, st, ErrorKind::SessionOptions));
  Session s;
  if (auto ok = configure(*rt, so.options, options, s.providers_); !ok) return tl::make_unexpected(ok.error());
  // The owner exists before the session does, so the callback writes the new session directly into
  // it and any later failure releases it.
  s.handle_ = std::make_unique<detail::SessionHandle>(&*rt, nullptr);
  if (auto* st = create(*rt, so.options, &s.handle_->session))
    return tl::make_unexpected(take_status(*rt, st, ErrorKind::SessionCreate));
  auto in = io_names(*rt, s.handle_->session, true);
  if (!in) return tl::make_unexpected(in.error());
  auto out = io_names(*rt, s.handle_->session, false);
  if (!out) return tl::make_unexpected(out.error());
  s.input_names_ = std::move(*in);
  s.output_names_ = std::move(*out);
  // One shape is added per input name, which keeps both vectors in step by index.
  for (std::size_t i = 0; i < s.input_names_.size(); ++i) {
    auto shape = input_shape(*rt, s.handle_->session, i);
    if (!shape) return tl::make_unexpected(shape.error());
    s.input_shapes_.push_back(std::move(*shape));
  }
  return s;
}

tl::expected<Session, Error> Session::from_file(const std::filesystem::path& model, const SessionOptions& options) {
  if (!std::filesystem::exists(model))
    return tl::make_unexpected(Error{ErrorKind::SessionCreate, "model file not found: " + model.string()});
  // The callback runs inside create(), so capturing the path by reference is fine.
  return create(options, [&](const detail::Runtime& rt, const c_api::OrtSessionOptions* so, c_api::OrtSession** out) {
    return rt.api->CreateSession(rt.env, model.c_str(), so, out);
  });
}

tl::expected<Session, Error> Session::from_bytes(std::span<const std::byte> model, const SessionOptions& options) {
  return create(options, [&](const detail::Runtime& rt, const c_api::OrtSessionOptions* so, c_api::OrtSession** out) {
    return rt.api->CreateSessionFromArray(rt.env, model.data(), model.size(), so, out);
  });
}

// Runs the model on the caller's buffers. These are wrapped, not copied, so the data, shapes and
// names behind the inputs must stay valid and unchanged until the call returns.
tl::expected<Outputs, Error> Session::run(std::span<const Input> inputs, std::span<const std::string> outputs,
                                          const RunOptions& options) const {
  const Runtime& rt = *handle_->rt;
  const auto* api = rt.api;

  // Three vectors describe the inputs: this one owns the values, the other two are the parallel
  // arrays of pointers and names that the C function expects.
  std::vector<std::unique_ptr<detail::ValueHandle>> input_values;
  std::vector<const c_api::OrtValue*> input_ptrs;
  std::vector<const char*> input_names;
  for (const auto& input : inputs) {
    // Turns down a negative dimension or an overflowing product before the runtime sees the shape.
    auto expected_bytes = element_count(input.shape);
    if (!expected_bytes) return tl::make_unexpected(expected_bytes.error());
    auto handle = std::make_unique<detail::ValueHandle>(&rt, nullptr);
    // The runtime only reads inputs, but its signature takes a mutable pointer.
    if (auto* st = api->CreateTensorWithDataAsOrtValue(rt.cpu_memory, const_cast<void*>(input.data), input.bytes,
                                                       input.shape.data(), input.shape.size(),
                                                       static_cast<int>(input.type), &handle->value))
      return tl::make_unexpected(take_status(rt, st, ErrorKind::Input));
    // The raw pointer is taken first, as the move two lines down leaves the handle empty.
    input_ptrs.push_back(handle->value);
    input_names.push_back(input.name.c_str());
    input_values.push_back(std::move(handle));
  }

  Outputs result;
  // An empty request means every output of the model. Otherwise the caller's order is kept, and an
  // unknown name fails before anything is run.
  if (outputs.empty()) {
    result.names_ = output_names_;
  } else {
    for (const auto& name : outputs) {
      if (std::find(output_names_.begin(), output_names_.end(), name) == output_names_.end())
        return tl::make_unexpected(
            Error{ErrorKind::MissingOutput, fmt::format("the model has no output \"{}\"", name)});
      result.names_.push_back(name);
    }
  }
  std::vector<const char*> output_cnames;
  // These pointers refer to the strings in result.names_, so that vector must not change until the
  // run is done.
  for (const auto& name : result.names_) output_cnames.push_back(name.c_str());
  // A null slot asks the runtime to allocate that output itself.
  std::vector<c_api::OrtValue*> raw(output_cnames.size(), nullptr);

  RunOptionsHandle settings{&rt};
  if (auto made = run_options(rt, options, settings); !made) return tl::make_unexpected(made.error());
  auto* st = api->Run(handle_->session, settings.options, input_names.data(), input_ptrs.data(), input_ptrs.size(),
                      output_cnames.data(), output_cnames.size(), raw.data());
  // The slots are wrapped before the status is looked at, so values already produced by a failed
  // run are released too. Going in slot order keeps values_ parallel to names_.
  for (auto* v : raw) result.values_.push_back(std::make_unique<detail::ValueHandle>(&rt, v));
  if (st) return tl::make_unexpected(take_status(rt, st, ErrorKind::Run));
  return result;
}

Outputs::Outputs() = default;
Outputs::Outputs(Outputs&&) noexcept = default;
Outputs& Outputs::operator=(Outputs&&) noexcept = default;
Outputs::~Outputs() = default;

// Looks up an output by name and returns its data and shape, provided it is a tensor of the
// requested type. The pointer leads into the value itself, so it must not be used after this
// Outputs is destroyed.
tl::expected<std::pair<const void*, Shape>, Error> Outputs::raw_tensor(std::string_view name, ElementType type) const {
  auto it = std::find(names_.begin(), names_.end(), name);
  if (it == names_.end())
    return tl::make_unexpected(Error{ErrorKind::MissingOutput, fmt::format("no output \"{}\" in this run", name)});
  // The position of the name is also the position of its value; if a name was requested twice, the
  // first one is used.
  const auto& handle = *values_[static_cast<std::size_t>(it - names_.begin())];
  const Runtime& rt = *handle.rt;
  const auto* api = rt.api;
  if (!handle.value)
    return tl::make_unexpected(Error{ErrorKind::MissingOutput, fmt::format("output \"{}\" is empty", name)});

  int is_tensor = 0;
  if (auto* st = api->IsTensor(handle.value, &is_tensor))
    return tl::make_unexpected(take_status(rt, st, ErrorKind::OutputType));
  if (!is_tensor)
    return tl::make_unexpected(Error{ErrorKind::OutputType, fmt::format("output \"{}\" is not a tensor", name)});

  c_api::OrtTensorTypeAndShapeInfo* info = nullptr;
  if (auto* st = api->GetTensorTypeAndShape(handle.value, &info))
    return tl::make_unexpected(take_status(rt, st, ErrorKind::OutputType));
  // This info was allocated for the caller, so it has to be released on each path from here on.
  struct InfoGuard {
    const Runtime& rt;
    c_api::OrtTensorTypeAndShapeInfo* info;
    ~InfoGuard() { rt.api->ReleaseTensorTypeAndShapeInfo(info); }
  } guard{rt, info};

  c_api::ONNXTensorElementDataType actual = 0;
  if (auto* st = api->GetTensorElementType(info, &actual))
    return tl::make_unexpected(take_status(rt, st, ErrorKind::OutputType));
  // The enumerators of ElementType carry the runtime's own type numbers, so the two compare
  // directly. Asking for Float on an Int64 output gives "holds int64, not float32".
  if (actual != static_cast<int>(type))
    return tl::make_unexpected(
        Error{ErrorKind::OutputType, fmt::format("output \"{}\" holds {}, not {}", name,
                                                 to_string(static_cast<ElementType>(actual)), to_string(type))});
  std::size_t rank = 0;
  if (auto* st = api->GetDimensionsCount(info, &rank))
    return tl::make_unexpected(take_status(rt, st, ErrorKind::OutputType));
  Shape shape(rank);
  if (auto* st = api->GetDimensions(info, shape.data(), rank))
    return tl::make_unexpected(take_status(rt, st, ErrorKind::OutputType));
  void* data = nullptr;
  if (auto* st = api->GetTensorMutableData(handle.value, &data))
    return tl::make_unexpected(take_status(rt, st, ErrorKind::OutputType));
  return std::make_pair(static_cast<const void*>(data), std::move(shape));
}

}  // namespace onnx_runtime
