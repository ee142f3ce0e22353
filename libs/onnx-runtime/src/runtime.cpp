/*
 * Finds and loads ONNX Runtime with dlopen and builds the Runtime that sessions share. load()
 * tries the candidates in order, looks up two exported symbols, asks for the API table and then
 * creates the environment, the CPU memory info and the allocator. runtime() keeps the first
 * outcome, and take_status() turns the library's statuses into errors.
 */
#include "runtime.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include "onnx_runtime/session.hpp"
#include "tracing/tracing.hpp"

#ifndef ONNX_RUNTIME_DEFAULT_LIBRARY
#define ONNX_RUNTIME_DEFAULT_LIBRARY ""
#endif

namespace onnx_runtime {

constexpr const char* kTarget = "onnx_runtime";

// The order is the precedence: the environment variable, the executable's folder, the build's
// default, then a bare name.
std::vector<std::string> library_candidates() {
  std::vector<std::string> out;
  if (const char* env = std::getenv("ONNXRUNTIME_LIB_PATH"); env && *env) out.emplace_back(env);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) out.push_back((exe.parent_path() / "libonnxruntime.so.1").string());
  if (std::string installed = ONNX_RUNTIME_DEFAULT_LIBRARY; !installed.empty()) out.push_back(installed);
  out.emplace_back("libonnxruntime.so.1");
  return out;
}

namespace detail {
namespace {

tl::expected<Runtime, Error> load() {
  std::string tried;
  void* lib = nullptr;
  std::string path;
  for (const auto& candidate : library_candidates()) {
    // A name without a slash is searched for by the dynamic linker, so checking it against the
    // working directory would wrongly reject it.
    bool bare = candidate.find('/') == std::string::npos;
    if (!bare && !std::filesystem::exists(candidate)) {
      tried += fmt::format("\n  {}: not found", candidate);
      continue;
    }
    lib = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib) {
      path = candidate;
      break;
    }
    // dlerror() clears its message when read, so it is called once and the result kept.
    const char* why = dlerror();
    tried += fmt::format("\n  {}: {}", candidate, why ? why : "cannot be loaded");
  }
  if (!lib)
    return tl::make_unexpected(Error{ErrorKind::Library,
                                     "ONNX Runtime library (libonnxruntime.so.1) not found; set ONNXRUNTIME_LIB_PATH "
                                     "or place it beside the program. Tried:" +
                                         tried});

  auto get_base = reinterpret_cast<c_api::GetApiBaseFn>(dlsym(lib, "OrtGetApiBase"));
  auto append_cpu =
      reinterpret_cast<c_api::AppendCpuProviderFn>(dlsym(lib, "OrtSessionOptionsAppendExecutionProvider_CPU"));
  if (!get_base || !append_cpu)
    return tl::make_unexpected(Error{ErrorKind::Library, path + " is not an ONNX Runtime library"});
  const c_api::OrtApiBase* base = get_base();
  // GetApi gives null when the library is too old for this version; the version string comes from
  // the base, so the error can still name it.
  const c_api::OrtApi* api = base ? base->GetApi(c_api::kApiVersion) : nullptr;
  std::string version = base && base->GetVersionString ? base->GetVersionString() : "unknown";
  if (!api)
    return tl::make_unexpected(
        Error{ErrorKind::Library,
              fmt::format("ONNX Runtime {} at {} does not offer API version {}", version, path, c_api::kApiVersion)});

  Runtime rt;
  // take_status() goes through rt.api, so the table must be set before the first call that can
  // fail.
  rt.api = api;
  rt.append_cpu = append_cpu;
  rt.library = lib;
  rt.version = version;
  rt.path = path;
  if (auto* st = api->CreateEnv(c_api::ORT_LOGGING_LEVEL_ERROR, "velmora", &rt.env))
    return tl::make_unexpected(take_status(rt, st, ErrorKind::Library));
  if (auto* st = api->CreateCpuMemoryInfo(c_api::OrtDeviceAllocator, c_api::OrtMemTypeDefault, &rt.cpu_memory))
    return tl::make_unexpected(take_status(rt, st, ErrorKind::Library));
  if (auto* st = api->GetAllocatorWithDefaultOptions(&rt.allocator))
    return tl::make_unexpected(take_status(rt, st, ErrorKind::Library));
  TRACE_DEBUG(kTarget, "ONNX Runtime {} loaded from {}", version, path);
  return rt;
}

}  // namespace

const tl::expected<Runtime, Error>& runtime() {
  // A local static is initialised once, even with several threads calling, so a failed load is not
  // retried.
  static const tl::expected<Runtime, Error> instance = load();
  return instance;
}

Error take_status(const Runtime& rt, c_api::OrtStatus* status, ErrorKind kind) {
  // The message belongs to the status, so it is read before the release.
  Error error{kind, rt.api->GetErrorMessage(status)};
  rt.api->ReleaseStatus(status);
  return error;
}

}  // namespace detail

tl::expected<std::string, Error> runtime_version() {
  const auto& rt = detail::runtime();
  if (!rt) return tl::make_unexpected(rt.error());
  return rt->version;
}

}  // namespace onnx_runtime
