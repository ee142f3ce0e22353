#pragma once
// The report of failed field rules, as handlers put it after "Validation error. ":
// one line per field, "<field>: " and its failures joined by ", "; a failure without a
// message of its own reads "Validation error: <code> [<parameters>]", the parameters a
// map written as {"name": Value, ...} with values in their variant form (String("ab")).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace server::request::validation {

struct Failure {
  std::string code;
  std::vector<std::pair<std::string, nlohmann::json>> params;  // in report order

  std::string text() const;
};

struct FieldFailures {
  std::string field;
  std::vector<Failure> failures;
};

std::string report(const std::vector<FieldFailures>& fields);

// The non-empty text rule of names: trimmed of Unicode white space at both ends, the
// text must keep at least `min_bytes` bytes ("string cannot be empty", "string must be
// at least <n> non-whitespace characters"); a failure carries "value", the text as given.
std::optional<Failure> validate_no_empty_string(const std::string& text, std::size_t min_bytes);

}  // namespace server::request::validation
