#pragma once
// Whose a failure is. Every component that meets a failure tells it by this one cause; the
// server answers and logs each cause one way (server/fault.hpp).

#include <string_view>

namespace utils {

enum class Fault {
  Program,   // this program's own
  Input,     // what the caller sent (a file's content, a value): theirs to mend
  Setting,   // a setting names a service or program that refuses it or is not there
  Garbage,   // an outside service answered what is no answer
  Away,      // an outside service or helper is away for now: a later call may pass
  TimedOut,  // an outside service did not answer in time
};

// The words a cause away for now ends its text with: the caller may send the request
// again soon. A failure whose text says them is answered as Away by whoever passes it on.
inline constexpr std::string_view kRepeatSoon = "repeat the request in a few seconds";

inline bool says_repeat_soon(std::string_view text) { return text.find(kRepeatSoon) != std::string_view::npos; }

}  // namespace utils
