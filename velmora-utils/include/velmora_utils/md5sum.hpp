#pragma once
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace velmora_utils::md5sum {

// 32 lower-case hex digits of the file's MD5, streamed in 8 KiB reads; the error is a text.
tl::expected<std::string, std::string> md5sum(const std::filesystem::path& file);

}  // namespace velmora_utils::md5sum
