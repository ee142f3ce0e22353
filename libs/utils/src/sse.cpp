/*
 * Splits a server-sent event stream, arriving in arbitrary chunks, into data payloads for a
 * callback. feed keeps an unfinished line in pending_ and gathers data lines in data_ until a
 * blank line makes dispatch deliver them; finish flushes what is left at the end of the stream.
 */
#include "utils/sse.hpp"

namespace utils::sse {

bool EventReader::dispatch(const OnData& on_data) {
  // A flag, not data_.empty(), because a bare "data:" line is an event with an empty payload.
  if (!has_data_) return true;
  std::string data = std::move(data_);
  data_.clear();
  has_data_ = false;
  if (data == "[DONE]") {
    done_ = true;
    return true;
  }
  return on_data(data);
}

bool EventReader::feed(std::string_view chunk, const OnData& on_data) {
  pending_.append(chunk);
  std::size_t start = 0;
  std::size_t nl;
  while (!done_ && (nl = pending_.find('\n', start)) != std::string::npos) {
    std::string_view line(pending_.data() + start, nl - start);
    start = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      if (!dispatch(on_data)) {
        pending_.erase(0, start);
        return false;
      }
    } else if (line.starts_with("data:")) {
      line.remove_prefix(5);
      if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      // "data: a" then "data: b" delivers "a\nb".
      if (has_data_) data_ += '\n';
      data_.append(line);
      has_data_ = true;
    }
  }
  // Erased only now, as line is a view into pending_.
  pending_.erase(0, start);
  return true;
}

bool EventReader::finish(const OnData& on_data) {
  if (done_) return true;
  if (!pending_.empty()) {
    // The added newline completes a last line that came without one.
    const std::string rest = std::move(pending_);
    pending_.clear();
    if (!feed(rest + "\n", on_data)) return false;
  }
  return dispatch(on_data);
}

}  // namespace utils::sse
