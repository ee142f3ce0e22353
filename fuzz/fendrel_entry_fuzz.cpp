// libfendrel's entry with one file type (FUZZ_FILE_TYPE): any bytes give JSON or "".
#include <cstddef>
#include <cstdint>

#include "entry/application.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 24)) return -1;
  (void)libfendrel::parse_file_entry(reinterpret_cast<const char*>(data), static_cast<int>(size), FUZZ_FILE_TYPE);
  return 0;
}
