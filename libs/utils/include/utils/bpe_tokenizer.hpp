#pragma once
// Byte-level BPE tokenizer over a tokenizer JSON description: added tokens matched
// inside the text, NFC normalisation, a regular-expression split, byte-level
// mapping and merges by rank.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace utils::tokenizer {

using TokenId = std::uint32_t;

class BpeTokenizer {
 public:
  // Builds the tokenizer from the bytes of a tokenizer JSON description.
  static tl::expected<BpeTokenizer, std::string> from_json(std::string_view json);

  BpeTokenizer(BpeTokenizer&&) noexcept;
  BpeTokenizer& operator=(BpeTokenizer&&) noexcept;
  ~BpeTokenizer();

  // Encodes without adding special tokens around the text. Fails on invalid UTF-8.
  tl::expected<std::vector<TokenId>, std::string> encode(std::string_view text) const;
  // The same, appending to `out` (lets callers reuse one buffer).
  tl::expected<void, std::string> encode_into(std::string_view text, std::vector<TokenId>& out) const;

  // Decodes ids to text, special tokens included; byte runs that do not form UTF-8
  // become U+FFFD. Fails only for ids outside the vocabulary.
  tl::expected<std::string, std::string> decode(std::span<const TokenId> ids) const;

  std::size_t vocab_size() const;

 private:
  struct Impl;
  explicit BpeTokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace utils::tokenizer
