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

}  // namespace velmora_utils::path
