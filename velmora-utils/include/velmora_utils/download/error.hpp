#pragma once
// The one error of the model catalogue, the model state and the download.
#include <string>

namespace velmora_utils::download::error {

struct ModelError {
  enum class Kind { ConfigLoadFailed, UnknownQuality, UnknownModel, UnknownVersion, Md5sum, ConfigNotFound };
  Kind kind;
  std::string value;

  // The kind's fixed prefix followed by the carried text ("Unknown Quality ultra").
  std::string display() const;
};

}  // namespace velmora_utils::download::error
