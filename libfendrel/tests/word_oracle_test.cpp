// Paragraph, table, cell and list-level texts compared with what an independent reader
// takes from the same files: Apache POI for .doc, LibreOffice for .docx. An oracle that
// cannot run here fails the test.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "doc/doc_meta.hpp"
#include "doc/utf16.hpp"
#include "doc/word97_document.hpp"
#include "docx/docx_document.hpp"
#include "docx/docx_text.hpp"
#include "support/test_paths.hpp"

namespace libfendrel {
namespace {

// Base names that run_poi turns into /usr/share/java/<name>.jar. They go on the classpath in this
// order, and a single absent jar makes the whole run unavailable.
const char* const kJars[] = {"poi",          "poi-scratchpad",       "poi-ooxml",        "poi-ooxml-schemas",
                             "xmlbeans",     "commons-collections4", "commons-compress", "commons-codec",
                             "commons-math3"};

std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') {
            out += "\\\\";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

// Cuts spaces and control bytes at both ends, the same range as Java's String.trim. Text made only
// of such bytes gives an empty string, since the two indexes stop when they meet.
std::string trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= 0x20) ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= 0x20) --b;
    return s.substr(a, b - a);
}

// The lines count only when available is true: a failed command may still have left partial output
// in them.
struct OracleRun {
    bool available = false;
    std::string why;
    std::vector<std::string> lines;
};

// Runs `command` and keeps its output lines; a start failure or a non-zero exit leaves
// `available` false with `why` saying so.
OracleRun run_command(const std::string& command, const std::string& failure) {
    OracleRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        run.why = "cannot start: " + command;
        return run;
    }
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    // The pipe is read to its end first, so the child can't block on a full pipe while pclose
    // waits for it.
    const int status = pclose(pipe);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
    // Empty output is a failure too, even with exit status 0, so an oracle that printed nothing is
    // never compared as if it had read an empty document.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || run.lines.empty()) {
        run.why = failure;
        return run;
    }
    run.available = true;
    return run;
}

// Checks the jars and the java command first, so that a missing installation is reported by name
// and not as an unreadable document.
OracleRun run_poi(const std::filesystem::path& file) {
    OracleRun run;
    std::string classpath;
    for (const char* jar : kJars) {
        const std::filesystem::path p = std::filesystem::path("/usr/share/java") / (std::string(jar) + ".jar");
        if (!std::filesystem::exists(p)) {
            run.why = "Apache POI is not installed (" + p.string() + ")";
            return run;
        }
        classpath += (classpath.empty() ? "" : ":") + p.string();
    }
    if (std::system("command -v java > /dev/null 2>&1") != 0) {
        run.why = "no JDK on PATH";
        return run;
    }
    // Working directory and user.home of the Java run, which keeps what it writes there out of the
    // real home. It has to live until run_command returns.
    testing::TempDir home;
    // Java is given the source file itself and compiles it in memory before running it. After 180
    // seconds timeout ends the run with a non-zero status, which run_command reports as failure.
    const std::string command = "cd '" + home.path().string() + "' && timeout 180 java -Duser.home=. -cp '" +
                                classpath + "' '" + testing::fixture_path("word/oracle/WordOracle.java").string() +
                                "' '" + file.string() + "' 2>/dev/null";
    return run_command(command, "Apache POI could not read " + file.string());
}

OracleRun run_libreoffice(const std::filesystem::path& file) {
    // The script's stderr isn't redirected, so its own message reaches the test log, as the
    // failure text says.
    const std::string command =
        "python3 '" + testing::fixture_path("word/oracle/docx_oracle.py").string() + "' '" + file.string() + "'";
    return run_command(command, "LibreOffice could not read " + file.string() + " (see the oracle's message above)");
}

