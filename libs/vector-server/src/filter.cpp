/*
 * Validates payload filters and evaluates them against one point at a time. validate_filter walks
 * the tree of conditions and returns the text of the first error, or nullopt; matches walks the
 * same tree with a point's key and payload. Validation has to come first, because matches answers
 * false for a kind it does not know, and under must_not that false lets the point through. Text
 * conditions run the stored string and the query through the same tokenize call, so both are cut
 * by the same rules.
 */
#include "vector_server/filter.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

namespace vector_server {

namespace {

// The outermost filter is at depth 0 and each nested one adds 1, so depth 32 passes and 33 is
// refused. matches recurses without a limit of its own and relies on this one.
constexpr int kMaxDepth = 32;

// Every byte from 0x80 up counts as part of a word, which keeps accented letters whole;
// punctuation outside ASCII therefore does not split words either.
bool is_word_byte(unsigned char c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Decodes one UTF-8 code point starting at i; returns its length (1 for bad bytes).
std::size_t utf8_len(std::string_view s, std::size_t i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so "é" (C3 A9) takes 2 bytes and
  // decodes to 0xE9.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the string counts as one byte, so callers never step or read
  // past the end.
  if (i + n > s.size()) n = 1;
  cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return n;
}

// Scripts written without spaces: each character stands as a token of its own.
bool is_unspaced_script(char32_t cp) {
  // Kana, CJK ideographs with extension A, Hangul syllables and compatibility ideographs.
  // Ideographs above U+FFFF are outside these ranges and join into runs like other word bytes.
  return (cp >= 0x3040 && cp <= 0x30ff) || (cp >= 0x3400 && cp <= 0x9fff) || (cp >= 0xac00 && cp <= 0xd7af) ||
         (cp >= 0xf900 && cp <= 0xfaff);
}

// Both limits count code points, not bytes, and the cut to max_len comes before the min_len test.
// With max_len 3 "résumé" becomes "rés" (four bytes); a min_len of 4 would then drop it.
void push_token(std::vector<std::string>& out, std::string token, const TextTokenizer& how) {
  if (token.empty()) return;
  if (how.max_len) {
    std::size_t chars = 0, i = 0;
    char32_t cp;
    while (i < token.size() && chars < how.max_len) {
      i += utf8_len(token, i, cp);
      ++chars;
    }
    token.resize(i);
  }
  if (how.min_len) {
    std::size_t chars = 0;
    char32_t cp;
    for (std::size_t i = 0; i < token.size(); ++chars) i += utf8_len(token, i, cp);
    if (chars < how.min_len) return;
  }
  out.push_back(std::move(token));
}

// Tests the values exactly as values_at returns them and does not open lists, so a list holding a
// null is not itself null. No values at all gives false.
bool holds_null(const Payload& payload, const std::string& key) {
  auto values = values_at(payload, key);
  return std::any_of(values.begin(), values.end(), [](const qdrant::Value* v) { return v->has_null_value(); });
}

std::optional<std::string> check_key(const std::string& key, const char* what) {
  if (key.empty()) return std::string(what) + " without a key";
  if (!parse_path(key))
    return "`" + key + "` is not a payload key (names joined by \".\", a list's elements as \"name[]\")";
  return std::nullopt;
}

// Declared ahead because the two functions call each other: a condition can hold a whole filter.
std::optional<std::string> validate_condition(const qdrant::Condition& c, int depth);

std::optional<std::string> validate(const qdrant::Filter& f, int depth) {
  if (depth > kMaxDepth) return "filter nested too deeply";
  for (auto* list : {&f.should(), &f.must(), &f.must_not()})
    for (const auto& c : *list)
      if (auto e = validate_condition(c, depth + 1)) return e;
  if (f.has_min_should())
    for (const auto& c : f.min_should().conditions())
      if (auto e = validate_condition(c, depth + 1)) return e;
  return std::nullopt;
}

std::optional<std::string> validate_condition(const qdrant::Condition& c, int depth) {
  switch (c.condition_one_of_case()) {
    case qdrant::Condition::kField: {
      const auto& f = c.field();
      if (auto e = check_key(f.key(), "field condition")) return e;
      // One check a condition, of those this server evaluates.
      std::vector<const google::protobuf::FieldDescriptor*> set;
      // ListFields returns only the fields that are set, which lets the loop refuse by name a
      // check that matches would never look at.
      f.GetReflection()->ListFields(f, &set);
      std::string checks;
      for (const auto* d : set) {
        if (d->name() == "key") continue;
        if (d->name() != "match" && d->name() != "range" && d->name() != "is_empty" && d->name() != "is_null")
          return "`" + d->name() + "` in the condition on `" + f.key() + "` is not supported by this server";
        checks += checks.empty() ? "`" + d->name() + "`" : " and `" + d->name() + "`";
      }
      // The key is known to be non-empty here, so it counts in the set: key and match make 2, key
      // with match and range make 3. matches acts on the first check it finds, so a second one
      // would be ignored without notice.
      if (set.size() > 2) return "the condition on `" + f.key() + "` sets " + checks + ": one check a condition";
      if (f.has_match()) {
        // Keep these cases in step with match_value, whose default quietly answers false.
        switch (f.match().match_value_case()) {
          case qdrant::Match::kKeyword:
          case qdrant::Match::kInteger:
          case qdrant::Match::kBoolean:
          case qdrant::Match::kText:
          case qdrant::Match::kKeywords:
          case qdrant::Match::kIntegers:
          case qdrant::Match::kExceptIntegers:
          case qdrant::Match::kExceptKeywords:
          case qdrant::Match::kPhrase:
          case qdrant::Match::kTextAny: return std::nullopt;
          default: return "unsupported match in condition on `" + f.key() + "`";
        }
      }
      if (f.has_range() || f.has_is_empty() || f.has_is_null()) return std::nullopt;
      return "unsupported or empty field condition on `" + f.key() + "`";
    }
    case qdrant::Condition::kIsEmpty: return check_key(c.is_empty().key(), "is_empty condition");
    case qdrant::Condition::kIsNull: return check_key(c.is_null().key(), "is_null condition");
    case qdrant::Condition::kHasId:
      for (const auto& id : c.has_id().has_id())
        if (!to_key(id)) return "malformed point id in has_id condition";
      return std::nullopt;
    // Passes depth unchanged, since validate already added 1 when it called for this condition.
    case qdrant::Condition::kFilter: return validate(c.filter(), depth);
    default: {
      // The case value is the field's number. With nothing set it is 0, no field is found, and the
      // answer is "empty condition".
      const auto* kind = c.GetDescriptor()->FindFieldByNumber(c.condition_one_of_case());
      return kind ? "`" + kind->name() + "` conditions are not supported by this server" : "empty condition";
    }
  }
}

// all_of is true for no values, so a missing key, an empty list, a null and a list of nulls all
// count as empty.
bool value_is_empty(const std::vector<const qdrant::Value*>& values) {
  return std::all_of(values.begin(), values.end(), [](const qdrant::Value* v) { return v->has_null_value(); });
}

std::optional<double> as_number(const qdrant::Value& v) {
  if (v.kind_case() == qdrant::Value::kIntegerValue) return static_cast<double>(v.integer_value());
  if (v.kind_case() == qdrant::Value::kDoubleValue) return v.double_value();
  return std::nullopt;
}

// With `any` one shared token is enough; otherwise each query token must occur, in whatever order
// and number. A null `how` ignores `any`.
bool contains_all_tokens(const std::string& haystack, const std::string& needle, const TextTokenizer* how, bool any) {
  if (!how) {
    // Without a full-text index the match is a plain substring test.
    return haystack.find(needle) != std::string::npos;
  }
  auto doc = tokenize(haystack, *how);
  std::unordered_set<std::string> doc_set(doc.begin(), doc.end());
  auto query = tokenize(needle, *how);
  // A query without tokens, such as "!!", matches every string when all tokens are asked for and
  // none when any is.
  if (query.empty()) return !any;
  if (any) return std::any_of(query.begin(), query.end(), [&](auto& t) { return doc_set.count(t) > 0; });
  return std::all_of(query.begin(), query.end(), [&](auto& t) { return doc_set.count(t) > 0; });
}

// The query's tokens must stand next to each other in order. Tokens dropped by min_len leave no
// gap: with min_len 3, "state of art" contains the phrase "state art".
bool contains_phrase(const std::string& haystack, const std::string& needle, const TextTokenizer* how) {
  if (!how) return haystack.find(needle) != std::string::npos;
  auto doc = tokenize(haystack, *how);
  auto query = tokenize(needle, *how);
  if (query.empty()) return true;
  return std::search(doc.begin(), doc.end(), query.begin(), query.end()) != doc.end();
}

// A list matches when one of its elements does. Types are not converted: the integer 5 does not
// match a stored double 5.0.
bool match_value(const qdrant::Match& m, const std::vector<const qdrant::Value*>& values, const TextTokenizer* how) {
  auto any_of = [&](auto pred) { return std::any_of(values.begin(), values.end(), [&](auto* v) { return pred(*v); }); };
  switch (m.match_value_case()) {
    case qdrant::Match::kKeyword:
      return any_of([&](const qdrant::Value& v) { return v.has_string_value() && v.string_value() == m.keyword(); });
    case qdrant::Match::kInteger:
      return any_of([&](const qdrant::Value& v) { return v.has_integer_value() && v.integer_value() == m.integer(); });
    case qdrant::Match::kBoolean:
      return any_of([&](const qdrant::Value& v) { return v.has_bool_value() && v.bool_value() == m.boolean(); });
    case qdrant::Match::kText:
      return any_of([&](const qdrant::Value& v) {
        return v.has_string_value() && contains_all_tokens(v.string_value(), m.text(), how, false);
      });
    case qdrant::Match::kTextAny:
      return any_of([&](const qdrant::Value& v) {
        return v.has_string_value() && contains_all_tokens(v.string_value(), m.text_any(), how, true);
      });
    case qdrant::Match::kPhrase:
      return any_of([&](const qdrant::Value& v) {
        return v.has_string_value() && contains_phrase(v.string_value(), m.phrase(), how);
      });
    case qdrant::Match::kKeywords: {
      const auto& ks = m.keywords().strings();
      return any_of([&](const qdrant::Value& v) {
        return v.has_string_value() && std::find(ks.begin(), ks.end(), v.string_value()) != ks.end();
      });
    }
    case qdrant::Match::kIntegers: {
      const auto& is = m.integers().integers();
      return any_of([&](const qdrant::Value& v) {
        return v.has_integer_value() && std::find(is.begin(), is.end(), v.integer_value()) != is.end();
      });
    }
    case qdrant::Match::kExceptKeywords: {
      const auto& ks = m.except_keywords().strings();
      // Holds when some value lies outside the list, so ["a", "b"] passes an exception of "a"
      // through "b". A missing key or a value that is not a string passes too.
      return values.empty() || any_of([&](const qdrant::Value& v) {
               return !v.has_string_value() || std::find(ks.begin(), ks.end(), v.string_value()) == ks.end();
             });
    }
    case qdrant::Match::kExceptIntegers: {
      const auto& is = m.except_integers().integers();
      return values.empty() || any_of([&](const qdrant::Value& v) {
               return !v.has_integer_value() || std::find(is.begin(), is.end(), v.integer_value()) == is.end();
             });
    }
    default: return false;
  }
}

// One single value must meet all the bounds: [1, 10] fails gt 3 with lt 8, though each bound holds
// for one element. Negated comparisons make NaN fail whichever bound is set.
bool match_range(const qdrant::Range& r, const std::vector<const qdrant::Value*>& values) {
  return std::any_of(values.begin(), values.end(), [&](const qdrant::Value* v) {
    auto x = as_number(*v);
    if (!x) return false;
    if (r.has_lt() && !(*x < r.lt())) return false;
    if (r.has_gt() && !(*x > r.gt())) return false;
    if (r.has_lte() && !(*x <= r.lte())) return false;
    if (r.has_gte() && !(*x >= r.gte())) return false;
    return true;
  });
}

}  // namespace

// Tokens come out in text order, which contains_phrase needs. With lowercase set and no length
// limits, "Vector検索 v2" gives "vector", "検", "索", "v2".
std::vector<std::string> tokenize(std::string_view text, const TextTokenizer& how) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    std::size_t n = utf8_len(text, i, cp);
    if (n > 1 && is_unspaced_script(cp)) {
      push_token(out, std::move(cur), how);
      // A moved-from string has unspecified content, so it is cleared before the next word is
      // gathered.
      cur.clear();
      push_token(out, std::string(text.substr(i, n)), how);
    } else if (is_word_byte(static_cast<unsigned char>(text[i]))) {
      for (std::size_t k = 0; k < n; ++k) {
        char c = text[i + k];
        // Only ASCII letters are lowered; "É" and "é" stay different tokens.
        cur.push_back(how.lowercase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      }
    } else {
      push_token(out, std::move(cur), how);
      cur.clear();
    }
    i += n;
  }
  push_token(out, std::move(cur), how);
  return out;
}

std::optional<std::string> validate_filter(const qdrant::Filter& filter) { return validate(filter, 0); }

// Opens lists by one level: [1, [2, 3]] gives 1 and the inner list, and an empty list gives
// nothing. The result holds pointers, so the payload must outlive it unchanged.
std::vector<const qdrant::Value*> payload_values(const Payload& payload, const std::string& key) {
  std::vector<const qdrant::Value*> out;
  for (const qdrant::Value* v : values_at(payload, key)) {
    if (v->has_list_value()) {
      for (const auto& item : v->list_value().values()) out.push_back(&item);
    } else {
      out.push_back(v);
    }
  }
  return out;
}

bool matches(const qdrant::Condition& c, const PointKey& key, const Payload& payload, const TokenizerLookup& tok) {
  switch (c.condition_one_of_case()) {
    case qdrant::Condition::kField: {
      const auto& f = c.field();
      auto values = payload_values(payload, f.key());
      if (f.has_match()) return match_value(f.match(), values, tok ? tok(f.key()) : nullptr);
      if (f.has_range()) return match_range(f.range(), values);
      // A false flag inverts the question: is_empty false asks for a point that has a value there.
      if (f.has_is_empty()) return value_is_empty(values) == f.is_empty();
      if (f.has_is_null()) return holds_null(payload, f.key()) == f.is_null();
      return false;
    }
    case qdrant::Condition::kIsEmpty: return value_is_empty(payload_values(payload, c.is_empty().key()));
    case qdrant::Condition::kIsNull: return holds_null(payload, c.is_null().key());
    case qdrant::Condition::kHasId:
      for (const auto& id : c.has_id().has_id())
        if (to_key(id) == key) return true;
      return false;
    case qdrant::Condition::kFilter: return matches(c.filter(), key, payload, tok);
    default: return false;
  }
}

// All four groups must hold, and a filter with none of them matches every point. An empty should
// is skipped, because none_of over nothing is true and would reject everything.
bool matches(const qdrant::Filter& f, const PointKey& key, const Payload& payload, const TokenizerLookup& tok) {
  for (const auto& c : f.must())
    if (!matches(c, key, payload, tok)) return false;
  for (const auto& c : f.must_not())
    if (matches(c, key, payload, tok)) return false;
  if (!f.should().empty() &&
      std::none_of(f.should().begin(), f.should().end(), [&](auto& c) { return matches(c, key, payload, tok); }))
    return false;
  if (f.has_min_should()) {
    std::uint64_t n = 0;
    for (const auto& c : f.min_should().conditions()) n += matches(c, key, payload, tok) ? 1 : 0;
    if (n < f.min_should().min_count()) return false;
  }
  return true;
}

}  // namespace vector_server
