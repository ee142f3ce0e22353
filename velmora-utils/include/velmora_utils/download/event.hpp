#pragma once
// Progress messages of a model download, as the page receives them:
// {"event":"downloading","data":{"total":..,"downloaded":..,"finished":..}} or
// {"event":"error","data":{"error":"..."}}.
#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace velmora_utils::download::event {

struct Downloading {
  std::uint64_t total = 0;
  std::uint64_t downloaded = 0;
  bool finished = false;
};

struct Error {
  std::string error;
};

using DownloadEvent = std::variant<Downloading, Error>;

nlohmann::ordered_json to_json(const DownloadEvent& event);

}  // namespace velmora_utils::download::event
