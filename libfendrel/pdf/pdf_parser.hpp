#pragma once
// PDF reader: loads a document and turns its pages into paragraph elements.

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "dispatch/walkers.hpp"

namespace libfendrel::pdf {

struct PdfParse {
    int page_count = 0;  // pages read: a range that failed does not count
    // Elements in page order; absent when the parse failed as a whole.
    std::optional<Elements> elements;
};

// Fails when the document cannot be loaded (damaged, encrypted with a password
// other than the empty one, no bytes at all). A page range that fails is left
// out and logged with `doc_id`; the other ranges are kept in page order.
tl::expected<PdfParse, ParseFailure> parse_pdf(Bytes document, const std::string& doc_id);

}  // namespace libfendrel::pdf
