/*
 * Collects the runs of a paragraph and turns runs, paragraphs, cells and tables into plain text.
 * The text functions build on each other: a table reads its cells' paragraphs, a paragraph joins
 * its runs, and a run maps its child elements to characters. Names are compared through
 * local_name, and no state is kept between calls.
 */
#include "docx/docx_text.hpp"

#include "docx/docx_document.hpp"

namespace libfendrel::docx {
namespace {

// Containers whose runs belong to the paragraph; the depth bound keeps a
// hostile nesting of containers from costing more than it shows.
constexpr int kMaxContainerDepth = 32;

// A name missing here hides its whole subtree, which is how runs under a del element are left out.
bool is_run_container(std::string_view n) {
    return n == "hyperlink" || n == "fldSimple" || n == "smartTag" || n == "ins" || n == "customXml" || n == "sdt" ||
           n == "sdtContent" || n == "moveTo" || n == "bdo" || n == "dir";
}

}  // namespace

std::vector<pugi::xml_node> children(const pugi::xml_node& node, std::string_view name) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && local_name(c) == name) out.push_back(c);
    }
    return out;
}

std::vector<pugi::xml_node> paragraph_runs(const pugi::xml_node& paragraph) {
    std::vector<pugi::xml_node> out;
    struct Frame {
        pugi::xml_node next;
        int depth;
    };
    // Each frame holds the next sibling still to visit on one level, so runs come out in document
    // order without recursion.
    std::vector<Frame> stack{{paragraph.first_child(), 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (!f.next) {
            stack.pop_back();
            continue;
        }
        const pugi::xml_node node = f.next;
        const int depth = f.depth;
        // The frame is advanced before any push, since push_back may move the stack's storage and
        // leave f dangling; node and depth are copies for the same reason.
        f.next = node.next_sibling();
        if (node.type() != pugi::node_element) continue;
        const std::string_view n = local_name(node);
        if (n == "r") {
            out.push_back(node);
        } else if (is_run_container(n) && depth < kMaxContainerDepth) {
            // Direct children of the paragraph have depth 0, so a container at depth 31 is still
            // opened and one at depth 32 is skipped with all it holds.
            stack.push_back({node.first_child(), depth + 1});
        }
    }
    return out;
}

std::string run_text(const pugi::xml_node& run) {
    std::string out;
    for (pugi::xml_node c = run.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        const std::string_view n = local_name(c);
        if (n == "t") {
            out += c.text().get();
        } else if (n == "tab" || n == "ptab") {
            out += '\t';
        } else if (n == "br" || n == "cr") {
            out += '\n';
        } else if (n == "noBreakHyphen") {
            out += "\u2011";
        } else if (n == "softHyphen") {
            out += "\u00AD";
        }
    }
    return out;
}

std::string paragraph_text(const pugi::xml_node& paragraph) {
    std::string out;
    for (const auto& r : paragraph_runs(paragraph)) out += run_text(r);
    return out;
}

std::vector<pugi::xml_node> cell_paragraphs(const pugi::xml_node& cell) { return children(cell, "p"); }

std::string cell_text(const pugi::xml_node& cell) {
    std::string out;
    for (const auto& p : cell_paragraphs(cell)) out += paragraph_text(p);
    return out;
}

std::string table_text(const pugi::xml_node& table) {
    std::string out;
    for (const auto& row : children(table, "tr")) {
        std::string row_text;
        for (const auto& cell : children(row, "tc")) {
            for (const auto& p : cell_paragraphs(cell)) {
                // The tab goes in only once the row has text: paragraphs "", "a", "", "b" give a,
                // two tabs, b. A row of empty paragraphs leaves no line at all.
                if (!row_text.empty()) row_text += '\t';
                row_text += paragraph_text(p);
            }
        }
        if (!row_text.empty()) out += row_text + "\n";
    }
    return out;
}

}  // namespace libfendrel::docx
