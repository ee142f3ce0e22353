#include "model_hub/setting_hints.hpp"

#include <fmt/format.h>

#include "utils/http.hpp"
#include "utils/key_hint.hpp"
#include "utils/mask_secrets.hpp"

namespace model_hub {

std::string unanswered_text(std::string_view setting, std::string_view base_url) {
  return fmt::format(
      ". The model server named by {} ({}) failed to answer: check that it runs there, or set {} to its address",
      setting, utils::mask_secrets(base_url), setting);
}

std::string answered_text(const ServerSettings& server, std::string_view url, long status, bool model_answer) {
  if (auto refused = utils::key_hint::refused("model server", url, status, server.key); !refused.empty())
    return refused;
  if (model_answer && status == 404)
    return fmt::format(". The model server at {} answered HTTP 404: check that {} names a model it serves", utils::mask_secrets(url), server.model);
  if (model_answer && status == 501)
    return fmt::format(". The server at {} answered HTTP 501, it does not take this call: check that {} names a model server that does (its address up to the /v1)",
                       utils::mask_secrets(url), server.endpoint);
  if (model_answer || utils::http::may_pass(status)) return {};
  return fmt::format(
      ". The server at {} answered HTTP {}, not as an OpenAI-compatible model server: check that {} names one (its "
      "address up to the /v1)",
      utils::mask_secrets(url), status, server.endpoint);
}

utils::Fault call_fault(bool may_pass, bool garbage, long status) {
  if (may_pass) return utils::Fault::Away;
  // A refusal the settings mend comes with its status; an answer read wrong is garbage.
  if (status == 401 || status == 402 || status == 403 || status == 404 || status == 501) return utils::Fault::Setting;
  return garbage ? utils::Fault::Garbage : utils::Fault::Setting;
}

}  // namespace model_hub
