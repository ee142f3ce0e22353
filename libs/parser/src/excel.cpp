#include "parser/excel.hpp"

#include <cmath>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "tracing/tracing.hpp"

namespace parser::converter {

namespace {

constexpr const char* kTarget = "parser::converter::excel";

struct CellToJson {
  nlohmann::json operator()(const xlsx::Empty&) const { return nullptr; }
  nlohmann::json operator()(std::int64_t v) const { return v; }
  nlohmann::json operator()(double v) const { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }
  nlohmann::json operator()(const std::string& v) const { return v; }
  nlohmann::json operator()(bool v) const { return v; }
  nlohmann::json operator()(const xlsx::DateTimeText& v) const { return v.iso; }
  nlohmann::json operator()(const xlsx::DurationText& v) const { return v.iso; }
  nlohmann::json operator()(const xlsx::ErrorValue&) const { return nullptr; }
};

}  // namespace

ExcelRow ExcelRow::from_cells(const std::vector<xlsx::Cell>& cells) {
  ExcelRow row;
  row.values.reserve(cells.size());
  for (const auto& cell : cells) row.values.push_back(std::visit(CellToJson{}, cell));
  return row;
}

namespace {

Entry row_entry(std::int32_t page_no, double width, double height, std::string text) {
  const std::int32_t w = saturating_i32(width), h = saturating_i32(height);
  Entry entry;
  entry.display.left = 0;
  entry.display.top = 0;
  entry.display.right = w;
  entry.display.bottom = h;
  entry.display.page_width = w;
  entry.display.page_height = h;
  entry.positions.bbox = {{0, 0, w, h}};
  entry.positions.page_height = h;
  entry.positions.page_no = {page_no};
  entry.positions.page_width = w;
  entry.page_no = page_no;
  entry.text = std::move(text);
  entry.type = "text";
  entry.stage = "unknown";
  return entry;
}

// A value as compact JSON, except that a text's line breaks and tabs are written as the
// blanks they stand for: the row is stored without control characters, and an escape
// (or nothing at all) in their place would join the words on either side.
std::string value_text(const nlohmann::json& value) {
  const std::string json = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (!value.is_string()) return json;
  std::string text;
  text.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char next = i + 1 < json.size() ? json[i + 1] : '\0';
    if (json[i] == '\\' && (next == 'n' || next == 'r' || next == 't')) {
      if (json.compare(i, 4, "\\r\\n") == 0) i += 2;  // one break, one blank
      text += ' ';
      ++i;
    } else if (json[i] == '\\') {
      text.append(json, i, 2);  // any other escape stays whole
      ++i;
    } else {
      text += json[i];
    }
  }
  return text;
}

std::string row_text(const std::vector<nlohmann::json>& values) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) text += ' ';
    text += value_text(values[i]);
  }
  return text;
}

// A cell's text in the units its bound counts (UTF-16, as the formats and the office
// suite count them): a character past the basic plane takes two.
std::size_t cell_length(const std::string& text) {
  std::size_t units = 0;
  for (const unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

// "A", ..., "Z", "AA", ... for a zero-based column.
std::string column_name(std::uint32_t column) {
  std::string name;
  for (std::uint64_t n = std::uint64_t{column} + 1; n > 0; n = (n - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

// A text cell at the bound: whatever wrote the workbook (the office suite converting a
// CSV, a spreadsheet program) kept no more of its text, and the workbook cannot tell
// whether there was more.
void say_full_cells(const std::string& sheet, const xlsx::Range& range, std::vector<std::string>& warnings) {
  const std::size_t width = range.width();
  for (std::size_t i = 0; i < range.cells.size(); ++i) {
    const auto* text = std::get_if<std::string>(&range.cells[i]);
    if (!text || text->size() < xlsx::kMostCellText || cell_length(*text) < xlsx::kMostCellText) continue;
    const auto row = static_cast<std::uint32_t>(range.first_row + i / width);
    const auto column = static_cast<std::uint32_t>(range.first_col + i % width);
    warnings.push_back(
        fmt::format("Sheet {}, cell {}{}: a cell holds at most {} characters; any text past them was left out", sheet,
                    column_name(column), row + 1, xlsx::kMostCellText));
  }
}

}  // namespace

Entry ExcelRow::to_entry(std::int32_t page_no, double width, double height) const {
  return row_entry(page_no, width, height, row_text(values));
}

Entry SheetRows::to_entry(const Row& row) const { return row_entry(row.page_no, page.first, page.second, row.text); }

std::pair<double, double> ExcelConverter::get_sheet_dimensions(const xlsx::Range& range) {
  if (range.empty()) return {0.0, 0.0};
  const double columns = static_cast<double>(range.width());
  const double rows = static_cast<double>(range.height());
  return {(columns * 8.43) * 7.0, (rows * 15.0) * 1.3333};
}

tl::expected<SheetRows, std::string> ExcelConverter::read_rows(const std::string& path) {
  auto workbook = xlsx::Workbook::open(path);
  if (!workbook) return tl::make_unexpected(workbook.error());
  const auto names = workbook->sheet_names();
  SheetRows sheet_rows;
  // Every sheet's page takes the size of the first sheet's.
  std::optional<std::string> failure;
  bool any_read = false;
  std::int32_t page_no = 0;
  for (const auto& name : names) {
    auto range = workbook->worksheet_range(name);
    if (range) {
      any_read = true;
      if (page_no == 0) sheet_rows.page = get_sheet_dimensions(*range);
      say_full_cells(name, *range, sheet_rows.warnings);
      const std::size_t width = range->width();
      std::vector<xlsx::Cell> row;
      for (std::size_t start = 0; start < range->cells.size(); start += width) {
        row.assign(std::make_move_iterator(range->cells.begin() + static_cast<std::ptrdiff_t>(start)),
                   std::make_move_iterator(range->cells.begin() + static_cast<std::ptrdiff_t>(start + width)));
        sheet_rows.rows.push_back({page_no, row_text(ExcelRow::from_cells(row).values)});
      }
    } else {
      TRACE_WARN(kTarget, "sheet {} of {} left out: {}", name, path, range.error());
      sheet_rows.warnings.push_back(fmt::format("Sheet {} was left out: {}", name, range.error()));
      if (!failure) failure = range.error();
    }
    ++page_no;
  }
  // A workbook none of whose sheets could be read is a failed read, not an empty document.
  if (!any_read && failure) return tl::make_unexpected(*failure);
  return sheet_rows;
}

tl::expected<nlohmann::json, std::string> ExcelConverter::convert(const std::string& path) {
  auto sheet_rows = read_rows(path);
  if (!sheet_rows) return tl::make_unexpected(sheet_rows.error());
  Document document;
  for (const auto& row : sheet_rows->rows) document.tree.push_back(sheet_rows->to_entry(row));
  nlohmann::json out = to_json(document);
  if (!sheet_rows->warnings.empty()) out["warnings"] = sheet_rows->warnings;
  return out;
}

}  // namespace parser::converter
