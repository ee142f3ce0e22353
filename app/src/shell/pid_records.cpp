#include "velmora_lib/shell/pid_records.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace velmora_lib::shell::pid_records {

fs::path exe_of(pid_t pid) {
  std::error_code ec;
  auto exe = fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
  return ec ? fs::path() : exe;
}

std::string record(const fs::path& dir, const std::string& name, pid_t pid, const fs::path& exe, int signal) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path file = dir / (name + ".pid");
  const fs::path temp = dir / (name + ".pid.tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fmt::format("cannot write {}: {}", file.string(), std::strerror(errno));
  const std::string text = fmt::format("{}\n{}\n{}\n", pid, exe.string(), signal);
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) return fmt::format("cannot write {}", file.string());
  return {};
}

namespace {
struct Record {
  pid_t pid = 0;
  fs::path exe;
  int signal = SIGKILL;
};

bool read_record(const fs::path& file, Record& out) {
  std::ifstream in(file);
  std::string pid, exe, sig;
  if (!std::getline(in, pid) || !std::getline(in, exe)) return false;
  std::getline(in, sig);
  try {
    out.pid = static_cast<pid_t>(std::stol(pid));
    out.signal = sig.empty() ? SIGKILL : std::stoi(sig);
  } catch (...) {
    return false;
  }
  out.exe = exe;
  return out.pid > 1 && !out.exe.empty();
}

bool alive_as(pid_t pid, const fs::path& exe) {
  const fs::path now = exe_of(pid);
  return !now.empty() && now == exe;
}
}  // namespace

tl::expected<void, std::string> end_process(pid_t pid, const fs::path& exe, int signal,
                                            std::chrono::milliseconds grace) {
  if (!alive_as(pid, exe)) return {};
  if (::kill(pid, signal) != 0) return tl::unexpected(std::string(std::strerror(errno)));
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (alive_as(pid, exe) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (alive_as(pid, exe)) ::kill(pid, SIGKILL);
  return {};
}

void forget(const fs::path& dir, const std::string& name, pid_t pid) {
  const fs::path file = dir / (name + ".pid");
  Record r;
  if (pid != 0 && read_record(file, r) && r.pid != pid) return;
  std::error_code ec;
  fs::remove(file, ec);
}

std::vector<std::string> end_recorded(const fs::path& dir, std::chrono::milliseconds grace) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path file = it->path();
    if (file.extension() != ".pid") continue;
    const std::string name = file.stem().string();
    Record r;
    if (!read_record(file, r)) {
      lines.push_back(fmt::format("{}: unreadable record removed", name));
    } else if (!alive_as(r.pid, r.exe)) {
      lines.push_back(fmt::format("{}: pid {} is gone", name, r.pid));
    } else if (auto ended = end_process(r.pid, r.exe, r.signal, grace); !ended) {
      lines.push_back(fmt::format("{}: cannot signal pid {}: {}", name, r.pid, ended.error()));
    } else {
      lines.push_back(fmt::format("{}: ended pid {} left by an earlier run", name, r.pid));
    }
    fs::remove(file, ec);
    ec.clear();
  }
  return lines;
}

}  // namespace velmora_lib::shell::pid_records
