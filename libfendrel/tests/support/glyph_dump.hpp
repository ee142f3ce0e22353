#pragma once
// Our glyph reports in the line format of the reference engine's dump
// (tests/oracle/GlyphOracle.java), for side-by-side comparison.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace libfendrel::testing {

std::string dump_glyphs(const std::filesystem::path& pdf);

// The reference engine's dump of each file (one run for all of them). `failure` says why
// there are none: no reference engine installed, or its run failed.
struct OracleDumps {
    std::map<std::string, std::string> dumps;
    std::string failure;
};
OracleDumps oracle_dumps(const std::vector<std::filesystem::path>& pdfs);
// The reference engine's text of each file, its lines sorted by position ("#page" lines
// between the pages), in the same form.
OracleDumps oracle_texts(const std::vector<std::filesystem::path>& pdfs);

}  // namespace libfendrel::testing
