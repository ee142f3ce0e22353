#pragma once
// Keeps an eye on the embedded PostgreSQL server while the program runs: a server that
// ends without the shutdown asking is reported, shown as down by the health route and
// started again under the restart budget.
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "server/service_health.hpp"
#include "velmora_lib/embedded_pg.hpp"
#include "velmora_lib/restart_policy.hpp"

namespace velmora_lib::embedded_pg {

// Runs until the server is being stopped or the restart budget is spent.
boost::asio::awaitable<void> watch(EmbeddedPg pg, std::shared_ptr<server::ServiceHealth> health,
                                   RestartPolicy policy = {});

}  // namespace velmora_lib::embedded_pg
