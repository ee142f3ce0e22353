#include "velmora_lib/api_key_secret.hpp"

#include "velmora_lib/install_secret.hpp"

namespace velmora_lib {

tl::expected<std::string, std::string> api_key_secret(const velmora_utils::AppHandle& app) {
  return install_secret(app, "API_KEY_SECRET", "api_key_secret");
}

}  // namespace velmora_lib
