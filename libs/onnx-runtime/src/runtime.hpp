#pragma once
// The loaded runtime library: its function table and the one environment of the process.
#include <string>

#include <tl/expected.hpp>

#include "c_api.hpp"
#include "onnx_runtime/error.hpp"

namespace onnx_runtime::detail {

struct Runtime {
  const c_api::OrtApi* api = nullptr;
  c_api::OrtEnv* env = nullptr;
  c_api::AppendCpuProviderFn append_cpu = nullptr;
  void* library = nullptr;  // the dlopen handle, for providers looked up by name
  c_api::OrtMemoryInfo* cpu_memory = nullptr;
  c_api::OrtAllocator* allocator = nullptr;
  std::string version;
  std::string path;
};

// Loads the library on first use; the result (success or failure) is kept for the
// life of the process, as the runtime's environment must outlive every session.
const tl::expected<Runtime, Error>& runtime();

// Turns a status into an error of the given kind and releases the status.
Error take_status(const Runtime& rt, c_api::OrtStatus* status, ErrorKind kind);

}  // namespace onnx_runtime::detail