// Emits the records in document order: a P line per paragraph with its in-table and list flags,
// then an L line if it is in a list, then a T line if it opens a table. The oracle has to print
// the same layout, because the lines are compared as they stand.
std::vector<std::string> doc_lines(const std::filesystem::path& file) {
    const auto bytes = testing::read_bytes(file);
    const doc::Word97Document d(doc::ByteView(bytes.data(), bytes.size()));
    std::vector<std::string> out;
    const auto& paras = d.paragraphs();
    for (std::size_t i = 0; i < paras.size(); ++i) {
        const doc::Paragraph& p = paras[i];
        // An ilfo of 0 and one of 0xF801 both count as no list, so such a paragraph gets list flag
        // 0 and no L line.
        const bool list = p.pap.ilfo != 0 && p.pap.ilfo != 0xF801;
        out.push_back(std::string("P ") + (p.pap.in_table ? "1" : "0") + " " + (list ? "1" : "0") + " " +
                      escape(*doc::paragraph_record(d, p).text));
        if (list) {
            const doc::ListOverride* lfo = d.list_override(p.pap.ilfo);
            const doc::ListDef* def = lfo ? d.list(lfo->lsid) : nullptr;
            // A list reference that can't be followed through override, list and level still
            // yields a line, so the mismatch shows up in the comparison and no level is read out
            // of range.
            if (!def || p.pap.ilvl < 0 || static_cast<std::size_t>(p.pap.ilvl) >= def->levels.size()) {
                out.push_back("L ?");
            } else {
                const doc::ListLevelDef& l = def->levels[static_cast<std::size_t>(p.pap.ilvl)];
                out.push_back("L " + std::to_string(l.nfc) + " " + std::to_string(l.start_at) + " " +
                              (l.legal() ? "1" : "0") + " " + escape(doc::to_utf8(l.number_text)));
            }
        }
        // Only the first paragraph of an unbroken run of table paragraphs emits the table text.
        // With in-table flags 0 1 1 0 1, the T lines follow paragraphs 1 and 4, counted from 0.
        if (p.pap.in_table && (i == 0 || !paras[i - 1].pap.in_table)) {
            out.push_back("T " + escape(*doc::table_record(d, doc::table_at(d, i)).text));
        }
    }
    return out;
}

// Walks the direct children of the body. Both flags of a P line are fixed at 0 here, as list
// membership isn't compared for .docx; elements other than p and tbl are passed over.
std::vector<std::string> docx_lines(const std::filesystem::path& file) {
    const auto bytes = testing::read_bytes(file);
    docx::DocxDocument d(bytes);
    std::vector<std::string> out;
    for (pugi::xml_node n = d.body().first_child(); n; n = n.next_sibling()) {
        const auto name = docx::local_name(n);
        if (name == "p") {
            std::string text = docx::paragraph_text(n);
            std::erase(text, '\r');
            out.push_back("P 0 0 " + escape(trim(text)));
        } else if (name == "tbl") {
            out.push_back("T " + escape(docx::table_text(n)));
            // The cells follow their table's T line row by row, so a text that lands in the wrong
            // cell is caught even if the joined table text agrees.
            for (const auto& row : docx::children(n, "tr")) {
                for (const auto& cell : docx::children(row, "tc")) out.push_back("C " + escape(docx::cell_text(cell)));
            }
        }
    }
    return out;
}

class WordOracle : public ::testing::TestWithParam<const char*> {};

TEST_P(WordOracle, TextsAgreeWithAnIndependentReader) {
    const auto file = testing::fixture_path(std::string("word/") + GetParam());
    const bool docx = std::string(GetParam()).ends_with(".docx");
    const OracleRun oracle = docx ? run_libreoffice(file) : run_poi(file);
    // Stops here with the reason, since comparing against an absent oracle would only print a
    // misleading difference.
    ASSERT_TRUE(oracle.available) << oracle.why;
    const auto mine = docx ? docx_lines(file) : doc_lines(file);
    // Compares whole vectors, so a missing, extra or reordered record fails as well as a differing
    // text.
    EXPECT_EQ(mine, oracle.lines);
}

// The same three document names in both formats; the suffix alone picks the oracle and the reader.
INSTANTIATE_TEST_SUITE_P(Fixtures, WordOracle,
                         ::testing::Values("features.doc", "numbering.doc", "spans.doc", "features.docx",
                                           "numbering.docx", "spans.docx"));

}  // namespace
}  // namespace libfendrel
