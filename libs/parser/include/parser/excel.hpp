#pragma once
// Spreadsheet rows as entries of the parser output document: one entry per row of
// each sheet's used range, its cells written as compact JSON values. A workbook is read
// into its rows, each kept as its text and page only: the entries, which carry the same
// boxes for every row of a workbook, are made one at a time where they are written, so
// a sheet of a million rows never stands as a million entries or JSON values at once.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "parser/document.hpp"
#include "parser/xlsx.hpp"

namespace parser::converter {

class RowConverter {
 public:
  virtual ~RowConverter() = default;
  virtual Entry to_entry(std::int32_t page_no, double width, double height) const = 0;
};

class ExcelRow : public RowConverter {
 public:
  // Numbers, texts and booleans keep their value; dates, times and durations become
  // their ISO 8601 text; errors and empty cells become null.
  static ExcelRow from_cells(const std::vector<xlsx::Cell>& cells);
  Entry to_entry(std::int32_t page_no, double width, double height) const override;

  std::vector<nlohmann::json> values;
};

// A workbook's rows in sheet order, with the one page size of all its sheets.
struct SheetRows {
  struct Row {
    std::int32_t page_no;
    std::string text;  // the cells as compact JSON, joined with one space
  };
  std::vector<Row> rows;
  std::pair<double, double> page{612.0, 792.0};
  // What of the workbook was left out (a sheet past its bound, or whose part is not
  // XML), which the completed document says.
  std::vector<std::string> warnings;

  // The row's entry, as `ExcelRow::to_entry` makes it.
  Entry to_entry(const Row& row) const;
};

class ExcelConverter {
 public:
  // The nominal page of a sheet: columns of 8.43 characters of 7 points, rows of
  // 15 points at 4/3; (0, 0) for a range without cells.
  static std::pair<double, double> get_sheet_dimensions(const xlsx::Range& range);
  // The whole workbook as its rows, one page per sheet.
  static tl::expected<SheetRows, std::string> read_rows(const std::string& path);
  // The whole workbook as a parser output document, one page per sheet.
  static tl::expected<nlohmann::json, std::string> convert(const std::string& path);
};

}  // namespace parser::converter
