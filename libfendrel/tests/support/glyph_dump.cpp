#include "support/glyph_dump.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "model/json_writer.hpp"
#include "pdf/font_info.hpp"
#include "pdf/glyph_collector.hpp"
#include "pdf/glyph_filter.hpp"
#include "pdf/poppler_setup.hpp"
#include "pdf/text_stripper.hpp"
#include "support/test_paths.hpp"

namespace libfendrel::testing {
namespace {

std::string num(float v) {
    std::string s;
    append_json_float(s, v);
    return s;
}

// Every column after page and group, tab-separated.
std::string glyph_line(const pdf::Glyph& g) {
    std::string cps;
    for (char32_t c : g.text) cps += (cps.empty() ? "" : " ") + fmt::format("{:x}", static_cast<unsigned>(c));
    const std::vector<std::string> cols = {cps,
                                           num(g.a),
                                           num(g.b),
                                           num(g.c),
                                           num(g.d),
                                           num(g.e),
                                           num(g.f),
                                           num(g.end_x),
                                           num(g.end_y),
                                           num(g.x_dir_adj()),
                                           num(g.y_dir_adj()),
                                           num(g.width_dir_adj()),
                                           num(g.height),
                                           num(g.space_width),
                                           num(g.font_size),
                                           num(static_cast<float>(g.dir())),
                                           std::to_string(g.rotation),
                                           num(g.page_width),
                                           num(g.page_height),
                                           std::to_string(g.widths.size()),
                                           g.font && g.font->has_name ? g.font->name : "null",
                                           num(pdf::word_font_size(g))};
    return fmt::format("{}", fmt::join(cols, "\t"));
}

}  // namespace

std::string dump_glyphs(const std::filesystem::path& pdf) {
    const auto bytes = read_bytes(pdf);
    auto doc = pdf::load_document(bytes);
    if (!doc) return "error: " + doc.error() + "\n";
    std::ostringstream out;
    out << "#file\t" << pdf.filename().string() << "\n";
    pdf::FontCache fonts;
    for (int p = 1; p <= (*doc)->getNumPages(); ++p) {
        auto page = pdf::collect_glyphs(**doc, p, fonts);
        if (!page) continue;
        const auto groups = pdf::filter_glyphs(std::move(page->glyphs), page->beads);
        for (std::size_t group = 0; group < groups.size(); ++group) {
            for (const auto& g : groups[group]) out << p - 1 << "\t" << group << "\t" << glyph_line(g) << "\n";
        }
    }
    return out.str();
}

namespace {

OracleDumps run_oracle(const std::string& mode, const std::vector<std::filesystem::path>& pdfs) {
    OracleDumps result;
    const std::string jars =
        "/usr/share/java/pdfbox2.jar:/usr/share/java/fontbox2.jar:/usr/share/java/commons-logging.jar";
    if (!std::filesystem::exists("/usr/share/java/pdfbox2.jar")) {
        result.failure = "the reference engine is not installed (/usr/share/java/pdfbox2.jar)";
        return result;
    }
    const auto source = std::filesystem::path(FENDREL_TESTS_DIR) / "oracle" / "GlyphOracle.java";
    std::string command = "timeout 300 java -cp '" + jars + "' '" + source.string() + "'" + mode;
    for (const auto& pdf : pdfs) command += " '" + pdf.string() + "'";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        result.failure = "cannot start java";
        return result;
    }
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = pclose(p);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.failure = "the reference engine failed (exit status " + std::to_string(status) + ", its messages above)";
        return result;
    }
    // Split at the "#file" lines.
    std::string* current = nullptr;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#file\t", 0) == 0) current = &result.dumps[line.substr(6)];
        if (current) *current += line + "\n";
    }
    return result;
}

}  // namespace

OracleDumps oracle_dumps(const std::vector<std::filesystem::path>& pdfs) { return run_oracle("", pdfs); }

OracleDumps oracle_texts(const std::vector<std::filesystem::path>& pdfs) { return run_oracle(" --text", pdfs); }

}  // namespace libfendrel::testing
