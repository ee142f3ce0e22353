#pragma once
// Gives the memory that large jobs free back to the system. The allocator keeps freed
// blocks in its arenas (one per thread that allocated, up to eight per core) and most of
// what a large document's job frees never leaves them on its own, so a burst of work
// left the process at its peak long after the work had ended. Made once at the start of
// the program, before its threads, this object bounds the allocator to a few arenas for
// the rest of the process; a thread of its own compares the resident memory with what is
// in use once a period and trims the arenas when the difference has grown by more than
// `slack` since the last trim.
#include <chrono>
#include <cstddef>
#include <thread>

namespace utils::freed_memory {

class Return {
 public:
  explicit Return(std::chrono::milliseconds period = std::chrono::seconds(1), std::size_t slack = 64u << 20);
  ~Return();  // stops the thread and waits for it
  Return(const Return&) = delete;
  Return& operator=(const Return&) = delete;

 private:
  std::jthread thread_;
};

// Returns the freed pages of every arena to the system now; the bytes still resident
// after it. Blocking (it walks the free lists of every arena).
std::size_t trim_now();

// The process's resident bytes, and the bytes the allocator has handed out and not
// got back.
std::size_t resident_bytes();
std::size_t in_use_bytes();

}  // namespace utils::freed_memory
