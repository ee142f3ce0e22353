#pragma once
// Run ids: random version 4 UUIDs, written as 36 lower-case hexadecimal characters in
// groups of 8-4-4-4-12.
#include <optional>
#include <string>
#include <string_view>

#include <boost/uuid/uuid.hpp>

namespace arvelle {

using Uuid = boost::uuids::uuid;

Uuid new_run_id();
std::string to_text(const Uuid& id);
// Accepts the hyphenated form in either case, with or without braces.
std::optional<Uuid> parse_uuid(std::string_view text);

}  // namespace arvelle
