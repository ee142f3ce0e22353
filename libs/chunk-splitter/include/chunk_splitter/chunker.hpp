#pragma once
// The chunker choice for plain texts and the one entry that applies it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace chunk_splitter {

enum class ChunkSplitterType {
  TokenChunker,
  SentenceChunker,
  RecursiveChunker,
  CodeChunker,
  SemanticChunker,
  SDPMChunker,
  LateChunker,
  NeuralChunker,
  SlumberChunker,
  RawChunker,
  HTMLChunker,
};

// The value's name, which is also its JSON form.
std::string_view to_string(ChunkSplitterType type);
std::optional<ChunkSplitterType> chunk_splitter_type_from_name(std::string_view name);
// Reads the JSON form; anything but one of the eleven names is an "unknown variant" error.
tl::expected<ChunkSplitterType, std::string> chunk_splitter_type_from_json(const nlohmann::json& value);
void to_json(nlohmann::json& j, ChunkSplitterType type);
// The OpenAPI schema of the type: a string enumeration of the eleven names.
nlohmann::json chunk_splitter_type_schema();

// Cuts a plain text by the chosen kind: token windows (chunk size, overlap counted
// in tokens), the whole text as one chunk, or the HTML chunker (chunk size in
// characters, no overlap). A chunk size below 1, a token overlap not smaller than the
// chunk size, and an HTML text the HTML chunker cannot take apart are errors.
tl::expected<std::vector<std::string>, std::string> split_text_by_chunker(std::string_view text,
                                                                          ChunkSplitterType chunker,
                                                                          std::size_t chunk_size, std::size_t overlap);

}  // namespace chunk_splitter
