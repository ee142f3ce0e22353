#include "velmora_lib/command/health.hpp"

#include "velmora_lib/state.hpp"

namespace velmora_lib::command {

boost::asio::awaitable<shell::CommandResult> health(shell::App app, nlohmann::json) {
  auto state = app.try_state<state::AppState>();
  if (!state) co_return tl::unexpected(std::string("the back end is still starting"));
  auto request = server::make_request(server::http::verb::get, "/api/health");
  auto guard = co_await state->router->mutex.shared_lock();
  server::Response response = co_await state->router->router.call(std::move(request));
  co_return nlohmann::json{{"status", static_cast<unsigned>(response.status())}, {"body", response.body()}};
}

}  // namespace velmora_lib::command
