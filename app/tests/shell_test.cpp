// The shell's parts on their own: run records, the command bridge and its channel
// messages, the access scope, database settings from URLs, the vector-server
// configuration and folder access for the database server's user.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <tuple>

#include <cerrno>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>
#include <boost/asio/as_tuple.hpp>

#include "program_runner.hpp"
#include "test_support/wait.hpp"
#include "velmora_lib/embedded_pg.hpp"
#include "velmora_lib/lifecycle_steps.hpp"
#include "velmora_lib/qdrant.hpp"
#include "velmora_lib/restart_policy.hpp"
#include "velmora_lib/shell/bridge.hpp"
#include "velmora_lib/shell/channel_message.hpp"
#include "velmora_lib/shell/child.hpp"
#include "velmora_lib/shell/commands.hpp"
#include "velmora_lib/shell/pid_records.hpp"
#include "velmora_lib/shell/runtime.hpp"

using namespace velmora_lib;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Returns once the child runs /bin/sleep: the pipe's write end closes on exec, which
// ends the parent's read.
pid_t start_sleeper() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::execl("/bin/sleep", "sleep", "60", nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  char byte;
  while (::read(fds[0], &byte, 1) < 0 && errno == EINTR) {}
  ::close(fds[0]);
  return pid;
}

bool reaped_within(pid_t pid, std::chrono::milliseconds limit) {
  return test_support::wait_until([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, limit, 10ms);
}

shell::App test_app(const fs::path& root) {
  velmora_utils::AppHandle folders;
  folders.identifier = "org.velmora.test";
  folders.resolve_data_dir = [root] { return std::optional(root / "data"); };
  folders.resolve_log_dir = [root] { return std::optional(root / "logs"); };
  folders.home_dir = [root] { return std::optional(root); };
  return shell::App(shell::AppContext{}, folders, root / "program");
}

}  // namespace

TEST(RunRecords, OnlyRecordedProcessesStillRunningTheirExecutableAreEnded) {
  program_test::Home home;
  const fs::path dir = home.root / "run";
  const pid_t sleeper = start_sleeper();
  const pid_t bystander = start_sleeper();
  const fs::path sleep_exe = shell::pid_records::exe_of(sleeper);
  ASSERT_FALSE(sleep_exe.empty());
  EXPECT_EQ(shell::pid_records::record(dir, "sleeper", sleeper, sleep_exe, SIGTERM), "");
  // Same pid of a live process, but recorded as another program: left alone.
  EXPECT_EQ(shell::pid_records::record(dir, "impostor", bystander, "/usr/bin/not-this-program", SIGKILL), "");
  std::ofstream(dir / "garbage.pid") << "not a record\n";

  const auto lines = shell::pid_records::end_recorded(dir, 2s);
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_TRUE(reaped_within(sleeper, 2s));
  EXPECT_FALSE(reaped_within(bystander, 200ms));
  EXPECT_TRUE(fs::is_empty(dir));
  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, nullptr, 0);
}

TEST(RunRecords, ForgetKeepsARecordOfAnotherPid) {
  program_test::Home home;
  const fs::path dir = home.root / "run";
  shell::pid_records::record(dir, "x", 4242, "/bin/true", SIGKILL);
  shell::pid_records::forget(dir, "x", 4343);
  EXPECT_TRUE(fs::exists(dir / "x.pid"));
  shell::pid_records::forget(dir, "x", 4242);
  EXPECT_FALSE(fs::exists(dir / "x.pid"));
}

