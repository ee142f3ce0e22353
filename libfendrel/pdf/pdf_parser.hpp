#pragma once
// PDF reader: loads a document and turns its pages into paragraph elements.

#include <optional>

#include <tl/expected.hpp>

#include "dispatch/walkers.hpp"

namespace libfendrel::pdf {

struct PdfParse {
    int page_count = 0;
    // Elements in page order; absent when the parse failed as a whole.
    std::optional<Elements> elements;
};

// Fails when the document cannot be loaded (damaged, encrypted with a password
// other than the empty one, no bytes at all).
tl::expected<PdfParse, ParseFailure> parse_pdf(Bytes document, const FileUrlParam& request);

}  // namespace libfendrel::pdf
