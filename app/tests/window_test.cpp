// The real program on a virtual display: the window shows the page, whose bridge reaches
// the commands; a screenshot of the screen goes to the test output folder. Scripts run in
// the window's own page through the web engine's remote inspector, so the commands are
// reached the way the page reaches them: through the web view's script message handler.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "program_runner.hpp"
#include "screen_picture.hpp"
#include "window_inspector.hpp"

using namespace program_test;
using nlohmann::json;

namespace {

// A virtual X display on the first free number (the server picks it and reports it once
// it accepts clients), ended with its whole process group. It never resets between clients,
// so the probe below cannot leave the program connecting to a server in mid-reset; what the
// server says goes to `log`.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const fs::path& log) : log_(log) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const pid_t test = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      die_with_test(test);
      ::close(fds[0]);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset",
               nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    // The server writes the number and its newline separately, and dies when the second
    // write finds the pipe closed: read up to the newline before closing.
    std::string number;
    char c = 0;
    for (ssize_t n; number.size() < 16 && (n = ::read(fds[0], &c, 1)) != 0 && c != '\n';)
      if (n > 0) number += c;
      else if (errno != EINTR) break;
    ::close(fds[0]);
    if (number.empty() || c != '\n') return;
    const std::string name = ":" + number;
    // A client's view: the display answers.
    if (std::system(("xdpyinfo -display " + name + " >/dev/null 2>&1").c_str()) == 0) name_ = name;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }
  std::string log() const { return read_file(log_); }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  std::string name_;
};

// What the page's script sees of one invocation: {"ok": true, "value": ...} or
// {"ok": false, "error": ...}, the same shape as the bridge's replies.
std::string invoke_script(const std::string& cmd, const json& args) {
  return "window.__velmora.invoke(" + json(cmd).dump() + ", " + args.dump() +
         ").then((value) => JSON.stringify({ ok: true, value }),"
         " (e) => JSON.stringify({ ok: false, error: e.message }))";
}

// A streaming invocation whose channel the page listens to; "relayed" holds the bytes of
// every frame that arrived, as text.
std::string stream_script(const json& args, const std::string& channel) {
  return "(async () => {"
         "  const bytes = [];"
         "  const stop = window.__velmora.listen(" +
         json(channel).dump() +
         ", (frame) => bytes.push(...frame));"
         "  try {"
         "    const value = await window.__velmora.invoke('velmora_stream', " +
         args.dump() +
         ");"
         // Frames and the reply travel as separate calls into the page.
         "    for (let i = 0; i < 50 && bytes.length === 0; ++i) await new Promise((r) => setTimeout(r, 20));"
         "    return JSON.stringify({ ok: true, value, relayed: new TextDecoder().decode(new Uint8Array(bytes)) });"
         "  } catch (e) {"
         "    return JSON.stringify({ ok: false, error: e.message });"
         "  } finally { stop(); }"
         "})()";
}

// The page's own status lines: {"health": {"state": ..., "text": ...}, "model": {...}}.
constexpr const char* kShownStates =
    "JSON.stringify(Object.fromEntries([...document.querySelectorAll('dd')]"
    ".map((d) => [d.id, { state: d.dataset.state, text: d.textContent }])))";

// Where the page laid out its heading and health line, its viewport, and the colours
// its style sheet gives the background, the heading and an "ok" state, resolved by the
// page itself.
constexpr const char* kLayout =
    "(() => {"
    "  const box = (e) => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; };"
    "  const rgb = (c) => c.match(/\\d+/g).slice(0, 3).map(Number);"
    "  const health = document.getElementById('health');"
    "  return JSON.stringify({"
    "    ratio: window.devicePixelRatio, viewport: [window.innerWidth, window.innerHeight],"
    "    heading: box(document.querySelector('h1')), health: box(health),"
    "    background: rgb(getComputedStyle(document.body).backgroundColor),"
    "    heading_colour: rgb(getComputedStyle(document.querySelector('h1')).color),"
    "    ok_colour: rgb(getComputedStyle(health).color) });"
    "})()";

// Resolves once the page has produced a frame after every change so far.
constexpr const char* kPainted =
    "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done('painted'))))";

window_test::Box box_of(const json& b, double ratio) {
  return {static_cast<int>(b[0].get<double>() * ratio), static_cast<int>(b[1].get<double>() * ratio),
          static_cast<int>(b[2].get<double>() * ratio), static_cast<int>(b[3].get<double>() * ratio)};
}

window_test::Rgb rgb_of(const json& c) { return {c[0].get<int>(), c[1].get<int>(), c[2].get<int>()}; }

json parsed(const std::optional<std::string>& text) { return text ? json::parse(*text, nullptr, false) : json(); }

json record(std::string path, std::string method = "GET", json body = nullptr) {
  return json{
      {"path", std::move(path)}, {"method", std::move(method)}, {"body", std::move(body)}, {"headers", json::object()}};
}

}  // namespace

