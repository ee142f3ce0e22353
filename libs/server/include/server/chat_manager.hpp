#pragma once
// Registry of the running chat turns, keyed by the run id's text. It holds only weak
// references to the turns' contexts: a turn whose run has released its context has
// finished and its entry is dead. Stopping a turn goes through the context's cancel.
#include <concepts>
#include <cstddef>
#include <cstdint>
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

// Who asks to stop a turn: only the turn's own user or a system administrator may.
struct Requester {
  std::int64_t user_id = 0;
  bool system_admin = false;
};

// Why a turn was not stopped; `text` is the reply's message.
struct CancelError {
  enum class Kind { NotFound, NotTheTurnsUser } kind;
  std::string text;
};

// A turn's context: cancelling returns once the turn has wound down (or given up waiting).
template <class Ctx>
concept Cancellable = requires(Ctx& c) {
  { c.cancel() } -> std::same_as<boost::asio::awaitable<void>>;
};

class ChatManager {
 public:
  ChatManager();

  // Registers a turn of `user_id`. An entry under the same id is replaced and its
  // context, when still alive, cancelled before this returns.
  template <Cancellable Ctx>
  boost::asio::awaitable<void> register_task(const boost::uuids::uuid& run_id, std::weak_ptr<Ctx> context,
                                             std::int64_t user_id) const {
    return register_entry(boost::uuids::to_string(run_id),
                          Entry{std::weak_ptr<void>(context),
                                // A coroutine, so the context stays alive until its cancel has returned.
                                [](std::shared_ptr<void> strong) -> boost::asio::awaitable<void> {
                                  co_await static_cast<Ctx*>(strong.get())->cancel();
                                },
                                user_id});
  }

  // Removes and cancels one turn: "Task with id {} not found" when no entry has the id;
  // "Permission denied." (entry kept) when `by` is neither the turn's user nor an
  // administrator.
  boost::asio::awaitable<tl::expected<void, CancelError>> cancel_task(std::string id, Requester by) const;
  // Drops every dead entry.
  boost::asio::awaitable<void> clear_finished_tasks() const;
  // Cancels every live turn, all at once, and empties the registry.
  boost::asio::awaitable<tl::expected<void, std::string>> cancel_all_tasks() const;
  // Cancels every live turn of `user_id`, all at once, and removes their entries (a
  // deleted user's turns end with the user).
  boost::asio::awaitable<void> cancel_user_tasks(std::int64_t user_id) const;
  // Number of entries, dead ones included.
  boost::asio::awaitable<std::size_t> size() const;

 private:
  struct Entry {
    std::weak_ptr<void> context;
    std::function<boost::asio::awaitable<void>(std::shared_ptr<void>)> cancel;
    std::int64_t user_id = 0;
  };
  struct Shared {
    async_sync::AsyncMutex mutex;
    std::unordered_map<std::string, Entry> entries;
  };

  boost::asio::awaitable<void> register_entry(std::string key, Entry entry) const;
  // Cancels the entries' live turns side by side and returns when all have wound down.
  static boost::asio::awaitable<void> cancel_at_once(std::unordered_map<std::string, Entry> entries);

  std::shared_ptr<Shared> shared_;
};

}  // namespace server::chat_manager

namespace server {
using chat_manager::ChatManager;
}
