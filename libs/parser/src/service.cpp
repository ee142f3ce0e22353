/*
 * Chooses how a stored document is parsed and gives all formats the same ending. get_parser() maps
 * a document type to a FileParser or refuses it; workbooks are then read by ExcelConverter, and
 * the other formats go through the DocumentService that the configuration selects. Both public
 * routes, parse() and parse_tree(), pass their result through with_text(), so a document without
 * text comes back as an error.
 */
#include "parser/service.hpp"

#include <fmt/format.h>

#include "conf/config.hpp"
#include "parser/excel.hpp"
#include "parser/no_text.hpp"
#include "parser/unstructured.hpp"
#include "tracing/tracing.hpp"

namespace parser {
namespace {

struct ParserTexts {
  const char* success;
  const char* failure;
  const char* target;
};

ParserTexts texts_of(ParserType type) {
  switch (type) {
    case ParserType::Pdf: return {"PDF document parsed successfully: ", "Failed to parse PDF document ", "parser::pdf"};
    case ParserType::Docx:
      return {"DOCX document parsed successfully: ", "Failed to parse DOCX document ", "parser::docx"};
    case ParserType::Ppt: return {"PPT document parsed successfully: ", "Failed to parse PPT document ", "parser::ppt"};
    case ParserType::Csv: return {"csv file parsed successfully: ", "Failed to parse csv file ", "parser::csv"};
    // read() returns before asking for the texts of a workbook, so this case only falls to the
    // neutral ones below.
    case ParserType::Xlsx: break;
  }
  return {"", "", "parser"};
}

// The kinds of stored documents that have no file parser, as a refusal names them.
const char* unparsed_kind(seaorm_db::entities::DocumentType type) {
  using seaorm_db::entities::DocumentType;
  // get_parser() asks only from its default case, so the types that have a parser do not reach
  // this switch.
  switch (type) {
    case DocumentType::Html: return "HTML";
    case DocumentType::Markdown: return "Markdown";
    case DocumentType::Code: return "Code";
    default: return "Text";
  }
}

}  // namespace

// An empty engine_ gives an error result instead of a call, which on an empty std::function would
// throw.
ParseResult lexavo::LexavoService::process(const std::string& path, std::stop_token stop) const {
  ParseResult result =
      engine_ ? engine_(path, std::move(stop)) : tl::make_unexpected(std::string("no document-AI engine configured"));
  // The caller logs the failure once, with the document it belongs to.
  if (!result) TRACE_DEBUG("parser::lexavo", "Error parsing document: {}", result.error().message);
  return result;
}

// The configuration is looked up on each call. The engine matters only to LexavoService; the other
// service is built without it.
std::unique_ptr<DocumentService> get_doc_service(const DocAiEngine& engine) {
  if (conf::config()->doc_service_type == "unstructured") return std::make_unique<unstructured::UnstructuredService>();
  return std::make_unique<lexavo::LexavoService>(engine);
}

namespace {

// Every format ends alike when it yields nothing to index.
template <class Parsed, class Error>
tl::expected<Parsed, Error> with_text(tl::expected<Parsed, Error> result, const std::string& path) {
  if (result && lacks_text(*result)) {
    TRACE_DEBUG("parser", "{}: {}", kNoTextFound, path);
    return tl::make_unexpected(Error(std::string(kNoTextFound)));
  }
  return result;
}

}  // namespace

ParseResult FileParser::parse(const std::string& path, std::stop_token stop) const {
  return with_text(read(path, std::move(stop)), path);
}

// A workbook returns before any service is made, and stop plays no part in reading it.
ParseResult FileParser::read(const std::string& path, std::stop_token stop) const {
  if (type_ == ParserType::Xlsx) return converter::ExcelConverter::convert(path);
  const ParserTexts texts = texts_of(type_);
  auto result = get_doc_service(engine_)->process(path, std::move(stop));
  if (result) TRACE_INFO(texts.target, "{}{}", texts.success, path);
  else TRACE_DEBUG(texts.target, "{}{}: {:?}", texts.failure, path, result.error().message);
  return result;
}

// A workbook is handed over as plain rows, without building the JSON document. This branch
// bypasses parse(), so it has to apply with_text() itself.
ParsedTreeResult FileParser::parse_tree(const std::string& path, std::stop_token stop) const {
  if (type_ == ParserType::Xlsx) return with_text(converter::ExcelConverter::read_rows(path), path);
  return parse(path, std::move(stop));
}

tl::expected<FileParser, std::string> get_parser(seaorm_db::entities::DocumentType type, DocAiEngine engine) {
  using seaorm_db::entities::DocumentType;
  switch (type) {
    case DocumentType::Pdf: return FileParser(ParserType::Pdf, std::move(engine));
    case DocumentType::Doc: return FileParser(ParserType::Docx, std::move(engine));
    case DocumentType::Sheet: return FileParser(ParserType::Xlsx, std::move(engine));
    case DocumentType::Presentation: return FileParser(ParserType::Ppt, std::move(engine));
    case DocumentType::Csv: return FileParser(ParserType::Csv, std::move(engine));
    default:
      return tl::make_unexpected(fmt::format(
          "not implemented: {} files are not read as documents; save the file as PDF and add it again, or add a web "
          "page by its address",
          unparsed_kind(type)));
  }
}

}  // namespace parser
