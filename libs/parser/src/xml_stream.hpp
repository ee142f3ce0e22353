#pragma once
// One part of a zip archive read as a stream of XML events, so that a part of any size
// costs only what its reader keeps of it.
#include <zip.h>

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace parser::xlsx {

// Element names come without their namespace prefix.
class XmlEvents {
 public:
  virtual ~XmlEvents() = default;
  // `attributes`: name, value, name, value, ..., null.
  virtual void start(std::string_view name, const char** attributes) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view text) = 0;

  // Set by a handler to end the read with this error.
  std::optional<std::string> stop;
};

// The value of attribute `name` (namespace prefix ignored); empty when it is missing.
std::string_view attribute_of(const char** attributes, std::string_view name);

// Reads part `name` through `events`; fails when the part is missing, larger than
// `max_bytes` once inflated, malformed, or when a handler stops it.
tl::expected<void, std::string> stream_part(zip_t* zip, const std::string& name, zip_uint64_t max_bytes,
                                            XmlEvents& events);

}  // namespace parser::xlsx
