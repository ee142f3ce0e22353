#pragma once
// Errors of the shell's start-up steps.
#include <cstdint>
#include <string>
#include <utility>

namespace velmora_lib::error {

// Errors of the vector-server start. `Spawn`: the executable is missing or could not be
// started ("failed to start qdrant: {}").
class QdrantError {
 public:
  enum class Kind { SerializeConfigErr, FsPermission, IoErr, Spawn };
  QdrantError(Kind kind, std::string source) : kind_(kind), source_(std::move(source)) {}
  Kind kind() const { return kind_; }
  const std::string& source() const { return source_; }
  std::string display() const;
  std::string debug() const;

 private:
  Kind kind_;
  std::string source_;
};

// Errors of the embedded PostgreSQL set-up.
class VelmoraError {
 public:
  enum class Kind { InitDatabase, StartDatabase, PortUnavailable };
  static VelmoraError init_database(std::string installer_error) {
    return {Kind::InitDatabase, std::move(installer_error), 0};
  }
  static VelmoraError start_database(std::string text) { return {Kind::StartDatabase, std::move(text), 0}; }
  static VelmoraError port_unavailable(std::uint16_t port) { return {Kind::PortUnavailable, {}, port}; }
  Kind kind() const { return kind_; }
  std::string display() const;

 private:
  VelmoraError(Kind kind, std::string text, std::uint16_t port) : kind_(kind), text_(std::move(text)), port_(port) {}
  Kind kind_;
  std::string text_;
  std::uint16_t port_;
};

}  // namespace velmora_lib::error
