#pragma once
// Runs the real program for a test: its own HOME and XDG folders, its own session (so
// that everything it starts can be found and ended), output captured in a file. The
// destructor leaves nothing running, whatever the test did: the program's session is
// killed, a database server still running on its data folder is stopped, and recorded
// children are ended.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"
#include "velmora_lib/embedded_pg/programs.hpp"
#include "velmora_lib/shell/pid_records.hpp"

namespace program_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::read_file;

// Without colour codes, for matching.
inline std::string plain(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      while (i < text.size() && text[i] != 'm') ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

inline fs::path built_program() { return fs::path(VELMORA_BUILD_DIR_PATH) / "app" / "velmora"; }

// A private folder tree standing in for the user's home.
struct Home {
  test_support::TempDir dir{"app"};
  fs::path root = dir.path();
  fs::path data() const { return root / "data" / "org.velmora.desktop"; }
  fs::path logs() const { return state() / "logs"; }
  fs::path pg_data() const { return data() / "postgres_data"; }
  fs::path state() const { return root / "state" / "org.velmora.desktop"; }
  fs::path records() const { return state() / "run"; }

  // Ends whatever a run on this home left behind.
  void end_leftovers() const {
    if (fs::exists(pg_data() / "postmaster.pid")) {
      if (auto programs = velmora_lib::embedded_pg::ServerPrograms::locate())
        (void)programs->run("pg_ctl", {"stop", "--pgdata", pg_data().string(), "--wait", "--mode", "immediate"}, {},
                            std::chrono::seconds(60));
    }
    velmora_lib::shell::pid_records::end_recorded(records(), std::chrono::seconds(5));
  }
};

// A folder of the program below `home`: the built program, its env file and its vector
// server (named `vector_server` in the resources), and the `resources` given (the name in
// the resources, the file copied there). The program to run.
inline fs::path program_copy(const Home& home, const std::vector<std::pair<std::string, fs::path>>& resources,
                             const std::string& vector_server = "qdrant") {
  const fs::path built = built_program().parent_path();
  const fs::path dir = home.root / "program";
  fs::create_directories(dir / "resources");
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"velmora", "velmora"},
                                 {"resources/qdrant", "resources/" + vector_server}}) {
    std::error_code ec;
    fs::create_hard_link(built / from, dir / to, ec);
    if (ec) fs::copy_file(built / from, dir / to);
  }
  fs::copy_file(built / "resources" / "env", dir / "resources" / "env");
  for (const auto& [name, file] : resources) fs::copy_file(file, dir / "resources" / name);
  return dir / "velmora";
}

// In a child that leads its own session (so that its whole group can be ended): it is
// killed when the test process ends, however that ends (a time-out, a crash), instead of
// living on with the program's fixed ports. `parent`: the test's pid before the fork.
inline void die_with_test(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
}

class ProgramRun {
 public:
  // `open_files`: the program's hard (and soft) open-file limit, when given.
  ProgramRun(const Home& home, std::vector<std::pair<std::string, std::string>> extra_env = {},
             fs::path program = built_program(), std::optional<rlim_t> open_files = std::nullopt)
      : home_(home), output_(home.root / ("output-" + std::to_string(++counter()) + ".txt")) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "HOME=" + home.root.string(),
                                    "XDG_DATA_HOME=" + (home.root / "data").string(),
                                    "XDG_STATE_HOME=" + (home.root / "state").string(),
                                    "XDG_CACHE_HOME=" + (home.root / "cache").string(),
                                    "XDG_CONFIG_HOME=" + (home.root / "config").string(),
                                    "XDG_RUNTIME_DIR=" + home.root.string()};
    for (auto& [k, v] : extra_env) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = program.string();
    char* argv[] = {exe.data(), nullptr};
    const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t test = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      die_with_test(test);
      if (open_files) {
        rlimit limit{*open_files, *open_files};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(out);
  }

  // The program and anything left in its session. The program is reaped only here: until
  // then its pid, and with it the session's id, cannot pass to another process (another
  // test's Xvfb or server leading its own session), which a late group kill would hit.
  ~ProgramRun() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!leave_leftovers_) home_.end_leftovers();
  }

  // For tests of the next start: what this run left running stays (the next run's
  // clean-up, or its own destructor, ends it).
  void leave_leftovers() { leave_leftovers_ = true; }

  pid_t pid() const { return pid_; }
  std::string output() const { return plain(read_file(output_)); }

  // Waits until the output holds `text`; false on time-out or when the program ended.
  bool wait_for(const std::string& text, std::chrono::seconds limit = 60s) {
    test_support::wait_until([&] { return output().find(text) != std::string::npos || ended(); }, limit, 50ms);
    return output().find(text) != std::string::npos;
  }

  // The exit status once the program has ended within `limit`.
  std::optional<int> wait_exit(std::chrono::seconds limit = 60s) {
    test_support::wait_until([&] { return ended(); }, limit, 50ms);
    return status_;
  }

  void signal(int number) const { ::kill(pid_, number); }
  // To the program's whole process group, as the terminal sends Ctrl+C or its hang-up.
  void signal_group(int number) const { ::kill(-pid_, number); }

  // The token-protected page address printed at start.
  std::string page_url() const {
    const std::string text = output();
    const std::string marker = "Velmora page: ";
    const auto at = text.find(marker);
    if (at == std::string::npos) return {};
    return text.substr(at + marker.size(), text.find('\n', at) - at - marker.size());
  }

 private:
  // Seen without reaping (see the destructor).
  bool ended() {
    if (status_) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
      status_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
      return true;
    }
    return false;
  }
  static int& counter() {
    static int n = 0;
    return n;
  }

  const Home& home_;
  fs::path output_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  bool leave_leftovers_ = false;
};