TEST(Sidecar, RelaysOutputAndTerminationAndForgetsItsRecord) {
  program_test::Home home;
  const fs::path program = home.root / "program";
  fs::create_directories(program / "resources");
  {
    std::ofstream script(program / "resources" / "talker");
    script << "#!/bin/sh\necho out-line\necho err-line >&2\nexit 3\n";
  }
  fs::permissions(program / "resources" / "talker", fs::perms::owner_all);
  auto app = test_app(home.root);
  EXPECT_FALSE(shell::Sidecar::resolve(app, "absent").has_value());
  auto sidecar = shell::Sidecar::resolve(app, "talker");
  ASSERT_TRUE(sidecar.has_value()) << sidecar.error();
  auto spawned = sidecar->spawn();
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  auto [events, child] = *spawned;
  std::string out, err, end;
  shell::Runtime::get().block_on([&]() -> boost::asio::awaitable<void> {
    for (;;) {
      // Named, not bound: g++ 12 mis-destroys a structured binding of a co_await result.
      auto awaited_ec = co_await events->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
      auto& ec = std::get<0>(awaited_ec);
      auto& e = std::get<1>(awaited_ec);
      if (ec) break;
      if (e.kind == shell::ChildEvent::Kind::Stdout) out += e.bytes;
      if (e.kind == shell::ChildEvent::Kind::Stderr) err += e.bytes;
      if (e.kind == shell::ChildEvent::Kind::Terminated) end = shell::debug_text(e);
    }
  }());
  EXPECT_EQ(out, "out-line\n");
  EXPECT_EQ(err, "err-line\n");
  EXPECT_EQ(end, "TerminatedPayload { code: Some(3), signal: None }");
  EXPECT_FALSE(child->kill().has_value());  // already reaped: never signals a recycled pid
  EXPECT_FALSE(fs::exists(shell::run_records_dir(app) / "talker.pid"));
}

TEST(ShellBridge, AnswersValuesErrorsAndMalformedInvocations) {
  program_test::Home home;
  auto app = test_app(home.root);
  app.commands().add(
      "echo", [](shell::App, nlohmann::json args) -> boost::asio::awaitable<shell::CommandResult> { co_return args; });
  app.commands().add("fails", [](shell::App, nlohmann::json) -> boost::asio::awaitable<shell::CommandResult> {
    co_return tl::unexpected(std::string("it failed"));
  });
  const struct {
    std::string message;
    std::string reply;
  } cases[] = {
      {R"({"cmd":"echo","args":{"a":1}})", R"({"ok":true,"value":{"a":1}})"},
      {R"({"cmd":"echo"})", R"({"ok":true,"value":{}})"},
      {R"({"cmd":"fails"})", R"({"error":"it failed","ok":false})"},
      {R"({"cmd":"nothing"})", R"({"error":"unknown command nothing","ok":false})"},
      {R"({"cmd":"echo","args":null,"id":7})", R"({"ok":true,"value":{}})"},
      {R"({"args":{}})", R"({"error":"malformed invocation: missing field `cmd` at line 1 column 11","ok":false})"},
      {R"({"cmd":"echo","cmd":"fails"})",
       R"({"error":"malformed invocation: duplicate field `cmd` at line 1 column 19","ok":false})"},
      {R"({"cmd":"echo","args":{"a":{"b":1,"b":2}}})",
       R"({"error":"malformed invocation: args.a: duplicate field `b` at line 1 column 36","ok":false})"},
      {R"({"cmd":"echo","verb":"x"})",
       R"({"error":"malformed invocation: unknown field `verb`, expected one of `cmd`, `args`, `id` at line 1 column 25","ok":false})"},
      {R"({"cmd":5})",
       R"({"error":"malformed invocation: cmd: invalid type: integer `5`, expected a string at line 1 column 8","ok":false})"},
      {R"(["echo"])",
       R"({"error":"malformed invocation: invalid type: sequence, expected struct Invocation at line 1 column 1","ok":false})"},
      {R"(not json)",
       R"({"error":"malformed invocation: syntax error while parsing value - invalid literal at line 1 column 2","ok":false})"},
      {R"({"cmd":"echo"} {})", R"({"error":"malformed invocation: trailing characters at line 1 column 16","ok":false})"},
      {"[" + std::string(513, '[') + std::string(514, ']'),
       R"({"error":"malformed invocation: nesting deeper than 512 levels","ok":false})"},
  };
  for (const auto& c : cases) {
    auto reply = shell::Runtime::get().block_on(shell::bridge::handle(app, c.message));
    EXPECT_EQ(reply.dump(), c.reply) << c.message;
  }
}

