#pragma once
// The exact JSON text of a parse result: every key in record order, null for
// absent values, no white space, floats in their shortest round-trip form.

#include <string>
#include <string_view>

#include "model/records.hpp"

namespace libfendrel {

std::string to_json(const ParseResult& result);
std::string to_json(const Element& element);

// Building blocks, exposed for the tests of the number and text forms.
void append_json_float(std::string& out, float value);
void append_json_string(std::string& out, std::string_view utf8);

}  // namespace libfendrel
