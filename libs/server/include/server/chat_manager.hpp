#pragma once
// Registry of the running chat turns, keyed by the run id's text. It holds only weak
// references to the turns' contexts: a turn whose run has released its context has
// finished and its entry is dead. Stopping a turn goes through the context's cancel.
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <tl/expected.hpp>

#include "async_sync/async_mutex.hpp"

namespace server::chat_manager {

inline constexpr const char* kTarget = "server::chat_manager";

// A turn's context: cancelling returns once the turn has wound down (or given up waiting).
template <class Ctx>
concept Cancellable = requires(Ctx& c) {
  { c.cancel() } -> std::same_as<boost::asio::awaitable<void>>;
};

class ChatManager {
 public:
  ChatManager();

  // Registers a turn. An entry under the same id is replaced and its context, when
  // still alive, cancelled before this returns.
  template <Cancellable Ctx>
  boost::asio::awaitable<void> register_task(const boost::uuids::uuid& run_id, std::weak_ptr<Ctx> context) {
    return register_entry(boost::uuids::to_string(run_id),
                          Entry{std::weak_ptr<void>(context), [](std::shared_ptr<void> strong) {
                                  return static_cast<Ctx*>(strong.get())->cancel();
                                }});
  }

  // Removes and cancels one turn; "Task with id {} not found" when no entry has the id.
  boost::asio::awaitable<tl::expected<void, std::string>> cancel_task(std::string id);
  // Drops every dead entry.
  boost::asio::awaitable<void> clear_finished_tasks();
  // Cancels every live turn, one after the other, and empties the registry.
  boost::asio::awaitable<tl::expected<void, std::string>> cancel_all_tasks();
  // Number of entries, dead ones included.
  boost::asio::awaitable<std::size_t> size();

 private:
  struct Entry {
    std::weak_ptr<void> context;
    std::function<boost::asio::awaitable<void>(std::shared_ptr<void>)> cancel;
  };
  struct Shared {
    async_sync::AsyncMutex mutex;
    std::unordered_map<std::string, Entry> entries;
  };

  boost::asio::awaitable<void> register_entry(std::string key, Entry entry);

  std::shared_ptr<Shared> shared_;
};

}  // namespace server::chat_manager

namespace server {
using chat_manager::ChatManager;
}
