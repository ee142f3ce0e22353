// The window front: one GTK window with a web view of the page, served from the assets
// the program carries through the "velmora" URI scheme; the page reaches the commands
// through a script message handler and gets replies and channel messages back as
// script calls.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tracing/tracing.hpp"
#include "utils/strict_json.hpp"
#include "velmora_lib/lifecycle.hpp"
#include "velmora_lib/shell/bridge.hpp"
#include "velmora_lib/shell/front.hpp"
#include "velmora_lib/shell/runtime.hpp"

namespace velmora_lib::shell {
namespace {

constexpr const char* kTarget = "velmora_lib::shell::window";
constexpr const char* kScheme = "velmora";

struct Window {
  App app;
  SetupStep setup;
  RunEventHandler on_event;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Runs `script` in the page, on the main thread.
void evaluate_in_page(WebKitWebView* view, std::string script) {
  auto* task = new std::pair<WebKitWebView*, std::string>(view, std::move(script));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<std::pair<WebKitWebView*, std::string>*>(data);
        webkit_web_view_evaluate_javascript(t->first, t->second.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::pair<WebKitWebView*, std::string>*>(data); });
}

class WindowPage final : public PageSink {
 public:
  explicit WindowPage(WebKitWebView* view) : view_(view) {}
  void emit(std::string_view message) override {
    std::string script;
    script.reserve(message.size() + 48);
    script.append("window.__velmora && window.__velmora.__emit(").append(message).append(")");
    evaluate_in_page(view_, std::move(script));
  }

 private:
  WebKitWebView* view_;
};

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  auto bytes = find_asset(path);
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of the page", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes->size()),
                                   std::string(mime_type(path)).c_str());
  g_object_unref(stream);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<Window*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  auto read = utils::strict_json::parse_json(message);
  if (!read || !read->is_object() || !read->contains("id")) return;
  auto& parsed = *read;
  const nlohmann::json id = parsed["id"];
  WebKitWebView* view = w->view;
  Runtime::get().spawn(
      [](App app, WebKitWebView* view, nlohmann::json id, std::string message) -> boost::asio::awaitable<void> {
        auto reply = co_await bridge::handle(app, std::move(message));
        evaluate_in_page(view,
                         "window.__velmora && window.__velmora.__resolve(" + id.dump() + "," + reply.dump() + ")");
      }(w->app, view, id, std::move(message)),
      "bridged command");
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) TRACE_INFO(kTarget, "main window loaded {}", webkit_web_view_get_uri(view));
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  TRACE_ERROR(kTarget, "main window failed to load {}: {}", uri, error ? error->message : "unknown error");
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->on_event(w->app, RunEvent::ExitRequested);
  return TRUE;
}

void create_window(Window& w) {
  const WindowConfig& cfg = w.app.context().window;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::velmora", G_CALLBACK(on_script_message), &w);
  webkit_user_content_manager_register_script_message_handler(content, "velmora");
  w.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(w.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(w.window, cfg.label.c_str());
  gtk_window_set_title(GTK_WINDOW(w.window), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), cfg.width, cfg.height);
  GdkGeometry hints{};
  hints.min_width = cfg.min_width;
  hints.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
  gtk_widget_show_all(w.window);
  w.app.attach_page(std::make_shared<WindowPage>(w.view));
  webkit_web_view_load_uri(w.view, (std::string(kScheme) + "://localhost/" + cfg.url).c_str());
}

gboolean on_loop_ready(gpointer data) {
  auto* w = static_cast<Window*>(data);
  create_window(*w);
  if (auto ok = w->setup(w->app); !ok) lifecycle::fatal("Failed to setup app: " + ok.error());
  w->on_event(w->app, RunEvent::Ready);
  return G_SOURCE_REMOVE;
}

}  // namespace

void run_window(const App& app, const SetupStep& setup, const RunEventHandler& on_event) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "cannot open the display %s; serving the page over loopback HTTP instead\n",
                 display != nullptr ? display : "(wayland)");
    run_headless(app, setup, on_event);
    return;
  }
  // Lives until the process ends: the loop below never hands control back before exit.
  auto* w = new Window{app, setup, on_event};
  g_idle_add(on_loop_ready, w);
  gtk_main();
  on_event(app, RunEvent::Exit);
}

}  // namespace velmora_lib::shell
