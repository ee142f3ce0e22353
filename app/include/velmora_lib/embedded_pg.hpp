#pragma once
// The program's own PostgreSQL server: the cluster in the data folder, initialised on
// first use with the system's server programs, started on a loopback port for the life
// of the program, with the "velmora" and "apalis" databases.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "velmora_lib/embedded_pg/programs.hpp"
#include "velmora_lib/error.hpp"
#include "velmora_utils/app_handle.hpp"

namespace velmora_lib::embedded_pg {

// Name of the setting with the superuser password; the file that holds the generated
// one when the setting is unset; the fixed password of clusters made by earlier versions.
inline constexpr const char* kPasswordSetting = "EMBEDDED_PG_PASSWORD";
inline constexpr const char* kPasswordFile = "postgres_superuser_password";
inline constexpr const char* kFormerFixedPassword = "VELMORA_PGSU";

// The superuser password: the setting when present, else this installation's own
// random password (made at first use, kept 0600 in the data folder).
tl::expected<std::string, std::string> superuser_password(const velmora_utils::AppHandle& app);
// The password as it must appear inside a connection URL (percent-encoded).
std::string url_encoded(const std::string& text);
// Why the program cannot connect with DATABASE_URL (`url`, shown masked): the
// connection's error and what to give the setting. `password_file` holds this
// installation's own superuser password.
std::string database_url_failure(std::string error, const std::string& url,
                                 const std::filesystem::path& password_file);

struct Settings {
  std::string url;  // as given; never logged unmasked
  std::string host = "localhost";
  std::uint16_t port = 0;
  std::string username = "postgres";
  std::string password;
  std::filesystem::path installation_dir;
  std::filesystem::path data_dir;
  bool temporary = false;
  std::string version = "15";

  // Parses a postgres:// or postgresql:// URL; the error names the URL masked.
  static tl::expected<Settings, std::string> from_url(const std::string& url);
  // Every setting on its own line, the password masked.
  std::string debug_text() const;
};

// The name of the run record of the server process.
inline constexpr const char* kRecordName = "postgres";

class EmbeddedPg {
 public:
  // Sets up the cluster when needed, starts the server and makes sure both databases
  // exist; a cluster still on the former fixed password gets `password` instead. A URL
  // that cannot be parsed ends the program. When `stop` fires, initdb and pg_ctl are
  // ended and init fails; a server it began is stopped by the program's undo steps.
  static boost::asio::awaitable<tl::expected<EmbeddedPg, error::VelmoraError>> init(
      std::filesystem::path data_dir, std::filesystem::path installation_dir, std::filesystem::path records_dir,
      std::string password, std::stop_token stop = {});

  // pg_ctl start on the loopback port (a server already running on the data folder is
  // taken as started); blocks until pg_ctl has ended, or `stop` ends it.
  tl::expected<void, std::string> start_server(std::stop_token stop = {}) const;
  // Whether the server process recorded in the data folder is alive.
  bool running() const;
  // pg_ctl stop --pgdata <data> --wait --mode fast; when that fails while the server this
  // handle started still runs (its data folder was removed), the server is ended by its
  // pid. The error carries pg_ctl's output. From then on the server is meant to be stopped.
  tl::expected<void, std::string> stop() const;
  bool stopping() const { return shared_->stopping; }

  const Settings& settings() const { return shared_->settings; }
  const ServerPrograms& programs() const { return shared_->programs; }

 private:
  struct Shared {
    Settings settings;
    ServerPrograms programs;
    std::filesystem::path records_dir;
    std::atomic<bool> stopping{false};
    // The server process the last start found running: its pid and executable.
    std::mutex server_mutex;
    std::optional<std::pair<pid_t, std::filesystem::path>> server;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace velmora_lib::embedded_pg
