#include "eutils.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "blocking/pool.hpp"
#include "conf/service_urls.hpp"
#include "tracing/tracing.hpp"

namespace search::eutils {

namespace {

constexpr const char* kTarget = "search::scholar::eutils";
using Clock = std::chrono::steady_clock;

// The turns of the whole process: the next request may start at `next`, and none before
// `held` (the end of the last Retry-After).
struct Turns {
  std::mutex mutex;
  Clock::time_point next{};
  Clock::time_point held{};
};

Turns& turns() {
  static Turns t;
  return t;
}

// A little above the exact spacing, so that a service counting whole seconds never sees
// one request too many.
Clock::duration interval() {
  const int rate = conf::service_urls().ncbi_api_key ? kRateWithKey : kRateWithoutKey;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(1050)) / rate;
}

Clock::time_point reserve_turn() {
  const auto spacing = interval();
  auto& t = turns();
  std::lock_guard lock(t.mutex);
  const auto turn = std::max(Clock::now(), t.next);
  t.next = turn + spacing;
  return turn;
}

void hold_turns_until(Clock::time_point until) {
  auto& t = turns();
  std::lock_guard lock(t.mutex);
  t.next = std::max(t.next, until);
  t.held = std::max(t.held, until);
}

bool turns_held() {
  auto& t = turns();
  std::lock_guard lock(t.mutex);
  return t.held > Clock::now();
}

boost::asio::awaitable<bool> wait_until(Clock::time_point when) {
  if (when <= Clock::now()) co_return true;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, when);
  auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return !ec;
}

}  // namespace

scholar_search::Params with_api_key(scholar_search::Params params) {
  if (auto key = conf::service_urls().ncbi_api_key) params.emplace_back("api_key", std::move(*key));
  return params;
}

std::chrono::milliseconds retry_after(std::string_view header) {
  while (!header.empty() && (header.front() == ' ' || header.front() == '\t')) header.remove_prefix(1);
  while (!header.empty() && (header.back() == ' ' || header.back() == '\t')) header.remove_suffix(1);
  long long seconds = 1;
  long long given = 0;
  auto [end, ec] = std::from_chars(header.data(), header.data() + header.size(), given);
  if (!header.empty() && ec == std::errc() && end == header.data() + header.size() && given >= 0) seconds = given;
  return std::min<std::chrono::milliseconds>(std::chrono::seconds(std::min<long long>(seconds, 3600)),
                                             kLongestRetryAfter);
}

boost::asio::awaitable<tl::expected<outside::Answer, outside::Failure>> get(utils::http::Request request) {
  for (int retry = 0;; ++retry) {
    // A turn taken before a Retry-After came in falls inside the hold: it is given up for
    // a new one after the hold.
    for (auto turn = reserve_turn();; turn = reserve_turn()) {
      if (!co_await wait_until(turn)) co_return tl::unexpected(outside::Failure{false, 0, "request cancelled"});
      if (!turns_held()) break;
    }
    auto send = [request](std::stop_token stop) mutable {
      request.stop = stop;
      return outside::get(request);
    };
    auto answer = co_await blocking::run_stoppable(send);
    if (!answer || answer->status != 429 || retry == kRateLimitedRetries) co_return answer;
    const auto wait = retry_after(answer->retry_after);
    TRACE_WARN(kTarget, "E-utilities answered 429 Too Many Requests, sending again in {} ms", wait.count());
    hold_turns_until(Clock::now() + wait);
  }
}

}  // namespace search::eutils
