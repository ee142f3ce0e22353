#pragma once
// The PDF library's process-wide set-up and document loading.

#include <memory>

#include <PDFDoc.h>
#include <tl/expected.hpp>

#include "dispatch/walkers.hpp"

namespace libfendrel::pdf {

// Loads a document over `bytes`, which must outlive it. Tries the empty password.
tl::expected<std::unique_ptr<PDFDoc>, std::string> load_document(Bytes bytes);

}  // namespace libfendrel::pdf
