#pragma once
// What the parse job can store of a document. Its content tree goes into one JSON array,
// and PostgreSQL holds at most 268,435,455 bytes of elements in one array. For a text
// converted by the office suite (.txt, .md, .csv) the tree's entries follow from the
// text's lines and records, so a file whose tree cannot fit is refused from its bytes,
// before it is converted or parsed: such a file otherwise cost minutes of conversion and
// parsing and gigabytes of memory before the database refused it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pipeline_job::task::stored_size {

// PostgreSQL's bound on the elements of one JSON array (jsonb), in bytes.
inline constexpr std::uint64_t kMostStoredArrayBytes = (1u << 28) - 1;

// The fewest bytes the stored tree of a file of this subtype ("plain", "csv", ...) with
// these bytes takes; 0 when its kind gives no bound.
std::uint64_t least_tree_bytes(std::string_view subtype, std::string_view bytes);

// Why a file of this subtype and these bytes cannot be stored, naming the bound; nothing
// when it may be.
std::optional<std::string> refusal(std::string_view subtype, std::string_view bytes);

}  // namespace pipeline_job::task::stored_size
