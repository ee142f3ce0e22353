/*
 * Builds the output elements for paragraphs, pictures and tables from WordprocessingML nodes.
 * Helpers that read a single property throw on values they cannot interpret, and paragraph_meta
 * and table_meta catch this, log it and return the element with whatever was filled in by then.
 * The order of the steps inside their try blocks therefore decides which fields survive a bad
 * value. Tables first go through a grid of cell positions, from which vertical merges are turned
 * into row spans. A size of -1 means that none was found.
 */
#include "docx/docx_meta.hpp"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "doc/utf16.hpp"
#include "docx/docx_text.hpp"
#include "log/log.hpp"

namespace libfendrel::docx {
namespace {

constexpr const char* kLogSource = "org.lexavo.meta.DocxMeta";

// The whole value must be a number: "24" gives 24, but "24pt" throws because stoll stops after two
// characters. A missing attribute reads as an empty string and throws too, so callers either catch
// or let the element builder do so.
std::int64_t parse_int(const pugi::xml_attribute& a) {
    const std::string v = a.as_string();
    std::size_t used = 0;
    const long long n = std::stoll(v, &used);  // throws on a value that is no number
    if (used != v.size()) throw std::invalid_argument("not a number: " + v);
    return n;
}

// The on/off reading of a toggle property: present without value means on.
bool on_off(const pugi::xml_node& node) {
    if (!node) return false;
    const pugi::xml_attribute v = attr(node, "val");
    if (!v) return true;
    const std::string_view s = v.as_string();
    // Any other value, including "0", "false" and unknown words, reads as off.
    return s == "true" || s == "1" || s == "on";
}

// Strips bytes up to 0x20 from both ends. The unsigned cast in the comparisons matters: where char
// is signed, the bytes of multi-byte UTF-8 characters would be negative and get trimmed as well.
std::string trim_controls(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= 0x20) ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= 0x20) --b;
    return s.substr(a, b - a);
}

std::string without_cr(std::string s) {
    std::erase(s, '\r');
    return s;
}

// Decodes one UTF-8 code point at i (the text came from a UTF-8 parser).
char32_t decode(const std::string& s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    return c;
}

// Counts characters and not bytes, so a space that takes three bytes in UTF-8 adds one.
int count_start_space(const std::string& s) {
    int n = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        if (!doc::is_space_separator(decode(s, i))) break;
        ++n;
    }
    return n;
}

// A text that is exactly one bracketed link: 【http...】 with no line break.
bool is_link(const std::string& text) {
    static const std::string open = "\u3010http", close = "\u3011";
    if (text.rfind(open, 0) != 0) return false;
    const std::size_t end = text.find(close, open.size());
    // The first closing bracket must also be the end of the text, so a link followed by more
    // words, or two links in a row, does not qualify.
    if (end == std::string::npos || end + close.size() != text.size()) return false;
    const std::string inner = text.substr(open.size(), end - open.size());
    for (const char* lt : {"\n", "\r", "\u0085", "\u2028", "\u2029"}) {
        if (inner.find(lt) != std::string::npos) return false;
    }
    return true;
}

// No element means left, but an unknown or missing value throws. In paragraph_meta that ends the
// examination early; in table_meta it affects just the one cell.
std::string alignment_word(const pugi::xml_node& jc) {
    if (!jc) return "left";
    static const std::map<std::string, std::string, std::less<>> kWords = {
        {"left", "left"},
        {"start", "left"},
        {"center", "center"},
        {"right", "right"},
        {"end", "right"},
        {"both", "both"},
        {"mediumKashida", "medium_kashida"},
        {"distribute", "distribute"},
        {"numTab", "num_tab"},
        {"highKashida", "high_kashida"},
        {"lowKashida", "low_kashida"},
        {"thaiDistribute", "thai_distribute"},
    };
    auto it = kWords.find(std::string_view(attr(jc, "val").as_string()));
    if (it == kWords.end()) throw std::invalid_argument("unknown justification");
    return it->second;
}

std::string paragraph_alignment(const pugi::xml_node& p) { return alignment_word(path(p, {"pPr", "jc"})); }

// Picks the run whose format stands for the paragraph: the first, or the second when the text
// begins with whitespace. A paragraph with leading whitespace and a single run yields a null node,
// which paragraph_meta treats as having no run.
pugi::xml_node examined_run(const pugi::xml_node& p, const std::vector<pugi::xml_node>& runs) {
    const std::string raw = paragraph_text(p);
    std::size_t index = 0;
    if (!raw.empty()) {
        const char c = raw[0];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') index = 1;
    }
    return index < runs.size() ? runs[index] : pugi::xml_node{};
}

