#include "server/request/validation.hpp"

#include "utils/debug_text.hpp"
#include "utils/utf8.hpp"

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

std::optional<Failure> validate_no_empty_string(const std::string& text, std::size_t min_bytes) {
  const auto rest = ::utils::utf8::trim(text);
  if (rest.empty()) return Failure{"string cannot be empty", {{"value", text}}};
  if (rest.size() < min_bytes) {
    return Failure{"string must be at least " + std::to_string(min_bytes) + " non-whitespace characters",
                   {{"value", text}}};
  }
  return std::nullopt;
}

}  // namespace server::request::validation
