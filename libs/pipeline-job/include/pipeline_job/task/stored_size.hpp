#pragma once
// What the parse job can store of a text converted by the office suite (.txt, .md, .csv),
// told from the text's bytes before anything is converted or parsed: such a file
// otherwise cost minutes of conversion and parsing and gigabytes of memory before the
// database refused it, or before the suite's time-out stopped it.
//
// A CSV becomes a sheet whose every row is one entry of the content tree, and the tree
// goes into one JSON value, which PostgreSQL holds up to a bound. A text (.txt, .md) is
// set on pages, and the suite's time grows with its printed lines: a text of more lines
// than it sets well within its time-out is refused, and every text within that bound
// makes a tree far below the database's (its guard test holds both to real conversions).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/convert_to.hpp"

namespace pipeline_job::task::stored_size {

// PostgreSQL's bound on one JSON value (jsonb): the offsets of a value's contents have 28
// bits, so its contents take at most 268,435,455 bytes.
inline constexpr std::uint64_t kMostJsonValueBytes = (std::uint64_t{1} << 28) - 1;

// The least room one row of a sheet takes in the stored tree: its entry with an empty
// text and every number as small as it can be (held to the database by the guard test).
inline constexpr std::uint64_t kLeastSheetRowBytes = 467;
// The office suite reads at most this many rows of a CSV into its sheet; its sheets hold
// at least this many columns (a row is counted no wider).
inline constexpr std::uint64_t kMostSheetRows = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMostSheetColumns = 1024;

// The suite sets a text in a monospaced face, this many columns to a printed line (a
// full-width character takes two).
inline constexpr std::uint64_t kCharactersPerPrintedLine = 80;
// The longest time the suite was measured to take for one printed line: a line broken out
// of a long paragraph, on a machine busy with other work (alone it took half as long, and
// a short line of its own half as long again).
inline constexpr std::chrono::microseconds kSlowestPrintedLine{600};
// The printed lines the suite sets within half its time-out at that pace: the other half
// is room for a slower or busier machine.
inline constexpr std::uint64_t kMostPrintedLines =
    std::chrono::duration_cast<std::chrono::microseconds>(utils::convert_to::kDefaultTimeout).count() / 2 /
    kSlowestPrintedLine.count();

// The fewest bytes the stored tree of a CSV with these bytes takes; 0 for any other
// subtype ("plain", "markdown", ...).
std::uint64_t least_tree_bytes(std::string_view subtype, std::string_view bytes);

// The fewest cells the used range of the sheet of a CSV with these bytes spans (what the
// spreadsheet reader bounds); 0 for any other subtype.
std::uint64_t least_sheet_cells(std::string_view subtype, std::string_view bytes);

// The printed lines the office suite makes of a text (.txt, .md) with these bytes; 0 for
// any other subtype.
std::uint64_t printed_lines(std::string_view subtype, std::string_view bytes);

// Why a file of this subtype and these bytes cannot be stored or converted, naming the
// bound and what to do; nothing when it may be (and for bytes that are no text: their
// conversion says so).
std::optional<std::string> refusal(std::string_view subtype, std::string_view bytes);
// The same for the text the bytes decode to (utils::charset::decode_text_file), for a
// caller that decodes them once for this and the conversion.
std::optional<std::string> refusal_of_text(std::string_view subtype, std::string_view text);

}  // namespace pipeline_job::task::stored_size
