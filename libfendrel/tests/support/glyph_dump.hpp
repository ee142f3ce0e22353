#pragma once
// Our glyph reports in the line format of the reference engine's dump
// (tests/oracle/GlyphOracle.java), for side-by-side comparison.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace libfendrel::testing {

std::string dump_glyphs(const std::filesystem::path& pdf);

// The reference engine's dump of each file (one run for all of them), or
// nothing when no JVM or reference engine is installed.
std::map<std::string, std::string> oracle_dumps(const std::vector<std::filesystem::path>& pdfs);

}  // namespace libfendrel::testing
