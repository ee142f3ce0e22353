// The strict JSON record reader: any bytes give a value or an error, and a value reads
// back through the typed readers without failing unexpectedly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "utils/strict_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = utils::strict_json::parse(text);
  if (!value) return 0;
  (void)utils::strict_json::describe(*value);
  (void)utils::strict_json::read_i64(*value);
  (void)utils::strict_json::read_u64(*value);
  (void)utils::strict_json::read_string(*value);
  (void)utils::strict_json::read_i64_list(*value);
  return 0;
}
