#pragma once
// Log files of the program: start-up clean-up and the export archive.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "velmora_utils/app_handle.hpp"

namespace velmora_utils::log {

inline constexpr const char* kLogPrefix = "velmora.log";

// Deletes files directly in the log folder that are not "*.log" and not daily files
// ("<stem ending in log>.YYYY-MM-DD") at most `days` old (UTC dates). Never fails.
void clean_old_log(const AppHandle& app, std::int64_t days);
void clean_old_log_at(const AppHandle& app, std::int64_t days, std::chrono::sys_days today);

// Packs every regular file below the log folder into "<identifier>.zip" in a private
// per-user temporary folder; returns the archive's path or the underlying error text.
tl::expected<std::filesystem::path, std::string> archive_log(const AppHandle& app);

}  // namespace velmora_utils::log
