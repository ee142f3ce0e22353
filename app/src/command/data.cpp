#include "velmora_lib/command/data.hpp"
#include "blocking/pool.hpp"

#include <cctype>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "conf/config.hpp"
#include "pipeline_job/stored_files.hpp"
#include "seaorm_db/connection.hpp"
#include "server/http.hpp"
#include "tracing/tracing.hpp"
#include "utils/http.hpp"
#include "vector_db/qdrant.hpp"
#include "vector_http.hpp"
#include "velmora_lib/command/qdrant.hpp"
#include "velmora_lib/state.hpp"
// The program's library does not carry the migration component's include folder; its
// code is linked through the database layer.
#include "migration/migrator.hpp"

namespace velmora_lib::command::data {
namespace {

constexpr const char* kTarget = "velmora_lib::command::data";

// A collection name is configuration, but it goes into a URL path: escape everything
// outside the unreserved set so it stays one segment.
std::string path_segment(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

shell::CommandResult to_result(const tl::expected<void, std::string>& outcome) {
  if (!outcome) return tl::unexpected(outcome.error());
  return nlohmann::json(nullptr);
}

// Waits for the bridged calls in flight and keeps new ones out while the data they
// serve is wiped; none when the back end has not started (no call can be in flight).
boost::asio::awaitable<std::optional<async_sync::AsyncSharedMutex::Guard>> hold_router_alone(const shell::App& app) {
  auto state = app.try_state<state::AppState>();
  if (!state || !state->router) co_return std::nullopt;
  co_return co_await state->router->mutex.exclusive_lock();
}

// A reading of the collection that a vector server which does not answer (restarting,
// or hung) stops within seconds: it only checks, before anything is changed.
constexpr std::chrono::milliseconds kCheckTimeout{3000};

// One request on the chunk collection over the vector server's HTTP port; `timeout`
// replaces the client's whole-request limit.
boost::asio::awaitable<tl::expected<void, std::string>> chunk_collection_request(
    const char* method, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  const auto config = conf::config();
  const std::string url = qdrant::local_http_url("/collections/" + path_segment(config->qdrant_chunk_collection_name));
  ::utils::http::Request request;
  request.method = method;
  request.url = url;
  request.timeout = timeout;
  if (timeout) request.connect_timeout = timeout;
  if (!config->qdrant_api_key.empty()) request.headers.emplace_back("api-key", config->qdrant_api_key);
  auto answer = co_await qdrant::send_to_vector_server(std::move(request));
  if (!answer) {
    TRACE_ERROR(kTarget, "request qdrant {} error. {}", url, answer.error().message);
    if (::utils::http::may_pass(answer.error()))
      co_return tl::unexpected(fmt::format(
          "The vector server is not answering (it is restarting or stopped); the command can be repeated in a few "
          "seconds ({})",
          answer.error().message));
    co_return tl::unexpected(answer.error().message);
  }
  // A collection that is not there is already removed; any other failure status means
  // the server refused (a wrong key) or failed, and the points are still in place.
  if (answer->success() || answer->status == 404) co_return tl::expected<void, std::string>{};
  const std::string error = fmt::format("{} qdrant collection failed with status {} {}",
                                        std::string_view(method) == "DELETE" ? "remove" : "read", answer->status,
                                        server::reason_phrase(static_cast<unsigned>(answer->status)));
  TRACE_ERROR(kTarget, "request qdrant {} error. {}", url, error);
  co_return tl::unexpected(error);
}

}  // namespace

boost::asio::awaitable<tl::expected<void, std::string>> remove_chunk_collection() {
  TRACE_INFO(kTarget, "remove qdrant arvelle collection");
  auto removed = co_await chunk_collection_request("DELETE");
  vector_db::forget_collection(conf::config()->qdrant_chunk_collection_name);
  co_return removed;
}

boost::asio::awaitable<tl::expected<void, std::string>> vector_store_answers() {
  co_return co_await chunk_collection_request("GET", kCheckTimeout);
}

boost::asio::awaitable<tl::expected<void, std::string>> refresh_schema() {
  auto refresh = []() -> tl::expected<void, std::string> {
    auto refreshed = migration::Migrator::refresh(seaorm_db::get_db());
    if (!refreshed) return tl::unexpected(refreshed.error().display());
    // No document is left, and ids start again: no stored file or page picture belongs
    // to anything now.
    pipeline_job::stored_files::remove_all_stored_files(kTarget);
    return {};
  };
  co_return co_await blocking::run(refresh);
}

boost::asio::awaitable<shell::CommandResult> refresh_qdrant_data(shell::App app, nlohmann::json) {
  auto alone = co_await hold_router_alone(app);
  auto removed = co_await remove_chunk_collection();
  co_return to_result(removed);
}

boost::asio::awaitable<shell::CommandResult> refresh_database(shell::App app, nlohmann::json) {
  auto alone = co_await hold_router_alone(app);
  auto refreshed = co_await refresh_schema();
  co_return to_result(refreshed);
}

// The database goes first and the vector data only once it has committed, so that a
// refresh either completes or changes nothing: a vector server that cannot be reached or
// refuses the key stops it before the database is touched, and a database refresh that
// fails leaves every point in place.
boost::asio::awaitable<shell::CommandResult> refresh_all_data(shell::App app, nlohmann::json) {
  auto alone = co_await hold_router_alone(app);
  if (auto ready = co_await vector_store_answers(); !ready) co_return tl::unexpected(ready.error());
  TRACE_INFO(kTarget, "refresh database");
  if (auto refreshed = co_await refresh_schema(); !refreshed) co_return tl::unexpected(refreshed.error());
  TRACE_INFO(kTarget, "clear qdratn data");
  auto removed = co_await remove_chunk_collection();
  co_return to_result(removed);
}

}  // namespace velmora_lib::command::data
