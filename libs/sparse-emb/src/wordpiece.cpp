/*
 * Loads a WordPiece tokenizer from its JSON description and turns text into ids, tokens and an
 * attention mask. encode first cuts out added tokens from the raw text; the stretches between them
 * pass through normalize, are split at white space and punctuation, and end in word_pieces.
 * Truncation and the opening and closing tokens follow, and encode_batch pads last. added_ is the
 * list of added tokens, while encode matches against tables derived from it, so each change to
 * added_ needs a call to index_added.
 */
#include "sparse_emb/wordpiece.hpp"

#include <algorithm>

#include "unicode.hpp"
#include "utils/strict_json_members.hpp"

namespace sparse_emb {
namespace {

// Ideographs only. Kana and Hangul are not covered, so normalize does not put spaces around them.
bool is_chinese_char(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// The ASCII ranges take in characters such as $, + and ^, which Unicode classes as symbols and
// is_punctuation would let pass.
bool is_bert_punctuation(char32_t c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126) ||
         unicode::is_punctuation(c);
}

bool is_bert_white_space(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || unicode::is_white_space(c);
}

}  // namespace

// Declares var as the result of expr and returns its error from the enclosing function on failure;
// afterwards *var is the value. It expands to two statements, so it cannot be the unbraced body of
// an if.
#define TOKENIZER_TRY(var, expr) \
  auto var = (expr); \
  if (!var) return tl::make_unexpected(std::move(var.error()))

namespace {

namespace sj = ::utils::strict_json;

// A boolean setting, `fallback` when absent or null.
sj::Result<bool> flag(const sj::Members& record, std::string_view name, bool fallback) {
  TOKENIZER_TRY(value, record.get_optional(name, sj::read_bool));
  return value->value_or(fallback);
}

// The normaliser's switches; without a normaliser every one is off.
sj::Result<void> read_normalizer(const sj::Members& doc, bool& clean_text, bool& chinese_chars, bool& lowercase,
                                 bool& strip_accents) {
  TOKENIZER_TRY(n, doc.optional_record("normalizer", "Normalizer"));
  if (!*n) {
    clean_text = chinese_chars = lowercase = strip_accents = false;
    return {};
  }
  TOKENIZER_TRY(clean, flag(**n, "clean_text", true));
  TOKENIZER_TRY(chinese, flag(**n, "handle_chinese_chars", true));
  TOKENIZER_TRY(lower, flag(**n, "lowercase", true));
  // An unset accent stripping follows lower-casing.
  TOKENIZER_TRY(strip, flag(**n, "strip_accents", *lower));
  // The outputs are assigned after all four switches have been read, so an error leaves them
  // untouched.
  clean_text = *clean;
  chinese_chars = *chinese;
  lowercase = *lower;
  strip_accents = *strip;
  return {};
}

// The single-text template: the special token before the text opens it, the one after closes it.
sj::Result<void> read_template(const sj::Members& doc, std::string& cls, std::string& sep) {
  TOKENIZER_TRY(p, doc.optional_record("post_processor", "PostProcessor"));
  // Without a template cls and sep keep the values they came with.
  if (!*p) return {};
  TOKENIZER_TRY(single, (*p)->optional_array("single"));
  if (*single == nullptr) return {};
  bool seen_text = false;
  for (const auto& item : **single) {
    TOKENIZER_TRY(piece, sj::Members::of(item, "Piece"));
    TOKENIZER_TRY(sequence, piece->optional("Sequence"));
    if (*sequence) seen_text = true;
    TOKENIZER_TRY(special, piece->optional_record("SpecialToken", "SpecialToken"));
    if (!*special) continue;
    TOKENIZER_TRY(id, (*special)->get_optional("id", sj::read_string));
    (seen_text ? sep : cls) = id->value_or("");
  }
  return {};
}

}  // namespace

// Checks the model type and vocabulary first, then fills in the settings, the template and the
// added tokens. Any malformed part fails the whole load with a message.
tl::expected<WordPieceTokenizer, std::string> WordPieceTokenizer::from_json(std::string_view json) {
  TOKENIZER_TRY(value, sj::parse(json));
  TOKENIZER_TRY(doc, sj::Members::of(*value, "Tokenizer"));
  TOKENIZER_TRY(model, doc->optional_record("model", "Model"));
  const std::string not_word_piece = "the model is not a WordPiece model with a vocabulary";
  if (!*model) return tl::make_unexpected(not_word_piece);
  TOKENIZER_TRY(type, (*model)->get_optional("type", sj::read_string));
  TOKENIZER_TRY(vocab, (*model)->optional_record("vocab", "Vocabulary"));
  if (*type != "WordPiece" || !*vocab) return tl::make_unexpected(not_word_piece);

  WordPieceTokenizer t;
  for (const auto& [token, id] : (*vocab)->object()) {
    TOKENIZER_TRY(number, sj::read_u32(id));
    // emplace reports false for a token already present, so a repeated one is refused rather than
    // silently keeping one of its ids.
    if (!t.vocab_.emplace(token, *number).second) return tl::make_unexpected("vocab: " + sj::duplicate_field(token));
  }
  TOKENIZER_TRY(unk, (*model)->get_optional("unk_token", sj::read_string));
  TOKENIZER_TRY(prefix, (*model)->get_optional("continuing_subword_prefix", sj::read_string));
  TOKENIZER_TRY(max_chars, (*model)->get_optional("max_input_chars_per_word", sj::read_u64));
  t.unk_token_ = unk->value_or("[UNK]");
  t.prefix_ = prefix->value_or("##");
  t.max_input_chars_per_word_ = max_chars->value_or(100);
  TOKENIZER_TRY(normalizer,
                read_normalizer(*doc, t.clean_text_, t.handle_chinese_chars_, t.lowercase_, t.strip_accents_));
  TOKENIZER_TRY(post, read_template(*doc, t.cls_, t.sep_));
  TOKENIZER_TRY(added, doc->optional_array("added_tokens"));
  if (*added != nullptr) {
    for (const auto& item : **added) {
      TOKENIZER_TRY(a, sj::Members::of(item, "AddedToken"));
      TOKENIZER_TRY(content, a->get_optional("content", sj::read_string));
      TOKENIZER_TRY(id, a->get_optional("id", sj::read_u32));
      // An entry that lacks its content or its id is skipped, not reported.
      if (*content && *id) t.added_.emplace_back(std::move(**content), **id);
    }
  }
  t.index_added();
  // word_pieces fetches this id with at(), which would throw for a missing token, so the load
  // makes sure that it exists.
  if (!t.vocab_.count(t.unk_token_))
    return tl::make_unexpected("the unknown token " + t.unk_token_ + " is not in the vocabulary");
  return t;
}

tl::expected<void, std::string> WordPieceTokenizer::set_truncation(std::size_t max_length) {
  // encode subtracts 2 from the limit when it adds the special tokens; a smaller limit would wrap
  // around in unsigned arithmetic.
  if (max_length < 2) return tl::make_unexpected(std::string("truncation length must leave room for [CLS] and [SEP]"));
  max_length_ = max_length;
  return {};
}

// A token already added is left alone, and one found in the vocabulary keeps its id there, so
// repeated calls change nothing.
void WordPieceTokenizer::add_special_token(const AddedToken& token) {
  for (const auto& [content, id] : added_)
    if (content == token.content) return;
  if (auto it = vocab_.find(token.content); it != vocab_.end()) {
    added_.emplace_back(token.content, it->second);
  } else {
    // A new token takes the next id after everything known.
    std::uint32_t next = 0;
    // Both lists are searched, because added tokens may have ids beyond the vocabulary. If the
    // highest id is 99, the new token gets 100.
    for (const auto& [_, id] : vocab_) next = std::max(next, id + 1);
    for (const auto& [_, id] : added_) next = std::max(next, id + 1);
    added_.emplace_back(token.content, next);
  }
  index_added();
}

// Rebuilds the matching tables from added_. Contents that are empty or not UTF-8 are left out; an
// empty one would match everywhere and keep encode from moving forward.
void WordPieceTokenizer::index_added() {
  added_matchers_.clear();
  added_first_chars_.clear();
  for (const auto& [content, id] : added_)
    if (auto c = unicode::decode(content); c && !c->empty()) {
      added_first_chars_.push_back(c->front());
      added_matchers_.emplace_back(std::move(*c), id);
    }
  // Longest first lets encode stop at its first match; tokens of equal length stay in the order
  // they were added.
  std::stable_sort(added_matchers_.begin(), added_matchers_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

std::optional<std::uint32_t> WordPieceTokenizer::token_to_id(std::string_view token) const {
  // Added tokens are searched first, so their id wins over a vocabulary entry with the same text.
  for (const auto& [content, id] : added_)
    if (content == token) return id;
  if (auto it = vocab_.find(std::string(token)); it != vocab_.end()) return it->second;
  return std::nullopt;
}

std::unordered_map<std::string, std::uint32_t> WordPieceTokenizer::vocabulary_with_added() const {
  auto out = vocab_;
  for (const auto& [content, id] : added_) out[content] = id;
  return out;
}

// Applies the switches in a fixed order: clean-up, spaces around ideographs, accent removal,
// lower-casing. With all of them on, "É中" becomes "e 中 " with a space at the end.
std::u32string WordPieceTokenizer::normalize(const std::u32string& text) const {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (clean_text_) {
      // Tabs and line breaks are not controls for is_control, so they get past this line and
      // become spaces below.
      if (c == 0 || c == 0xFFFD || unicode::is_control(c)) continue;
      if (is_bert_white_space(c)) {
        out.push_back(U' ');
        continue;
      }
    }
    if (handle_chinese_chars_ && is_chinese_char(c)) {
      out.push_back(U' ');
      out.push_back(c);
      out.push_back(U' ');
      continue;
    }
    out.push_back(c);
  }
  if (strip_accents_) {
    // Decomposition splits é into e and a combining accent, and only then can the accent be
    // dropped as a nonspacing mark.
    std::u32string decomposed = unicode::nfd(out);
    out.clear();
    for (char32_t c : decomposed)
      if (!unicode::is_nonspacing_mark(c)) out.push_back(c);
  }
  if (lowercase_) out = unicode::to_lower(out);
  return out;
}

// Greedy longest match from the left: each round tries the longest remaining text and drops one
// character from its end until the vocabulary has it. If playing is not an entry but play and
// ##ing are, it gives those two. Earlier pieces are not reconsidered, so a word whose remainder
// cannot be matched becomes one unknown token.
void WordPieceTokenizer::word_pieces(const std::u32string& word, std::vector<std::uint32_t>& ids,
                                     std::vector<std::string>& tokens) const {
  auto unk = [&] {
    ids.push_back(vocab_.at(unk_token_));
    tokens.push_back(unk_token_);
  };
  // The limit counts code points, not bytes, and a longer word becomes a single unknown token
  // without a search.
  if (word.size() > max_input_chars_per_word_) return unk();
  // Byte offset of every character, so that candidates are cut from the UTF-8 text.
  const std::string utf8 = unicode::encode(word);
  std::vector<std::size_t> offset;
  offset.reserve(word.size() + 1);
  for (std::size_t b = 0; b < utf8.size(); ++b)
    if ((static_cast<unsigned char>(utf8[b]) & 0xC0) != 0x80) offset.push_back(b);
  offset.push_back(utf8.size());

  const std::size_t first_id = ids.size();
  std::string candidate;
  std::size_t start = 0;
  while (start < word.size()) {
    std::size_t end = word.size();
    bool found = false;
    while (start < end) {
      candidate.assign(start > 0 ? prefix_ : std::string());
      candidate.append(utf8, offset[start], offset[end] - offset[start]);
      if (auto it = vocab_.find(candidate); it != vocab_.end()) {
        ids.push_back(it->second);
        tokens.push_back(candidate);
        found = true;
        break;
      }
      --end;
    }
    if (!found) {
      // Takes back the pieces already written for this word. One size serves both vectors, so ids
      // and tokens must be of equal length on entry.
      ids.resize(first_id);
      tokens.resize(first_id);
      return unk();
    }
    start = end;
  }
}

tl::expected<Encoding, std::string> WordPieceTokenizer::encode(std::string_view text, bool add_special_tokens) const {
  auto decoded = unicode::decode(text);
  if (!decoded) return tl::make_unexpected(std::string("text is not valid UTF-8"));
  const std::u32string& chars = *decoded;

  Encoding enc;
  // Added tokens are matched whole in the raw text, longest first; the text between them
  // is normalised, split and cut into word pieces.
  const auto& added = added_matchers_;

  // Handles a stretch without added tokens. Punctuation ends the current word and forms a word by
  // itself, so "it's" is cut into it, ' and s.
  auto run_plain = [&](std::u32string_view segment) {
    std::u32string normal = normalize(std::u32string(segment));
    std::u32string word;
    auto flush = [&] {
      if (!word.empty()) word_pieces(word, enc.ids, enc.tokens);
      word.clear();
    };
    for (char32_t c : normal) {
      if (is_bert_white_space(c)) {
        flush();
      } else if (is_bert_punctuation(c)) {
        flush();
        word.push_back(c);
        flush();
      } else {
        word.push_back(c);
      }
    }
    flush();
  };

  std::size_t plain_start = 0;
  for (std::size_t i = 0; i < chars.size();) {
    const std::pair<std::u32string, std::uint32_t>* hit = nullptr;
    // A cheap test on the first character spares most positions the comparison with each added
    // token.
    if (added_first_chars_.find(chars[i]) != std::u32string::npos)
      for (const auto& a : added)
        if (chars.compare(i, a.first.size(), a.first) == 0) {
          hit = &a;
          break;
        }
    if (!hit) {
      ++i;
      continue;
    }
    // The text before the match goes out first, so that ids stay in text order.
    run_plain(std::u32string_view(chars).substr(plain_start, i - plain_start));
    enc.ids.push_back(hit->second);
    enc.tokens.push_back(unicode::encode(hit->first));
    i += hit->first.size();
    plain_start = i;
  }
  // Handles what follows the last match, or the whole text when there was none.
  run_plain(std::u32string_view(chars).substr(plain_start));

  if (add_special_tokens) {
    // Room for the two special tokens is made before they are inserted, so truncation cannot cut
    // them off. With a limit of 512, 510 ids are kept and the result has 512.
    if (max_length_ && enc.ids.size() + 2 > *max_length_) {
      enc.ids.resize(*max_length_ - 2);
      enc.tokens.resize(*max_length_ - 2);
    }
    // A special token without a known id is given id 0.
    auto cls = token_to_id(cls_).value_or(0);
    auto sep = token_to_id(sep_).value_or(0);
    enc.ids.insert(enc.ids.begin(), cls);
    enc.tokens.insert(enc.tokens.begin(), cls_);
    enc.ids.push_back(sep);
    enc.tokens.push_back(sep_);
  } else if (max_length_ && enc.ids.size() > *max_length_) {
    enc.ids.resize(*max_length_);
    enc.tokens.resize(*max_length_);
  }
  // Everything encoded so far is real input, so the mask is all ones; zeros come from the padding
  // in encode_batch.
  enc.attention_mask.assign(enc.ids.size(), 1);
  return enc;
}

// Encodes the texts in order, and the first one that fails discards the whole batch. With padding
// set, shorter results are filled up to the longest: lengths 5 and 3 both become 5, the second
// with two padding tokens whose mask is 0. Without padding the lengths may differ.
tl::expected<std::vector<Encoding>, std::string> WordPieceTokenizer::encode_batch(std::span<const std::string> texts,
                                                                                  bool add_special_tokens) const {
  std::vector<Encoding> out;
  out.reserve(texts.size());
  std::size_t longest = 0;
  for (const auto& text : texts) {
    auto enc = encode(text, add_special_tokens);
    if (!enc) return tl::make_unexpected(enc.error());
    longest = std::max(longest, enc->ids.size());
    out.push_back(std::move(*enc));
  }
  if (padding_) {
    for (auto& enc : out) {
      std::size_t missing = longest - enc.ids.size();
      enc.ids.insert(enc.ids.end(), missing, padding_->pad_id);
      enc.tokens.insert(enc.tokens.end(), missing, padding_->pad_token);
      enc.attention_mask.insert(enc.attention_mask.end(), missing, 0);
    }
  }
  return out;
}

}  // namespace sparse_emb
