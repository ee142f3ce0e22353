/*
 * Finds the rows and cells of a Word table and builds the result records for paragraphs and
 * tables. table_at cuts a run of table paragraphs into rows and cells with horizontal positions;
 * table_record lays those positions on one grid of column edges to get the spans. Both kinds of
 * record take their formatting from facts_of. A Table holds indexes into the paragraphs of its
 * document, so table_record must get the same document that table_at read.
 */
#include "doc/doc_meta.hpp"

#include <algorithm>
#include <set>

#include "doc/utf16.hpp"

namespace libfendrel::doc {
namespace {

// Both ends lose every code up to 0x20, which takes paragraph marks (0x0D) and cell marks (0x07)
// along with spaces; such codes inside the text stay.
std::u16string trim_controls(const std::u16string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && s[a] <= 0x20) ++a;
    while (b > a && s[b - 1] <= 0x20) --b;
    return s.substr(a, b - a);
}

bool whitespace_only(const std::u16string& raw) {
    // Empty text does not count as blank, and neither does text holding a cell mark (0x07), which
    // the test below leaves out.
    if (raw.empty()) return false;
    return std::all_of(raw.begin(), raw.end(), [](char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == 0x0B || c == u'\f' || c == u'\r';
    });
}

int count_start_space(const std::u16string& raw) {
    int n = 0;
    while (static_cast<std::size_t>(n) < raw.size() && is_space_separator(raw[static_cast<std::size_t>(n)])) ++n;
    return n;
}

std::optional<std::string> alignment_word(std::uint8_t jc) {
    switch (jc) {
        case 1: return "center";
        case 2: return "right";
        case 3: return "left";
        default: return std::nullopt;
    }
}

std::int32_t indent_of(const Paragraph& p, const std::u16string& raw) {
    std::int32_t base = 0;
    switch (p.pap.jc) {
        case 1: base = 2976; break;
        case 2: base = 5953; break;
        case 3: {
            // Widened to 64 bits first, because the magnitude of INT32_MIN does not fit 32 bits;
            // min then caps it at INT32_MAX.
            const std::int64_t v = std::abs(static_cast<std::int64_t>(p.pap.dxa_left1));
            base = static_cast<std::int32_t>(std::min<std::int64_t>(v, INT32_MAX));
            break;
        }
        default: break;
    }
    if (base == 1) base = 0;
    // With jc 3, a dxa_left1 of -420 and two leading spaces the result is 280 + 420 = 700.
    return 140 * count_start_space(raw) + base;
}

// Text, first-run formatting and alignment of one paragraph: what paragraph
// records and cell records share.
struct ParagraphFacts {
    std::u16string raw;
    std::string text;
    bool bold = false;
    float size = -1.0f;
    std::optional<std::string> font;
};

ParagraphFacts facts_of(const Word97Document& doc, const Paragraph& p) {
    ParagraphFacts f;
    f.raw = doc.text_of(p.cp_start, p.cp_end);
    const std::vector<Run> runs = doc.runs(p.cp_start, p.cp_end);
    std::u16string kept;
    for (const Run& r : runs) {
        // Deleted runs stay out of the record's text, while raw keeps them for the blank test and
        // the count of leading spaces.
        if (!r.chp.deleted) kept += doc.text_of(r.cp_start, r.cp_end);
    }
    kept.erase(std::remove(kept.begin(), kept.end(), u'\r'), kept.end());
    f.text = to_utf8(trim_controls(kept));
    const bool blank = whitespace_only(f.raw);
    if (!runs.empty()) {
        const CharProps& first = runs.front().chp;
        f.bold = blank ? false : first.bold;
        // hps counts half points, so 21 gives 10.5; a paragraph without runs keeps -1. Blank
        // paragraphs get a size too, but neither bold nor a font.
        f.size = static_cast<float>(first.hps) / 2.0f;
        if (!blank) {
            if (auto name = doc.font_name(first.ftc_ascii)) f.font = to_utf8(*name);
        }
    }
    return f;
}

std::int32_t edge_index_at_least(const std::vector<std::int32_t>& edges, std::size_t from, std::int32_t value) {
    const auto it =
        std::lower_bound(edges.begin() + static_cast<std::ptrdiff_t>(std::min(from, edges.size())), edges.end(), value);
    // The edges must be sorted. With edges 0, 100, 250 and from 0, the value 100 gives 1 and 300
    // gives 3, one past the last index.
    return static_cast<std::int32_t>(it - edges.begin());
}

// A merge's first cell spans the rows below it whose cell at the same position in the
// row continues the merge. A row counts only once one of its cells that continues no
// merge covers a column of the edge grid (walked from the left, continuations moving
// the edge index past themselves); a row without such a cell is passed over.
std::int32_t rows_spanned(const Table& table, const std::vector<std::int32_t>& edges, std::size_t r, std::size_t c) {
    if (!table.rows[r].cells[c].restart()) return 1;
    std::int32_t count = 1;
    for (std::size_t next = r + 1; next < table.rows.size(); ++next) {
        const auto& cells = table.rows[next].cells;
        if (cells.size() < c + 1) break;
        bool decided = false;
        std::size_t e = 0;
        for (const TableCell& other : cells) {
            const std::int32_t right = other.left + other.width;
            if (other.continuation()) {
                e = static_cast<std::size_t>(edge_index_at_least(edges, e, right));
            } else if (e < edges.size() && right > edges[e]) {
                decided = true;
                break;
            }
        }
        if (!decided) continue;
        if (!cells[c].continuation()) break;
        // For a merge started in row 0, a row 1 made only of continuations is passed over, and a
        // row 2 with an ordinary cell beside the continuation raises the count to 2.
        ++count;
    }
    return count;
}

}  // namespace

