#pragma once
// A WordPiece tokenizer read from a tokenizer JSON file (BERT normaliser, BERT
// pre-tokeniser, WordPiece model, [CLS] ... [SEP] framing), with truncation and
// batch padding to the longest encoding.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

namespace sparse_emb {

struct Encoding {
  std::vector<std::uint32_t> ids;
  std::vector<std::string> tokens;
  std::vector<std::uint32_t> attention_mask;  // 1 for real tokens, 0 for padding
};

struct AddedToken {
  std::string content;
  bool special = true;
  bool single_word = false;
  bool lstrip = false;
  bool rstrip = false;
  bool normalized = false;
};

struct PaddingParams {
  std::uint32_t pad_id = 0;
  std::string pad_token = "[PAD]";
};

class WordPieceTokenizer {
 public:
  // Reads the tokenizer JSON; the error names what could not be read.
  static tl::expected<WordPieceTokenizer, std::string> from_json(std::string_view json);

  // Every encoding keeps at most max_length tokens, the framing tokens included.
  tl::expected<void, std::string> set_truncation(std::size_t max_length);
  void set_padding(PaddingParams padding) { padding_ = std::move(padding); }
  // Adds a token matched whole in the raw text (a no-op for one already known).
  void add_special_token(const AddedToken& token);

  // Fails only for text that is not valid UTF-8.
  tl::expected<Encoding, std::string> encode(std::string_view text, bool add_special_tokens) const;
  // Pads every encoding to the longest of the batch when padding is set.
  tl::expected<std::vector<Encoding>, std::string> encode_batch(std::span<const std::string> texts,
                                                                bool add_special_tokens) const;

  // Added tokens first, then the vocabulary.
  std::optional<std::uint32_t> token_to_id(std::string_view token) const;
  // The whole vocabulary with the added tokens; an added token replaces a vocabulary entry of the same text.
  std::unordered_map<std::string, std::uint32_t> vocabulary_with_added() const;
  std::size_t vocabulary_size() const { return vocab_.size(); }

 private:
  WordPieceTokenizer() = default;
  void word_pieces(const std::u32string& word, std::vector<std::uint32_t>& ids, std::vector<std::string>& tokens) const;
  std::u32string normalize(const std::u32string& text) const;
  void index_added();

  std::unordered_map<std::string, std::uint32_t> vocab_;
  std::vector<std::pair<std::string, std::uint32_t>> added_;              // in the order added
  std::vector<std::pair<std::u32string, std::uint32_t>> added_matchers_;  // longest first
  std::u32string added_first_chars_;
  std::string unk_token_ = "[UNK]";
  std::string prefix_ = "##";
  std::size_t max_input_chars_per_word_ = 100;
  bool clean_text_ = true;
  bool handle_chinese_chars_ = true;
  bool strip_accents_ = true;
  bool lowercase_ = true;
  std::string cls_ = "[CLS]";
  std::string sep_ = "[SEP]";
  std::optional<std::size_t> max_length_;
  std::optional<PaddingParams> padding_;
};

}  // namespace sparse_emb
