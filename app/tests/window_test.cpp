// The real program on a virtual display: the window shows the page, whose bridge reaches
// the health command; a screenshot of the screen goes to the test output folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "program_runner.hpp"

using namespace program_test;

namespace {

// A virtual X display on the first free number, ended with its whole process group.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    char buffer[32] = {};
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
    ::close(fds[0]);
    if (n <= 0) return;
    const std::string number = std::to_string(std::atoi(buffer));
    // Ready once its socket is there.
    for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + number); ++i) std::this_thread::sleep_for(50ms);
    name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace

TEST(WindowProgram, ShowsThePageWhoseBridgeReachesTheApiAndStopsOnSigterm) {
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  Home home;
  ProgramRun run(home, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(run.wait_for("main window loaded velmora://localhost/index.html", 90s))
      << "display " << display.name() << "\n" << run.output();
  ASSERT_TRUE(run.wait_for("command health answered ok", 30s)) << run.output();
  EXPECT_EQ(run.page_url(), "");  // the page is in the window, not on a loopback port

  const fs::path shots = fs::path(VELMORA_BUILD_DIR_PATH) / "app" / "test-output";
  fs::create_directories(shots);
  const fs::path shot = shots / "window.png";
  std::this_thread::sleep_for(500ms);  // let the reply paint
  const std::string command = "DISPLAY=" + display.name() + " import -window root " + shot.string();
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_GT(fs::file_size(shot), 1000u);

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), std::optional<int>(0)) << run.output();
  EXPECT_NE(run.output().find("Shutdown completed"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.pg_data() / "postmaster.pid"));
}
