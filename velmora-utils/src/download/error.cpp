/*
 * Turns a model error into the text shown or logged, a fixed prefix for its kind followed by the
 * value.
 */
#include "velmora_utils/download/error.hpp"

namespace velmora_utils::download::error {

std::string ModelError::display() const {
  switch (kind) {
    case Kind::ConfigLoadFailed: return "Model Config Load failed: " + value;
    case Kind::UnknownQuality: return "Unknown Quality " + value;
    case Kind::UnknownModel: return "Unknown Model " + value;
    case Kind::UnknownVersion: return "Unknown Version " + value;
    case Kind::Md5sum: return "Model Md5sum Error: " + value;
    case Kind::ConfigNotFound: return "Model Config Not Found: " + value;
  }
  // Reached only when kind holds none of the enumerators.
  return value;
}

}  // namespace velmora_utils::download::error
