#pragma once
// Whether a file named as an Office Open XML document (.docx, .pptx, .xlsx) holds that
// format's container: a zip package that opens whole, or a compound file (one saved with a
// password, or a 97-2003 document under the newer name, which the readers still open).
// Bytes of another kind would be taken as plain text by the office suite and read as noise.
#include <optional>
#include <string>

namespace utils::office {

// What is wrong with the file when it is named as such a document and its bytes are none:
// "the file could not be opened; it is damaged or is not a .pptx file". Nothing for a file
// of its kind, or of any other name.
std::optional<std::string> not_of_its_kind(const std::string& path);

// The words for a file that cannot be opened as its name says.
std::string damaged_text(const std::string& path);

}  // namespace utils::office
