/*
 * Keeps a map from task id to a running task and cancels tasks one by one, per user or all
 * together. The map sits in a shared state behind an awaitable mutex, and the methods take that
 * mutex before they touch it. An entry holds its task's context weakly, so an expired context
 * marks a finished task, and a task is cancelled only if its context can still be locked.
 */
#include "server/chat_manager.hpp"

#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async_sync/group_wait.hpp"
#include "tracing/tracing.hpp"

namespace server::chat_manager {

namespace asio = boost::asio;

ChatManager::ChatManager() : shared_(std::make_shared<Shared>()) {}

asio::awaitable<void> ChatManager::register_entry(std::string key, Entry entry) const {
  // The sweep takes and releases the mutex itself, so it has to run before the guard below is
  // taken.
  co_await clear_finished_tasks();
  auto guard = co_await shared_->mutex.scoped_lock();
  // Both arguments are passed as lvalues and copied, so the key can still be logged and the entry
  // still moved in when the id is taken.
  auto [it, inserted] = shared_->entries.try_emplace(key, entry);
  if (inserted) co_return;
  Entry replaced = std::exchange(it->second, std::move(entry));
  TRACE_WARN(kTarget, "Task with id {} already exists, replacing it, and cancel old task", key);
  if (auto strong = replaced.context.lock()) co_await replaced.cancel(std::move(strong));
}

asio::awaitable<tl::expected<void, CancelError>> ChatManager::cancel_task(std::string id, Requester by) const {
  auto guard = co_await shared_->mutex.scoped_lock();
  auto it = shared_->entries.find(id);
  if (it == shared_->entries.end()) {
    co_return tl::unexpected(CancelError{CancelError::Kind::NotFound, "Task with id " + id + " not found"});
  }
  // A refused caller leaves the entry in place, so the task goes on and its owner can still cancel
  // it.
  if (!by.system_admin && it->second.user_id != by.user_id) {
    co_return tl::unexpected(CancelError{CancelError::Kind::NotTheTurnsUser, "Permission denied."});
  }
  Entry entry = std::move(it->second);
  shared_->entries.erase(it);
  // The entry is already out of the map here. If its task has finished meanwhile, nothing is
  // cancelled and the call still succeeds.
  if (auto strong = entry.context.lock()) co_await entry.cancel(std::move(strong));
  co_return tl::expected<void, CancelError>{};
}

asio::awaitable<void> ChatManager::clear_finished_tasks() const {
  auto guard = co_await shared_->mutex.scoped_lock();
  std::erase_if(shared_->entries, [](const auto& kv) { return kv.second.context.expired(); });
}

asio::awaitable<tl::expected<void, std::string>> ChatManager::cancel_all_tasks() const {
  TRACE_INFO(kTarget, "clean all tasks which is finished");
  co_await clear_finished_tasks();
  auto guard = co_await shared_->mutex.scoped_lock();
  TRACE_INFO(kTarget, "wait for {} chat completion cancel", shared_->entries.size());
  // The guard is held until all the cancels are done, so a registration waits for that long.
  co_await cancel_at_once(std::exchange(shared_->entries, {}));
  co_return tl::expected<void, std::string>{};
}

asio::awaitable<void> ChatManager::cancel_user_tasks(std::int64_t user_id) const {
  std::unordered_map<std::string, Entry> theirs;
  {
    auto guard = co_await shared_->mutex.scoped_lock();
    for (auto it = shared_->entries.begin(); it != shared_->entries.end();) {
      // Extracting a node invalidates its own iterator, so the next one is taken first.
      auto next = std::next(it);
      if (it->second.user_id == user_id) theirs.insert(shared_->entries.extract(it));
      it = next;
    }
  }
  // Outside the lock: other turns register and stop meanwhile.
  co_await cancel_at_once(std::move(theirs));
}

asio::awaitable<void> ChatManager::cancel_at_once(std::unordered_map<std::string, Entry> entries) {
  auto executor = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(executor, std::declval<asio::awaitable<void>>(), asio::deferred));
  // Deferred operations don't start when they are made; the group launches them together and waits
  // for all of them.
  std::vector<Op> cancels;
  for (auto& [key, entry] : entries) {
    TRACE_INFO(kTarget, "Cancelling task with id {}", key);
    if (auto strong = entry.context.lock())
      cancels.push_back(asio::co_spawn(executor, entry.cancel(std::move(strong)), asio::deferred));
  }
  if (!cancels.empty())
    co_await async_sync::on_strand(asio::experimental::make_parallel_group(std::move(cancels))
                                       .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable));
}

asio::awaitable<std::size_t> ChatManager::size() const {
  auto guard = co_await shared_->mutex.scoped_lock();
  co_return shared_->entries.size();
}

}  // namespace server::chat_manager