// The pid in a run record ("<pid>\n<exe>\n<signal>\n").
// Each line appears in the output, after the one before it.
inline ::testing::AssertionResult in_order(const std::string& output, std::initializer_list<std::string> lines) {
  size_t at = 0;
  for (const auto& line : lines) {
    const auto found = output.find(line, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "missing or out of order: \"" << line << "\"";
    at = found + line.size();
  }
  return ::testing::AssertionSuccess();
}

inline pid_t recorded_pid(const fs::path& record) {
  std::ifstream in(record);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// True while a process with this pid exists (zombies count as gone).
inline bool alive(pid_t pid) { return !velmora_lib::shell::pid_records::exe_of(pid).empty(); }

// The processes of the session the program led (its own children and theirs).
inline std::vector<pid_t> session_members(pid_t session) {
  std::vector<pid_t> members;
  DIR* proc = ::opendir("/proc");
  for (dirent* entry; proc != nullptr && (entry = ::readdir(proc)) != nullptr;) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string stat = read_file(fs::path("/proc") / entry->d_name / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0, group = 0, sid = 0;
    fields >> state >> ppid >> group >> sid;
    if (sid == session && state != "Z") members.push_back(pid);
  }
  if (proc != nullptr) ::closedir(proc);
  return members;
}

// How many times `part` appears in `text`.
inline std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace program_test

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace program_test {

struct HttpReply {
  unsigned status = 0;
  std::string body;
  std::string set_cookie;
};

// One request to a loopback address "http://127.0.0.1:<port><target>".
inline HttpReply http_request(const std::string& url, boost::beast::http::verb method = boost::beast::http::verb::get,
                              std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  const std::string rest = url.substr(std::string("http://").size());
  const auto slash = rest.find('/');
  const std::string host_port = rest.substr(0, slash);
  const std::string target = rest.substr(slash);
  const auto colon = host_port.find(':');
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address(host_port.substr(0, colon)),
                  static_cast<unsigned short>(std::stoi(host_port.substr(colon + 1)))});
  // A server that stops answering fails the request instead of hanging the test.
  const timeval patience{60, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, host_port);
  for (auto& [k, v] : headers) req.set(k, v);
  req.body() = std::move(body);
  req.prepare_payload();
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  boost::system::error_code ec;
  http::read(socket, buffer, res, ec);
  HttpReply reply{res.result_int(), res.body(), {}};
  if (auto c = res.find(http::field::set_cookie); c != res.end()) reply.set_cookie = std::string(c->value());
  return reply;
}

// The page's command bridge of a running program, with the token from its page address.
class PageBridge {
 public:
  explicit PageBridge(const std::string& page_url)
      : base_(page_url.substr(0, page_url.find("/index.html"))), token_(page_url.substr(page_url.find("token=") + 6)) {}

  nlohmann::json invoke(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) const {
    namespace http = boost::beast::http;
    const auto reply = http_request(base_ + "/__velmora/invoke", http::verb::post,
                                    {{"Content-Type", "application/json"}, {"X-Velmora-Token", token_}},
                                    nlohmann::json{{"cmd", cmd}, {"args", std::move(args)}}.dump());
    return nlohmann::json::parse(reply.body, nullptr, false);
  }
  // The raw request body as a page could send it, well-formed or not.
  nlohmann::json invoke_raw(const std::string& body) const {
    namespace http = boost::beast::http;
    const auto reply = http_request(base_ + "/__velmora/invoke", http::verb::post,
                                    {{"Content-Type", "application/json"}, {"X-Velmora-Token", token_}}, body);
    return nlohmann::json::parse(reply.body, nullptr, false);
  }
  // Retries until the answer is ok (start-up work still running), bounded.
  nlohmann::json invoke_until_ok(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) const {
    nlohmann::json last;
    test_support::wait_until(
        [&] {
          last = invoke(cmd, args);
          return last.is_object() && last.value("ok", false) && last["value"] != nlohmann::json(false);
        },
        std::chrono::seconds(30), std::chrono::milliseconds(100));
    return last;
  }

 private:
  std::string base_;
  std::string token_;
};

}  // namespace program_test
