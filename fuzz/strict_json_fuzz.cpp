// The strict JSON record reader: any bytes give a value or an error, a value reads back
// through the typed readers without failing unexpectedly, and a failure is placed in the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "utils/strict_json.hpp"
#include "utils/strict_json_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A document that reads places any reader's failure inside the text.
  if (utils::strict_json::parse_document(text)) {
    for (const char* failure : {"a[0].b: invalid type: map, expected a string", "duplicate field `a`",
                                "[1]: invalid length 9, expected struct X with 2 elements", "missing field `q`"})
      (void)utils::strict_json::locate(text, failure);
  }
  auto value = utils::strict_json::parse(text);
  if (!value) return 0;
  (void)utils::strict_json::describe(*value);
  (void)utils::strict_json::read_i64(*value);
  (void)utils::strict_json::read_u64(*value);
  (void)utils::strict_json::read_string(*value);
  (void)utils::strict_json::read_i64_list(*value);
  return 0;
}
