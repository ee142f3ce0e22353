#pragma once
// Reads a server-sent-event body piece by piece: the "data:" lines of each event are
// joined and handed on when the event's blank line arrives; "[DONE]" ends the stream and
// is not handed on. Other fields (event, id, retry) and comments are skipped.
#include <functional>
#include <string>
#include <string_view>

namespace utils::sse {

class EventReader {
 public:
  // Returns false when `on_data` asked to stop (it returned false).
  using OnData = std::function<bool(std::string_view data)>;
  bool feed(std::string_view chunk, const OnData& on_data);
  // Hands on a last event that the body ended without its blank line.
  bool finish(const OnData& on_data);
  // "[DONE]" was read.
  bool done() const { return done_; }

 private:
  bool dispatch(const OnData& on_data);
  std::string pending_;  // bytes of a line not yet complete
  std::string data_;     // data lines of the current event
  bool has_data_ = false;
  bool done_ = false;
};

}  // namespace utils::sse
