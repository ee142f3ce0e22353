/*
 * Loads the program's settings at start-up and later switches the model endpoints between online
 * and local ones. The template in the resource folder is filled with paths, ports and the database
 * password, written to the data folder and loaded from there; without a template, a .env file is
 * looked up instead. Each way that lets the start go on ends by remembering the configured
 * endpoints, which using_online_model() puts back after using_local_model() has replaced them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "conf/config.hpp"
#include "conf/dotenv.hpp"
#include "tracing/tracing.hpp"
#include "velmora_lib/embedded_pg.hpp"
#include "velmora_lib/shell_config.hpp"
#include "velmora_lib/utils/constants.hpp"
#include "velmora_lib/utils/init.hpp"
#include "velmora_utils/path.hpp"

namespace fs = std::filesystem;

namespace velmora_lib::utils {
namespace {

constexpr const char* kTarget = "velmora_lib::utils";

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a value that contains its own placeholder is
  // not expanded again. `from` must not be empty: an empty text matches at each position and the
  // loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

void load_dotenv_fallback() {
  std::error_code ec;
  if (auto file = conf::dotenv::find(fs::current_path(ec))) conf::dotenv::load(*file);
}

[[noreturn]] void end_start_up() { std::exit(1); }

// Has to run after the settings are loaded and before using_local_model() overwrites the
// endpoints: the cells keep their first value, so local addresses stored here would stay for the
// whole run.
void remember_online_endpoints() {
  auto config = conf::config();
  constants::ARDOMODEL_ONLINE_URL().set(config->llm_endpoint);
  constants::EMBEDDING_ONLINE_URL().set(config->embedding_endpoint);
  constants::RERANKER_ONLINE_URL().set(config->reranker_endpoint);
}

}  // namespace

std::string fill_env_template(std::string text, const fs::path& data_dir, const fs::path& log_dir,
                              const std::string& pg_password) {
  // Paths are escaped for the env loader: spaces, quotes, '#', '$' and backslashes alike.
  replace_all(text, "{{APP_DATA}}", conf::dotenv::escape_value(data_dir.string()));
  replace_all(text, "{{APP_LOG_DIR}}", conf::dotenv::escape_value(log_dir.string()));
  TRACE_INFO(kTarget, "init qdrant grpc port {}", constants::QDRANT_PORT());
  TRACE_INFO(kTarget, "init qdrant http port {}", constants::QDRANT_HTTP_PORT());
  // Only the grpc port goes into the template; the HTTP port is just logged above.
  replace_all(text, "{{QDRANT_PORT}}", std::to_string(constants::QDRANT_PORT()));
  replace_all(text, "{{POSTGRES_PORT}}", std::to_string(constants::POSTGRES_PORT()));
  // The password is URL-encoded, unlike the paths, which are escaped for the env loader.
  replace_all(text, "{{POSTGRES_PASSWORD}}", embedded_pg::url_encoded(pg_password));
  return text;
}

void inti_env_with(const velmora_utils::AppHandle& app, const std::optional<fs::path>& resources) {
  const fs::path data_dir = velmora_utils::path::app_data_dir(app);
  std::error_code ec;
  if (!fs::exists(data_dir, ec)) {
    TRACE_INFO(kTarget, "create app data dir {}", data_dir.string());
    fs::create_directories(data_dir, ec);
  }
  velmora_utils::path::make_private(data_dir);
  if (!resources) {
    TRACE_ERROR(kTarget, "Can not get the env file, just fallback to .env. {}", "no resource folder");
    load_dotenv_fallback();
    remember_online_endpoints();
    return;
  }
  const fs::path template_path = *resources / "resources" / "env";
  if (!fs::exists(template_path, ec)) {
    load_dotenv_fallback();
    remember_online_endpoints();
    return;
  }
  std::ifstream in(template_path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  // A template that could not be opened leaves `in` failed without end of file, which ends the
  // start here.
  if (!in.good() && !in.eof()) {
    TRACE_ERROR(kTarget, "read env template error, {}", std::strerror(errno));
    end_start_up();
  }
  // Asked for before the env file is opened: a failure here leaves the file of an earlier run as
  // it was, since O_TRUNC has not emptied it yet.
  const auto pg_password = embedded_pg::superuser_password(app);
  if (!pg_password) {
    TRACE_ERROR(kTarget, "cannot get the database password, {}", pg_password.error());
    end_start_up();
  }
  const std::string text =
      fill_env_template(buffer.str(), data_dir, velmora_utils::path::app_log_dir(app), *pg_password);

  // The file carries the database password: owner-only, whatever the umask.
  const fs::path env_file = data_dir / "env";
  // O_NOFOLLOW refuses a symbolic link at this name. The mode counts only when the file is
  // created; the fchmod below also narrows a file that exists already.
  const int fd = ::open(env_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    TRACE_ERROR(kTarget, "open {} failed, {}", env_file.string(), std::strerror(errno));
    end_start_up();
  }
  ::fchmod(fd, 0600);
  size_t written = 0;
  // write() may take less than asked: of 5000 bytes it may take 4096, and the next round writes
  // the other 904 from there.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      TRACE_ERROR(kTarget, "wrie config to {} failed. {}", env_file.string(), std::strerror(errno));
      ::close(fd);
      end_start_up();
    }
    written += static_cast<size_t>(n);
  }
  ::close(fd);
  TRACE_INFO(kTarget, "load .env file from {}", env_file.string());
  conf::dotenv::load(env_file);
  remember_online_endpoints();
}

void inti_env(const velmora_utils::AppHandle& app) { inti_env_with(app, resource_dir()); }

void using_online_model() {
  auto chat = constants::ARDOMODEL_ONLINE_URL().get();
  auto embedding = constants::EMBEDDING_ONLINE_URL().get();
  auto reranker = constants::RERANKER_ONLINE_URL().get();
  conf::update_config([&](conf::Config& c) {
    // An endpoint that was not remembered leaves the current one in place.
    if (chat) c.llm_endpoint = *chat;
    if (embedding) c.embedding_endpoint = *embedding;
    if (reranker) c.reranker_endpoint = *reranker;
  });
}

void using_local_model(const llama::manager::LocalModelUrl& urls) {
  conf::update_config([&](conf::Config& c) {
    c.llm_endpoint = urls.chat;
    c.embedding_endpoint = urls.embedding;
    c.reranker_endpoint = urls.reranker;
  });
}

}  // namespace velmora_lib::utils
