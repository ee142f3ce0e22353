/*
 * Translates between C++ values and PostgreSQL's text format. Scalars are parsed strictly and
 * return an error text instead of throwing. Arrays are written as brace literals and read back
 * through parse_array, whose items the typed array readers then convert.
 */
#include "seaorm_db/pg/value.hpp"

#include <algorithm>
#include <charconv>

namespace seaorm_db::pg {

namespace {
template <class I>
tl::expected<I, std::string> read_int(const char* s) {
  I v{};
  std::string_view t(s);
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be one number within the type's range: "12x", an empty text, or 40000 for
  // a 16-bit integer is an error.
  if (ec != std::errc() || p != t.data() + t.size()) return tl::unexpected("invalid integer text: " + std::string(t));
  return v;
}
}  // namespace

// Quotes each item, so commas, braces, empty texts and the word NULL stay plain data.
std::string array_literal(const std::vector<std::string>& items) {
  // Sized up front: the items may be the pages of a large document.
  std::size_t size = 2;
  // Three extra bytes cover two quotes and a comma, plus one per escaped character. For the single
  // item a"b that reserves 2 + 3 + 3 + 1 = 9 bytes, one more than the 8 written, as the last item
  // has no comma.
  for (const auto& item : items) size += item.size() + 3 + std::count_if(item.begin(), item.end(), [](char c) {
                                          return c == '"' || c == '\\';
                                        });
  std::string out;
  out.reserve(size);
  out += '{';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

// Reads a one-dimensional array; {a,NULL,"NULL"} gives the text a, a null, and the text NULL.
tl::expected<std::vector<std::optional<std::string>>, std::string> parse_array(std::string_view t) {
  std::vector<std::optional<std::string>> out;
  if (t.size() < 2 || t.front() != '{' || t.back() != '}') return tl::unexpected(std::string("malformed array text"));
  // end is the index of the closing brace, which the scans below must not pass.
  size_t i = 1, end = t.size() - 1;
  if (i == end) return out;
  while (i <= end) {
    std::string item;
    bool quoted = false;
    if (t[i] == '"') {
      quoted = true;
      ++i;
      while (i < end && t[i] != '"') {
        // Drops the backslash and takes the next character as it is, so an escaped quote does not
        // end the item.
        if (t[i] == '\\' && i + 1 < end) ++i;
        item += t[i++];
      }
      // Reaching the closing brace here means the quote was never closed.
      if (i >= end) return tl::unexpected(std::string("malformed array text"));
      ++i;
    } else {
      while (i < end && t[i] != ',') item += t[i++];
    }
    // Only an unquoted, upper-case NULL is a null element.
    if (!quoted && item == "NULL") out.emplace_back(std::nullopt);
    else out.emplace_back(std::move(item));
    if (i == end) break;
    if (t[i] != ',') return tl::unexpected(std::string("malformed array text"));
    ++i;
  }
  return out;
}

tl::expected<std::int64_t, std::string> Value<std::int64_t>::read(const char* s, bool) {
  return read_int<std::int64_t>(s);
}
tl::expected<std::int32_t, std::string> Value<std::int32_t>::read(const char* s, bool) {
  return read_int<std::int32_t>(s);
}
tl::expected<std::int16_t, std::string> Value<std::int16_t>::read(const char* s, bool) {
  return read_int<std::int16_t>(s);
}

tl::expected<bool, std::string> Value<bool>::read(const char* s, bool) {
  std::string_view t(s);
  if (t == "t" || t == "true") return true;
  if (t == "f" || t == "false") return false;
  return tl::unexpected("invalid boolean text: " + std::string(t));
}

tl::expected<Json, std::string> Value<Json>::read(const char* s, bool) {
  // With exceptions turned off, a parse failure comes back as a discarded value, which is tested
  // next.
  auto j = Json::parse(s, nullptr, false);
  if (j.is_discarded()) return tl::unexpected(std::string("invalid JSON text"));
  return j;
}

tl::expected<Timestamp, std::string> Value<Timestamp>::read(const char* s, bool) {
  auto t = Timestamp::parse(s);
  if (!t) return tl::unexpected("invalid timestamp text: " + std::string(s));
  // Brought to UTC, whatever offset the text carried.
  return t->utc();
}

Text Value<std::vector<std::int64_t>>::bind(const std::vector<std::int64_t>& v) {
  std::string out = "{";
  // Numbers need no quoting: 1 and 2 give {1,2}, and an empty list gives {}.
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::to_string(v[i]);
  return out + "}";
}

tl::expected<std::vector<std::int64_t>, std::string> Value<std::vector<std::int64_t>>::read(const char* s, bool) {
  auto items = parse_array(s);
  if (!items) return tl::unexpected(items.error());
  std::vector<std::int64_t> out;
  for (const auto& it : *items) {
    // A null element has no integer to stand for it, so the whole array is refused.
    if (!it) return tl::unexpected(std::string("unexpected NULL element in bigint array"));
    auto v = read_int<std::int64_t>(it->c_str());
    if (!v) return tl::unexpected(v.error());
    out.push_back(*v);
  }
  return out;
}

tl::expected<std::vector<std::string>, std::string> Value<std::vector<std::string>>::read(const char* s, bool) {
  auto items = parse_array(s);
  if (!items) return tl::unexpected(items.error());
  std::vector<std::string> out;
  // Unlike the bigint reader, this turns a null element into an empty string, so the two cannot be
  // told apart afterwards.
  for (auto& it : *items) out.push_back(it ? std::move(*it) : std::string());
  return out;
}

}  // namespace seaorm_db::pg
