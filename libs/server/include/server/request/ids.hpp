#pragma once
// The body of the batch routes that name rows by id: {"ids": ["1", "2", ...]} with the ids
// as decimal text (other keys ignored; the array form [[...]] accepted).
#include <string>
#include <string_view>
#include <vector>

#include "utils/strict_json.hpp"

namespace server::request::ids {

utils::strict_json::Result<std::vector<std::string>> read_id_texts(const utils::strict_json::Value& value,
                                                                   std::string_view struct_name);

}  // namespace server::request::ids
