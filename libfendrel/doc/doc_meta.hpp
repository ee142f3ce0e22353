#pragma once
// Result records of a .doc paragraph and of a .doc table with its cell grid.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "doc/word97_document.hpp"
#include "model/records.hpp"

namespace libfendrel::doc {

struct TableCell {
    std::uint32_t cp_start = 0, cp_end = 0;
    std::size_t first_paragraph = 0;
    std::int32_t left = 0, width = 0;
    std::uint16_t flags = 0;

    bool continuation() const { return (flags & 0x20) != 0 && (flags & 0x40) == 0; }
    bool restart() const { return (flags & 0x40) != 0; }
};

struct TableRow {
    std::vector<TableCell> cells;
};

struct Table {
    std::vector<TableRow> rows;
    std::size_t end_paragraph = 0;  // one past the table's last paragraph
};

// The table that starts at paragraph `first`; std::invalid_argument when that
// paragraph is not in a table or not the first of its table.
Table table_at(const Word97Document& doc, std::size_t first);

Element paragraph_record(const Word97Document& doc, const Paragraph& paragraph);
Element table_record(const Word97Document& doc, const Table& table);

}  // namespace libfendrel::doc
