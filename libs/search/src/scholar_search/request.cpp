/*
 * Sends one GET and repeats it after failures, up to kAttempts times, for the searches that hand
 * it a RetriedGet. judge sorts each answer into a body to return, a failure worth another attempt,
 * or one that ends the call at once. The waits between attempts double from 2 seconds. When the
 * last attempt fails, its status alone decides the hint about the key and the fault recorded in
 * the error; earlier statuses are only logged.
 */
#include "search/scholar_search/request.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "../outside_http.hpp"
#include "../scholar/eutils.hpp"
#include "blocking/pool.hpp"
#include "tracing/tracing.hpp"
#include "utils/debug_text.hpp"
#include "utils/key_hint.hpp"
#include "utils/mask_secrets.hpp"
#include "utils/url_encode.hpp"

namespace search::scholar_search {

namespace {

// The limit is for one attempt: request_to builds a new request each time, so the retry loop as a
// whole can last longer.
constexpr std::chrono::milliseconds kTimeout{30'000};

// text is also filled for a Failed attempt when no answer's head arrived, and status then stays 0.
struct Attempt {
  enum class Kind { Body, Failed, Fatal } kind = Kind::Failed;
  std::string text;  // the body, or the error text
  long status = 0;   // of a failed answer
};

// What the last refused attempt adds to the error: the setting of the key it was refused for.
std::string key_hint(const RetriedGet& r, long status) {
  if (!r.key) return {};
  auto key = std::find_if(r.params.begin(), r.params.end(), [](const auto& p) { return p.first == "api_key"; });
  // A key that was sent and is not empty is treated as refused. With none sent, only a service
  // that requires a key takes the missing-key path, which leaves out E-utilities, set up with
  // required false.
  if (key != r.params.end() && !key->second.empty())
    return utils::key_hint::refused(r.key->service, r.url, status, r.key->setting);
  return r.key->required ? utils::key_hint::missing(r.key->service, r.url, status, r.key->setting) : std::string();
}

utils::http::Request request_to(const std::string& url) {
  utils::http::Request request;
  request.url = url;
  request.timeout = kTimeout;
  return request;
}

Attempt judge(const RetriedGet& r, const tl::expected<outside::Answer, outside::Failure>& answer) {
  if (!answer) {
    // A good status had already arrived when the answer failed, so this ends the call instead of
    // asking again.
    if (answer.error().head_received && answer.error().status >= 200 && answer.error().status < 300)
      return {Attempt::Kind::Fatal, answer.error().message};
    if (answer.error().head_received) {
      TRACE_WARN(r.target, "API request failed with status: {}", outside::status_text(answer.error().status));
      if (r.log_error_body) TRACE_DEBUG(r.target, "Error response: {}", "");
      // The text stays empty because the status has just been logged; the loop then skips its own
      // warning.
      return {Attempt::Kind::Failed, {}, answer.error().status};
    }
    return {Attempt::Kind::Failed, answer.error().message};
  }
  if (!answer->success()) {
    TRACE_WARN(r.target, "API request failed with status: {}", outside::status_text(answer->status));
    if (r.log_error_body) TRACE_DEBUG(r.target, "Error response: {}", outside::quote_body(answer->text()));
    return {Attempt::Kind::Failed, {}, answer->status};
  }
  TRACE_DEBUG(r.target, "API request successful");
  return {Attempt::Kind::Body, answer->text()};
}

}  // namespace

// Values under credential names print as "***" while the names stay, so the log shows that a key
// was sent but not which one.
std::string debug_params(const Params& params) {
  std::string out = "{";
  for (std::size_t i = 0; i < params.size(); ++i) {
    const auto& [key, value] = params[i];
    if (i) out += ", ";
    out += utils::debug_text::quote(key) + ": " +
           (utils::is_credential_name(key) ? std::string("\"***\"") : utils::debug_text::quote(value));
  }
  return out + "}";
}

boost::asio::awaitable<Result<std::string>> get_with_retries(RetriedGet r) {
  if (r.eutils) {
    // This has to come before the address and the shown text are built, so that both include the
    // key and key_hint can find it in the parameters.
    r.params = eutils::with_api_key(std::move(r.params));
    r.key = RetriedGet::Key{"E-utilities service", "NCBI_API_KEY", false};
  }
  const std::string url = r.url + "?" + utils::url_encode::form(r.params);
  const std::string shown = debug_params(r.params);
  std::chrono::seconds wait{2};
  for (int attempt = 1;; ++attempt) {
    TRACE_DEBUG(r.target, fmt::runtime(r.attempt_line), r.url, shown);
    Attempt outcome;
    if (r.eutils) {
      auto answer = co_await eutils::get(request_to(url));
      outcome = judge(r, answer);
    } else {
      auto send = [&r, url](std::stop_token stop) {
        auto request = request_to(url);
        request.stop = stop;
        return judge(r, outside::get(request));
      };
      outcome = co_await blocking::run_stoppable(send);
    }
    if (outcome.kind == Attempt::Kind::Body) co_return std::move(outcome.text);
    if (outcome.kind == Attempt::Kind::Fatal) co_return tl::unexpected(general_error(std::move(outcome.text)));
    if (!outcome.text.empty()) TRACE_WARN(r.target, "API request attempt {} failed: {}", attempt, outcome.text);
    // Tested before the wait, so the last failure returns without sleeping. The waits between
    // attempts run 2, 4, 8 seconds and so on.
    if (attempt == kAttempts) {
      const std::string hint = key_hint(r, outcome.status);
      // A refused key is the owner's to mend: the search's answer names it, a warning here.
      TRACE_EVENT(hint.empty() ? spdlog::level::err : spdlog::level::warn, r.target, "API request failed after {} attempts",
                  kAttempts);
      // A non-empty hint outranks the status and makes the fault Setting. Without one, status 0,
      // where no answer's head arrived, becomes Away.
      Error failed = general_error(fmt::format("API request failed after {} attempts", kAttempts) + hint);
      // A refused key is its setting's; else the service's: busy or away, or failing.
      failed.fault = !hint.empty()         ? Fault::Setting
                     : outcome.status == 0 ? Fault::Away
                                           : outside::fault_of(outcome.status);
      co_return tl::unexpected(std::move(failed));
    }
    TRACE_INFO(r.target, "Retrying in {} seconds...", wait.count());
    if (r.clock) {
      // A supplied clock does the sleeping on the blocking pool; when it returns false, the search
      // ends with no further attempt.
      auto sleep = [clock = r.clock, wait](std::stop_token stop) { return clock->sleep_for(wait, stop); };
      if (!co_await blocking::run_stoppable(sleep)) co_return tl::unexpected(general_error("search cancelled"));
    } else {
      // The real wait suspends this search only; no thread is held.
      auto executor = co_await boost::asio::this_coro::executor;
      boost::asio::steady_timer timer(executor, wait);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    wait *= 2;
  }
}

}  // namespace search::scholar_search
