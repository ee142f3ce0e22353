#include "velmora_utils/listen_report.hpp"

#include <algorithm>

namespace velmora_utils::port {
namespace {

// The system's text for EADDRINUSE, which the database and vector servers and the model
// stand-in print; the model server says it its own way.
constexpr std::string_view kTakenPhrases[] = {"Address already in use", "couldn't bind HTTP server socket"};

std::size_t longest_phrase(const std::string& listening) {
  std::size_t n = listening.size();
  for (auto p : kTakenPhrases) n = std::max(n, p.size());
  return n;
}

}  // namespace

bool says_port_taken(std::string_view output) {
  return std::any_of(std::begin(kTakenPhrases), std::end(kTakenPhrases),
                     [&](std::string_view p) { return output.find(p) != std::string_view::npos; });
}

ListenReport::ListenReport(std::string listening) : phrase_(std::move(listening)) {}

void ListenReport::feed(std::string_view chunk) {
  std::string text = tail_;
  text.append(chunk);
  if (says_port_taken(text)) port_taken_.store(true);
  if (!phrase_.empty() && text.find(phrase_) != std::string::npos) listening_.store(true);
  const std::size_t keep = longest_phrase(phrase_) - 1;
  tail_ = text.size() > keep ? text.substr(text.size() - keep) : text;
}

}  // namespace velmora_utils::port
