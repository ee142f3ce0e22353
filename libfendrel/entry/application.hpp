#pragma once

#include <string>

namespace libfendrel {

// One parse from raw C arguments to the answer text: the JSON, or the empty
// text after logging the failure. Never throws.
std::string parse_file_entry(const char* data, int length, const char* file_type) noexcept;

}  // namespace libfendrel
