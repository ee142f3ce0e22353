#pragma once
// Loading a ".env" file into the process environment without overriding what is set.
#include <filesystem>
#include <optional>
#include <string>

namespace conf::dotenv {

// The first ".env" in `start` or one of its parents, if any.
std::optional<std::filesystem::path> find(const std::filesystem::path& start);
// Sets each NAME=value of the file that the environment does not have yet. Reading
// stops at the first line that does not parse; what was set before it stays set.
// Returns false when the file could not be read or a line did not parse.
bool load(const std::filesystem::path& file);
// Escapes a value so that load() reads it back unchanged (for files the program writes).
std::string escape_value(const std::string& value);

}  // namespace conf::dotenv
