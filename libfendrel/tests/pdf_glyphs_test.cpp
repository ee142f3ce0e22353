// Our glyph reports against the reference engine's, file by file: same glyphs
// in the same order with the same text, every measure within 1e-3.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "support/glyph_dump.hpp"
#include "support/test_paths.hpp"

namespace libfendrel::testing {
namespace {

std::vector<std::vector<std::string>> rows(const std::string& dump) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cols;
        std::istringstream fields(line);
        for (std::string col; std::getline(fields, col, '\t');) cols.push_back(col);
        out.push_back(std::move(cols));
    }
    return out;
}

// Columns: page, group, text, a b c d e f, endX endY, xDirAdj yDirAdj
// widthDirAdj height spaceWidth fontSize dir, rotation, page w h,
// number of widths, font name, word font size.
constexpr int kFirstNumber = 3, kLastNumber = 17, kFontName = 22, kWordFontSize = 23;

const char* const kFixtures[] = {"base14.pdf",        "truetype.pdf",     "rotated.pdf",      "cropbox.pdf",
                                 "duplicates.pdf",    "combining.pdf",    "type0.pdf",        "type0_no_tounicode.pdf",
                                 "unmapped.pdf",      "cjk_japanese.pdf", "cjk_vertical.pdf", "cjk_chinese.pdf",
                                 "inline_images.pdf", "rtl.pdf",          "type3.pdf",        "vertical.pdf",
                                 "beads.pdf"};

// The reference engine runs once for all fixtures: its start-up dominates.
const OracleDumps& reference_dumps() {
    static const auto dumps = [] {
        std::vector<std::filesystem::path> files;
        for (const char* name : kFixtures) files.push_back(fixture_path(std::string("pdf/") + name));
        return oracle_dumps(files);
    }();
    return dumps;
}

// The reference engine passes a code that nothing maps on as a control
// character; we give the replacement character instead (white space stays).
std::string without_controls(const std::string& hex_text) {
    std::istringstream in(hex_text);
    std::string out;
    for (std::string cp; in >> cp;) {
        const unsigned long c = std::stoul(cp, nullptr, 16);
        const bool white = c == 0x9 || c == 0xA || c == 0xB || c == 0xC || c == 0xD;
        out += (out.empty() ? "" : " ") + ((c < 0x20 && !white) || c == 0x7F ? std::string("fffd") : cp);
    }
    return out;
}

class GlyphsMatchReference : public ::testing::TestWithParam<const char*> {};

TEST_P(GlyphsMatchReference, SameGlyphsAndMeasures) {
    const auto file = fixture_path(std::string("pdf/") + GetParam());
    const auto& reference = reference_dumps();
    ASSERT_TRUE(reference.failure.empty()) << reference.failure;
    const auto found = reference.dumps.find(GetParam());
    ASSERT_TRUE(found != reference.dumps.end()) << "the reference engine printed nothing for " << GetParam();
    const std::string& expected_dump = found->second;
    const auto expected = rows(expected_dump);
    const auto actual = rows(dump_glyphs(file));
    ASSERT_EQ(actual.size(), expected.size()) << dump_glyphs(file) << "\n----\n" << expected_dump;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& e = expected[i];
        const auto& a = actual[i];
        SCOPED_TRACE("glyph " + std::to_string(i) + " text " + e[2]);
        EXPECT_EQ(a[0], e[0]);
        EXPECT_EQ(a[1], e[1]) << "article group";
        EXPECT_EQ(a[2], without_controls(e[2]));
        for (int c = kFirstNumber; c <= kLastNumber; ++c) {
            EXPECT_NEAR(std::stod(a[c]), std::stod(e[c]), 1e-3) << "column " << c;
        }
        EXPECT_EQ(a[18], e[18]) << "rotation";
        EXPECT_NEAR(std::stod(a[19]), std::stod(e[19]), 1e-3);
        EXPECT_NEAR(std::stod(a[20]), std::stod(e[20]), 1e-3);
        EXPECT_EQ(a[21], e[21]) << "widths";
        EXPECT_EQ(a[kFontName], e[kFontName]);
        EXPECT_EQ(a[kWordFontSize], e[kWordFontSize]);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GlyphsMatchReference, ::testing::ValuesIn(kFixtures), [](const auto& info) {
    std::string name = info.param;
    for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

}  // namespace
}  // namespace libfendrel::testing
