#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include "fendrel_sys/fendrel_sys.hpp"
#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace fendrel_sys {

constexpr const char* kTarget = "fendrel_sys";
namespace {

// A library record kept back until its parse ends.
struct HeldRecord {
  spdlog::level::level_enum level;
  std::string target;
  std::string text;
};

// What the parses under way keep, by the handle of the thread that called each: their
// warnings, and their error records held back until the parse's outcome is known.
struct ParseRecords {
  std::vector<std::string> warnings;
  std::vector<HeldRecord> errors;
};
std::mutex g_records_mutex;
std::unordered_map<graal_isolatethread_t*, ParseRecords> g_records;

spdlog::level::level_enum level_of(int level) {
  switch (level) {
    case 0: return spdlog::level::trace;
    case 1: return spdlog::level::debug;
    case 2: return spdlog::level::info;
    case 3: return spdlog::level::warn;
    default: return spdlog::level::err;
  }
}

// Every record of the library goes to the program's log; a warning of a parse is also
// kept for that parse's document. An error record of a parse waits for the parse's end.
void forward_log(void*, int level, const char* source, const char* message, graal_isolatethread_t* parse) {
  const auto spd_level = level_of(level);
  const std::string_view text = message ? message : "";
  const std::string_view target = source ? source : kTarget;
  if (parse != nullptr && spd_level >= spdlog::level::warn) {
    std::lock_guard lock(g_records_mutex);
    if (auto it = g_records.find(parse); it != g_records.end()) {
      if (spd_level >= spdlog::level::err) {
        it->second.errors.push_back({spd_level, std::string(target), std::string(text)});
        return;
      }
      it->second.warnings.emplace_back(text);
    }
  }
  if (tracing::enabled(spd_level, target)) tracing::emit(spd_level, target, 0, text);
}

// Collects the records of one parse on `thread` while alive.
class ParseWarnings {
 public:
  explicit ParseWarnings(graal_isolatethread_t* thread) : thread_(thread) {
    std::lock_guard lock(g_records_mutex);
    g_records[thread_] = {};
  }
  ~ParseWarnings() {
    std::lock_guard lock(g_records_mutex);
    g_records.erase(thread_);
  }
  ParseWarnings(const ParseWarnings&) = delete;
  ParseWarnings& operator=(const ParseWarnings&) = delete;
  std::vector<std::string> take() {
    std::lock_guard lock(g_records_mutex);
    return std::move(g_records[thread_].warnings);
  }
  // The held error records, written out now. A parse that failed hands its failure to
  // its caller, which logs it once with the document it belongs to: its records then
  // only trace. Those of a parse that answered keep their level.
  void release_errors(bool parse_failed) {
    std::vector<HeldRecord> held;
    {
      std::lock_guard lock(g_records_mutex);
      held = std::move(g_records[thread_].errors);
    }
    for (const auto& r : held) {
      const auto level = parse_failed ? spdlog::level::debug : r.level;
      if (tracing::enabled(level, r.target)) tracing::emit(level, r.target, 0, r.text);
    }
  }

 private:
  graal_isolatethread_t* thread_;
};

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
  fendrel_set_log_handler(&forward_log, nullptr);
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
  ParseWarnings warnings(thread);
  // The library does not write into the document; its interface is just not const.
  const char* answer = parse_file(thread, const_cast<char*>(data), static_cast<int>(length), type.data());
  if (!answer) {
    warnings.release_errors(false);
    return tl::make_unexpected(std::string("parse_file returned null"));
  }
  // Copied at once: the library reuses the text on this thread's next call.
  std::string text = utils::utf8::lossy(std::string_view(answer, std::strlen(answer)));
  auto result = read_document_result(text);
  warnings.release_errors(!result);
  if (result) result->warnings = warnings.take();
  return result;
}

}  // namespace fendrel_sys
