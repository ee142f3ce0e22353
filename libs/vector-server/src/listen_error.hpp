#pragma once
// Why the server could not listen on one of its ports, as its own bind found it.
#include <string>

namespace vector_server {

struct ListenError {
  int error = 0;  // the errno of the bind or listen
  std::string text;
};

}  // namespace vector_server
