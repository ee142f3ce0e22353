#pragma once
// Writing an upload's bytes so that a file under its final name is always whole and never
// replaced: concurrent uploads of the same bytes meet on the same names.
#include <filesystem>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

namespace server::routers::knowledge_documents::upload::single {

// Writes all of `bytes` to a new file at `path`.
tl::expected<void, std::error_code> write_whole(const std::filesystem::path& path, const std::string& bytes);

// Links `made` (a whole file) to `path` unless a file is there already. True when this
// call made `path`.
tl::expected<bool, std::error_code> link_new(const std::filesystem::path& made, const std::filesystem::path& path);

// Writes the bytes under a name of this call's own in the same folder, then links that
// file to `path`: a file at `path` is always whole (a concurrent upload of the same bytes
// may read it at once), and an existing one is never replaced. True when this call made
// the file; else the system's cause (a full disk among them).
tl::expected<bool, std::error_code> write_new_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace server::routers::knowledge_documents::upload::single
