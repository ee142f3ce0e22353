#include "velmora_lib/shell_config.hpp"

#include <unistd.h>

namespace velmora_lib {

velmora_utils::AppHandle app_handle() { return velmora_utils::AppHandle::for_identifier(kAppIdentifier); }

std::optional<std::filesystem::path> resource_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

}  // namespace velmora_lib
