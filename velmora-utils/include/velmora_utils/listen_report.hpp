#pragma once
// What a child server's output says about the sockets it was to listen on: that a port
// was taken under it (and, from a server of ours, which one), or that it listens. Read
// as the output arrives, in chunks that may cut a line anywhere.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora_utils::port {

// Whether `output` says a server could not bind its port because it is in use.
bool says_port_taken(std::string_view output);

class ListenReport {
 public:
  // `listening`: the phrase with which the server announces that it listens ("": it
  // announces nothing).
  explicit ListenReport(std::string listening = "");

  // One chunk of the output; called from one reader at a time.
  void feed(std::string_view chunk);

  // Read from any thread.
  bool port_taken() const { return port_taken_.load(); }
  // The port that a server of ours named in its line for a port another program holds.
  std::optional<std::uint16_t> taken_port() const;
  bool listening() const { return listening_.load(); }

 private:
  std::string phrase_;
  std::string tail_;  // the end of the last chunk, where a phrase may begin
  std::atomic<bool> port_taken_{false};
  std::atomic<std::uint32_t> taken_port_{0};  // 0: none named
  std::atomic<bool> listening_{false};
};

}  // namespace velmora_utils::port
