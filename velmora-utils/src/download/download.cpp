// Fetching a quality's model files: one job per missing file, all at once, a progress
// reporter every 500 ms while they run, and a file taken into the model folder only
// once its size and digest match the catalogue.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "blocking/pool.hpp"
#include "tracing/tracing.hpp"
#include "utils/http.hpp"
#include "velmora_utils/download/event.hpp"
#include "velmora_utils/download/state.hpp"
#include "velmora_utils/md5sum.hpp"
#include "velmora_utils/path.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace velmora_utils::download::state {
namespace {

constexpr const char* kTarget = "velmora_utils::download::model";

using event::DownloadEvent;
using event::Downloading;

// Shared by the jobs, the reporter and the final event of one download.
class Progress {
 public:
  Progress(std::function<void(const std::string&, const nlohmann::json&)> emit, std::string channel,
           std::uint64_t total)
      : emit_(std::move(emit)), channel_(std::move(channel)), total_(total) {}

  // Jobs on several pool threads add at once; the atomic counter lets them do so without the
  // mutex.
  void add(std::uint64_t bytes) { downloaded_ += bytes; }
  // Takes no lock itself, because tick and finish call it while holding mutex_, which is not
  // recursive. Jobs call it directly for their errors, so emit_ can run on several threads at
  // once. An empty emit_ drops the event.
  void send(const DownloadEvent& e) const {
    if (emit_) emit_(channel_, nlohmann::json(event::to_json(e)));
  }

  // One periodic event; false once the download has ended.
  bool tick() {
    // The lock covers both the test and the sending. If it were released in between, finish could
    // slip in and a periodic event would follow the final one.
    std::lock_guard lock(mutex_);
    if (done_) return false;
    send(Downloading{total_, downloaded_.load(), false});
    return true;
  }
  // Ends the reporting; the final event only when a file arrived.
  void finish(bool arrived) {
    std::lock_guard lock(mutex_);
    done_ = true;
    if (arrived) send(Downloading{total_, downloaded_.load(), true});
  }

