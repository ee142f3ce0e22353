#pragma once
// Routes one document to its reader by type word and writes the result JSON.

#include <string>

#include <tl/expected.hpp>

#include "dispatch/walkers.hpp"

namespace libfendrel {

// The JSON text of the result, or the failure that makes the parse answer
// with the empty text. A PDF that cannot be read still yields JSON (docType
// "unknown"). `request.fileType` is lower-cased and the flags set here.
tl::expected<std::string, ParseFailure> parse_document(Bytes document, FileUrlParam request);

// The whole answer before it is written, for readers' tests.
tl::expected<ParseResult, ParseFailure> get_paragraphs(Bytes document, const FileUrlParam& request);

// True for a text that is one run of at least 30 ASCII letters and digits
// mixing both kinds: such texts in a PDF are taken for keys, not prose.
bool is_secret_text(std::string_view text);

}  // namespace libfendrel
