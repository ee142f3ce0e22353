/*
 * Fills the process environment with fixed test values and then loads the configuration from it,
 * so that tests need no settings of their own. The values go from general to specific: one text
 * for each configuration field first, then numbers and flags for the fields named below.
 */
#pragma once
// A complete environment for the process-wide configuration, set before its first use.
#include <cstdlib>
#include <string>

#include "conf/config.hpp"

namespace parser_test {

inline void set_config_env() {
// "x" is neither a number nor a flag, so the loops below must run after this one; the final 1 lets
// them overwrite it.
#define PARSER_TEST_SET(name, var, k) ::setenv(var, "x", 1);
  VELMORA_CONFIG_FIELDS(PARSER_TEST_SET)
#undef PARSER_TEST_SET
  for (auto var : {"MAX_UPLOAD_SIZE_MB", "CHUNK_SIZE", "VECTOR_SIZE", "BM42_MAX_LENGTH", "LLM_PROMPT_MAX_TOKEN",
                   "LLM_OUTPUT_MAX_TOKEN", "LLM_CONTEXT_MAX_TOKENS"})
    ::setenv(var, "512", 1);
  ::setenv("CHUNK_OVERLAP", "64", 1);
  ::setenv("PORT", "8080", 1);
  for (auto var : {"HISTORY_LIMIT", "CONTEXT_RETRY_LIMIT", "KNOWLEDGE_BASE_SCAN_INTERVAL", "MAX_ATTEMPTS",
                   "ATTEMPT_INTERVAL", "SYNC_INTERVAL", "DAG_MAX_DEPTH", "SEARCH_RESULT_COUNT", "DAG_MAX_WIDTH",
                   "PIPELINE_JOB_NUM", "LEXAVO_POLL_INTERVAL", "LEXAVO_MAX_RETRIES"})
    ::setenv(var, "3", 1);
  for (auto var : {"RERANKER_THRESHOLD", "SIMILARITY_THRESHOLD", "SPARSE_SIMILARITY_THRESHOLD",
                   "DENSE_SIMILARITY_THRESHOLD", "FREQUENCY_PENALTY", "TEMPERATURE"})
    ::setenv(var, "0.7", 1);
  for (auto var : {"SAAS", "ENABLE_BARRICADE", "DISABLE_KEY", "DAG_PARALLEL"}) ::setenv(var, "false", 1);
  ::setenv("MODE", "server", 1);
  ::setenv("DATABASE_URL", "postgres://127.0.0.1:1/none", 1);
  ::setenv("LOCAL_MODE", "", 1);
  // Has to stay last, after the variables are set.
  conf::config();
}

}  // namespace parser_test
