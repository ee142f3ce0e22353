// The vector server program: `qdrant --config-path <config.yaml>`.
#include <malloc.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include <spdlog/spdlog.h>

#include "utils/port_taken.hpp"
#include "vector_server/config.hpp"
#include "vector_server/server.hpp"

namespace {
// glibc gives each thread that allocates while another holds its heap a heap of its
// own, up to eight per core. Every request thread that parsed a batch of points then
// kept that batch's freed megabytes in its own heap: at 100,000 points that was a
// twelfth of the server's memory. Two heaps hold that to two batches; the query threads
// allocate little, so they hardly wait for each other.
constexpr int kMallocArenas = 2;
}  // namespace

int main(int argc, char** argv) {
  ::mallopt(M_ARENA_MAX, kMallocArenas);
  std::string config_path = "config/config.yaml";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--config-path" && i + 1 < argc) {
      config_path = argv[++i];
    } else if (arg.rfind("--config-path=", 0) == 0) {
      config_path = arg.substr(std::strlen("--config-path="));
    } else {
      std::cerr << "usage: " << argv[0] << " --config-path <config.yaml>\n";
      return 2;
    }
  }
  auto config = vector_server::load_config(config_path);
  if (!config) {
    spdlog::error("{}", config.error());
    return 1;
  }
  auto level = spdlog::level::from_str(config->log_level);
  for (auto& c : config->log_level) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  level = spdlog::level::from_str(config->log_level);
  spdlog::set_level(level == spdlog::level::off && config->log_level != "off" ? spdlog::level::info : level);

  // Termination signals are taken by this thread alone, after every other thread
  // has inherited the block.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto server = vector_server::Server::start(*config);
  if (!server) {
    spdlog::error("{}", server.error().message);
    // For the program that started this server: which port to move.
    if (server.error().port_taken) {
      spdlog::default_logger()->flush();
      std::cerr << utils::port_taken::line(*server.error().port_taken) << std::flush;
    }
    return 1;
  }
  int sig = 0;
  sigwait(&signals, &sig);
  spdlog::info("signal {} received, shutting down", sig);
  (*server)->shutdown();
  return 0;
}
