#pragma once
// The program's compound files: read from disk when they start as one, then through the
// one container reader.
#include <optional>
#include <string>

#include "compound_file/compound_file.hpp"

namespace utils::office::compound_file {

using namespace ::compound_file;

// The whole file at `path` when it starts as a compound file; none otherwise, or when it
// cannot be read.
std::optional<std::string> read_if_compound(const std::string& path);

}  // namespace utils::office::compound_file
