// The desktop program: set-up steps in their order, then (for now) a clean exit.
#include <cstdlib>

#include "conf/config.hpp"
#include "tracing/tracing.hpp"
#include "velmora_lib/shell_config.hpp"
#include "velmora_lib/utils/init.hpp"
#include "velmora_utils/log.hpp"

int main() {
  const auto app = velmora_lib::app_handle();
  velmora_lib::utils::init_log(app);
  velmora_lib::utils::inti_env(app);
  velmora_utils::log::clean_old_log(app, 3);
  const auto config = conf::config();
  TRACE_INFO("Velmora", "Velmora started: api base {}, database {}", config->build_uri(""),
             config->mode == conf::Mode::Local ? "embedded" : "server");
  spdlog::default_logger()->flush();
  return EXIT_SUCCESS;
}
