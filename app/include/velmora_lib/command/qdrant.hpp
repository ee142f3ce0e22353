#pragma once
// `is_qdrant_alive`: true exactly when the vector server's health route answers the
// text "healthz check passed"; any failure answers false.
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "velmora_lib/shell/commands.hpp"

namespace velmora_lib::command::qdrant {

boost::asio::awaitable<shell::CommandResult> is_qdrant_alive(shell::App app, nlohmann::json args);

// "http://127.0.0.1:<vector server HTTP port><path>"
std::string local_http_url(const std::string& path);

}  // namespace velmora_lib::command::qdrant
