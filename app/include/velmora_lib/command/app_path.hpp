#pragma once
// `app_image_path`: the absolute path of a stored image, "<LOCAL_FILE_DIR>/files/<image>".
// The name must be one plain file-name component: empty names, "." and "..", and names
// with a path separator or NUL are refused.
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "velmora_lib/shell/commands.hpp"

namespace velmora_lib::command::app_path {

boost::asio::awaitable<shell::CommandResult> app_image_path(shell::App app, nlohmann::json args);

tl::expected<std::string, std::string> image_path(const std::string& local_file_dir, const std::string& image);

}  // namespace velmora_lib::command::app_path
