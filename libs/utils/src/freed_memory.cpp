#include "utils/freed_memory.hpp"

#include <malloc.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>

#include "tracing/tracing.hpp"

namespace utils::freed_memory {
namespace {

constexpr const char* kTarget = "utils::freed_memory";

// The allocator gives every thread that allocates while others do an arena of its own, up
// to eight per core, and keeps up to its trim threshold (raised to 64 MB by the first
// large blocks freed) free at the top of each one, out of reach of a trim. With the
// program's pools, model runs and document jobs that was hundreds of megabytes held after
// a few hundred small PDFs; four arenas keep that to a few tens at a few percent of
// ingest speed (two cost a fifth).
constexpr int kMostArenas = 4;

// Resident bytes the allocator holds without their being in use (code, stacks and
// mapped files count too: only the growth of this figure means anything).
std::size_t held_bytes() {
  const std::size_t resident = resident_bytes(), in_use = in_use_bytes();
  return resident > in_use ? resident - in_use : 0;
}

}  // namespace

std::size_t resident_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  unsigned long pages = 0, resident = 0;
  const bool read = std::fscanf(statm, "%lu %lu", &pages, &resident) == 2;
  std::fclose(statm);
  return read ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

std::size_t in_use_bytes() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::size_t trim_now() {
  ::malloc_trim(0);
  return resident_bytes();
}

Return::Return(std::chrono::milliseconds period, std::size_t slack)
    : thread_([period, slack](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        // What was held when the last trim ended; the first check trims what is held already.
        std::size_t settled = 0;
        std::unique_lock lock(mutex);
        for (;;) {
          wake.wait_for(lock, stop, period, [] { return false; });
          if (stop.stop_requested()) return;
          const std::size_t held = held_bytes();
          if (held <= settled + slack) {
            settled = std::min(settled, held);
            continue;
          }
          const std::size_t before = resident_bytes();
          const std::size_t after = trim_now();
          settled = held_bytes();
          TRACE_DEBUG(kTarget, "returned {} MB of freed memory to the system, {} MB resident",
                      (before > after ? before - after : 0) >> 20, after >> 20);
        }
      }) {
  ::mallopt(M_ARENA_MAX, kMostArenas);
}

Return::~Return() { thread_.request_stop(); }

}  // namespace utils::freed_memory
