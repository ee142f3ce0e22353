/*
 * Deletes the document rows of refused uploads by id, retrying in the background when the database
 * fails. remember adds an id to a process-wide set and rewrites the list file; remove_later or
 * remove_refused_rows then starts a pass, a coroutine that pauses, runs remove_row for the ids on
 * the blocking pool and strikes those that went from set and file. At start remove_refused_rows
 * merges the file's ids back into the set, and stop_refused_removals cuts a pause short. One mutex
 * guards the shared state, and its passing flag keeps a second pass from starting beside a running
 * one.
 */
#include "later_removals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "pipeline_job/deletion_tail.hpp"
#include "pipeline_job/stored_files.hpp"
#include "server/refused_uploads.hpp"
#include "tracing/tracing.hpp"

namespace server::routers::knowledge_documents::upload::single {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

constexpr const char* kTarget = "server::routers::knowledge_documents::upload::single";
constexpr std::chrono::seconds kLongestRemovalPause(30);

// Ids still to remove, as known to this run and as kept for the next one; one pass at a
// time asks the database, until none is left or the program stops.
struct LaterRemovals {
  std::mutex mutex;
  std::set<std::int64_t> ids;
  bool passing = false;
  // Shared because a running pass holds its own reference, so this pointer can be replaced without
  // touching that pass.
  std::shared_ptr<std::stop_source> stop = std::make_shared<std::stop_source>();
};

LaterRemovals& later_removals() {
  static LaterRemovals later;
  return later;
}

std::optional<fs::path> list_file() {
  const auto folder = conf::config()->local_file_dir;
  // Without a folder the ids live in memory only and end with the process.
  if (folder.empty()) return std::nullopt;
  return fs::path(folder) / "refused-uploads";
}

// One id a line; a line that is not one whole id is left out.
std::set<std::int64_t> read_ids(const fs::path& file) {
  std::set<std::int64_t> ids;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), id);
    // The whole line must parse: "12" is kept, while "12x", "-3", an empty line and a number too
    // large for 64 bits are left out.
    if (error == std::errc() && end == line.data() + line.size() && id > 0) ids.insert(id);
    else TRACE_WARN(kTarget, "{} holds a line that is no document id; it is left out", file.string());
  }
  return ids;
}

// Written beside it and renamed over it, readable by this user alone: a crash leaves the
// old list or the new one. None left: the file goes.
void write_ids(const fs::path& file, const std::set<std::int64_t>& ids) {
  std::error_code ec;
  if (ids.empty()) {
    fs::remove(file, ec);
    if (ec) TRACE_ERROR(kTarget, "Failed to remove {}: {}", file.string(), ec.message());
    return;
  }
  std::string text;
  for (const auto id : ids) text += std::to_string(id) + "\n";
  std::string temp = file.string() + ".tmp-XXXXXX";
  // mkostemp fills in the X's in place, so temp holds the real name for the rename or unlink
  // below.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  bool written = fd >= 0;
  for (std::size_t done = 0; written && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so that the new name cannot come to stand for contents that never
  // reached the disk.
  written = written && ::fsync(fd) == 0;
  if (fd >= 0) written = ::close(fd) == 0 && written;
  if (written && ::rename(temp.c_str(), file.c_str()) == 0) return;
  TRACE_ERROR(kTarget, "Failed to write {}: {}; its rows are removed while this run lasts", file.string(),
              std::strerror(errno));
  if (fd >= 0) ::unlink(temp.c_str());
}

// Called with the removals' mutex held.
void keep(const LaterRemovals& later) {
  if (const auto file = list_file()) write_ids(*file, later.ids);
}

// Waits `wait` on the pass's strand; false when `stop` came first.
asio::awaitable<bool> pause(std::chrono::seconds wait, std::shared_ptr<std::stop_source> stop) {
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, wait);
  // The cancel is posted to the strand rather than called on the stopping thread: a timer is not
  // safe for concurrent use, and the strand runs the cancel only once the coroutine has suspended
  // in its wait.
  const std::stop_callback on_stop(stop->get_token(),
                                   [timer] { asio::post(timer->get_executor(), [timer] { timer->cancel(); }); });
  // A stop requested before the callback was registered is caught here, without starting the wait.
  if (stop->stop_requested()) co_return false;
  co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !stop->stop_requested();
}

