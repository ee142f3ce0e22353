/*
 * Makes run ids and turns uuids to text and back, reading bad text as an empty optional instead of
 * an exception.
 */
#include "arvelle/uuid.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace arvelle {

Uuid new_run_id() {
  thread_local boost::uuids::random_generator generator;
  return generator();
}

std::string to_text(const Uuid& id) { return boost::uuids::to_string(id); }

std::optional<Uuid> parse_uuid(std::string_view text) {
  // Admits the 36-character hyphenated and 38-character braced lengths, so 32 bare digits are
  // refused.
  if (text.size() != 36 && text.size() != 38) return std::nullopt;
  try {
    return boost::uuids::string_generator()(std::string(text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace arvelle
