#pragma once
// Entry of the document-AI component: a document path to its document tree, either
// from the remote document-AI service or from the local pipeline.

#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "lexavo/error.hpp"
#include "lexavo/lexavo_service.hpp"
#include "lexavo/pipeline/config.hpp"
#include "lexavo/pipeline/pipeline.hpp"
#include "parser/service.hpp"

namespace lexavo {

using ParseResult = tl::expected<nlohmann::json, DocProcError>;

// Runs synchronously: callers on the asynchronous runtime run it on their blocking pool.
struct Lexavo {
  std::optional<ServerConfig> server_config;                // absent: the process-wide settings
  std::optional<pipeline::PipelineConfig> pipeline_config;  // absent: the process-wide settings
  const pipeline::Pipeline* pipeline = nullptr;             // absent: the standard pipeline
  std::stop_token stop;  // ends waits on the remote service, and the local pipeline at its next stage or page

  // Local pipeline when the settings say LOCAL and the path ends in ".pdf" (any
  // letter case); every other document goes to the remote service, without fallback.
  ParseResult parse_doc(const std::string& doc_path) const;
  ParseResult parse_from_server(const std::string& doc_path) const;
  ParseResult parse_doc_with_pipeline(const std::string& doc_path, const pipeline::PipelineConfig& settings) const;
};

// The engine the parser's document services call: `Lexavo::parse_doc` with the
// process-wide settings and the caller's stop token, its error as display text.
parser::DocAiEngine engine();

}  // namespace lexavo
