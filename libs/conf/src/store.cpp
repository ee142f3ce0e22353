#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include <CLI/CLI.hpp>

#include "conf/config.hpp"
#include "conf/dotenv.hpp"
#include "tracing/tracing.hpp"

namespace conf {
namespace {

std::atomic<std::shared_ptr<const Config>> g_config;
std::once_flag g_init_once;
std::mutex g_writers;

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  if (args.empty()) args.push_back("velmora");
  return args;
}

}  // namespace

std::uint8_t verbosity_from_arguments(const std::vector<std::string>& args) {
  CLI::App app{"Sedrik", "Sedrik"};
  int count = 0;
  app.add_flag("-v,--verbose", count, "Verbose mode")->type_name("VERBOSE");
  std::vector<const char*> argv;
  for (auto& a : args) argv.push_back(a.c_str());
  if (argv.empty()) argv.push_back("velmora");
  try {
    // The flag is a count and takes no value: CLI11 would read "--verbose=5" as a count
    // of 5 (and accept "--verbose=true" even with disable_flag_override).
    for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
      if (args[i].starts_with("--verbose=")) throw CLI::ArgumentMismatch::FlagOverride("--verbose");
    }
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& error) {
    std::exit(app.exit(error));
  }
  if (count == 0) return 3;
  return static_cast<std::uint8_t>(count > 255 ? 255 : count);
}

namespace {

Config initialise() {
  std::error_code ec;
  if (auto file = dotenv::find(std::filesystem::current_path(ec))) dotenv::load(*file);

  tl::expected<Config, std::string> loaded;
  if (std::getenv("LOCAL_MODE") != nullptr) {
    loaded = Config::from_env();
    if (!loaded) {
      std::fprintf(stdout, "%s\n", loaded.error().c_str());
      std::fflush(stdout);
      std::exit(1);
    }
  } else {
    loaded = Config::from_cli(verbosity_from_arguments(process_arguments()));
    if (!loaded) {
      std::fprintf(stderr, "configuration error: %s\n", loaded.error().c_str());
      std::exit(1);
    }
  }
  TRACE_INFO("conf", "config: {}", loaded->debug_text());
  return std::move(*loaded);
}

}  // namespace

const char* level_for_verbosity(std::uint8_t verbose) {
  switch (verbose) {
    case 1: return "error";
    case 2: return "warn";
    case 3: return "info";
    case 4: return "debug";
    default: return "trace";
  }
}

tl::expected<Config, std::string> Config::from_cli(std::uint8_t verbose) {
  // Another subscriber installed in the meantime would leave this one's level unset.
  if (!tracing::installed() && !tracing::install_stdout(level_for_verbosity(verbose))) {
    std::fputs("Unable to install global subscriber\n", stderr);
    std::exit(1);
  }
  return from_env();
}

std::shared_ptr<const Config> config() {
  std::call_once(g_init_once, [] { g_config.store(std::make_shared<const Config>(initialise())); });
  return g_config.load();
}

void update_config(const std::function<void(Config&)>& change) {
  std::lock_guard lock(g_writers);  // two overlapping updates must not lose either change
  Config copy = *config();
  change(copy);
  g_config.store(std::make_shared<const Config>(std::move(copy)));
}

}  // namespace conf
