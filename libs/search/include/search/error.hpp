#pragma once
// The errors of the search component: the general error value every search step
// returns, and the error of the scholarly engines.
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "utils/fault.hpp"

namespace search {

// Whose a failure is, as the caller answers it: a setting's (an outside service refused
// the key a setting holds, or that none was set), an outside service's (garbage, away for
// now, no answer in time), or the program's own.
using Fault = utils::Fault;

// Shown by its own message only; `cause` keeps the wrapped error's text for logs.
struct Error {
  std::string message;
  std::optional<std::string> cause;
  Fault fault = Fault::Program;

  const std::string& text() const { return message; }
};

inline Error general_error(std::string message) { return Error{std::move(message), std::nullopt}; }
inline Error with_cause(std::string message, std::string cause) { return Error{std::move(message), std::move(cause)}; }

template <typename T = void>
using Result = tl::expected<T, Error>;

// Failures of the scholarly engines.
struct SearchError {
  enum class Kind { Request, Xml, Serialize };
  Kind kind = Kind::Request;
  std::string label;   // the engine (Request) or the step / engine that failed (Xml, Serialize)
  std::string step;    // Request only: the step label
  std::string source;  // the underlying error's display text

  static SearchError request(std::string_view engine, std::string_view step, std::string source) {
    return {Kind::Request, std::string(engine), std::string(step), std::move(source)};
  }
  static SearchError xml(std::string label, std::string source) {
    return {Kind::Xml, std::move(label), {}, std::move(source)};
  }
  static SearchError serialize(std::string label, std::string source) {
    return {Kind::Serialize, std::move(label), {}, std::move(source)};
  }

  std::string text() const {
    switch (kind) {
      case Kind::Request: return "send http request with `" + label + "` on `" + step + "` error " + source;
      case Kind::Xml: return "deserialize xml error on `" + label + "`, " + source;
      case Kind::Serialize: return "serialize error on `" + label + "`, " + source;
    }
    return source;
  }
};

}  // namespace search
