#include "server/request/validation.hpp"

#include "utils/debug_text.hpp"

namespace server::request::validation {

std::string Failure::text() const {
  std::string map = "{";
  for (std::size_t i = 0; i < params.size(); ++i) {
    map += (i ? ", " : "") + utils::debug_text::quote(params[i].first) + ": " +
           utils::debug_text::json_value(params[i].second);
  }
  return "Validation error: " + code + " [" + map + "}]";
}

std::string report(const std::vector<FieldFailures>& fields) {
  std::string out;
  for (const auto& field : fields) {
    if (!out.empty()) out += "\n";
    out += field.field + ": ";
    for (std::size_t i = 0; i < field.failures.size(); ++i) out += (i ? ", " : "") + field.failures[i].text();
  }
  return out;
}

}  // namespace server::request::validation
