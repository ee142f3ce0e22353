#include <fmt/format.h>

#include "fs_watch/watcher.hpp"

namespace fs_watch {

const char* kind_name(EventKind kind) {
  switch (kind) {
    case EventKind::Access: return "Access";
    case EventKind::CreateFile: return "CreateFile";
    case EventKind::CreateFolder: return "CreateFolder";
    case EventKind::ModifyData: return "ModifyData";
    case EventKind::ModifyMetadata: return "ModifyMetadata";
    case EventKind::Rename: return "Rename";
    case EventKind::RemoveFile: return "RemoveFile";
    case EventKind::RemoveFolder: return "RemoveFolder";
    case EventKind::Rescan: return "Rescan";
  }
  return "Other";
}

std::string debug_text(const Event& event) {
  std::string paths;
  for (const auto& p : event.paths) paths += fmt::format("{}\"{}\"", paths.empty() ? "" : ", ", p);
  return fmt::format("Event {{ kind: {}, paths: [{}] }}", kind_name(event.kind), paths);
}

}  // namespace fs_watch
