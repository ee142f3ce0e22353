#pragma once
// The digest of a file's bytes, read a piece at a time: a file is never held whole to be
// digested.
#include <string>

#include <tl/expected.hpp>

namespace utils::file_digest {

enum class Kind { md5, sha256 };

// The digest of all `fd` holds, from its first byte to its last, as lower-case hexadecimal
// digits. It reads by position, so the descriptor's own place is left where it was. The
// system's reason when a read fails.
tl::expected<std::string, std::string> of_descriptor(int fd, Kind kind);

// The same of the file at `path`; a failure names the path before the system's reason.
tl::expected<std::string, std::string> of_file(const std::string& path, Kind kind);

}  // namespace utils::file_digest
