/*
 * Turns the error values into text by their kind: display gives a sentence for users, debug the
 * name of the kind with its source.
 */
#include "velmora_lib/error.hpp"

#include <fmt/format.h>

namespace velmora_lib::error {

std::string QdrantError::display() const {
  switch (kind_) {
    case Kind::SerializeConfigErr: return "serialize qdrant config error. " + source_;
    case Kind::FsPermission: return "allow fs access permission failed, " + source_;
    case Kind::IoErr: return "IoError " + source_;
    case Kind::Spawn: return "failed to start qdrant: " + source_;
  }
  return source_;
}

std::string QdrantError::debug() const {
  // Indexed by the number of the kind, so the names must stay in the order of the enum.
  static const char* kNames[] = {"SerializeConfigErr", "FsPermission", "IoErr", "Spawn"};
  return fmt::format("{}({})", kNames[static_cast<int>(kind_)], source_);
}

std::string VelmoraError::display() const {
  switch (kind_) {
    case Kind::InitDatabase: return "Failed to initialize database, " + text_;
    case Kind::StartDatabase: return "Failed to start database.\n" + text_;
    // Built from port_ alone, while the other kinds carry their detail in text_.
    case Kind::PortUnavailable: return fmt::format("Port {} not avalibe", port_);
  }
  return text_;
}

}  // namespace velmora_lib::error
