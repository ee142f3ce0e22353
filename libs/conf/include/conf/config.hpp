#pragma once
// The process-wide configuration: one record read from the environment on first use,
// handed out as immutable shared snapshots and replaced as a whole by update_config.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "conf/fields.hpp"

namespace conf {

enum class Mode { Server, Local };

namespace kind {
using Text = std::string;
using OptText = std::optional<std::string>;
using Size = std::uint64_t;
using Port = std::uint16_t;
using Signed = std::int64_t;
using Decimal = float;
using Bool = bool;
using ModeKind = Mode;
}  // namespace kind

struct Config {
#define VELMORA_DECLARE_FIELD(name, var, k) kind::k name{};
  VELMORA_CONFIG_FIELDS(VELMORA_DECLARE_FIELD)
#undef VELMORA_DECLARE_FIELD

  // Reads every variable from the process environment; the error is the text to show.
  static tl::expected<Config, std::string> from_env();
  // Installs the stdout log output for `verbose` unless one is installed, then from_env.
  static tl::expected<Config, std::string> from_cli(std::uint8_t verbose);

  // base_uri (or "/") immediately followed by prefix.
  std::string build_uri(const std::string& prefix) const;
  // "Config { field: value, ... }" with secrets masked.
  std::string debug_text() const;
};

struct UninitializedField {
  std::string field;
};
struct ValidationError {
  std::string message;
};
using ConfigBuilderError = std::variant<UninitializedField, ValidationError>;
std::string to_string(const ConfigBuilderError& error);

struct ConfigBuilder {
#define VELMORA_DECLARE_SLOT(name, var, k) std::optional<kind::k> name;
  VELMORA_CONFIG_FIELDS(VELMORA_DECLARE_SLOT)
#undef VELMORA_DECLARE_SLOT
  tl::expected<Config, ConfigBuilderError> build() const;
};

// The current record. The first call runs the initialiser (loads .env, reads the
// environment or the command line); a configuration that cannot be read stops the program.
std::shared_ptr<const Config> config();
// Replaces the record by a copy changed by `change`. Writers are serialised; readers never block.
void update_config(const std::function<void(Config&)>& change);

// Text of an environment variable, or "Environment variable {name} not found".
tl::expected<std::string, std::string> e(const std::string& name);

// The count of `-v`/`--verbose` in the arguments of the command `Sedrik` (the program's
// name first), 3 when absent, at most 255. Arguments that do not parse (an unknown
// option, a value given to the flag) or ask for help end the program with the parser's
// message.
std::uint8_t verbosity_from_arguments(const std::vector<std::string>& args);

// Verbosity count of the command line to the most detailed log level name.
const char* level_for_verbosity(std::uint8_t verbose);

}  // namespace conf
