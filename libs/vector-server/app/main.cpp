// The vector server program: `qdrant --config-path <config.yaml>`.
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include <spdlog/spdlog.h>

#include "vector_server/config.hpp"
#include "vector_server/server.hpp"

int main(int argc, char** argv) {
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
    spdlog::error("{}", server.error());
    return 1;
  }
  int sig = 0;
  sigwait(&signals, &sig);
  spdlog::info("signal {} received, shutting down", sig);
  (*server)->shutdown();
  return 0;
}
