#pragma once
// Debug texts of a profile's maps for the log.
#include <string>
#include <unordered_map>
#include <vector>

#include "pipeline_job/task/sync_folder/profile.hpp"

namespace pipeline_job::task::sync_folder {

// {"key": FileProfile { ... }, ...}, each record on its own lines.
std::string details_debug_text(const std::unordered_map<std::string, FileProfile>& details);
// {"key": ["child", ...], ...}
std::string hierarchy_debug_text(const std::unordered_map<std::string, std::vector<std::string>>& hierarchy);

}  // namespace pipeline_job::task::sync_folder