Table table_at(const Word97Document& doc, std::size_t first) {
    const auto& paras = doc.paragraphs();
    if (first >= paras.size() || !paras[first].pap.in_table) {
        throw std::invalid_argument("This paragraph doesn't belong to a table");
    }
    const std::int32_t level = paras[first].pap.table_level();
    if (first > 0 && paras[first - 1].pap.in_table && paras[first - 1].pap.table_level() == level) {
        throw std::invalid_argument("This paragraph is not the first one in the table");
    }
    // Deeper levels belong to nested tables and stay inside the range; a body paragraph or a lower
    // level ends it. Tables of one level with nothing between them are read as one.
    std::size_t end = first + 1;
    while (end < paras.size() && paras[end].pap.in_table && paras[end].pap.table_level() >= level) ++end;

    Table table;
    table.end_paragraph = end;
    std::size_t row_start = first;
    auto is_row_end = [&](const Paragraph& p) {
        // The level must match exactly, or the row end of a nested table would cut the outer row
        // short.
        return p.pap.table_level() == level && (level <= 1 ? p.pap.row_end : p.pap.inner_row_end);
    };
    for (std::size_t i = first; i < end; ++i) {
        if (!is_row_end(paras[i])) continue;
        TableRow row;
        const RowProps& props = paras[i].pap.row;
        std::size_t cell_start = row_start;
        auto add_cell = [&](std::size_t last) {
            TableCell cell;
            cell.cp_start = paras[cell_start].cp_start;
            cell.cp_end = paras[last].cp_end;
            cell.first_paragraph = cell_start;
            const std::size_t idx = row.cells.size();
            // A row of n cells has n + 1 centers: 0, 100, 250 give cell 0 left 0 and width 100,
            // cell 1 left 100 and width 150. A cell beyond them gets the last center and width 0,
            // and table_record then drops it for covering no column.
            if (idx + 1 < props.centers.size()) {
                cell.left = props.centers[idx];
                cell.width = props.centers[idx + 1] - props.centers[idx];
            } else if (!props.centers.empty()) {
                cell.left = props.centers.back();
            }
            if (idx < props.cell_flags.size()) cell.flags = props.cell_flags[idx];
            row.cells.push_back(cell);
            cell_start = last + 1;
        };
        for (std::size_t k = row_start; k < i; ++k) {
            const Paragraph& p = paras[k];
            // cp_end is one past the paragraph's last character, so an outermost cell ends where
            // that character is the cell mark 0x07; nested cells are told by a paragraph flag
            // instead.
            const bool cell_end =
                p.pap.table_level() == level && (level <= 1 ? doc.text()[p.cp_end - 1] == 0x07 : p.pap.inner_cell);
            if (cell_end) add_cell(k);
        }
        // Paragraphs after the last cell mark become a final cell, so their text is not lost. When
        // the mark sits on paragraph i - 1, cell_start already equals i and nothing is added.
        if (cell_start < i) add_cell(i - 1);
        table.rows.push_back(std::move(row));
        row_start = i + 1;
    }
    return table;
}

