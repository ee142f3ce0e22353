#include "not_a_workbook.hpp"

#include <fstream>

#include <fmt/format.h>

namespace parser::xlsx {
namespace {

// Office's compound file, the container of .xls workbooks and of encrypted .xlsx ones.
constexpr std::string_view kCompoundFile = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// The stream an encrypted Office Open XML file keeps its package in, as its directory
// entry spells the name (UTF-16LE).
constexpr std::string_view kEncryptedPackage =
    std::string_view("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32);
// Enough for the directory of any workbook a person saves.
constexpr std::size_t kLookedAtBytes = 8 * 1024 * 1024;

}  // namespace

std::string not_a_workbook(const std::string& path, std::string_view zip_error) {
  std::ifstream in(path, std::ios::binary);
  std::string head(kLookedAtBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  std::string reason;
  if (!in.is_open()) {
    reason = std::string(zip_error);
  } else if (head.empty()) {
    reason = "the file is empty";
  } else if (!head.starts_with(kCompoundFile)) {
    reason = fmt::format("it is not an Excel workbook ({})", zip_error);
  } else if (head.find(kEncryptedPackage) != std::string::npos) {
    reason = "the workbook is protected by a password; remove the password and add it again";
  } else {
    reason = "it is an Excel 97-2003 workbook (.xls), which is not read; save it as .xlsx and add it again";
  }
  return fmt::format("Cannot open {}: {}", path, reason);
}

}  // namespace parser::xlsx
