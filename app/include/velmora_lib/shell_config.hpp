#pragma once
// The shell's application configuration: the identity after which the per-user folders
// are named, and where the program's resources live.
#include <filesystem>

#include "velmora_utils/app_handle.hpp"

namespace velmora_lib {

inline constexpr const char* kAppIdentifier = "org.velmora.desktop";

// The running program's handle: Linux folders for kAppIdentifier, resources beside the program.
velmora_utils::AppHandle app_handle();
// The folder holding "resources/" (the folder of the executable); nothing when unknown.
std::optional<std::filesystem::path> resource_dir();

}  // namespace velmora_lib
