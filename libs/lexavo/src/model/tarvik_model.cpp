/*
 * Sends each crop to the recognition server as its own HTTP request and gathers the answers in
 * task order. inference_online starts one thread per task; each thread runs recognise, which waits
 * for a permit, builds and posts the body, and reduces the reply to an Outcome. The calling thread
 * collects outcomes from a locked queue as they finish, and the first failure cancels the rest.
 * Permits come from a process-wide registry keyed by endpoint, so separate calls to one server
 * share the same limit.
 */
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "../http_status.hpp"
#include "lexavo/model/tarvik.hpp"
#include "tracing/tracing.hpp"
#include "utils/charset.hpp"
#include "utils/http.hpp"
#include "utils/strict_json.hpp"
#include "utils/web_page.hpp"

namespace lexavo::model::tarvik {
namespace {

constexpr std::string_view kTarget = "lexavo::model::tarvik::tarvik_model";
constexpr std::string_view kTarvikTarget = "tarvik";
constexpr const char* kDiagnosticFolder = "test_files/output";

long long whole_ms(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// What one worker hands back. An error fails the whole call, while an empty item without an error
// only means that the reply held no usable result.
struct Outcome {
  std::size_t index = 0;
  std::optional<TarvikItem> item;
  std::chrono::nanoseconds elapsed{0};
  std::optional<std::string> error;
};

// Holds a permit until the scope ends.
struct Permit {
  Semaphore& semaphore;
  ~Permit() { semaphore.release(); }
};

tl::expected<void, std::string> write_copy(const std::string& path, const nlohmann::json& value) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Bytes that are not valid UTF-8 are replaced; with the default handler dump would throw.
  out << value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (!out) return tl::make_unexpected("cannot write " + path);
  return {};
}

// One crop's request; runs on its own thread.
Outcome recognise(std::size_t index, const TarvikTask& task, Semaphore& semaphore, const std::string& url,
                  std::chrono::milliseconds timeout, std::stop_token stop) {
  Outcome out;
  out.index = index;
  // The permit is taken before the image is prepared, so it also limits how many canvases and PNGs
  // are in work at once.
  if (!semaphore.acquire(stop)) {
    out.error = "semaphore closed: cancelled";
    return out;
  }
  Permit permit{semaphore};
  // Started after the wait, so elapsed leaves out the time spent queueing for a permit.
  const auto t0 = std::chrono::steady_clock::now();
  auto body = tasks_json({task});
  if (!body) {
    out.error = body.error();
    return out;
  }
  utils::http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.timeout = timeout;
  request.stop = stop;
  auto reply = utils::http::async_client().send(request);
  if (!reply) {
    out.error = reply.error().message;
    return out;
  }
  if (!reply->success()) {
    const auto status = detail::http_status_text(reply->status);
    const auto label = utils::web_page::charset_of(reply->header("Content-Type").value_or(""));
    const auto text = utils::charset::decode_with_label(reply->body, label.value_or(""));
    TRACE_ERROR(kTarvikTarget, "Tarvik request failed status={} body={}", status, text);
    out.error = fmt::format("Tarvik request failed: {} - {}", status, text);
    return out;
  }
  auto answer = utils::strict_json::parse(reply->body);
  if (!answer) {
    out.error = "error decoding response body: " + answer.error();
    return out;
  }
  std::error_code ec;
  // Copies are written only with trace logging on and the folder already present. File names carry
  // just the task index, so a later call overwrites them.
  if (tracing::enabled(spdlog::level::trace, kTarget) && std::filesystem::is_directory(kDiagnosticFolder, ec)) {
    auto req = write_copy(fmt::format("{}/tarvik_req_{}.json", kDiagnosticFolder, index), *body);
    auto resp = req ? write_copy(fmt::format("{}/tarvik_resp_{}.json", kDiagnosticFolder, index), answer->to_json()) : req;
    if (!resp) {
      out.error = resp.error();
      return out;
    }
  }
  auto items = tarvik_items_from_value(*answer);
  if (!items.empty()) out.item = std::move(items.front());
  out.elapsed = std::chrono::steady_clock::now() - t0;
  TRACE_TRACE(kTarget, "========== request cost time: {} ms =========", whole_ms(out.elapsed));
  return out;
}

}  // namespace

bool Semaphore::acquire(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // The predicate decides the result: a free permit is taken even after a stop was requested, and
  // false means stopped with none free.
  if (!freed_.wait(lock, stop, [&] { return permits_ > 0; })) return false;
  --permits_;
  return true;
}

void Semaphore::release() {
  {
    std::lock_guard lock(mutex_);
    ++permits_;
  }
  freed_.notify_one();
}

std::shared_ptr<Semaphore> get_or_init_semaphore(std::string_view endpoint, std::size_t batch_size) {
  static std::mutex registry_lock;
  static auto* registry = new std::unordered_map<std::string, std::pair<std::shared_ptr<Semaphore>, std::size_t>>();
  std::lock_guard lock(registry_lock);
  auto it = registry->find(std::string(endpoint));
  if (it != registry->end()) {
    // The first caller's size stays: 8 and then 4 warns and keeps 8 permits. The raw size is
    // stored, so a repeated 0 matches and does not warn, although the semaphore holds one permit.
    if (it->second.second != batch_size)
      TRACE_WARN(kTarget,
                 "Semaphore already initialized for endpoint with different batch_size; reusing existing "
                 "target=tarvik endpoint={} configured={} existing={}",
                 endpoint, batch_size, it->second.second);
    return it->second.first;
  }
  // No permits would hold every request forever.
  auto semaphore = std::make_shared<Semaphore>(std::max<std::size_t>(1, batch_size));
  registry->emplace(std::string(endpoint), std::make_pair(semaphore, batch_size));
  return semaphore;
}

tl::expected<std::vector<std::optional<TarvikItem>>, std::string> TarvikModel::inference_online(
    std::vector<TarvikTask> tasks, std::stop_token stop) const {
  const std::string url = "http://" + server + "/predict";
  const auto start = std::chrono::steady_clock::now();
  const std::size_t n = tasks.size();
  std::vector<std::optional<TarvikItem>> slots(n);
  std::vector<std::chrono::nanoseconds> durations;
  durations.reserve(n);
  auto semaphore = get_or_init_semaphore(server, batch_size);
  TRACE_TRACE(kTarget, "processing {} tarvik tasks with batch size {}", n, batch_size);

  std::stop_source group;
  // This separate source lets both the caller's stop and a failure found below reach the workers.
  std::stop_callback forward(stop, [&] { group.request_stop(); });
  std::mutex finished_lock;
  std::condition_variable finished_changed;
  std::deque<Outcome> finished;
  std::vector<std::jthread> workers;
  workers.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // i is captured by value because the loop goes on changing it; the other captures are
    // references, so the threads must be joined before this call returns.
    workers.emplace_back([&, i] {
      Outcome outcome;
      // An exception leaving a thread function would end the process, and a missing outcome would
      // leave the collecting loop waiting.
      try {
        outcome = recognise(i, tasks[i], *semaphore, url, request_timeout, group.get_token());
      } catch (const std::exception& e) {
        outcome = Outcome{i, std::nullopt, {}, std::string("Join error: ") + e.what()};
      } catch (...) {
        outcome = Outcome{i, std::nullopt, {}, std::string("Join error: task ended abnormally")};
      }
      {
        std::lock_guard lock(finished_lock);
        finished.push_back(std::move(outcome));
      }
      finished_changed.notify_one();
    });
  }
  // Stops and joins whatever still runs, whichever way this call ends.
  struct Cancel {
    std::stop_source& group;
    std::vector<std::jthread>& workers;
    ~Cancel() {
      // Requested for all workers before the first join. The jthread destructors would signal only
      // their own tokens, which recognise does not use.
      group.request_stop();
      workers.clear();
    }
  } cancel{group, workers};