// A streamed body's messages are rendered straight from its bytes, into room kept from
// frame to frame: each must be the text of the general message with the numbers' array,
// whatever came before it on the stream.
TEST(ChannelMessage, ABodysBytesGiveTheTextOfTheirArrayOfNumbers) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::string frames[] = {
      "data: {\"event\":\"onAgentStream\",\"data\":{\"content\":\" t12\"}}\n\n",
      "",
      every_byte,
      "x",
      std::string("\0\0", 2),
      "\xff\xfe invalid UTF-8 \xc3",
      "data: {\"content\":\"\xc3\xbc \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\"}\n\n",
      std::string(4096, '9'),
      ":\n\n",
  };
  for (const std::string channel : {"turn", "a \"quoted\" \\ channel", "\xc3\xbc\xe6\x97\xa5", ""}) {
    shell::BytesMessage message(channel);
    for (const auto& bytes : frames) {
      nlohmann::json numbers = nlohmann::json::array();
      for (unsigned char c : bytes) numbers.push_back(static_cast<unsigned>(c));
      const std::string text(message.render(bytes));
      EXPECT_EQ(text, shell::channel_message(channel, numbers)) << channel << " / " << bytes.size() << " bytes";
      const auto read = nlohmann::json::parse(text);
      std::string back;
      for (const auto& n : read.at("payload")) back += static_cast<char>(n.get<int>());
      EXPECT_EQ(read.at("channel"), channel);
      EXPECT_EQ(back, bytes) << channel;
    }
  }
}

TEST(FsScope, AllowsTheFolderAndWhatIsBelowIt) {
  shell::FsScope scope;
  scope.allow_directory("/data/app/qdrant", true);
  EXPECT_TRUE(scope.is_allowed("/data/app/qdrant"));
  EXPECT_TRUE(scope.is_allowed("/data/app/qdrant/data/x"));
  EXPECT_FALSE(scope.is_allowed("/data/app/qdrant-other"));
  EXPECT_FALSE(scope.is_allowed("/data/app/qdrant/../env"));
  EXPECT_FALSE(scope.is_allowed("/data/app"));
}