TEST(WindowProgram, ShowsThePageWhoseBridgeReachesTheApiAndStopsOnSigterm) {
  Home home;
  VirtualDisplay display(home.root / "xvfb.log");
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start or does not answer:\n" << display.log();
  const unsigned short inspector_port = window_test::free_port();
  ProgramRun run(home, {{"DISPLAY", display.name()},
                        {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(inspector_port)}});
  ASSERT_TRUE(run.wait_for("main window loaded velmora://localhost/index.html", 90s))
      << "display " << display.name() << "\n"
      << run.output() << "\nXvfb:\n"
      << display.log();
  ASSERT_TRUE(run.wait_for("command health answered ok", 30s)) << run.output();
  EXPECT_EQ(run.page_url(), "");  // the page is in the window, not on a loopback port

  {
    window_test::PageInspector page;
    ASSERT_TRUE(page.attach(inspector_port, "velmora://localhost/index.html", 30s)) << run.output();

    // The page's own calls at load, as it shows them.
    json shown;
    test_support::wait_until(
        [&] {
          shown = parsed(page.evaluate(kShownStates));
          return shown.is_object() && shown["model"].value("state", "") != "pending";
        },
        10s, 100ms);
    ASSERT_TRUE(shown.is_object()) << run.output();
    EXPECT_EQ(shown["health"], (json{{"state", "ok"}, {"text", "ok (ok)"}})) << shown.dump();
    EXPECT_EQ(shown["model"].value("state", ""), "ok") << shown.dump();
    EXPECT_EQ(json::parse(shown["model"].value("text", ""), nullptr, false).value("selected_model", ""), "Online")
        << shown.dump();

    // The API bridge from inside the window.
    const json health = parsed(page.evaluate(invoke_script("velmora", {{"request", record("/api/health")}})));
    EXPECT_EQ(health, (json{{"ok", true}, {"value", "ok"}})) << health.dump();

    // The assembled router has no event-stream route yet, so the relay is shown on the
    // health route: its whole body comes through the page's channel before the reply.
    const json streamed = parsed(page.evaluate(
        stream_script({{"request", record("/api/health")}, {"onEvent", "health-stream"}}, "health-stream")));
    EXPECT_EQ(streamed, (json{{"ok", true}, {"value", nullptr}, {"relayed", "ok"}})) << streamed.dump();

    // A form to a route that does not exist: the router's answer is the command's value.
    const json form = parsed(page.evaluate(
        invoke_script("velmora_formdata", {{"request", record("/api/no-such-route", "POST", {{"a", 1}})}})));
    EXPECT_TRUE(form.value("ok", false)) << form.dump();
    EXPECT_TRUE(form["value"].is_string()) << form.dump();
    // A refusal reaches the page as a rejected promise.
    const json no_form =
        parsed(page.evaluate(invoke_script("velmora_formdata", {{"request", record("/api/health", "POST")}})));
    EXPECT_EQ(no_form, (json{{"ok", false}, {"error", "form-data not found"}})) << no_form.dump();

    // All of them went through the command registry, not a loopback port.
    const std::string out = run.output();
    for (const char* line :
         {"command get_model_state answered ok", "command velmora answered ok", "command velmora_stream answered ok",
          "command velmora_formdata answered ok", "command velmora_formdata answered an error"})
      EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

    // What the screen shows: the window (the only one, at the screen's origin) filled
    // with the page's background, the heading drawn in its colour and the health line in
    // the "ok" colour, where the page laid them out. A blank or black screen fails.
    const json layout = parsed(page.evaluate(kLayout));
    ASSERT_TRUE(layout.is_object()) << run.output();
    const double ratio = layout["ratio"].get<double>();
    const auto heading = box_of(layout["heading"], ratio);
    const auto health_line = box_of(layout["health"], ratio);
    const auto background = rgb_of(layout["background"]);
    const auto heading_colour = rgb_of(layout["heading_colour"]);
    const auto ok_colour = rgb_of(layout["ok_colour"]);
    const window_test::Box viewport{0, 0, static_cast<int>(layout["viewport"][0].get<double>() * ratio),
                                    static_cast<int>(layout["viewport"][1].get<double>() * ratio)};
    const fs::path shots = fs::path(VELMORA_BUILD_DIR_PATH) / "app" / "test-output";
    fs::create_directories(shots);
    const fs::path shot = shots / "window.png";
    // The compositor may still be a frame behind the page: look again (bounded) until
    // the screen shows what the page drew.
    std::optional<window_test::ScreenPicture> picture;
    auto shows_the_page = [&] {
      return picture && picture->count(heading, heading_colour, 48) > 50 &&
             picture->count(health_line, ok_colour, 48) > 50 &&
             picture->count(viewport, background, 4) > viewport.width * viewport.height / 2;
    };
    for (int attempt = 0; attempt < 20 && !shows_the_page(); ++attempt) {
      ASSERT_EQ(page.evaluate(kPainted), std::optional<std::string>("painted"));
      picture = window_test::ScreenPicture::capture(display.name(), shot);
      ASSERT_TRUE(picture) << "no screenshot of " << display.name();
    }
    ASSERT_TRUE(picture);
    EXPECT_GT(picture->count(heading, heading_colour, 48), 50) << "heading not drawn, see " << shot;
    EXPECT_GT(picture->count(health_line, ok_colour, 48), 50) << "health line not shown as ok, see " << shot;
    EXPECT_GT(picture->count(viewport, background, 4), viewport.width * viewport.height / 2)
        << "page background not filling the window, see " << shot;
    // Below the lines the window shows background only.
    EXPECT_EQ(picture->count({0, viewport.height - 40, viewport.width, 20}, ok_colour, 48), 0);
  }

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), std::optional<int>(0)) << run.output();
  EXPECT_NE(run.output().find("Shutdown completed"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.pg_data() / "postmaster.pid"));
}
