#pragma once
// The "parse-doc" handler: marks the document "processing", obtains its content (the
// stored file parsed by the document-AI engine, or for an update the tree stored
// before), stores a new PDF's outline, settles where the file lives, stores content,
// pages and tree, and queues exactly one chunk job for the same document.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "parser/service.hpp"
#include "pipeline_job/apalis.hpp"
#include "pipeline_job/job_error.hpp"
#include "pipeline_job/task/payloads.hpp"
#include "pipeline_job/task/step_failure.hpp"

namespace pipeline_job::task::parse_document {

boost::asio::awaitable<JobResult> parse_document(ParseDoc job, ApalisConn conn, parser::DocAiEngine engine);

// The handler the monitor runs, bound to a document-AI engine. Making it starts reading
// the tokenizer on the blocking pool.
std::function<boost::asio::awaitable<JobResult>(ParseDoc, ApalisConn)> handler(parser::DocAiEngine engine);

// (working file path, content). Create: the file at `tmp_path` parsed by the parser of
// the document's type (a parse failure marks the document failed); Update: the tree
// stored under the configured metadata key. A database failure goes through
// handle_unexpected_error. The error says whether it may pass on a later try.
boost::asio::awaitable<tl::expected<std::pair<std::string, parser::ParsedTree>, parser::ParseError>> get_doc_content(
    std::int64_t document_id, DocumentParseType parse_type, const parser::DocAiEngine& engine);

// One new outline row for a PDF document (nothing for other types). Blocking.
tl::expected<void, std::string> dump_doc_outline(const std::string& path, std::int64_t user_id,
                                                 std::int64_t document_id);

// Content, token count, page count and metadata of the row, and one page row per page,
// in one transaction; the document's earlier page rows are replaced. Control
// characters are removed from the strings of "tree" (in `content` too). Fails with the
// content's refusal (no tree, too large to store) or the database's. Blocking.
tl::expected<void, StepFailure> dump_doc_content(std::int64_t document_id, nlohmann::json& content,
                                                 DocumentParseType parse_type);
// The same for a workbook's rows, each made into its entry as it is written.
tl::expected<void, StepFailure> dump_doc_content(std::int64_t document_id,
                                                      const parser::converter::SheetRows& content,
                                                 DocumentParseType parse_type);
tl::expected<void, StepFailure> dump_doc_content(std::int64_t document_id, parser::ParsedTree& content,
                                                 DocumentParseType parse_type);

// Removes U+0000-U+001F and U+007F-U+009F from every string of the value.
void clean_json_strings(nlohmann::json& value);

}  // namespace pipeline_job::task::parse_document
