#pragma once
// Read-only file service over one folder. The request path below the mount names the
// file; anything that would leave the folder ("..", or a link pointing outside) is
// answered 404, like a missing file.
#include <filesystem>
#include <string>
#include <string_view>

#include "server/http.hpp"

namespace server {

// Serves `folder` (relative paths taken from the working directory) for a route whose
// catch-all parameter is named "path"; a request for the mount itself has no parameter.
Handler serve_dir(std::filesystem::path folder);

// Content type for a file name's extension ("application/octet-stream" when unknown).
std::string_view content_type_for(std::string_view file_name);

}  // namespace server
