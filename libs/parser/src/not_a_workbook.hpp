#pragma once
// What a file given as a workbook is when it is no ZIP archive, in words its owner can
// act on: empty, a password-protected workbook, an Excel 97-2003 workbook, or neither.
#include <string>
#include <string_view>

namespace parser::xlsx {

std::string not_a_workbook(const std::string& path, std::string_view zip_error);

}  // namespace parser::xlsx
