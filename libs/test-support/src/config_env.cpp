#include "test_support/config_env.hpp"

#include <cstdlib>
#include <string_view>

#include "conf/fields.hpp"

namespace test_support {
namespace {

const char* sample_value(std::string_view kind) {
  if (kind == "Size") return "512";
  if (kind == "Port") return "8080";
  if (kind == "Signed") return "3";
  if (kind == "Decimal") return "0.5";
  if (kind == "Bool") return "false";
  if (kind == "ModeKind") return "server";
  return "x";
}

}  // namespace

void fill_config_environment() {
  // Read from the environment rather than from command-line flags.
  ::setenv("LOCAL_MODE", "1", 0);
  ::setenv("CHUNK_OVERLAP", "64", 0);
  ::setenv("DATABASE_URL", "postgres://127.0.0.1:1/none", 0);
#define VELMORA_TEST_SAMPLE(field, variable, kind) ::setenv(variable, sample_value(#kind), 0);
  VELMORA_CONFIG_FIELDS(VELMORA_TEST_SAMPLE)
#undef VELMORA_TEST_SAMPLE
}

}  // namespace test_support
