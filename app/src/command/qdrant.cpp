#include "velmora_lib/command/qdrant.hpp"
#include "blocking/pool.hpp"

#include "vector_http.hpp"

#include <fmt/format.h>

#include "tracing/tracing.hpp"
#include "utils/http.hpp"
#include "utils/utf8.hpp"
#include "velmora_lib/utils/constants.hpp"

namespace velmora_lib::command::qdrant {
namespace {
constexpr const char* kTarget = "velmora_lib::command::qdrant";
constexpr std::string_view kHealthy = "healthz check passed";
}  // namespace

boost::asio::awaitable<tl::expected<::utils::http::Response, ::utils::http::Error>> send_to_vector_server(
    ::utils::http::Request request) {
  // Named first: g++ 12 destroys a closure twice when it is built inside a co_await.
  auto send = [request = std::move(request)] {
    ::utils::http::Client client;
    return client.send(request);
  };
  co_return co_await blocking::run(send);
}

std::string local_http_url(const std::string& path) {
  return fmt::format("http://127.0.0.1:{}{}", utils::constants::QDRANT_HTTP_PORT(), path);
}

boost::asio::awaitable<shell::CommandResult> is_qdrant_alive(shell::App, nlohmann::json) {
  const std::string url = local_http_url("/healthz");
  TRACE_INFO(kTarget, "check qdrant url {}", url);
  ::utils::http::Request request;
  request.url = url;
  auto answer = co_await send_to_vector_server(std::move(request));
  if (!answer) {
    TRACE_ERROR(kTarget, "request qdrant {} error. {}", url, answer.error().message);
    co_return nlohmann::json(false);
  }
  // The status is not looked at: the body alone tells a healthy server.
  co_return nlohmann::json(::utils::utf8::lossy(answer->body) == kHealthy);
}

}  // namespace velmora_lib::command::qdrant
