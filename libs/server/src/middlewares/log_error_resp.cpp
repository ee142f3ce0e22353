#include "server/middlewares/log_error_resp.hpp"

#include <fmt/format.h>

#include "server/fault.hpp"
#include "tracing/tracing.hpp"

namespace server::middlewares::log_error_resp {
namespace {

std::string trimmed(double value, std::string_view unit) {
  auto text = fmt::format("{:.3f}", value);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text + std::string(unit);
}

}  // namespace

spdlog::level::level_enum line_level(unsigned status, bool failure_logged) {
  if (failure_logged) return spdlog::level::debug;
  return failure_level(status);
}

std::string format_duration(std::chrono::nanoseconds elapsed) {
  const auto ns = static_cast<double>(elapsed.count());
  if (ns < 1e3) return fmt::format("{}ns", elapsed.count());
  if (ns < 1e6) return trimmed(ns / 1e3, "µs");
  if (ns < 1e9) return trimmed(ns / 1e6, "ms");
  return trimmed(ns / 1e9, "s");
}

asio::awaitable<Response> log_error_response(RequestContext& ctx, const Handler& next) {
  const auto method = ctx.request.method_string();
  std::string method_text(method.data(), method.size());
  std::string path(ctx.path());
  if (path.empty()) path = "/";
  const auto start = std::chrono::steady_clock::now();

  Response r = co_await next(ctx);

  const auto status = static_cast<unsigned>(r.status());
  if (status != 200) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The body is named by its kind only: it is neither read nor buffered here.
    TRACE_EVENT(line_level(status, r.failure_logged), kTarget,
                "Non-200 Response - Method: {}, Path: {}, Status: {} {}, Body: {} Duration: {}{}", method_text, path,
                status, reason_phrase(status), r.stream ? "Body(Stream)" : "Body(Full)",
                format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)),
                r.failure_text.empty() ? std::string() : ", Message: " + r.failure_text);
  }
  co_return r;
}

}  // namespace server::middlewares::log_error_resp
