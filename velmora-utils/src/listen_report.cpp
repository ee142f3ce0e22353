#include "velmora_utils/listen_report.hpp"

#include <algorithm>
#include <charconv>

#include "utils/port_taken.hpp"

namespace velmora_utils::port {
namespace {

// The system's text for EADDRINUSE, which the database and vector servers and the model
// stand-in print; the model server says it its own way.
constexpr std::string_view kTakenPhrases[] = {"Address already in use", "couldn't bind HTTP server socket"};

// The longest port number the line names.
constexpr std::size_t kPortDigits = 5;

std::size_t longest_phrase(const std::string& listening) {
  std::size_t n = std::max(listening.size(), ::utils::port_taken::kMark.size());
  for (auto p : kTakenPhrases) n = std::max(n, p.size());
  return n;
}

}  // namespace

bool says_port_taken(std::string_view output) {
  return std::any_of(std::begin(kTakenPhrases), std::end(kTakenPhrases),
                     [&](std::string_view p) { return output.find(p) != std::string_view::npos; });
}

ListenReport::ListenReport(std::string listening) : phrase_(std::move(listening)) {}

std::optional<std::uint16_t> ListenReport::taken_port() const {
  const auto port = taken_port_.load();
  if (port == 0) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

void ListenReport::feed(std::string_view chunk) {
  std::string text = tail_;
  text.append(chunk);
  if (says_port_taken(text)) port_taken_.store(true);
  if (!phrase_.empty() && text.find(phrase_) != std::string::npos) listening_.store(true);
  const std::size_t keep = longest_phrase(phrase_) - 1;
  std::size_t kept_from = text.size() > keep ? text.size() - keep : 0;
  constexpr auto mark = ::utils::port_taken::kMark;
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    const std::size_t digits = at + mark.size();
    const std::size_t end = std::min(text.find_first_not_of("0123456789", digits), text.size());
    if (end == text.size() && end - digits <= kPortDigits) {
      kept_from = std::min(kept_from, at);  // the number may go on in the next chunk
      break;
    }
    std::uint32_t port = 0;
    const auto read = std::from_chars(text.data() + digits, text.data() + end, port);
    if (end - digits <= kPortDigits && read.ec == std::errc() && port > 0 && port <= 65535) taken_port_.store(port);
  }
  tail_ = text.substr(kept_from);
}

}  // namespace velmora_utils::port