int default_size(const DocxDocument& doc) {
    const pugi::xml_node sz = child(doc.default_run_properties(), "sz");
    if (!sz) return -1;
    try {
        // Sizes are stored in half-points and the division is an integer one, so 21 gives 10.
        return static_cast<int>(parse_int(attr(sz, "val")) / 2);
    } catch (const std::exception&) {
        return -1;
    }
}

// Tries the paragraph mark's size, then the run's own size, then its complex-script size, then the
// document default. Only the first keeps half points: 21 gives 10.5 there but 10 from a run. The
// throws are the way to the default, so a malformed number at any step ends there too, without
// trying the remaining sources.
float font_size(const DocxDocument& doc, const pugi::xml_node& p, const pugi::xml_node& run) {
    const int d = doc.has_styles() ? default_size(doc) : -1;
    try {
        if (const pugi::xml_node sz = path(p, {"pPr", "rPr", "sz"})) {
            return static_cast<float>(parse_int(attr(sz, "val"))) / 2.0f;
        }
        if (!run) throw std::runtime_error("no run");
        const int own = run_font_size(run);
        if (own != -1) return static_cast<float>(own);
        const pugi::xml_node cs = path(run, {"rPr", "szCs"});
        if (!cs) throw std::runtime_error("no size");
        return static_cast<float>(parse_int(attr(cs, "val")) / 2);
    } catch (const std::exception&) {
        return static_cast<float>(d);
    }
}

// Computes a position from alignment, page width and leading spaces. With a width of 12240, h is
// 6120; a centered paragraph with two leading spaces gets 3060 + 2 * 140 = 3340. Other alignments
// than center and right start at 0.
std::int32_t indent(const DocxDocument& doc, const pugi::xml_node& p, const std::string& alignment) {
    const pugi::xml_node pg = path(doc.body(), {"sectPr", "pgSz"});
    // The page size comes from the section properties directly under the body; without it the
    // throw leaves the paragraph's indent at 0 and skips the steps after it.
    if (!pg || !attr(pg, "w")) throw std::runtime_error("the document sets no page width");
    const double w = static_cast<double>(parse_int(attr(pg, "w")));
    const auto h = static_cast<std::int64_t>(std::floor(w / 2.0 + 0.5));
    std::int64_t base = 0;
    if (alignment == "center") base = h / 2;
    if (alignment == "right") base = h;
    return static_cast<std::int32_t>(base + 140 * count_start_space(paragraph_text(p)));
}

bool page_break(const pugi::xml_node& p, const std::vector<pugi::xml_node>& runs) {
    if (const pugi::xml_node between = path(p, {"pPr", "pBdr", "between"})) {
        const std::string_view v = attr(between, "val").as_string();
        // A border without a value also counts, since an empty string is neither of the two words.
        if (v != "none" && v != "nil") return true;
    }
    for (const auto& r : runs) {
        const auto breaks = children(r, "br");
        if (!breaks.empty()) {
            for (const auto& b : breaks) {
                if (std::string_view(attr(b, "type").as_string()) == "page") return true;
            }
        } else if (child(r, "lastRenderedPageBreak")) {
            return true;
        }
    }
    return false;
}

Element word_element(std::string type) {
    Element e;
    e.type = std::move(type);
    e.fontSize = -1.0f;
    e.bold = false;
    e.autoNumbering = false;
    e.details = WordFields{"left", "normal", 0};
    return e;
}

}  // namespace

// Returns -1 when the run sets no size of its own, but throws when the value is malformed, so the
// two cases stay apart for font_size.
int run_font_size(const pugi::xml_node& run) {
    const pugi::xml_node sz = path(run, {"rPr", "sz"});
    if (!sz) return -1;
    return static_cast<int>(parse_int(attr(sz, "val")) / 2);
}

