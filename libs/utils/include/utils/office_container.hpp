#pragma once
// What Office's compound-file container holds, told by its first bytes: the container of
// Word 97-2003, Excel 97-2003 and PowerPoint 97-2003 files, and of every Office Open
// XML file (.docx, .xlsx, .pptx) saved with a password.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utils::office {

enum class Container {
  None,       // no compound file
  Encrypted,  // a password-protected Office Open XML package or Word 97-2003 document
  Legacy,     // a 97-2003 document
};

// Where the file information block of a Word 97-2003 document's main stream begins in
// the container's bytes, found through the container's directory; its head, up to and
// with its flags word 0x0A bytes in (the password's bit among them), lies within the
// bytes. None when they hold no such stream or their directory cannot be read.
std::optional<std::size_t> word_document_fib(std::string_view bytes);

// Judges a file's bytes, whole: the streams are those the container's directory names.
Container container_of(std::string_view bytes);
// The same for the file at `path`, read whole when it starts as a compound file; None when
// it does not or cannot be read.
Container container_of_file(const std::string& path);

}  // namespace utils::office