// Asks first after `first` (none at start: the database may take it by now), then after
// each pause doubled.
asio::awaitable<void> remove_later_pass(seaorm_db::DatabaseConnection db, std::shared_ptr<std::stop_source> stop,
                                        std::chrono::seconds first) {
  auto& later = later_removals();
  std::chrono::seconds wait = first;
  try {
    // From a first wait of 0 the pauses run 0, 1, 2, 4, 8, 16, 30, 30 seconds; the lower bound
    // lifts the zero, which doubling alone would not.
    for (;; wait = std::clamp(wait * 2, std::chrono::seconds(1), kLongestRemovalPause)) {
      const bool waited = co_await pause(wait, stop);
      if (!waited) break;
      std::set<std::int64_t> ids;
      {
        std::lock_guard lock(later.mutex);
        // Copied so that the mutex is free during the database work; an id remembered meanwhile
        // stays in the set for the next round.
        ids = later.ids;
      }
      auto remove = [&db, ids] {
        std::vector<std::int64_t> gone;
        for (const auto id : ids) {
          if (auto removed = remove_row(db, id)) {
            gone.push_back(id);
          } else {
            TRACE_DEBUG(kTarget, "Document {} of a refused upload is not removed yet: {}", id,
                        removed.error().display());
          }
        }
        return gone;
      };
      const auto gone = co_await blocking::run(remove);
      std::lock_guard lock(later.mutex);
      for (const auto id : gone) later.ids.erase(id);
      if (!gone.empty()) keep(later);
      if (later.ids.empty()) {
        // Emptiness is checked and the flag cleared under one lock, so an id remembered afterwards
        // finds no pass running and remove_later can start one.
        later.passing = false;
        co_return;
      }
    }
  } catch (const std::exception& e) {
    // The program stops (its blocking pool is shut down).
    TRACE_INFO(kTarget, "Removal of refused uploads' rows ended: {}", e.what());
  }
  // What is left is the next start's, from the file.
  std::lock_guard lock(later.mutex);
  later.passing = false;
  // Only the memory is cleared; calling keep here would see an empty set and delete the file the
  // next start reads.
  later.ids.clear();
}

// Starts the pass unless one runs; called with the removals' mutex held.
std::optional<std::shared_ptr<std::stop_source>> start_pass(LaterRemovals& later) {
  // The order matters: with no ids the exchange is not reached, so passing is not set without a
  // pass to clear it.
  if (later.ids.empty() || std::exchange(later.passing, true)) return std::nullopt;
  return later.stop;
}

}  // namespace

tl::expected<void, seaorm_db::DbErr> remove_row(const seaorm_db::DatabaseConnection& db, std::int64_t id) {
  seaorm_db::pg::Params p;
  p.bind(id);
  // RETURNING hands over the columns the clean-up needs, since they cannot be read once the row is
  // gone. An id with no row still succeeds, so it leaves the list too.
  auto deleted = db.query("DELETE FROM knowledge_documents WHERE id = $1 RETURNING knowledge_base_id, hash_md5", p);
  if (!deleted) return tl::unexpected(deleted.error());
  TRACE_INFO(kTarget, "Removed document {}: its upload was refused its job", id);
  pipeline_job::finish_deletion(db, {pipeline_job::stored_files::deleted_documents(*deleted), {}}, kTarget);
  return {};
}

// Only records the id; remove_later has to be called for a pass to start.
void remember(std::int64_t id) {
  auto& later = later_removals();
  std::lock_guard lock(later.mutex);
  later.ids.insert(id);
  keep(later);
}

void remove_later(const asio::any_io_executor& executor, const seaorm_db::DatabaseConnection& db) {
  auto& later = later_removals();
  std::lock_guard lock(later.mutex);
  if (auto stop = start_pass(later))
    asio::co_spawn(asio::make_strand(executor), remove_later_pass(db, *stop, std::chrono::seconds(1)), asio::detached);
}

}  // namespace server::routers::knowledge_documents::upload::single

namespace server {

boost::asio::awaitable<void> remove_refused_rows(seaorm_db::DatabaseConnection db) {
  using namespace routers::knowledge_documents::upload::single;
  auto& later = later_removals();
  std::optional<std::shared_ptr<std::stop_source>> stop;
  {
    std::lock_guard lock(later.mutex);
    // A stop_source cannot be reset, so a start after a stop needs a new one or its pass would end
    // at once.
    if (later.stop->stop_requested()) later.stop = std::make_shared<std::stop_source>();
    if (const auto file = list_file()) later.ids.merge(read_ids(*file));
    if (!later.ids.empty())
      TRACE_WARN(kTarget, "{} documents of refused uploads are removed once the database takes it", later.ids.size());
    stop = start_pass(later);
  }
  if (!stop) co_return;
  const auto executor = co_await boost::asio::this_coro::executor;
  // Awaited, unlike the detached pass of remove_later, so this coroutine ends only with the pass;
  // the mutex was released above, before suspending.
  co_await boost::asio::co_spawn(boost::asio::make_strand(executor),
                                 remove_later_pass(std::move(db), *stop, std::chrono::seconds(0)),
                                 boost::asio::use_awaitable);
}

void stop_refused_removals() {
  auto& later = routers::knowledge_documents::upload::single::later_removals();
  std::lock_guard lock(later.mutex);
  later.stop->request_stop();
}

}  // namespace server
