#pragma once
// The properties part of an Office Open XML package (docProps/core.xml: title, author,
// dates). The office suite gives up on a package whose properties part is not XML,
// though every word of the document reads.
#include <string>

namespace utils::office::properties {

// Whether the package at `path` holds a properties part that is not well-formed XML.
bool garbled(const std::string& path);

// Writes to `copy` the package at `path` with empty properties in place of its own;
// false when the copy cannot be made.
bool copy_without(const std::string& path, const std::string& copy);

}  // namespace utils::office::properties
