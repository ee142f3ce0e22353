/*
 * Gives a download event its JSON form, a name under "event" and its details under "data".
 */
#include "velmora_utils/download/event.hpp"

namespace velmora_utils::download::event {

nlohmann::ordered_json to_json(const DownloadEvent& event) {
  if (const auto* d = std::get_if<Downloading>(&event)) {
    nlohmann::ordered_json data;
    data["total"] = d->total;
    data["downloaded"] = d->downloaded;
    data["finished"] = d->finished;
    nlohmann::ordered_json out;
    out["event"] = "downloading";
    out["data"] = std::move(data);
    return out;
  }
  nlohmann::ordered_json out;
  out["event"] = "error";
  // Whatever is not Downloading is taken as Error; std::get would throw for another alternative.
  out["data"] = nlohmann::ordered_json{{"error", std::get<Error>(event).error}};
  return out;
}

}  // namespace velmora_utils::download::event
