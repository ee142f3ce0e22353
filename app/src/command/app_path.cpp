#include "velmora_lib/command/app_path.hpp"

#include <filesystem>

#include "conf/config.hpp"
#include "utils/utf8.hpp"
#include "velmora_lib/command/args.hpp"

namespace velmora_lib::command::app_path {

tl::expected<std::string, std::string> image_path(const std::string& local_file_dir, const std::string& image) {
  if (image.empty() || image == "." || image == ".." || image.find('/') != std::string::npos ||
      image.find('\0') != std::string::npos)
    return tl::unexpected("invalid image name: " + image);
  return ::utils::utf8::lossy((std::filesystem::path(local_file_dir) / "files" / image).string());
}

boost::asio::awaitable<shell::CommandResult> app_image_path(shell::App, nlohmann::json args) {
  auto image = read_arg<std::string>(args, "app_image_path", "image",
                                     [](const nlohmann::json& v) -> tl::expected<std::string, std::string> {
                                       if (!v.is_string()) return tl::unexpected(std::string("expected a string"));
                                       return v.get<std::string>();
                                     });
  if (!image) co_return tl::unexpected(image.error());
  auto path = image_path(conf::config()->local_file_dir, *image);
  if (!path) co_return tl::unexpected(path.error());
  co_return nlohmann::json(*path);
}

}  // namespace velmora_lib::command::app_path
