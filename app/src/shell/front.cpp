/*
 * Picks the window or the headless front by whether a display is named, and maps asset names to
 * content types by their ending.
 */
#include "velmora_lib/shell/front.hpp"

#include <cstdlib>

namespace velmora_lib::shell {

bool display_named() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    // A variable set to an empty text counts as not set.
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

void run(const App& app, const SetupStep& setup, const RunEventHandler& on_event) {
  if (display_named()) run_window(app, setup, on_event);
  else run_headless(app, setup, on_event);
}

std::string_view mime_type(std::string_view name) {
  // Case matters: "logo.png" is image/png, while "logo.PNG" falls through to
  // application/octet-stream.
  auto ends = [&](std::string_view ext) {
    return name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

}  // namespace velmora_lib::shell
