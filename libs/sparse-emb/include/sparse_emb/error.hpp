#pragma once
#include <string>

namespace sparse_emb {

// The error value of this component: a display text.
struct Error {
  std::string message;
};

}  // namespace sparse_emb