// Reads just the style's own size and does not follow the style it is based on. Half points are
// kept, and a malformed value throws to the caller.
std::optional<float> style_font_size(const DocxDocument& doc, const std::string& style_id) {
    const pugi::xml_node sz = path(doc.style(style_id), {"rPr", "sz"});
    if (!sz) return std::nullopt;
    return static_cast<float>(parse_int(attr(sz, "val"))) / 2.0f;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes give 6 / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left over; they are padded with zero bits and the missing characters
    // become "=". The single byte 0x4D gives indexes 19 and 16, so "TQ==".
    if (i + 1 == bytes.size()) {
        const std::uint32_t v = bytes[i] << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Defaults are set before the try block so that a failure at any point still returns a usable
// element. If the text itself cannot be read, it stays "None".
Element paragraph_meta(const DocxDocument& doc, const pugi::xml_node& p, const FileUrlParam& request) {
    Element e;
    e.type = "paragraph";
    e.text = "None";
    e.fontSize = -1.0f;
    e.bold = false;
    e.autoNumbering = false;
    WordFields w{"left", "normal", 0};
    try {
        e.text = trim_controls(without_cr(paragraph_text(p)));
        // A bracketed link becomes an image element whose text is the address, and no formatting
        // is examined for it.
        if (request.image && is_link(*e.text)) {
            Element link = word_element("image");
            const std::string& t = *e.text;
            link.text = t.substr(3, t.size() - 6);  // the brackets are 3 bytes each in UTF-8
            return link;
        }
        const auto runs = paragraph_runs(p);
        const pugi::xml_node run = examined_run(p, runs);
        w.alignment = paragraph_alignment(p);
        e.bold = run ? on_off(path(run, {"rPr", "b"})) : false;
        if (const pugi::xml_node ps = path(p, {"pPr", "pStyle"})) {
            const std::string id = attr(ps, "val").as_string();
            // An undefined style stops here: alignment and bold are already set, the style stays
            // "normal", and size, indent, font name and page break are skipped.
            if (!doc.style(id)) throw std::runtime_error("style " + id + " is not defined");
            w.style = id;
        }
        e.fontSize = font_size(doc, p, run);
        w.indent = indent(doc, p, *w.alignment);
        if (run) {
            if (const pugi::xml_node fonts = path(run, {"rPr", "rFonts"}); fonts && attr(fonts, "ascii")) {
                e.fontName = attr(fonts, "ascii").as_string();
            }
        }
        e.hasPageBreak = page_break(p, runs);
    } catch (const std::exception& ex) {
        logger(kLogSource)->info("{}", ex.what());
    }
    // Done after the catch, so the alignment, style and indent found before a failure are kept.
    e.details = w;
    return e;
}

Element picture_meta(const std::vector<std::uint8_t>& picture) {
    Element e = word_element("image");
    e.text = base64(picture);
    return e;
}

namespace {

// grid_start counts grid columns, not cells, so cells in different rows can be compared even when
// their rows have different spans.
struct CellSlot {
    pugi::xml_node cell;
    std::int64_t grid_start = 0;
    std::int64_t span = 1;
    enum class Merge { none, restart, continued } merge = Merge::none;
};

// Walks each row and adds up spans to place its cells: with gridBefore 1 and spans 2 and 1, the
// cells start at 1 and 3. Unreadable numbers count as no offset and a span of 1, so one bad cell
// does not cost the whole table.
std::vector<std::vector<CellSlot>> grid_of(const std::vector<pugi::xml_node>& rows) {
    std::vector<std::vector<CellSlot>> out;
    for (const auto& row : rows) {
        std::vector<CellSlot> slots;
        std::int64_t col = 0;
        if (const pugi::xml_node before = path(row, {"trPr", "gridBefore"})) {
            try {
                col = std::clamp<std::int64_t>(parse_int(attr(before, "val")), 0, 1 << 20);
            } catch (const std::exception&) {}
        }
        for (const auto& tc : children(row, "tc")) {
            CellSlot s;
            s.cell = tc;
            s.grid_start = col;
            if (const pugi::xml_node gs = path(tc, {"tcPr", "gridSpan"})) {
                try {
                    s.span = std::max<std::int64_t>(1, parse_int(attr(gs, "val")));
                } catch (const std::exception&) {
                    s.span = 1;
                }
            }
            if (const pugi::xml_node vm = path(tc, {"tcPr", "vMerge"})) {
                // A vMerge element without a value means continuation, so everything except
                // "restart" is taken as that.
                s.merge = std::string_view(attr(vm, "val").as_string()) == "restart" ? CellSlot::Merge::restart
                                                                                     : CellSlot::Merge::continued;
            }
            // The cap on each step keeps the running column from overflowing on absurd spans; the
            // slot itself keeps its uncapped span.
            col += std::min<std::int64_t>(s.span, 1 << 20);
            slots.push_back(s);
        }
        out.push_back(std::move(slots));
    }
    return out;
}

// The first cell of a vertical merge spans itself and the continuation cells
// directly below it at the same grid position; continuation cells get no
// entry (0).
using ContinuationIndex = std::vector<std::unordered_map<std::int64_t, std::int64_t>>;

// Per row: grid position of each continuation cell -> its column span.
ContinuationIndex continuations_of(const std::vector<std::vector<CellSlot>>& grid) {
    ContinuationIndex index(grid.size());
    for (std::size_t r = 0; r < grid.size(); ++r) {
        for (const CellSlot& s : grid[r]) {
            // Spans are at least 1, so positions within a row are distinct and emplace drops
            // nothing.
            if (s.merge == CellSlot::Merge::continued) index[r].emplace(s.grid_start, s.span);
        }
    }
    return index;
}

std::int32_t row_span(const std::vector<std::vector<CellSlot>>& grid, const ContinuationIndex& continuations,
                      std::size_t r, std::size_t c) {
    const CellSlot& s = grid[r][c];
    if (s.merge == CellSlot::Merge::none) return 1;
    if (s.merge == CellSlot::Merge::continued) return 0;
    std::int32_t span = 1;
    for (std::size_t next = r + 1; next < grid.size(); ++next) {
        const auto it = continuations[next].find(s.grid_start);
        // Both start and width must match. A restart at position 2 in row 0, continued in rows 1
        // and 2 but not in row 3, gives a span of 3; a gap or a different width ends the merge.
        if (it == continuations[next].end() || it->second != s.span) break;
        ++span;
    }
    return span;
}

}  // namespace

Element table_meta(const pugi::xml_node& table) {
    Element e = word_element("table");
    e.text = "None";
    try {
        // Read first but stored last, so the text stays "None" if a later step fails.
        const std::string text = table_text(table);
        const auto rows = children(table, "tr");
        const auto grid = grid_of(rows);
        const auto continuations = continuations_of(grid);
        std::vector<std::vector<CellMeta>> cells;
        for (std::size_t i = 0; i < grid.size(); ++i) {
            std::vector<CellMeta> row;
            for (std::size_t j = 0; j < grid[i].size(); ++j) {
                const pugi::xml_node tc = grid[i][j].cell;
                CellMeta m;
                m.text = cell_text(tc);
                const std::int32_t rs = row_span(grid, continuations, i, j);
                // Continuation cells are left out of the output, even when no restart stands above
                // them.
                if (rs == 0) continue;
                m.rowSpan = rs;
                m.colSpan = static_cast<std::int32_t>(std::min<std::int64_t>(grid[i][j].span, INT32_MAX));
                // The index counts the row's cell elements, including left-out continuation cells,
                // and not grid columns: after a cell spanning two columns the next one still gets
                // 1.
                m.columnIdx = static_cast<std::int32_t>(j);
                m.rowInx = static_cast<std::int32_t>(i);
                m.size = -1.0f;
                m.bold = false;
                m.alignment = "left";
                // An inner try keeps a format error within its cell, so the text and spans are
                // still output.
                try {
                    const auto paras = cell_paragraphs(tc);
                    if (paras.empty()) throw std::runtime_error("cell without paragraph");
                    m.alignment = paragraph_alignment(paras.front());
                    for (const auto& p : paras) {
                        const auto runs = paragraph_runs(p);
                        // Bold, size and font come from the first paragraph that has runs, while
                        // the alignment comes from the very first paragraph.
                        if (runs.empty()) continue;
                        m.bold = on_off(path(runs.front(), {"rPr", "b"}));
                        m.size = static_cast<float>(run_font_size(runs.front()));
                        if (const pugi::xml_node f = path(runs.front(), {"rPr", "rFonts"}); f && attr(f, "ascii")) {
                            m.fontName = attr(f, "ascii").as_string();
                        }
                        break;
                    }
                } catch (const std::exception& ex) {
                    // Reset because the failure may come after some of these were set; the
                    // alignment is kept as far as it was read.
                    m.size = -1.0f;
                    m.bold = false;
                    m.fontName.reset();
                    std::cerr << "table cell format: " << ex.what() << '\n';
                }
                row.push_back(std::move(m));
            }
            // Rows left without cells are pushed too, so positions in the list keep matching
            // rowInx.
            cells.push_back(std::move(row));
        }
        // The table takes the size of its first output cell, and keeps -1 when the first row has
        // none.
        if (!cells.empty() && !cells.front().empty()) e.fontSize = cells.front().front().size;
        TableInfo info;
        info.cells = std::move(cells);
        e.tableInfoDTO = std::move(info);
        std::string alignment = "left";
        if (const pugi::xml_node jc = path(table, {"tblPr", "jc"})) {
            const std::string_view v = attr(jc, "val").as_string();
            if (v == "center") alignment = "center";
            if (v == "right" || v == "end") alignment = "right";
        }
        e.details = WordFields{alignment, "normal", 0};
        e.text = text;
    } catch (const std::exception& ex) {
        logger(kLogSource)->info("{}", ex.what());
    }
    return e;
}

}  // namespace libfendrel::docx