  for (std::size_t done = 0; done < n; ++done) {
    Outcome outcome;
    {
      std::unique_lock lock(finished_lock);
      finished_changed.wait(lock, [&] { return !finished.empty(); });
      outcome = std::move(finished.front());
      finished.pop_front();
    }
    // This is the first failure by time of completion, not by task index.
    if (outcome.error) return tl::make_unexpected(*outcome.error);
    slots[outcome.index] = std::move(outcome.item);
    durations.push_back(outcome.elapsed);
  }
  log_time_statistics(n, durations, start);
  return slots;
}

void TarvikModel::log_time_statistics(std::size_t total_tasks, const std::vector<std::chrono::nanoseconds>& durations,
                                      std::chrono::steady_clock::time_point start) {
  // With zero tasks there is nothing to divide by and no minimum to read.
  if (durations.empty()) return;
  const auto total = std::chrono::steady_clock::now() - start;
  // Wall time over the number of tasks, not the mean duration: 8 requests of 400 ms on 4 permits
  // take about 800 ms and give 100, below the minimum of 400.
  const auto avg = total / static_cast<long>(durations.size());
  const auto [min, max] = std::minmax_element(durations.begin(), durations.end());
  TRACE_INFO(kTarget,
             "All tarvik tasks completed - Time statistics total_tasks={} avg_time_ms={} min_time_ms={} "
             "max_time_ms={} total_time_ms={}",
             total_tasks, whole_ms(avg), whole_ms(*min), whole_ms(*max), whole_ms(total));
}

}  // namespace lexavo::model::tarvik
