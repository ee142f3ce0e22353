#include <cstdio>
#include <cstdlib>

#include <spdlog/sinks/stdout_color_sinks.h>

#include "tracing/daily_file_sink.hpp"
#include "tracing/tracing.hpp"
#include "velmora_lib/utils/init.hpp"
#include "velmora_utils/log.hpp"
#include "velmora_utils/path.hpp"

namespace velmora_lib::utils {

void init_log(const velmora_utils::AppHandle& app) {
  const auto folder = velmora_utils::path::app_log_dir(app);
  spdlog::sink_ptr file;
  try {
    file = std::make_shared<tracing::DailyFileSink>(folder, velmora_utils::log::kLogPrefix);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    std::exit(1);
  }
  auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::always);
  // Everything is written down to debug. The layers that are chatty elsewhere (the
  // database driver's per-statement lines, the HTML parser, HTTP/2 framing) write nothing
  // here, so no target needs holding back.
  if (!tracing::install({console, file}, spdlog::level::debug)) {
    std::fprintf(stderr, "failed to set global default subscriber\n");
    std::exit(1);
  }
}

}  // namespace velmora_lib::utils
