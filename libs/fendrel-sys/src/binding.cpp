#include <cstring>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include "fendrel_sys/fendrel_sys.hpp"
#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace fendrel_sys {

constexpr const char* kTarget = "fendrel_sys";
namespace {

// The library context of the process: created on the first attachment, never torn
// down. A failed creation leaves it empty so that the next request tries again.
tl::expected<graal_isolate_t*, std::string> global_isolate() {
  static std::mutex mutex;
  static graal_isolate_t* isolate = nullptr;
  std::lock_guard lock(mutex);
  if (isolate) return isolate;
  graal_create_isolate_params_t params{};
  params.version = 4;
  graal_isolate_t* created = nullptr;
  graal_isolatethread_t* creator = nullptr;
  int code = graal_create_isolate(&params, &created, &creator);
  if (code != 0) return tl::make_unexpected(fmt::format("graal_create_isolate failed: {}", code));
  // Only the isolate is kept; each thread attaches on its own.
  graal_detach_thread(creator);
  isolate = created;
  return isolate;
}

// Set once the thread's slot has been destroyed (thread end); trivially destructible,
// so it can still be read from later thread-exit code.
thread_local bool slot_destroyed = false;

struct ThreadHandle {
  graal_isolatethread_t* handle = nullptr;
  bool in_use = false;

  ~ThreadHandle() {
    slot_destroyed = true;
    if (!handle) return;
    int code = graal_detach_thread(handle);
    if (code != 0) TRACE_ERROR(kTarget, "graal_detach_thread failed: {}", code);
  }
};

thread_local ThreadHandle slot;

tl::expected<graal_isolatethread_t*, std::string> current_thread_handle() {
  if (slot_destroyed) return tl::make_unexpected(std::string("the thread's library attachment is already released"));
  if (slot.in_use) return tl::make_unexpected(std::string("the thread's library attachment is in use"));
  if (slot.handle) return slot.handle;
  auto isolate = global_isolate();
  if (!isolate) return tl::make_unexpected(isolate.error());
  graal_isolatethread_t* handle = nullptr;
  int code = graal_attach_thread(*isolate, &handle);
  if (code != 0) return tl::make_unexpected(fmt::format("graal_attach_thread failed: {}", code));
  slot.handle = handle;
  return handle;
}

}  // namespace

tl::expected<DocumentResult, std::string> parse_document(std::string_view bytes, std::string_view file_type) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return tl::make_unexpected(
        fmt::format("Document of {} bytes is too large for the parsing library (at most {} bytes)", bytes.size(),
                    std::numeric_limits<std::int32_t>::max()));
  auto handle = current_thread_handle();
  if (!handle) return tl::make_unexpected(handle.error());
  slot.in_use = true;
  auto result = parse_document_unsafe(*handle, bytes.data(), bytes.size(), file_type);
  slot.in_use = false;
  return result;
}

tl::expected<DocumentResult, std::string> parse_document_unsafe(graal_isolatethread_t* thread, const char* data,
                                                                std::size_t length, std::string_view file_type) {
  if (auto nul = file_type.find('\0'); nul != std::string_view::npos)
    return tl::make_unexpected(fmt::format("Invalid file_type: nul byte found in provided data at position: {}", nul));
  if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return tl::make_unexpected(fmt::format("Document of {} bytes is too large for the parsing library", length));
  std::string type(file_type);
  // The library does not write into the document; its interface is just not const.
  const char* answer = parse_file(thread, const_cast<char*>(data), static_cast<int>(length), type.data());
  if (!answer) return tl::make_unexpected(std::string("parse_file returned null"));
  // Copied at once: the library reuses the text on this thread's next call.
  std::string text = utils::utf8::lossy(std::string_view(answer, std::strlen(answer)));
  return read_document_result(text);
}

}  // namespace fendrel_sys
