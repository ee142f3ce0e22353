#pragma once
// The PDF library's process-wide set-up and document loading.

#include <memory>
#include <string>

#include <PDFDoc.h>
#include <tl/expected.hpp>

#include "dispatch/walkers.hpp"

namespace libfendrel::pdf {

// Loads a document over `bytes`, which must outlive it. Tries the empty password.
tl::expected<std::unique_ptr<PDFDoc>, std::string> load_document(Bytes bytes);

// The name of the program that made the document, as its information dictionary gives
// it (text strings in UTF-16 read for their ASCII letters); empty without one.
std::string document_producer(PDFDoc& doc);

}  // namespace libfendrel::pdf