TEST(DatabaseSettings, FromUrlKeepsThePasswordOutOfErrors) {
  const struct {
    std::string url;
    bool ok;
    std::string host;
    std::uint16_t port;
    std::string user;
  } cases[] = {
      {"postgres://postgres:secret-pw@127.0.0.1:40000/velmora", true, "127.0.0.1", 40000, "postgres"},
      {"postgresql://admin:secret-pw@localhost", true, "localhost", 0, "admin"},
      {"postgresql://localhost:5", true, "localhost", 5, "postgres"},
      {"", false, "", 0, ""},
      {"host=localhost password=secret-pw", false, "", 0, ""},
      {"postgres://postgres:secret-pw@127.0.0.1:99999/velmora", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    auto s = embedded_pg::Settings::from_url(c.url);
    ASSERT_EQ(s.has_value(), c.ok) << c.url;
    if (!c.ok) {
      EXPECT_EQ(s.error().rfind("can not parse database url ", 0), 0u);
      EXPECT_EQ(s.error().find("secret-pw"), std::string::npos) << s.error();
      continue;
    }
    EXPECT_EQ(s->host, c.host);
    EXPECT_EQ(s->port, c.port);
    EXPECT_EQ(s->username, c.user);
    EXPECT_EQ(s->debug_text().find("secret-pw"), std::string::npos);
  }
}

TEST(DatabaseSettings, PasswordIsTheSettingElseARandomOneKeptPrivatelyPerInstall) {
  program_test::Home home;
  velmora_utils::AppHandle app;
  app.identifier = "org.velmora.test";
  app.resolve_data_dir = [&] { return std::optional(home.root / "data"); };
  ::unsetenv(embedded_pg::kPasswordSetting);
  const auto first = embedded_pg::superuser_password(app);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_NE(*first, embedded_pg::kFormerFixedPassword);
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(embedded_pg::superuser_password(app), first);  // kept for the next start
  struct stat st {};
  ASSERT_EQ(::stat((home.root / "data" / embedded_pg::kPasswordFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ::setenv(embedded_pg::kPasswordSetting, "p@ss word/1", 1);
  EXPECT_EQ(embedded_pg::superuser_password(app), std::string("p@ss word/1"));
  EXPECT_EQ(embedded_pg::url_encoded("p@ss word/1"), "p%40ss%20word%2F1");
  auto s = embedded_pg::Settings::from_url("postgres://postgres:" + embedded_pg::url_encoded("p@ss word/1") + "@h:1/d");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->password, "p@ss word/1");
  ::unsetenv(embedded_pg::kPasswordSetting);
}

TEST(VectorServerConfig, YamlReadsBackTheSamePathsAndLoopbackHost) {
  qdrant::QdrantConfig c;
  c.storage.storage_path = "/home/u/Application Support/it's: #data";
  c.storage.snapshots_path = "/home/u/Application Support/snapshot";
  c.service.grpc_port = 30000;
  c.service.http_port = 20500;
  auto text = c.to_yaml();
  ASSERT_TRUE(text.has_value());
  const YAML::Node root = YAML::Load(*text);
  EXPECT_EQ(root["log_level"].as<std::string>(), "INFO");
  EXPECT_EQ(root["storage"]["storage_path"].as<std::string>(), c.storage.storage_path.string());
  EXPECT_EQ(root["storage"]["snapshots_path"].as<std::string>(), c.storage.snapshots_path.string());
  EXPECT_EQ(root["service"]["host"].as<std::string>(), "127.0.0.1");
  EXPECT_EQ(root["service"]["grpc_port"].as<int>(), 30000);
  EXPECT_EQ(root["service"]["http_port"].as<int>(), 20500);

  c.storage.storage_path = std::string("/bad/\xff\xfe");
  EXPECT_FALSE(c.to_yaml().has_value());
}

TEST(OpenFileLimit, SoftLimitIsRaisedToTheHardLimit) {
  // The hard limit can only be lowered here; the cases start from the current one.
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  const rlim_t hard = now.rlim_max;
  const struct {
    rlim_t soft, hard, expected;
  } cases[] = {{256, hard, hard}, {std::min<rlim_t>(hard, 20000), hard, hard}, {256, 5000, 5000}, {5000, 5000, 5000}};
  for (const auto& c : cases) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      rlimit limit{c.soft, c.hard};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
      if (!std::freopen("/dev/null", "w", stdout)) ::_exit(2);
      utils::upgrade_rlimit();
      ::getrlimit(RLIMIT_NOFILE, &limit);
      ::_exit(limit.rlim_cur == c.expected && limit.rlim_max == c.hard ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.soft << "/" << c.hard;
  }
}

TEST(ServerUserAccess, AFolderClosedToOthersBecomesPassableForThatUserOnly) {
  // Switching users needs root: the suite runs as root here and in CI; elsewhere this fails.
  ASSERT_EQ(::geteuid(), 0u) << "needs root to switch users";
  auto programs = embedded_pg::ServerPrograms::locate();
  ASSERT_TRUE(programs.has_value()) << programs.error();
  program_test::Home home;
  const fs::path closed = home.root / "closed";
  const fs::path inner = closed / "inner";
  fs::create_directories(inner);
  fs::permissions(closed, fs::perms::owner_all);
  ASSERT_TRUE(programs->grant_traverse(inner / "x").has_value());
  auto can_reach = [&](uid_t uid) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setuid(uid) != 0) ::_exit(2);
      ::_exit(::access(inner.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_TRUE(can_reach(programs->user()->uid));
  EXPECT_FALSE(can_reach(65534));  // nobody
  // Listing stays closed to the server user.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setuid(programs->user()->uid) != 0) ::_exit(2);
    ::_exit(::access(closed.c_str(), R_OK) == 0 ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(RestartBudget, PausesDoubleUpToTheLongestAndTheWindowBoundsTheRestarts) {
  velmora_lib::RestartBudget budget(
      {3, std::chrono::seconds(60), std::chrono::milliseconds(500), std::chrono::milliseconds(1500)});
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  using ms = std::chrono::milliseconds;
  const struct {
    std::chrono::seconds at;
    std::optional<ms> pause;
  } steps[] = {
      {std::chrono::seconds(0), ms(500)},      {std::chrono::seconds(1), ms(1000)}, {std::chrono::seconds(2), ms(1500)},
      {std::chrono::seconds(3), std::nullopt},  // three within the window: left down
      {std::chrono::seconds(61), ms(1500)},     // the first has left the window
  };
  for (const auto& s : steps) EXPECT_EQ(budget.next(t0 + s.at), s.pause) << s.at.count();
}
