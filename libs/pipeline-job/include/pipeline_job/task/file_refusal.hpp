#pragma once
// Why a file added on any road (an upload, a synced folder) is refused before anything of
// it is converted or read, in one set of words: the bounds its bytes show (a text whose
// content could never be stored or converted in time, an archive that inflates past its
// bound) and an Office document that is empty, locked with a password or damaged.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/charset.hpp"

namespace pipeline_job::task::file_refusal {

struct Refusal {
  // TooLarge: past a bound (answered 413); Unreadable: the file cannot be read as its name
  // says (answered 400).
  enum class Kind { TooLarge, Unreadable };
  Kind kind = Kind::Unreadable;
  std::string message;  // what the user is told; it names no path
};

// A text the office suite converts from its decoded bytes: plain, Markdown or CSV.
bool is_office_text(const std::string& subtype);

// From a text's decoded bytes (.txt, .md, .csv; utils::charset::decode_text_file), decoded
// once for this and the conversion; nothing for bytes that are no text (the conversion
// says so) and for any other subtype.
std::optional<Refusal> of_text(const std::string& subtype, const utils::charset::DecodedText& text);

// From the stored file of this subtype: an archive past its bound, or an Office document
// (Word, PowerPoint, an Excel workbook) that cannot be read. `bytes`: the file's bytes when
// the caller holds them, so that a file that is no archive is not opened again.
std::optional<Refusal> of_file(const std::filesystem::path& path, const std::string& subtype,
                               std::optional<std::string_view> bytes = std::nullopt);

}  // namespace pipeline_job::task::file_refusal
