#pragma once
// Settings of the local pipeline, read from the environment once per process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lexavo::pipeline {

struct TarvikConfig {
  std::string server;  // host[:port] of the recognition server, as configured
  std::uint64_t batch_size = 5;
};

struct PipelineConfig {
  std::optional<TarvikConfig> tarvik_config;  // absent: table and formula crops are not recognised
  bool local_mode = false;                    // PDFs go through the local pipeline
  bool diagnose = false;                      // keep the parsing library's result in the context

  // LEXAVO_MODE exactly "LOCAL"; DOC_DIAGNOSE exactly "TRUE"; TARVIK_SERVER not blank;
  // TARVIK_BATCH_SIZE an unsigned decimal (optional "+") above 0, else 5.
  static PipelineConfig from_env();
};

// The batch size a TARVIK_BATCH_SIZE value gives (5 when unset or malformed; 0 is
// refused like a malformed value, since no request could ever start).
std::uint64_t parse_batch_size(const std::optional<std::string_view>& value);

// Built on first use and never rebuilt.
const PipelineConfig& pipeline_config();

}  // namespace lexavo::pipeline
