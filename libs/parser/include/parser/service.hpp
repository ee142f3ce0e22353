#pragma once
// Document services (which turn a document file into a document tree) and the
// choice of file parser by document type. All of them are stateless and synchronous:
// callers on the asynchronous runtime run them on the blocking pool.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "parser/excel.hpp"
#include "seaorm_db/entities/document_type.hpp"

namespace parser {

// Why a document was not read: the reader's or the service's text, and whether the
// failure may pass on a later try (a document service that could not be reached, timed
// out or was overloaded). A reader's own verdict on the bytes never changes.
struct ParseError {
  ParseError(std::string text, bool passing = false) : message(std::move(text)), may_pass(passing) {}  // NOLINT
  ParseError(const char* text) : ParseError(std::string(text)) {}                                     // NOLINT
  std::string message;
  bool may_pass = false;
};

using ParseResult = tl::expected<nlohmann::json, ParseError>;

// A parsed document: its tree as a JSON value, or a workbook as its rows, whose entries
// are made one at a time where they are stored.
using ParsedTree = std::variant<nlohmann::json, converter::SheetRows>;
using ParsedTreeResult = tl::expected<ParsedTree, ParseError>;

// The document-AI engine as this component uses it: the path of a document file to
// its document tree, or the engine's error; `stop` ends its waits on outside
// services (a job's time-out, shutdown).
using DocAiEngine = std::function<ParseResult(const std::string& path, std::stop_token stop)>;

class DocumentService {
 public:
  virtual ~DocumentService() = default;
  virtual ParseResult process(const std::string& path, std::stop_token stop) const = 0;
};

namespace lexavo {
// Hands the file to the document-AI engine.
class LexavoService : public DocumentService {
 public:
  explicit LexavoService(DocAiEngine engine) : engine_(std::move(engine)) {}
  ParseResult process(const std::string& path, std::stop_token stop) const override;

 private:
  DocAiEngine engine_;
};
}  // namespace lexavo

// The outside partitioning service when the configuration's `doc_service_type` is
// exactly "unstructured", else the document-AI engine. Read at every call.
std::unique_ptr<DocumentService> get_doc_service(const DocAiEngine& engine);

enum class ParserType { Pdf, Docx, Xlsx, Ppt, Csv };

class Parser {
 public:
  virtual ~Parser() = default;
  virtual ParseResult parse(const std::string& path, std::stop_token stop = {}) const = 0;
};

// The file parser of one document type, bound to the engine the document services use.
class FileParser : public Parser {
 public:
  FileParser(ParserType type, DocAiEngine engine) : type_(type), engine_(std::move(engine)) {}
  ParserType type() const { return type_; }
  // The document's content; one that holds no text fails with `kNoTextFound`.
  ParseResult parse(const std::string& path, std::stop_token stop = {}) const override;
  // As `parse`, a workbook kept as its rows.
  ParsedTreeResult parse_tree(const std::string& path, std::stop_token stop = {}) const;

 private:
  ParseResult read(const std::string& path, std::stop_token stop) const;
  ParserType type_;
  DocAiEngine engine_;
};

// Pdf, Doc, Sheet, Presentation and Csv have parsers; the other types are refused
// with an error carrying "not implemented".
tl::expected<FileParser, std::string> get_parser(seaorm_db::entities::DocumentType type, DocAiEngine engine);

}  // namespace parser
