#include "pipeline_job/task/stored_size.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "seaorm_db/protocol/knowledge_documents.hpp"
#include "parser/xlsx.hpp"
#include "utils/charset.hpp"
#include "utils/csv_reader.hpp"

namespace pipeline_job::task::stored_size {
namespace {

namespace kd = seaorm_db::protocol::knowledge_documents;

bool blank_in_record(char c) { return c == ',' || c == ';' || c == '\t' || c == ' ' || c == '"' || c == '\r'; }

// The rows of a CSV text's sheet and the bytes of their cells. A record that holds
// anything but separators, quotes and blanks is a row; a line break inside quotes (any
// quote opens or closes, so a stray one joins lines rather than splitting them) ends no
// record. Rows past the sheet's last are not read, nor are their cells. A row spans its
// fields from its first that holds anything to its last (split at `separator`).
struct Sheet {
  std::uint64_t rows = 0;
  std::uint64_t cell_bytes = 0;
  std::uint64_t widest = 0;  // the widest span of a row, at most the sheet's columns
  std::uint64_t cells() const { return rows * widest; }
};

Sheet sheet_of(std::string_view text) {
  const char separator = utils::csv::separator_of(text);
  Sheet sheet;
  std::uint64_t record_bytes = 0;
  // The fields of the record and the first and last that hold anything, once one does.
  std::uint64_t field = 0, first_filled = 0, last_filled = 0;
  bool quoted = false;
  const auto end_record = [&] {
    if (record_bytes != 0 && sheet.rows < kMostSheetRows) {
      ++sheet.rows;
      sheet.cell_bytes += record_bytes;
      sheet.widest = std::max(sheet.widest, std::min(last_filled - first_filled + 1, kMostSheetColumns));
    }
    record_bytes = 0;
    field = 0;
  };
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == '\n' && !quoted) {
      end_record();
    } else if (c == separator && !quoted) {
      ++field;
    } else if (!blank_in_record(c)) {
      if (record_bytes++ == 0) first_filled = field;
      last_filled = field;
    }
  }
  end_record();
  return sheet;
}

std::uint64_t least_tree_bytes_of(const Sheet& sheet) { return sheet.rows * kLeastSheetRowBytes + sheet.cell_bytes; }

// Whether the monospaced face sets the character across two columns, as East Asian
// scripts' full-width characters are set (Hangul, Kana, Han, full-width forms, emoji).
bool full_width(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The columns a line of valid UTF-8 takes in the monospaced face; a carriage return none.
std::uint64_t columns_of(std::string_view line) {
  std::uint64_t columns = 0;
  for (std::size_t i = 0; i < line.size();) {
    const auto lead = static_cast<unsigned char>(line[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < line.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    i += length;
    if (c != '\r') columns += full_width(c) ? 2 : 1;
  }
  return columns;
}

// Each line of the text starts a printed line, and a line wider than a printed line goes
// on over as many as it fills.
std::uint64_t printed_lines_of(std::string_view text) {
  std::uint64_t lines = 0;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::uint64_t columns = columns_of(text.substr(start, end - start));
    lines += std::max<std::uint64_t>(1, (columns + kCharactersPerPrintedLine - 1) / kCharactersPerPrintedLine);
    start = end + 1;
  }
  return lines;
}

// As the conversion reads the bytes; bytes that are no text are refused there, with the
// cause.
std::optional<std::string> text_of(std::string_view bytes) {
  auto text = utils::charset::decode_text_file(bytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::uint64_t least_tree_bytes(std::string_view subtype, std::string_view bytes) {
  if (!kd::is_csv(std::string(subtype))) return 0;
  const auto text = text_of(bytes);
  return text ? least_tree_bytes_of(sheet_of(*text)) : 0;
}

std::uint64_t least_sheet_cells(std::string_view subtype, std::string_view bytes) {
  if (!kd::is_csv(std::string(subtype))) return 0;
  const auto text = text_of(bytes);
  return text ? sheet_of(*text).cells() : 0;
}

std::uint64_t printed_lines(std::string_view subtype, std::string_view bytes) {
  const std::string type(subtype);
  if (!kd::is_text(type) && !kd::is_markdown(type)) return 0;
  const auto text = text_of(bytes);
  return text ? printed_lines_of(*text) : 0;
}

std::optional<std::string> refusal(std::string_view subtype, std::string_view bytes) {
  const std::string type(subtype);
  if (!kd::is_csv(type) && !kd::is_text(type) && !kd::is_markdown(type)) return std::nullopt;
  const auto text = text_of(bytes);
  return text ? refusal_of_text(subtype, *text) : std::nullopt;
}

std::optional<std::string> refusal_of_text(std::string_view subtype, std::string_view text) {
  const std::string type(subtype);
  if (kd::is_csv(type)) {
    const Sheet sheet = sheet_of(text);
    if (const std::uint64_t least = least_tree_bytes_of(sheet); least > kMostJsonValueBytes)
      return fmt::format(
          "The file is too large to store: its content would take at least {} bytes in the database, past its limit "
          "of {} bytes for one document's content. Split the file into smaller files and add them again.",
          least, kMostJsonValueBytes);
    if (const std::uint64_t cells = sheet.cells(); cells > parser::xlsx::kMostRangeCells)
      return fmt::format(
          "The file is too large to read: its sheet would span at least {} cells, past the {} one sheet may hold. "
          "Split the file into smaller files and add them again.",
          cells, parser::xlsx::kMostRangeCells);
    return std::nullopt;
  }
  if (!kd::is_text(type) && !kd::is_markdown(type)) return std::nullopt;
  if (const std::uint64_t lines = printed_lines_of(text); lines > kMostPrintedLines)
    return fmt::format(
        "The file is too large to convert: its text would fill {} printed lines, past the {} the office suite is "
        "sure to set within its time limit of {} seconds. Split the file into smaller files and add them again.",
        lines, kMostPrintedLines, utils::convert_to::kDefaultTimeout.count());
  return std::nullopt;
}

}  // namespace pipeline_job::task::stored_size
