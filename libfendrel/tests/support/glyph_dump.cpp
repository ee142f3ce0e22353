#include "support/glyph_dump.hpp"

#include <cstdio>
#include <sstream>

#include <fmt/format.h>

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
        for (const auto& g : pdf::filter_glyphs(std::move(page->glyphs))) {
            std::string cps;
            for (char32_t c : g.text) cps += (cps.empty() ? "" : " ") + fmt::format("{:x}", static_cast<unsigned>(c));
            out << p - 1 << "\t0\t" << cps << "\t" << num(g.a) << "\t" << num(g.b) << "\t" << num(g.c) << "\t"
                << num(g.d) << "\t" << num(g.e) << "\t" << num(g.f) << "\t" << num(g.end_x) << "\t" << num(g.end_y)
                << "\t" << num(g.x_dir_adj()) << "\t" << num(g.y_dir_adj()) << "\t" << num(g.width_dir_adj()) << "\t"
                << num(g.height) << "\t" << num(g.space_width) << "\t" << num(g.font_size) << "\t"
                << num(static_cast<float>(g.dir())) << "\t" << g.rotation << "\t" << num(g.page_width) << "\t"
                << num(g.page_height) << "\t" << g.widths.size() << "\t" << (g.font && g.font->has_name ? g.font->name : "null")
                << "\t" << num(pdf::word_font_size(g)) << "\n";
        }
    }
    return out.str();
}

std::map<std::string, std::string> oracle_dumps(const std::vector<std::filesystem::path>& pdfs) {
    const std::string jars = "/usr/share/java/pdfbox2.jar:/usr/share/java/fontbox2.jar:/usr/share/java/commons-logging.jar";
    if (!std::filesystem::exists("/usr/share/java/pdfbox2.jar")) return {};
    const auto source = std::filesystem::path(FENDREL_TESTS_DIR) / "oracle" / "GlyphOracle.java";
    std::string command = "java -cp '" + jars + "' '" + source.string() + "'";
    for (const auto& pdf : pdfs) command += " '" + pdf.string() + "'";
    command += " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    // Split at the "#file" lines.
    std::map<std::string, std::string> dumps;
    std::string* current = nullptr;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#file\t", 0) == 0) current = &dumps[line.substr(6)];
        if (current) *current += line + "\n";
    }
    return dumps;
}

}  // namespace libfendrel::testing
