#pragma once
// Fills every configuration variable with a plausible value so that the configuration
// loads inside a test process; tests then overwrite the ones they look at.
#include <cstdlib>
#include <string>

#include "conf/fields.hpp"

namespace model_hub::testing {

inline const char* sample_value(const char* kind) {
  std::string k(kind);
  if (k == "Size") return "128";
  if (k == "Port") return "8080";
  if (k == "Signed") return "1";
  if (k == "Decimal") return "0.5";
  if (k == "Bool") return "false";
  if (k == "ModeKind") return "local";
  return "x";
}

inline void fill_config_environment() {
  ::setenv("LOCAL_MODE", "1", 1);
  ::setenv("CHUNK_SIZE", "512", 0);
  ::setenv("CHUNK_OVERLAP", "64", 0);
#define VELMORA_SAMPLE(name, var, k) ::setenv(var, sample_value(#k), 0);
  VELMORA_CONFIG_FIELDS(VELMORA_SAMPLE)
#undef VELMORA_SAMPLE
}

}  // namespace model_hub::testing
