/*
 * Converts chunk splitter types to and from their names and passes a text to the splitter its type
 * selects. One table supplies the names, the JSON schema, the error text and most of the log
 * lines, so these agree with each other. Splitting refuses a zero chunk size first, then returns
 * the text whole, hands it to the HTML splitter, or uses one window splitter for the remaining
 * types. Failures come back as strings in the expected value.
 */
#include "chunk_splitter/chunker.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "chunk_splitter/html_chunker.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"

namespace chunk_splitter {
namespace {

constexpr const char* kTarget = "chunk_splitter";

struct Kind {
  ChunkSplitterType type;
  std::string_view name;
  std::string_view log_line;  // TokenChunker's line carries its sizes instead
};

// Row order must follow the numeric values of the enum, because kind_of uses the value as an
// index. A new type needs its row at the matching position and a larger array size. The lookup by
// name compares the name column and does not rely on the order.
constexpr std::array<Kind, 11> kKinds{{
    {ChunkSplitterType::TokenChunker, "TokenChunker", ""},
    {ChunkSplitterType::SentenceChunker, "SentenceChunker", "Using SentenceChunker - splitting by sentences"},
    {ChunkSplitterType::RecursiveChunker, "RecursiveChunker", "Using RecursiveChunker - hierarchical splitting"},
    {ChunkSplitterType::CodeChunker, "CodeChunker", "Using CodeChunker - code-aware splitting"},
    {ChunkSplitterType::SemanticChunker, "SemanticChunker", "Using SemanticChunker - semantic-based splitting"},
    {ChunkSplitterType::SDPMChunker, "SDPMChunker", "Using SDPMChunker - SDPM-based splitting"},
    {ChunkSplitterType::LateChunker, "LateChunker", "Using LateChunker - delayed processing"},
    {ChunkSplitterType::NeuralChunker, "NeuralChunker", "Using NeuralChunker - neural network-based splitting"},
    {ChunkSplitterType::SlumberChunker, "SlumberChunker", "Using SlumberChunker - lightweight processing"},
    {ChunkSplitterType::RawChunker, "RawChunker", "Using RawChunker - treating content as single chunk"},
    {ChunkSplitterType::HTMLChunker, "HTMLChunker", "Using HTMLChunker - HTML-based splitting"},
}};

// There is no bounds check, so the value must be an enumerator that has a row in the table.
const Kind& kind_of(ChunkSplitterType type) { return kKinds[static_cast<std::size_t>(type)]; }

std::string expected_names() {
  std::string out;
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", kKinds[i].name);
  }
  return out;
}

}  // namespace

std::string_view to_string(ChunkSplitterType type) { return kind_of(type).name; }

std::optional<ChunkSplitterType> chunk_splitter_type_from_name(std::string_view name) {
  for (const auto& k : kKinds)
    if (k.name == name) return k.type;
  return std::nullopt;
}

// Matches the name exactly, including case, so "rawchunker" is an unknown variant. A value that is
// not a string gets a different error, which names the JSON type found.
tl::expected<ChunkSplitterType, std::string> chunk_splitter_type_from_json(const nlohmann::json& value) {
  if (!value.is_string())
    return tl::make_unexpected(fmt::format("invalid type: {}, expected enum ChunkSplitterType", value.type_name()));
  auto name = value.get<std::string>();
  if (auto type = chunk_splitter_type_from_name(name)) return *type;
  return tl::make_unexpected(fmt::format("unknown variant `{}`, expected one of {}", name, expected_names()));
}

// Writes the name that chunk_splitter_type_from_json accepts, so a value survives a round trip.
void to_json(nlohmann::json& j, ChunkSplitterType type) { j = std::string(to_string(type)); }

nlohmann::json chunk_splitter_type_schema() {
  auto names = nlohmann::json::array();
  for (const auto& k : kKinds) names.push_back(std::string(k.name));
  return {{"type", "string"}, {"enum", names}, {"description", "Enum defining different types of chunk splitters"}};
}

tl::expected<std::vector<std::string>, std::string> split_text_by_chunker(std::string_view text,
                                                                          ChunkSplitterType chunker,
                                                                          std::size_t chunk_size, std::size_t overlap) {
  if (chunker == ChunkSplitterType::TokenChunker)
    TRACE_INFO(kTarget, "Using TokenChunker with chunk_size={}, chunk_overlap={}", chunk_size, overlap);
  else TRACE_INFO(kTarget, "{}", kind_of(chunker).log_line);
  // Checked before the switch, so a size of 0 is refused even for RawChunker, which makes no use
  // of the size.
  if (chunk_size < 1) return tl::make_unexpected(std::string("chunk_size must be at least 1"));

  switch (chunker) {
    case ChunkSplitterType::RawChunker: return std::vector<std::string>{std::string(text)};
    case ChunkSplitterType::HTMLChunker: {
      // Clamped before narrowing: a plain cast would turn 4294967296 into 0, which the HTML
      // splitter refuses. The overlap plays no part on this path.
      auto size =
          static_cast<std::uint32_t>(std::min<std::size_t>(chunk_size, std::numeric_limits<std::uint32_t>::max()));
      return split_text_into_chunks_html(text, size);
    }
    // The types without a case of their own share one splitter, and their type changes only the
    // log line. With a chunk size of 100, an overlap of 99 is accepted and 100 is refused.
    default:
      // An overlap as large as the window would move each window by one token only.
      if (overlap >= chunk_size)
        return tl::make_unexpected(
            fmt::format("chunk_overlap {} must be smaller than chunk_size {}", overlap, chunk_size));
      return ::utils::str::split_text_into_chunks(text, chunk_size, overlap);
  }
}

}  // namespace chunk_splitter
