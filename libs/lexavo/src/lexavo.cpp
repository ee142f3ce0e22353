/*
 * Chooses how a document is parsed and gives both routes the same result type. parse_doc sends
 * PDFs in local mode through the pipeline in this process, and everything else to the remote
 * service through LexavoService. Either route returns the document as JSON or a DocProcError whose
 * kind tells which stage failed. engine wraps the whole as a callable for the parser, turning that
 * error into a ParseError.
 */
#include "lexavo/lexavo.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "tracing/tracing.hpp"
#include "utils/mask_secrets.hpp"
#include "utils/office_kind.hpp"

namespace lexavo {
namespace {

constexpr std::string_view kTarget = "lexavo::lexavo";

// Looks at the last four characters only, ignoring case: "A.PDF" matches, and so does a file named
// just ".pdf". The content is not examined.
bool is_pdf_path(std::string_view path) {
  if (path.size() < 4) return false;
  std::string ext(path.substr(path.size() - 4));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".pdf";
}

tl::expected<std::string, std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is copied first because the calls that build the message may change it.
    const int code = errno;
    return tl::make_unexpected(fmt::format("{} (os error {})", std::strerror(code), code));
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An empty file sets the fail bit on the output stream, not on the input, so it passes this
  // check and yields an empty string.
  if (in.bad()) return tl::make_unexpected(fmt::format("failed to read {}", path));
  return std::move(bytes).str();
}

DocProcError error(DocProcError::Kind kind, std::string message) { return DocProcError{kind, std::move(message)}; }

// A failure of the remote service with what its owner can do about it: that service
// reads every file the local pipeline does not.
DocProcError remote_failure(const std::string& cause, const std::string& url) {
  // An empty url means the configuration could not be loaded, so there is no address to show. A
  // known address is masked, as this text reaches users and logs.
  const std::string where = url.empty() ? "LEXAVO_URL" : "LEXAVO_URL (" + utils::mask_secrets(url) + ")";
  return error(DocProcError::Kind::AiServiceError,
               fmt::format("{}. Word documents, and PDFs unless LEXAVO_MODE is LOCAL, are read by the document-AI "
                           "service at {}: check that it runs there, or set LEXAVO_URL to its address",
                           cause, where));
}

}  // namespace

ParseResult Lexavo::parse_doc(const std::string& doc_path) const {
  // Settings held by this object win over the shared ones. They are copied, so one parse works
  // with the same values from start to end.
  const pipeline::PipelineConfig settings = pipeline_config ? *pipeline_config : pipeline::pipeline_config();
  if (settings.local_mode && is_pdf_path(doc_path)) return parse_doc_with_pipeline(doc_path, settings);
  return parse_from_server(doc_path);
}

ParseResult Lexavo::parse_from_server(const std::string& doc_path) const {
  // What the service could only refuse is told here, not as a fault of the service.
  if (auto wrong = utils::office::why_unreadable(doc_path))
    return tl::make_unexpected(error(DocProcError::Kind::DocParseError, "Failed to parse document: " + *wrong));
  // Points either into this object or at the configuration get_config keeps for the life of the
  // process; both outlive the call to trigger, so nothing is freed here.
  const ServerConfig* config = nullptr;
  if (server_config) {
    config = &*server_config;
  } else {
    auto loaded = get_config();
    if (!loaded) {
      TRACE_ERROR(kTarget, "Failed to get lexavo service config: {}", loaded.error());
      return tl::make_unexpected(remote_failure(loaded.error(), ""));
    }
    config = *loaded;
  }
  auto result = LexavoService(*config).trigger(doc_path, stop);
  if (!result) {
    TRACE_ERROR(kTarget, "Failed to trigger lexavo service: {}", result.error().message);
    DocProcError failure = remote_failure(result.error().message, config->lexavo_url);
    // Carried over from the service error, since remote_failure builds a new error that knows only
    // the message and a caller deciding on another try needs this flag.
    failure.may_pass = result.error().may_pass;
    return tl::make_unexpected(std::move(failure));
  }
  return std::move(*result);
}

ParseResult Lexavo::parse_doc_with_pipeline(const std::string& doc_path,
                                            const pipeline::PipelineConfig& settings) const {
  TRACE_INFO(kTarget, "Doc parse with local pipeline.");
  auto bytes = read_file(doc_path);
  if (!bytes) return tl::make_unexpected(error(DocProcError::Kind::IoError, bytes.error()));
  auto context = pipeline::PipelineExecutor::execute_with_config(
      std::move(*bytes), settings, pipeline ? *pipeline : pipeline::standard_pipeline(), stop);
  if (!context) return tl::make_unexpected(error(DocProcError::Kind::DocParseError, context.error()));
  TRACE_INFO(kTarget, "Doc parse with local pipeline done.");
  // A pipeline run can succeed and still leave no tree, which is reported as a parse failure.
  if (!context->doc_tree) return tl::make_unexpected(error(DocProcError::Kind::DocParseError, "No doc tree found"));
  // try_into needs an rvalue, hence the move. The tree must not be used after this, but the
  // warnings are a separate member and are still read below.
  auto value = std::move(*context->doc_tree).try_into();
  if (!value) {
    TRACE_ERROR(kTarget, "Failed to convert doc tree to value: {}", value.error());
    return tl::make_unexpected(error(DocProcError::Kind::DocTreeError, value.error()));
  }
  // Kept with the document: it completes saying what of it was left out.
  if (!context->warnings.empty()) (*value)["warnings"] = std::move(context->warnings);
  return std::move(*value);
}

parser::DocAiEngine engine() {
  return [](const std::string& path, std::stop_token stop) -> parser::ParseResult {
    // A new Lexavo is made for each call, so calls share no stop token or settings through this
    // object.
    Lexavo entry;
    entry.stop = std::move(stop);
    auto result = entry.parse_doc(path);
    if (!result) return tl::make_unexpected(parser::ParseError(result.error().display(), result.error().may_pass));
    return std::move(*result);
  };
}

}  // namespace lexavo
