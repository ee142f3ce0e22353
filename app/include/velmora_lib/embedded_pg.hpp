#pragma once
// The program's own PostgreSQL server: the cluster in the data folder, initialised on
// first use with the system's server programs, started on a loopback port for the life
// of the program, with the "velmora" and "apalis" databases.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "velmora_lib/embedded_pg/programs.hpp"
#include "velmora_lib/error.hpp"

namespace velmora_lib::embedded_pg {

// Name of the setting with the superuser password, and its shipped value.
inline constexpr const char* kPasswordSetting = "EMBEDDED_PG_PASSWORD";
inline constexpr const char* kDefaultPassword = "VELMORA_PGSU";

// The superuser password: the setting when present, else the shipped value.
std::string superuser_password();
// The password as it must appear inside a connection URL (percent-encoded).
std::string url_encoded(const std::string& text);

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
  // exist. A URL that cannot be parsed ends the program.
  static boost::asio::awaitable<tl::expected<EmbeddedPg, error::VelmoraError>> init(std::filesystem::path data_dir,
                                                                                   std::filesystem::path installation_dir,
                                                                                   std::filesystem::path records_dir);

  // pg_ctl stop --pgdata <data> --wait --mode fast; the error carries pg_ctl's output.
  tl::expected<void, std::string> stop() const;

  const Settings& settings() const { return shared_->settings; }
  const ServerPrograms& programs() const { return shared_->programs; }

 private:
  struct Shared {
    Settings settings;
    ServerPrograms programs;
    std::filesystem::path records_dir;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace velmora_lib::embedded_pg
