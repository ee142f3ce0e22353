#pragma once
// Synonym dictionary: finds dictionary terms in a text (longest at each start, the
// leftmost winning over overlaps) and annotates them with their other synonyms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace utils::synonym {

struct SynonymRecord {
  std::string canonical;
  std::string variants;  // ";"-separated
  std::uint32_t variant_count = 0;
  std::string source;
};

struct TrieNode {
  std::optional<std::string> output;  // the canonical term of a whole term ending here
  bool terminal = false;
};

// Positions count characters (Unicode scalar values), end exclusive.
struct SynonymMatch {
  std::string matched_text;
  std::string canonical;
  std::uint64_t start_pos = 0;
  std::uint64_t end_pos = 0;
};

struct SynonymResult {
  std::uint64_t start_pos = 0;
  std::uint64_t end_pos = 0;
  std::string matched_text;
  std::string canonical;
  std::vector<std::string> synonyms;
  friend bool operator==(const SynonymResult&, const SynonymResult&) = default;
};

std::string debug_string(const SynonymResult& result);

class DoubleArrayTrie {
 public:
  DoubleArrayTrie();  // the empty trie: 1024 free slots
  static DoubleArrayTrie create() { return DoubleArrayTrie(); }

  // Fills the trie from (term, canonical term) pairs; a later pair for the same term wins.
  void build(const std::vector<std::pair<std::string, std::string>>& terms);
  std::vector<SynonymMatch> find_matches(std::string_view text) const;

 private:
  std::int32_t find_base(const std::vector<std::uint16_t>& children);
  void grow_to_fit(std::size_t index);
  void build_double_array(std::vector<std::pair<std::u32string, std::string>>& terms);

  std::vector<std::int32_t> base_;
  std::vector<std::int32_t> check_;
  std::vector<TrieNode> nodes_;
  std::vector<char32_t> alphabet_;
  std::unordered_map<char32_t, std::uint16_t> codes_;
  std::size_t first_free_hint_ = 1;
};

struct Error {
  std::string message;  // "Failed to open CSV file" or "Failed to parse CSV record"
  std::string cause;
};

class SynonymMatcher {
 public:
  SynonymMatcher() = default;  // finds nothing

  static tl::expected<SynonymMatcher, Error> from_csv(const std::string& path);
  // The matcher of the file at `path`, or the empty matcher when there is no path or
  // the file cannot be loaded.
  static SynonymMatcher from_optional_csv(const std::optional<std::string>& path);

  std::vector<SynonymResult> find_synonyms(std::string_view text) const;
  std::string add_synonyms_annotation(std::string_view text) const;

 private:
  DoubleArrayTrie trie_;
  std::unordered_map<std::string, std::vector<std::string>> synonyms_;
};

}  // namespace utils::synonym
