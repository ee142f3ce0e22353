#pragma once
// Ids sent as decimal text: one read by the handler, and the body of the batch routes that
// name rows by id: {"ids": ["1", "2", ...]} (other keys ignored; the array form [[...]]
// accepted).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "server/response.hpp"
#include "utils/strict_json.hpp"

namespace server::request::ids {

// The text as a signed 64-bit decimal. One that is none (no number, past 64 bits) is the
// caller's mistake: 400 with `prefix` before the parser's text ("invalid digit found in
// string", "number too large to fit in target type", ...).
tl::expected<std::int64_t, RespError> id_from_text(std::string_view text, std::string_view prefix = {});

utils::strict_json::Result<std::vector<std::string>> read_id_texts(const utils::strict_json::Value& value,
                                                                   std::string_view struct_name);

}  // namespace server::request::ids
