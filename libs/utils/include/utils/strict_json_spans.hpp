#pragma once
// Where the members of a JSON object, or the elements of an array, stand in its text,
// found by following strings and nesting only: nothing is parsed or built. A reader of a
// large document takes it a piece at a time this way (each piece parsed on its own by
// `parse`), never holding values of the whole. None when the text is not an object (an
// array) of well-placed pieces; what a piece holds is for its own parse to judge.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace utils::strict_json {

// (key text with its quotes, value text) for each member, in document order.
using MemberSpans = std::vector<std::pair<std::string_view, std::string_view>>;

std::optional<MemberSpans> object_member_spans(std::string_view text);
std::optional<std::vector<std::string_view>> array_element_spans(std::string_view text);

}  // namespace utils::strict_json
