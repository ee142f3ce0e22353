#pragma once
// The reading side of a streamed call: a blocking thread reads the provider's
// server-sent events and hands each one over, one at a time, to the coroutine that
// consumes the stream.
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

struct ProviderStream {
  ProviderStream() : items(1) {}
  async_sync::HandOff<ProviderItem> items;
  std::stop_source stop;

  // Consumer gone or aborted: the reader stops at its next wait and the connection closes.
  void close() {
    stop.request_stop();
    items.close();
  }
};

}  // namespace arvelle::completion::detail
