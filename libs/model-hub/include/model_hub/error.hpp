#pragma once
#include <optional>
#include <string>

#include "utils/fault.hpp"

namespace model_hub {

// An error with a display text and, where one led to it, the underlying error's text.
struct Error {
  std::string message;
  std::optional<std::string> cause;
  // The model server could not be reached, timed out or was overloaded or failing: a
  // later call may succeed.
  bool may_pass = false;
  // Whose the failure is: the server's setting (it refused, or serves no such model or
  // call), the server's garbage, the server away for now, or the program's own.
  utils::Fault fault = utils::Fault::Program;

  // The message followed by its cause, as shown at the edges.
  std::string full_text() const { return cause ? message + ": " + *cause : message; }
};

}  // namespace model_hub
