// The strict JSON record reader: any bytes give a value or an error, a value reads back
// through the typed readers without failing unexpectedly, a failure is placed in the text,
// the direct reader accepts and builds exactly what the event parser behind it does, and
// the account of early ends and trailing commas finds none in text that reads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <variant>

#include "strict_json_parse.hpp"
#include "utils/strict_json.hpp"
#include "utils/strict_json_document.hpp"

namespace {

namespace sj = utils::strict_json;

// Same kind and content all the way down; floating point by its bits and its text.
bool same(const sj::Value& a, const sj::Value& b) {
  if (a.data.index() != b.data.index()) return false;
  if (const auto* x = std::get_if<sj::Float>(&a.data)) {
    const auto& y = std::get<sj::Float>(b.data);
    return std::memcmp(&x->value, &y.value, sizeof x->value) == 0 && x->text == y.text;
  }
  if (const auto* x = a.as_array()) {
    const auto& y = *b.as_array();
    if (x->size() != y.size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i)
      if (!same((*x)[i], y[i])) return false;
    return true;
  }
  if (const auto* x = a.as_object()) {
    const auto& y = *b.as_object();
    if (x->size() != y.size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i)
      if ((*x)[i].first != y[i].first || !same((*x)[i].second, y[i].second)) return false;
    return true;
  }
  return std::visit(
      [&b](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, sj::Float> || std::is_same_v<T, sj::Array> || std::is_same_v<T, sj::Object>)
          return false;  // compared above
        else
          return x == std::get<T>(b.data);
      },
      a.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A document that reads places any reader's failure inside the text.
  if (utils::strict_json::parse_document(text)) {
    for (const char* failure : {"a[0].b: invalid type: map, expected a string", "duplicate field `a`",
                                "[1]: invalid length 9, expected struct X with 2 elements", "missing field `q`"})
      (void)utils::strict_json::locate(text, failure);
  }
  const auto direct = sj::detail::read_well_formed(text);
  const auto events = sj::detail::parse_by_events(text);
  if (direct.has_value() != events.has_value() || (direct && !same(*direct, *events))) __builtin_trap();
  // Text that reads has no early end and no trailing comma.
  if (events && sj::detail::early_end_or_trailing_comma(text)) __builtin_trap();
  auto value = utils::strict_json::parse(text);
  if (!value) return 0;
  (void)utils::strict_json::describe(*value);
  (void)utils::strict_json::read_i64(*value);
  (void)utils::strict_json::read_u64(*value);
  (void)utils::strict_json::read_string(*value);
  (void)utils::strict_json::read_i64_list(*value);
  return 0;
}
