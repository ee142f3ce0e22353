#include "pipeline_job/task/stored_size.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "conf/config.hpp"
#include "seaorm_db/protocol/knowledge_documents.hpp"
#include "utils/charset.hpp"

namespace pipeline_job::task::stored_size {
namespace {

namespace kd = seaorm_db::protocol::knowledge_documents;

// The least room one entry of a sheet's tree takes in the stored array: its text empty
// and every number as small as it can be (a test holds it to what the database takes).
constexpr std::uint64_t kLeastSheetEntryBytes = 467;
// The office suite reads at most this many rows of a CSV into its sheet.
constexpr std::uint64_t kMostSheetRows = 1u << 20;

// The least room a printed line of a text takes: its box of four numbers, each as small
// as a number can be, in its paragraph's list of boxes (held to the database by a test).
constexpr std::uint64_t kLeastLineBoxBytes = 56;
// What the office suite's page takes, with room to spare: at least 40 bytes of text on
// a printed line and at least 50 printed lines on a page (it sets 80 and 62).
constexpr std::uint64_t kLeastBytesPerPrintedLine = 40;
constexpr std::uint64_t kLeastLinesPerPage = 50;
// What the engine may leave out of a page: a page number at its top and at its bottom.
constexpr std::uint64_t kMostDroppedLinesPerPage = 2;
// A page number's line takes at most this much (its box and a short text).
constexpr std::uint64_t kMostPageNumberLineBytes = kLeastLineBoxBytes + 16;

bool blank_in_record(char c) { return c == ',' || c == ';' || c == '\t' || c == ' ' || c == '"' || c == '\r'; }

// Records of a CSV text that hold anything but separators, quotes and blanks: each is a
// row of the sheet, and so an entry of the tree. A line break inside quotes (any quote
// opens or closes, so a stray one joins lines rather than splitting them) ends no record.
std::uint64_t filled_records(std::string_view text) {
  std::uint64_t records = 0;
  bool quoted = false, filled = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == '\n' && !quoted) {
      records += filled;
      filled = false;
    } else if (!blank_in_record(c)) {
      filled = true;
    }
  }
  return records + filled;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// A text printed by the office suite and read by the engine: each line of the text
// starts a printed line, and each printed line keeps its box and its characters in its
// paragraph's entry of the tree. A line with fewer than two characters may be dropped as
// a stray glyph and is not counted, nor are a page number's lines at the top and bottom
// of every page.
std::uint64_t least_text_tree_bytes(std::string_view text) {
  std::uint64_t bytes = 0, printed_lines = 0;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::uint64_t kept = 0;
    for (std::size_t i = start; i < end; ++i) kept += !blank(text[i]);
    printed_lines += std::max<std::uint64_t>(1, (end - start + kLeastBytesPerPrintedLine - 1) / kLeastBytesPerPrintedLine);
    // One character fewer: a hyphen that joins the line to the next one.
    if (kept >= 2) bytes += kLeastLineBoxBytes + kept - 1;
    start = end + 1;
  }
  const std::uint64_t pages = printed_lines / kLeastLinesPerPage + 1;
  const std::uint64_t dropped = pages * kMostDroppedLinesPerPage * kMostPageNumberLineBytes;
  return bytes > dropped ? bytes - dropped : 0;
}

}  // namespace

std::uint64_t least_tree_bytes(std::string_view subtype, std::string_view bytes) {
  const std::string type(subtype);
  const bool sheet = kd::is_csv(type);
  // A text's tree is the engine's; another document service makes a tree of its own.
  const bool printed = (kd::is_text(type) || kd::is_markdown(type)) && conf::config()->doc_service_type != "unstructured";
  if (!sheet && !printed) return 0;
  // As the conversion reads it; bytes that are no text are refused there, with the cause.
  auto text = utils::charset::decode_text_file(bytes);
  if (!text) return 0;
  if (sheet) return std::min(filled_records(*text), kMostSheetRows) * kLeastSheetEntryBytes;
  return least_text_tree_bytes(*text);
}

std::optional<std::string> refusal(std::string_view subtype, std::string_view bytes) {
  const std::uint64_t least = least_tree_bytes(subtype, bytes);
  if (least <= kMostStoredArrayBytes) return std::nullopt;
  return fmt::format(
      "The file is too large to store: its content would take at least {} bytes in the database, past its limit of "
      "{} bytes for one document's content. Split the file into smaller files and add them again.",
      least, kMostStoredArrayBytes);
}

}  // namespace pipeline_job::task::stored_size
