#pragma once
// Defines `const Regex& name()`: the pattern compiled on first use and shared.
#include "utils/regex.hpp"

#define LEXAVO_FIXED_PATTERN(name, text) \
  const ::utils::regex::Regex& name() { \
    static const ::utils::regex::Regex compiled = ::utils::regex::Regex::fixed(text); \
    return compiled; \
  }
