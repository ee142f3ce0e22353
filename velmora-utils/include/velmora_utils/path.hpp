#pragma once
// The per-user folders below which every file of the program lives.
#include <filesystem>
#include <string>
#include <vector>

#include "velmora_utils/app_handle.hpp"

namespace velmora_utils::path {

// The application-data folder with `components` appended (never created here).
std::filesystem::path app_data_dir(const AppHandle& app, const std::vector<std::string>& components = {});
std::filesystem::path app_data_dir_inner(const AppHandle& app, const std::vector<std::string>& components = {});
std::filesystem::path model_dir(const AppHandle& app);
// The log folder, created with its parents when missing.
std::filesystem::path app_log_dir(const AppHandle& app);
std::filesystem::path app_log_dir_inner(const AppHandle& app);
std::filesystem::path tmp_dir_inner(const AppHandle& app);
// The records of a running copy (the children it started, its lock): in the state
// folder, so that they outlive a data folder removed under a running program; in the
// data folder when no state folder can be named. Never created here.
std::filesystem::path app_run_dir(const AppHandle& app);

// Takes every permission of group and others from `dir` and everything below it
// (symbolic links are not followed), so that data written by earlier versions is its
// owner's alone too.
void make_private(const std::filesystem::path& dir);

}  // namespace velmora_utils::path
