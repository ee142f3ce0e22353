#pragma once
// Whether a compound file (the container of Office 97-2003 documents, and of packages
// saved with a password) holds together: a reader finds its streams through the header's
// sector table and the directory, so bytes whose header or directory is broken or cut
// short cannot be read, whatever their first bytes say.
#include <string_view>

namespace utils::office::compound_file {

// True when the header is valid, every sector of the allocation table and of the
// directory lies inside the file, the directory's chain ends, and its entries are of
// known kinds with their streams starting inside the file.
bool holds_together(std::string_view bytes);

}  // namespace utils::office::compound_file
