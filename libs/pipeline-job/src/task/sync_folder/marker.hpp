#pragma once
// The directory marker file: a compact JSON object {"files": {name: hash}, "hash": uuid}.
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace pipeline_job::task::sync_folder::marker {

std::string path_in(const std::string& directory);

// The marker's object; nothing when the file does not exist. Text that is not a JSON
// object holding a text "hash" is an error.
tl::expected<std::optional<nlohmann::json>, std::string> read(const std::string& directory);

// Writes the object compact with sorted members, unless the file already holds exactly that.
// The text goes to a temporary file beside the marker, which is then renamed over it.
tl::expected<void, std::string> write_if_changed(const std::string& directory, const nlohmann::json& object);

// How the temporary files of a marker's rewrite begin.
std::string temp_prefix(const std::string& marker_file);

}  // namespace pipeline_job::task::sync_folder::marker
