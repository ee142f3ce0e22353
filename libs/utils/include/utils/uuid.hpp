#pragma once
// Random identifiers for records made at run time.
#include <string>

namespace utils::uuid {

// A random version-4 UUID: 32 lower-case hexadecimal digits in groups of 8-4-4-4-12
// joined by hyphens (36 characters), drawn from the system's cryptographic generator.
std::string v4();

}  // namespace utils::uuid
