#include <chrono>
#include <cstdlib>
#include <mutex>

#include "tracing/tracing.hpp"
#include "utils/str.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace utils::str {

constexpr const char* kTarget = "utils::str";
namespace {

constexpr std::int64_t kMachineId = 1;
constexpr std::int64_t kNodeId = 1;
constexpr std::int64_t kSequenceMask = 0xFFF;

std::int64_t now_millis() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  if (ms < 0) {
    TRACE_CRITICAL(kTarget, "the system clock is before 1970-01-01");
    std::abort();
  }
  return ms;
}

void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

struct Generator {
  std::mutex mutex;
  std::int64_t timestamp = now_millis();
  std::int64_t sequence = 0;

  std::int64_t next() {
    std::lock_guard lock(mutex);
    sequence = (sequence + 1) & kSequenceMask;
    if (sequence == 0) {
      std::int64_t reading = now_millis();
      if (reading < timestamp) {
        // The clock was set back: move on logically instead of stalling every caller
        // until it catches up; identifiers stay unique and rising.
        reading = timestamp + 1;
      }
      while (reading == timestamp) {
        cpu_pause();
        reading = now_millis();
      }
      timestamp = reading;
    }
    return (timestamp << 22) | (kMachineId << 17) | (kNodeId << 12) | sequence;
  }
};

Generator& generator() {
  static Generator instance;
  return instance;
}

}  // namespace

std::int64_t IdGenerator::generate_id() { return generator().next(); }

}  // namespace utils::str
