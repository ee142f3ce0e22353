#pragma once
// Whose a failure is. Every component that meets a failure tells it by this one cause; the
// server answers and logs each cause one way (server/fault.hpp).

namespace utils {

enum class Fault {
  Program,   // this program's own
  Input,     // what the caller sent (a file's content, a value): theirs to mend
  Setting,   // a setting names a service or program that refuses it or is not there
  Garbage,   // an outside service answered what is no answer
  Away,      // an outside service or helper is away for now: a later call may pass
  TimedOut,  // an outside service did not answer in time
};

}  // namespace utils
