#pragma once
// The reading side of a streamed call: a blocking thread reads the provider's
// server-sent events and hands them over to the coroutine that consumes the stream,
// which takes whatever has arrived at each wake-up. The hand-off's bound keeps the
// reader at most that many events ahead of the consumer.
#include <cstddef>
#include <deque>
#include <stop_token>
#include <string>

#include "async_sync/hand_off.hpp"

namespace arvelle::completion::detail {

struct ProviderItem {
  enum class Kind {
    Opened,      // the provider answered with a success status
    OpenFailed,  // no stream: transport failure or error status (text says which)
    Data,        // one event's data
    Failed,      // the stream broke after it was opened
  };
  Kind kind = Kind::Data;
  std::string text;
};

inline constexpr std::size_t kProviderItemsAhead = 64;

struct ProviderStream {
  ProviderStream() : items(kProviderItemsAhead) {}
  async_sync::HandOff<ProviderItem> items;
  // Consumer side only: taken from `items`, not yet read.
  std::deque<ProviderItem> taken;
  std::stop_source stop;

  // Consumer gone or aborted: the reader stops at its next wait and the connection closes.
  void close() {
    stop.request_stop();
    items.close();
  }
};

}  // namespace arvelle::completion::detail
