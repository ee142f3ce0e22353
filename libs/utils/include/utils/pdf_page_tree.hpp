#pragma once
// The page tree of a PDF opened with MuPDF, walked before its pages are counted or
// loaded. A node listed under two parents (or under itself) lets a few kilobytes claim a
// billion pages, and MuPDF would follow every one of them: the walk visits each node at
// most once per listing and stops as soon as it has made more visits than the file has
// objects, which no sound tree needs.
#include <string>

#include <tl/expected.hpp>

struct fz_context;
struct pdf_document;

namespace utils::pdf {

// The pages the tree holds, or why it is refused. Call it under the MuPDF lock.
tl::expected<int, std::string> checked_page_count(fz_context* ctx, pdf_document* doc);

}  // namespace utils::pdf
