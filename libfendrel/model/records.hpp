#pragma once
// The parse result as both sides of the library boundary read it. Field names are
// the JSON keys; an empty optional is written as null, so a walker only sets
// what it knows and everything else reaches the reader as null.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace libfendrel {

// What travels with one parse; never written as JSON.
struct FileUrlParam {
    std::optional<std::string> fileType;  // lower-cased by the dispatcher
    bool table = false;                   // Word walkers: build table records
    bool image = false;                   // .docx walker: build picture records
};

struct CellMeta {
    std::optional<std::string> text;
    std::optional<float> size;
    std::optional<bool> bold;
    std::optional<std::string> alignment;
    std::optional<std::string> type;
    std::optional<std::int32_t> columnIdx;
    std::optional<std::int32_t> rowInx;
    std::optional<std::string> fontName;
    std::optional<std::string> horizontalAlignment;
    std::optional<std::string> verticalAlignment;
    std::optional<std::string> style;
    std::optional<bool> italics;
    std::optional<std::int32_t> rowSpan;
    std::optional<std::int32_t> colSpan;
    std::optional<float> x0;
    std::optional<float> y0;
    std::optional<float> x1;
    std::optional<float> y1;
};

struct TableInfo {
    std::optional<std::vector<std::vector<CellMeta>>> cells;
    std::optional<std::string> text;
    std::optional<std::int32_t> tableIdx;
    std::optional<std::string> tableName;
};

// Extra fields of a PDF element. Its page size replaces the element's plain
// page size in the JSON (same keys, same place, but nullable).
struct PdfFields {
    std::optional<float> x0;
    std::optional<float> y0;  // top edge, y grows downwards
    std::optional<float> x1;
    std::optional<float> y1;  // bottom edge (the baseline)
    std::optional<float> pageWidth;
    std::optional<float> pageHeight;
    std::optional<float> pageRotation;
    std::optional<std::string> alignment;
    float rotation = 0.0f;
};

struct WordFields {
    std::optional<std::string> alignment;
    std::optional<std::string> style;
    std::optional<std::int32_t> indent;
};

// Working fields of the HTML extraction; an HTML element is written with the
// common keys only.
struct HtmlFields {
    std::optional<std::string> identifier;
    std::optional<std::string> originalText;
};

using ElementDetails = std::variant<std::monostate, PdfFields, WordFields, HtmlFields>;

// One element of a document: paragraph, title, table, image or code block.
struct Element {
    std::optional<std::string> type;
    std::optional<std::string> text;
    std::optional<float> fontSize;
    std::optional<std::string> fontName;
    std::optional<bool> bold;
    std::optional<TableInfo> tableInfoDTO;
    std::optional<bool> autoNumbering;
    std::optional<std::int32_t> index;  // reserved, never set
    std::optional<std::int32_t> pageNo;
    float pageHeight = 0.0f;
    float pageWidth = 0.0f;
    std::optional<bool> hasPageBreak;
    ElementDetails details;

    PdfFields* pdf() { return std::get_if<PdfFields>(&details); }
    const PdfFields* pdf() const { return std::get_if<PdfFields>(&details); }
    WordFields* word() { return std::get_if<WordFields>(&details); }
    const WordFields* word() const { return std::get_if<WordFields>(&details); }
    HtmlFields* html() { return std::get_if<HtmlFields>(&details); }
    const HtmlFields* html() const { return std::get_if<HtmlFields>(&details); }
};

using Elements = std::vector<Element>;

// The top-level answer of one parse.
struct ParseResult {
    std::string docType;                 // "pdf", "doc", "docx", "html" or "unknown"
    std::optional<Elements> paragraphs;  // absent exactly for "unknown"
    bool autoNumbering = false;
    std::string docId;
};

}  // namespace libfendrel
