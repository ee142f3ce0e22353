#pragma once
// The bridge between the page and the command registry: one invocation in, one reply out.
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "velmora_lib/shell/app.hpp"

namespace velmora_lib::shell::bridge {

// Runs the command named in {"cmd": ..., "args": ...} and answers
// {"ok": true, "value": ...} or {"ok": false, "error": "..."}; a malformed message
// answers "malformed invocation: <reason>" (placed " at line L column C" where the text
// has a place for it) without running anything.
boost::asio::awaitable<nlohmann::json> handle(App app, std::string message);

// An upload the page posts with the file's own bytes (no number arrays): `record` is the
// JSON text of the request record without its body (path, method, headers),
// `content_type` the form's own type with its boundary, `form` the body as sent. It goes
// to `velmora_formdata` and is answered like `handle`.
boost::asio::awaitable<nlohmann::json> handle_upload(App app, std::string record, std::string content_type,
                                                     std::string form);
// The largest upload body taken (MAX_UPLOAD_SIZE_MB, as the API takes it) and the
// message a larger one is refused with.
std::uint64_t upload_limit();
std::string upload_too_large();

}  // namespace velmora_lib::shell::bridge
