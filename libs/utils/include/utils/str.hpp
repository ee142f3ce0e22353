#pragma once
// Text utilities: token counting and token windows over the tokenizer the program
// holds, row identifiers, digests and the criteria prompt block.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/bpe_tokenizer.hpp"

namespace utils::str {

// The process-wide tokenizer, loaded from the program image on first use. A build
// without a readable tokenizer stops the program at that first use.
const tokenizer::BpeTokenizer& qwen3_8b_tokenizer();

// Token count of the text; its character count when it cannot be encoded.
std::size_t calculate_length(std::string_view text);
std::size_t calculate_length_with_mode(std::string_view text);

// Overlapping token windows, decoded back to text; blank windows are dropped.
std::vector<std::string> split_text_into_chunks(std::string_view text, std::size_t size, std::size_t overlap);
std::vector<std::string> split_text_into_chunks_with_mode(std::string_view text, std::size_t size, std::size_t overlap);

// The text when it fits the budget, else its longest character prefix that does.
std::string truncate_text(std::string_view text, std::size_t budget);
std::string truncate_text_with_mode(std::string_view text, std::size_t budget);

// Consecutive groups whose token counts sum to at most the budget; a text larger
// than the budget forms a group of its own.
std::vector<std::vector<std::string>> split_documents(std::vector<std::string> texts, std::size_t budget);

// 64-bit row identifiers: creation-or-wrap milliseconds << 22 | machine 1 | node 1 |
// 12-bit sequence. Unique and rising within the process.
struct IdGenerator {
  static std::int64_t generate_id();
};

// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string md5sum(std::string_view bytes);

// "<criteria>\n  <criterion_1>...</criterion_1>\n...</criteria>"
std::string build_criteria(const std::vector<std::string>& criteria);

}  // namespace utils::str
