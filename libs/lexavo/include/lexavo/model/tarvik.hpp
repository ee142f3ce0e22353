#pragma once
// Client of the recognition server: one plain-HTTP request per table, formula or text
// crop, run concurrently under a per-server limit shared by the whole process.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "lexavo/public/image.hpp"
#include "utils/strict_json.hpp"

namespace lexavo::model::tarvik {

enum class TarvikTaskKind : std::uint8_t { Formula = 0, Text = 1, Table = 2 };

// "<MER>", "<OCR>", "<TR>".
std::string_view task_prompt(TarvikTaskKind kind);

struct TarvikTask {
  imaging::Image image;  // any channel layout
  TarvikTaskKind kind = TarvikTaskKind::Text;
};

struct TarvikItem {
  enum class Kind : std::uint8_t { Formula, Table, Text };
  Kind kind = Kind::Text;
  std::string text;
  friend bool operator==(const TarvikItem&, const TarvikItem&) = default;
};

// A counting semaphore whose waits end when their stop token fires.
class Semaphore {
 public:
  explicit Semaphore(std::size_t permits) : permits_(permits) {}
  // False when `stop` fired before a permit was free.
  bool acquire(std::stop_token stop);
  void release();

 private:
  std::mutex mutex_;
  std::condition_variable_any freed_;
  std::size_t permits_;
};

// The process-wide semaphore of a server, created with `batch_size` permits (at least
// one) on first use; a later, different batch size reuses it with a warning.
std::shared_ptr<Semaphore> get_or_init_semaphore(std::string_view endpoint, std::size_t batch_size);

// The side of the square image every request carries.
inline constexpr std::uint32_t kTarvikImageSide = 768;

// The crop reduced to fit 768 × 768 (never enlarged), alpha-blended over white and
// centred on a white 768 × 768 RGB canvas.
tl::expected<imaging::Image, std::string> prepare_image(const imaging::Image& crop);

// The request body for the tasks: one object per task, keys in byte order.
// "tarvik encode error: " + why when any task cannot be encoded.
tl::expected<nlohmann::json, std::string> tasks_json(const std::vector<TarvikTask>& tasks);

// The items of an answer (an array of objects keyed "<MER>", "<TR>" or "<OCR>", tried
// in that order, null standing for absent); malformed parts, an object repeating one of
// those keys among them, are logged and skipped.
std::vector<TarvikItem> tarvik_items_from_value(const utils::strict_json::Value& value);

// A JSON string's content, or any other value's compact text.
std::string stringify(const utils::strict_json::Value& value);

struct TarvikModel {
  std::string server;          // host[:port], no scheme; also the key of its semaphore
  std::size_t batch_size = 5;  // requests in flight at once against the server
  std::chrono::milliseconds request_timeout{120'000};

  // One entry per task, in task order (empty when that crop gave no item). The first
  // failing crop fails the call and cancels the others; `stop` cancels them all.
  tl::expected<std::vector<std::optional<TarvikItem>>, std::string> inference_online(std::vector<TarvikTask> tasks,
                                                                                     std::stop_token stop = {}) const;

  static void log_time_statistics(std::size_t total_tasks, const std::vector<std::chrono::nanoseconds>& durations,
                                  std::chrono::steady_clock::time_point start);
};

}  // namespace lexavo::model::tarvik
