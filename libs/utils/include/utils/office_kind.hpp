#pragma once
// Whether a file named as an Office document holds its format's container whole: an
// Office Open XML name (.docx, .pptx, .xlsx) a zip package whose every member inflates to
// its checksum, or a compound file (one saved with a password, or a 97-2003 document under
// the newer name, which the readers still open); a 97-2003 name (.doc, .dot, .xls, .ppt) a
// compound file whose header and directory hold together, or a whole package (a 2007
// document under the older name, which the readers open by its content). Bytes of another kind would be
// taken as plain text by the office suite and read as noise, and a broken member would be
// left out of the document unsaid.
#include <cstdint>
#include <optional>
#include <string>

#include "utils/zip_bound.hpp"

namespace utils::office {

// What is wrong with the file when it is named as such a document and its bytes are none:
// "the file could not be opened; it is damaged or is not a .pptx file", or, for a package
// with a broken member, that the file reads only in part and which part. Nothing for a
// whole file of its kind, an empty one, or a file of any other name.
std::optional<std::string> not_of_its_kind(const std::string& path);

// Why a file handed over to be read as a document cannot be: it is empty, it is saved
// with a password, or it is not of its kind as not_of_its_kind says. Nothing when it may
// be read.
std::optional<std::string> why_unreadable(const std::string& path);

// The same with the package's members read already (zip_bound::read_members), so that a
// caller that bounds the archive too inflates each member once.
std::optional<std::string> why_unreadable(const std::string& path, const zip_bound::Reading& members);

// The limits a package's members are read with for their checksums alone: only the bound
// on all members together holds, as a part's ratio tells nothing of damage.
inline zip_bound::Limits checksum_limits() { return {.ratio = UINT64_MAX}; }

// The words for a file that cannot be opened as its name says.
std::string damaged_text(const std::string& path);

}  // namespace utils::office