 private:
  std::function<void(const std::string&, const nlohmann::json&)> emit_;
  std::string channel_;
  std::uint64_t total_;
  // Counts bytes written to partial files, not bytes installed: nothing is taken off when a file
  // is discarded.
  std::atomic<std::uint64_t> downloaded_{0};
  std::mutex mutex_;
  bool done_ = false;
};

// The shared pointer is held by value because this coroutine can outlive download_list: when
// finish is called it may still be waiting out its 500 ms, and it ends only when the next tick
// answers false. The first event goes out before the first wait.
asio::awaitable<void> report(std::shared_ptr<Progress> progress) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (progress->tick()) {
    timer.expires_after(std::chrono::milliseconds(500));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

tl::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // One write may take only part of the bytes: of 8192 with 5000 written, the loop goes on with
    // the remaining 3192. An interrupted call is repeated.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(std::string(std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Streams one file into "<name>.part", checks it and renames it into place. Anything
// else removes the partial file, so a broken download never counts as installed.
tl::expected<void, std::string> fetch_into_place(const ::utils::http::Client& client, const Host& host,
                                                 const ModelFile& row, const std::string& base_url, const fs::path& dir,
                                                 Progress& progress) {
  const fs::path target = dir / row.file_name();
  const fs::path part = dir / (row.file_name() + ".part");
  // O_TRUNC makes every attempt start from zero, so a leftover partial file is overwritten and
  // never resumed. O_NOFOLLOW makes the open fail when the name is a symbolic link, and O_CLOEXEC
  // keeps the descriptor from programs the process starts.
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return tl::unexpected(fmt::format("{}: {}", part.string(), std::strerror(errno)));
  // Used only after the descriptor is closed. A failed removal is ignored so that the caller gets
  // the error that ended the download.
  auto discard = [&](std::string error) -> tl::expected<void, std::string> {
    std::error_code ec;
    fs::remove(part, ec);
    return tl::unexpected(std::move(error));
  };

  ::utils::http::Request request;
  request.url = base_url + "/" + row.url_suffix;
  request.connect_timeout = host.connect_timeout;
  request.idle_timeout = host.idle_timeout;
  // The callbacks note their reason here before answering false. Both are looked at before the
  // result of the stream, so the caller learns of the full disk or the HTTP status rather than of
  // a transfer that merely stopped.
  std::optional<std::string> refused;
  std::optional<std::string> write_error;
  auto streamed = client.stream(
      request,
      [&](std::string_view chunk) {
        if (auto w = write_all(fd, chunk); !w) {
          write_error = w.error();
          return false;
        }
        progress.add(chunk.size());
        return true;
      },
      [&](const ::utils::http::ResponseHead& head) {
        if (head.success()) return true;
        refused = fmt::format("download {} failed with status {}", row.file_name(), head.status);
        return false;
      });
  // Closed ahead of all the checks, so every return below leaves no descriptor open. The result is
  // kept because close can report a write error that the writes did not.
  const bool closed = ::close(fd) == 0;
  if (write_error) {
    TRACE_ERROR(kTarget, "write chunk to file error, {}", *write_error);
    return discard(*write_error);
  }
  if (refused) return discard(*refused);
  if (!streamed) {
    TRACE_ERROR(kTarget, "download error {}", streamed.error().message);
    return discard(streamed.error().message);
  }
  if (!closed) return discard(fmt::format("{}: {}", part.string(), std::strerror(errno)));

  std::error_code ec;
  // The size is compared first because it costs no reading: a 467662912-byte model cut off at
  // 400000000 bytes is refused here without being hashed.
  const auto size = fs::file_size(part, ec);
  if (ec || size != row.size)
    return discard(
        error::ModelError{error::ModelError::Kind::Md5sum,
                          fmt::format("{} has {} bytes, expected {}", row.file_name(), ec ? 0 : size, row.size)}
            .display());
  auto digest = velmora_utils::md5sum::md5sum(part);
  if (!digest) return discard(error::ModelError{error::ModelError::Kind::Md5sum, digest.error()}.display());
  if (*digest != row.md5sum)
    return discard(error::ModelError{error::ModelError::Kind::Md5sum,
                                     fmt::format("{} has digest {}, expected {}", row.file_name(), *digest, row.md5sum)}
                       .display());
  // Source and target are in the same folder, so the rename replaces the name in one step. It must
  // stay last: download_list takes a file under its final name as present without looking inside
  // it.
  fs::rename(part, target, ec);
  if (ec) return discard(fmt::format("{}: {}", target.string(), ec.message()));
  return {};
}

}  // namespace

// The parameters are taken by value because the coroutine uses them after it has been suspended,
// when a caller's temporaries may be gone.
asio::awaitable<tl::expected<bool, std::string>> download_list(Host host, ModelList list, Quality quality,
                                                               std::string channel) {
  const fs::path dir = velmora_utils::path::model_dir(host.folders);
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) {
      TRACE_ERROR(kTarget, "create model directory error: {}", ec.message());
      co_return tl::unexpected(ec.message());
    }
  }

  std::vector<ModelFile> to_fetch;
  std::uint64_t total = 0;
  for (auto& row : list.model_list_by_quality(quality)) {
    // Presence is judged by name alone. An error from exists counts as missing, so the file is
    // fetched again.
    if (fs::exists(dir / row.file_name(), ec)) continue;
    // Only missing files count towards the total. For the shipped low quality with the embedding
    // file already there, it is 468392352 + 102400 = 468494752 bytes.
    total += row.size;
    to_fetch.push_back(std::move(row));
  }

  auto progress = std::make_shared<Progress>(host.emit, channel, total);
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // Runs beside the jobs and is not awaited; progress->finish below is what ends it.
  asio::co_spawn(executor, report(progress), [](std::exception_ptr failure) {
    if (failure) TRACE_ERROR(kTarget, "download progress reporter ended early");
  });

  // Every job runs at once on the blocking pool; each reports back through `finished`.
  using Outcome = tl::expected<void, std::string>;
  auto client = std::make_shared<::utils::http::Client>();
  // One slot per job, found by its index, so the outcomes keep the order of to_fetch however the
  // jobs finish.
  auto outcomes = std::make_shared<std::vector<Outcome>>(to_fetch.size());
  // A job whose task failed before it could end, apart from one that ended with an error.
  auto task_failed = std::make_shared<std::vector<bool>>(to_fetch.size(), false);
  // Each job sends exactly one message, so with this capacity try_send finds room and its result
  // can be ignored. The extra place keeps the capacity above zero when nothing is to be fetched.
  auto finished = std::make_shared<asio::experimental::concurrent_channel<void(boost::system::error_code)>>(
      executor, to_fetch.size() + 1);
  for (size_t i = 0; i < to_fetch.size(); ++i) {
    // Everything the job needs is captured by value or shared pointer, as it runs on another
    // thread while this coroutine is suspended.
    auto job = [client, host, row = to_fetch[i], base_url = list.base_url, dir, progress]() {
      auto done = fetch_into_place(*client, host, row, base_url, dir, *progress);
      // The page hears of a failed file at once, while the other jobs go on.
      if (!done) progress->send(event::Error{done.error()});
      return done;
    };
    asio::co_spawn(executor, blocking::run(job), [outcomes, task_failed, finished, i](std::exception_ptr failure,
                                                                                       Outcome outcome) {
      // An exception that escaped the job becomes an ordinary error text, so the loop below still
      // gets its message and does not wait forever.
      if (failure) {
        (*task_failed)[i] = true;
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          outcome = tl::unexpected(fmt::format("task failed: {}", e.what()));
        } catch (...) {
          outcome = tl::unexpected(std::string("task failed"));
        }
      }
      (*outcomes)[i] = std::move(outcome);
      (void)finished->try_send(boost::system::error_code{});
    });
  }
  // Takes one message per job, in whatever order they end. A job stores its outcome before it
  // sends, so all slots are filled after this loop.
  for (size_t i = 0; i < to_fetch.size(); ++i) co_await finished->async_receive(asio::use_awaitable);

  bool arrived = false;
  for (size_t i = 0; i < outcomes->size(); ++i) {
    const auto& outcome = (*outcomes)[i];
    // One success is enough. The answer is false both when all jobs failed and when nothing was
    // missing, so false alone does not mean an error.
    if (outcome) arrived = true;
    else if ((*task_failed)[i]) TRACE_ERROR(kTarget, "download model task error: {}", outcome.error());
    else TRACE_ERROR(kTarget, "download model error: {}", outcome.error());
  }
  // Called after the last job, so the final event carries the final byte count.
  progress->finish(arrived);
  co_return arrived;
}

}  // namespace velmora_utils::download::state
