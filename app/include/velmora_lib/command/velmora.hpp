#pragma once
// The bridge commands: the page's only road to the HTTP API. Each hands one request to
// the in-process router under the router's first-come, first-served lock.
//  - `velmora`: holds the lock until the whole answer is read; answers the body text
//    whatever the status.
//  - `velmora_stream`: holds the lock until the answer's head exists, then relays the
//    body chunk by chunk to the page's channel "onEvent" (each message the chunk's bytes
//    as an array of numbers) and answers null; a non-2xx answer's body is the error. A
//    read error of the body is relayed as its text; a second one with no chunk between
//    ends the call with an error.
//  - `velmora_formdata`: sends its JSON body as compact JSON with sorted keys and
//    "Content-Type: application/json"; answers the body text whatever the status. From
//    the page server it also takes the page's form with the file's bytes as they are.
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "velmora_lib/shell/commands.hpp"

namespace velmora_lib::command::velmora {

boost::asio::awaitable<shell::CommandResult> velmora(shell::App app, nlohmann::json args);
boost::asio::awaitable<shell::CommandResult> velmora_stream(shell::App app, nlohmann::json args);
boost::asio::awaitable<shell::CommandResult> velmora_formdata(shell::App app, nlohmann::json args);
// The page's own form as it was sent (file bytes as they are): the record names path,
// method and headers, the form's Content-Type among them; answers the body text.
boost::asio::awaitable<shell::CommandResult> velmora_formdata_bytes(shell::App app, nlohmann::json args,
                                                                    std::string form);

}  // namespace velmora_lib::command::velmora
