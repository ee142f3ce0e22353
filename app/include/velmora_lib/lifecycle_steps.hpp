#pragma once
// The set-up step, run once on the main thread when the event loop is ready, and the
// shutdown sequence, run on a signal or when the window goes away.
#include <string>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "velmora_lib/shell/app.hpp"

namespace velmora_lib {

// Logging, environment file, log clean-up, database and API, background work, model
// start-up, vector server. The error is the text of a failed vector-server start.
tl::expected<void, std::string> setup(const shell::App& app);

// Stops, in order: background workers and running chats, office conversions (their
// converters and copies), PostgreSQL, the vector server, the model servers; saves the
// model state; pauses 200 ms; logs "Shutdown completed".
boost::asio::awaitable<void> shutdown(shell::App app);

}  // namespace velmora_lib

namespace velmora_lib::utils {
// Raises the open-file soft limit to the hard limit; reports on stdout/stderr.
void upgrade_rlimit();
// Everything the program (and what it starts) creates from now on is its owner's alone:
// folders 0700, files 0600.
void keep_new_files_private();
}  // namespace velmora_lib::utils