Element paragraph_record(const Word97Document& doc, const Paragraph& p) {
    const ParagraphFacts f = facts_of(doc, p);
    Element e;
    e.type = "paragraph";
    e.text = f.text;
    e.fontSize = f.size;
    e.bold = f.bold;
    e.autoNumbering = false;
    WordFields w;
    w.alignment = alignment_word(p.pap.jc);
    w.style = "normal";
    if (auto name = doc.style_name(p.pap.istd)) w.style = to_utf8(*name);
    // The raw text is needed here, since f.text has already lost its leading spaces.
    w.indent = indent_of(p, f.raw);
    e.details = w;
    return e;
}

Element table_record(const Word97Document& doc, const Table& table) {
    // Edges of all rows go into one sorted set without duplicates. If row 0 has cells 0-100 and
    // 100-250 and row 1 has one cell 0-250, the grid is 0, 100, 250 and the lower cell moves from
    // index 0 to 2, a colSpan of 2.
    std::set<std::int32_t> edge_set;
    for (const TableRow& row : table.rows) {
        for (const TableCell& c : row.cells) {
            edge_set.insert(c.left);
            edge_set.insert(c.left + c.width);
        }
    }
    const std::vector<std::int32_t> edges(edge_set.begin(), edge_set.end());

    std::vector<std::vector<CellMeta>> rows;
    std::string text;
    const auto& paras = doc.paragraphs();
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        std::vector<CellMeta> cells;
        std::string row_text;
        std::size_t e = 0;
        const auto& row = table.rows[r].cells;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const TableCell& cell = row[c];
            const std::int32_t right = cell.left + cell.width;
            const auto e2 = static_cast<std::size_t>(edge_index_at_least(edges, e, right));
            const std::int32_t span = static_cast<std::int32_t>(e2 - e);
            if (cell.continuation()) {
                // A continued cell gets no record of its own, but the edge index must still pass
                // it or the next cell's span would include its columns.
                e = e2;
                continue;
            }
            if (span == 0) continue;
            const Paragraph& first = paras[cell.first_paragraph];
            const ParagraphFacts f = facts_of(doc, first);
            CellMeta m;
            m.text = to_utf8(trim_controls(doc.text_of(cell.cp_start, cell.cp_end)));
            m.size = f.size;
            m.fontName = f.font;
            m.alignment = alignment_word(first.pap.jc);
            m.bold = f.bold;
            // This is the cell's place in its row, with skipped cells counted, and not its column
            // in the grid: after a continuation in first place the next record has 1.
            m.columnIdx = static_cast<std::int32_t>(c);
            m.rowInx = static_cast<std::int32_t>(r);
            m.rowSpan = rows_spanned(table, edges, r, c);
            m.colSpan = span;
            row_text += *m.text + "\t";
            cells.push_back(std::move(m));
            e = e2;
        }
        // A row whose cells were all skipped is still added, which keeps positions in rows equal
        // to rowInx.
        rows.push_back(std::move(cells));
        text += row_text + "\n";
    }

    Element el;
    el.type = "table";
    el.text = text;
    el.fontSize = -1.0f;
    el.bold = false;
    el.autoNumbering = false;
    TableInfo info;
    info.cells = std::move(rows);
    info.text = text;
    el.tableInfoDTO = std::move(info);
    el.details = WordFields{"left", "normal", 0};
    return el;
}

}  // namespace libfendrel::doc
