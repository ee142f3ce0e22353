/*
 * Builds the pipeline's settings from environment variables and keeps one copy for the whole
 * process. Values are matched strictly, and a batch size that cannot be used falls back to a
 * default without an error.
 */
#include "lexavo/pipeline/config.hpp"

#include <cstdlib>
#include <limits>

namespace lexavo::pipeline {
namespace {

// The view points into the environment's own storage, so callers must use or copy it before the
// variable is changed.
std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string_view(value);
}

bool is_blank(std::string_view s) {
  for (char c : s)
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) return false;
  return true;
}

}  // namespace

// Reads a plain decimal with at most one leading plus: "+12" gives 12, while "0", "-3", " 8" and
// "8x" all give 5.
std::uint64_t parse_batch_size(const std::optional<std::string_view>& value) {
  constexpr std::uint64_t kDefault = 5;
  if (!value) return kDefault;
  std::string_view digits = *value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefault;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefault;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests n * 10 + d against the maximum without computing it, since unsigned arithmetic would
    // wrap silently. With n = 1844674407370955161, a next digit of 5 still fits and 6 does not.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return kDefault;
    n = n * 10 + d;
  }
  return n == 0 ? kDefault : n;
}

PipelineConfig PipelineConfig::from_env() {
  PipelineConfig config;
  auto mode = env("LEXAVO_MODE");
  config.local_mode = mode && *mode == "LOCAL";
  auto diagnose = env("DOC_DIAGNOSE");
  config.diagnose = diagnose && *diagnose == "TRUE";
  std::string server(env("TARVIK_SERVER").value_or(""));
  // The batch size is read only when a server is set. The server string is stored untrimmed; the
  // blank test only decides whether it counts.
  if (!is_blank(server)) config.tarvik_config = TarvikConfig{server, parse_batch_size(env("TARVIK_BATCH_SIZE"))};
  return config;
}

// The environment is read on the first call, and the language makes that initialisation
// thread-safe. Later changes to the variables have no effect here.
const PipelineConfig& pipeline_config() {
  static const PipelineConfig config = PipelineConfig::from_env();
  return config;
}

}  // namespace lexavo::pipeline
