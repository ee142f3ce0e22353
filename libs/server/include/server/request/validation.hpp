#pragma once
// The report of failed field rules, as handlers put it after "Validation error. ":
// one line per field, "<field>: " and its failures joined by ", "; a failure without a
// message of its own reads "Validation error: <code> [<parameters>]", the parameters a
// map written as {"name": Value, ...} with values in their variant form (String("ab")).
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

}  // namespace server::request::validation
