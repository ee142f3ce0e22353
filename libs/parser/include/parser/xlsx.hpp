#pragma once
// A small OOXML workbook (.xlsx) reader: sheet names in workbook order and each
// sheet's used range with typed cells. Dates, times and durations are recognised by
// their number format and kept as ISO 8601 text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace parser::xlsx {

struct Empty {};
struct DateTimeText {
  std::string iso;
};  // "2024-03-01", "2024-03-01T10:30:00", "10:30:00"
struct DurationText {
  std::string iso;
};  // "PT26H30M0S"
struct ErrorValue {
  std::string code;
};  // "#DIV/0!"

using Cell = std::variant<Empty, std::int64_t, double, std::string, bool, DateTimeText, DurationText, ErrorValue>;

// The most cells one sheet's used range may span (and hold) to be read.
inline constexpr std::uint64_t kMostRangeCells = 5'000'000;

// The most characters (UTF-16 units) a cell's text holds: a longer text is cut there by
// whatever writes the workbook.
inline constexpr std::size_t kMostCellText = 32'767;

struct Range {
  // Zero-based corners; meaningful only when `cells` is not empty.
  std::uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;
  std::vector<Cell> cells;  // row by row, (last_col - first_col + 1) per row
  bool empty() const { return cells.empty(); }
  std::uint32_t width() const { return empty() ? 0 : last_col - first_col + 1; }
  std::uint32_t height() const { return empty() ? 0 : last_row - first_row + 1; }
};

class Workbook {
 public:
  static tl::expected<Workbook, std::string> open(const std::string& path);
  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  std::vector<std::string> sheet_names() const;
  tl::expected<Range, std::string> worksheet_range(const std::string& name) const;

 private:
  struct Impl;
  explicit Workbook(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace parser::xlsx
