#pragma once
// Our glyph reports in the line format of the reference engine's dump
// (tests/oracle/GlyphOracle.java), for side-by-side comparison.

#include <filesystem>
#include <string>

namespace libfendrel::testing {

std::string dump_glyphs(const std::filesystem::path& pdf);

// The reference engine's dump of the same files, or "" when no JVM is present.
std::string oracle_dump(const std::filesystem::path& pdf);

}  // namespace libfendrel::testing
