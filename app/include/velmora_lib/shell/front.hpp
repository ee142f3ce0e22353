#pragma once
// The event loop of the shell and the page it shows. With a display, a GTK window
// labelled "main" holds a web view of the page; without one (no DISPLAY or
// WAYLAND_DISPLAY), the page and the command bridge are served over HTTP on a random
// loopback port behind a random per-run token, printed on standard output.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "velmora_lib/shell/app.hpp"

namespace velmora_lib::shell {

enum class RunEvent { Ready, ExitRequested, Exit };

using SetupStep = std::function<tl::expected<void, std::string>(const App&)>;
using RunEventHandler = std::function<void(const App&, RunEvent)>;

// Runs the loop on the calling (main) thread: shows the page, calls `setup` on this
// thread (a failure ends the process with "Failed to setup app: ..."), then delivers
// Ready; ExitRequested when the last window closes, Exit when the loop ends.
void run(const App& app, const SetupStep& setup, const RunEventHandler& on_event);

// The page's assets carried in the program ("index.html", "__velmora/bridge.js", ...).
std::optional<std::string_view> find_asset(std::string_view name);
// The MIME type for an asset name, by its extension.
std::string_view mime_type(std::string_view name);

// Internal: the two fronts.
void run_window(const App& app, const SetupStep& setup, const RunEventHandler& on_event);
void run_headless(const App& app, const SetupStep& setup, const RunEventHandler& on_event);
// Whether the environment names a display.
bool display_named();

}  // namespace velmora_lib::shell
