/*
 * Words the error for a workbook path that did not open as a ZIP archive, by looking at the file
 * itself and falling back on the ZIP library's message.
 */
#include "not_a_workbook.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "utils/office_container.hpp"

namespace parser::xlsx {

std::string not_a_workbook(const std::string& path, std::string_view zip_error) {
  using utils::office::Container;
  std::error_code ec;
  std::string reason;
  // Tested first, so a missing path or a directory keeps the ZIP library's own reason. The
  // error_code overloads report through ec instead of throwing.
  if (!std::filesystem::is_regular_file(path, ec)) {
    reason = std::string(zip_error);
  } else if (std::filesystem::file_size(path, ec) == 0 && !ec) {
    reason = "the file is empty";
  } else if (const auto container = utils::office::container_of_file(path); container == Container::Encrypted) {
    reason = "the workbook is protected by a password; remove the password and add it again";
  } else if (container == Container::Legacy) {
    reason = "it is an Excel 97-2003 workbook (.xls), which is not read; save it as .xlsx and add it again";
  } else {
    reason = fmt::format("it is not an Excel workbook ({})", zip_error);
  }
  return fmt::format("Cannot open {}: {}", path, reason);
}

}  // namespace parser::xlsx
