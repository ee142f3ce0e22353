#include "parser/excel.hpp"

#include <cmath>
#include <optional>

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

Entry ExcelRow::to_entry(std::int32_t page_no, double width, double height) const {
  const std::int32_t w = saturating_i32(width), h = saturating_i32(height);
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) text += ' ';
    text += values[i].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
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

std::pair<double, double> ExcelConverter::get_sheet_dimensions(const xlsx::Range& range) {
  if (range.empty()) return {0.0, 0.0};
  const double columns = static_cast<double>(range.width());
  const double rows = static_cast<double>(range.height());
  return {(columns * 8.43) * 7.0, (rows * 15.0) * 1.3333};
}

tl::expected<nlohmann::json, std::string> ExcelConverter::convert(const std::string& path) {
  auto workbook = xlsx::Workbook::open(path);
  if (!workbook) return tl::make_unexpected(workbook.error());
  const auto names = workbook->sheet_names();
  Document document;
  // Every sheet's page takes the size of the first sheet's.
  std::pair<double, double> page{612.0, 792.0};
  std::optional<std::string> failure;
  bool any_read = false;
  std::int32_t page_no = 0;
  for (const auto& name : names) {
    auto range = workbook->worksheet_range(name);
    if (range) {
      any_read = true;
      if (page_no == 0) page = get_sheet_dimensions(*range);
      const std::size_t width = range->width();
      for (std::size_t start = 0; start < range->cells.size(); start += width) {
        std::vector<xlsx::Cell> row(range->cells.begin() + static_cast<std::ptrdiff_t>(start),
                                    range->cells.begin() + static_cast<std::ptrdiff_t>(start + width));
        document.tree.push_back(ExcelRow::from_cells(row).to_entry(page_no, page.first, page.second));
      }
    } else {
      TRACE_WARN(kTarget, "sheet {} of {} left out: {}", name, path, range.error());
      if (!failure) failure = range.error();
    }
    ++page_no;
  }
  // A workbook none of whose sheets could be read is a failed read, not an empty document.
  if (!any_read && failure) return tl::make_unexpected(*failure);
  return to_json(document);
}

}  // namespace parser::converter
