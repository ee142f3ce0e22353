#pragma once
// The format readers the dispatcher routes a document to. Each one gets the
// whole document (valid for the call only) and returns its elements in
// document order, or a failure whose message the dispatcher logs and passes on.
// A reader may be called from several threads at once and keeps nothing of a
// document after returning.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "model/records.hpp"

namespace libfendrel {

using Bytes = std::span<const std::uint8_t>;

// A failure of a reader. Without a message it is reported as "null".
struct ParseFailure {
    std::optional<std::string> message;
};

using WalkResult = tl::expected<Elements, ParseFailure>;

// Word 97 binary document (OLE2 container).
WalkResult parse_doc_file(Bytes document, const std::string& doc_id, const FileUrlParam& request);
// Word OOXML document (zip package).
WalkResult parse_docx_file(Bytes document, const std::string& doc_id, const FileUrlParam& request);
// HTML page.
WalkResult parse_html_file(Bytes document);

}  // namespace libfendrel
