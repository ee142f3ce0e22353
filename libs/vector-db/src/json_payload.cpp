/*
 * Converts between nlohmann JSON and the payload values Qdrant stores, recursing through arrays
 * and objects in both directions. A payload is a map of named values, so to_payload demands an
 * object at the top, while to_value takes JSON of whatever type at the levels below.
 */
#include "vector_db/json_payload.hpp"

namespace vector_db {

qdrant::Value to_value(const nlohmann::json& json) {
  qdrant::Value v;
  switch (json.type()) {
    case nlohmann::json::value_t::null: v.set_null_value(qdrant::NULL_VALUE); break;
    case nlohmann::json::value_t::boolean: v.set_bool_value(json.get<bool>()); break;
    case nlohmann::json::value_t::number_integer: v.set_integer_value(json.get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: {
      auto u = json.get<std::uint64_t>();
      // Qdrant integers are signed 64-bit. 9223372036854775807 still fits and stays an integer;
      // 9223372036854775808 becomes a double, and larger values may be rounded.
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) v.set_integer_value(static_cast<std::int64_t>(u));
      else v.set_double_value(static_cast<double>(u));
      break;
    }
    case nlohmann::json::value_t::number_float: v.set_double_value(json.get<double>()); break;
    case nlohmann::json::value_t::string: v.set_string_value(json.get<std::string>()); break;
    case nlohmann::json::value_t::array: {
      // Taken before the loop so that an empty array still selects the list kind and reads back as
      // [] instead of null.
      auto* list = v.mutable_list_value();
      for (const auto& item : json) *list->add_values() = to_value(item);
      break;
    }
    case nlohmann::json::value_t::object: {
      auto* fields = v.mutable_struct_value()->mutable_fields();
      for (const auto& [k, item] : json.items()) (*fields)[k] = to_value(item);
      break;
    }
    // Binary and discarded JSON have no counterpart among the Qdrant kinds, so they are stored as
    // null.
    default: v.set_null_value(qdrant::NULL_VALUE); break;
  }
  return v;
}

nlohmann::json to_json(const qdrant::Value& v) {
  switch (v.kind_case()) {
    case qdrant::Value::kBoolValue: return v.bool_value();
    case qdrant::Value::kIntegerValue: return v.integer_value();
    case qdrant::Value::kDoubleValue: return v.double_value();
    case qdrant::Value::kStringValue: return v.string_value();
    case qdrant::Value::kListValue: {
      auto out = nlohmann::json::array();
      for (const auto& item : v.list_value().values()) out.push_back(to_json(item));
      return out;
    }
    case qdrant::Value::kStructValue: return to_json(v.struct_value().fields());
    // Covers both an explicit null and a value whose kind was never set.
    default: return nullptr;
  }
}

Result<Payload> to_payload(const nlohmann::json& json) {
  if (!json.is_object()) return tl::unexpected(Error::general("Only JSON objects can be converted to a payload"));
  Payload out;
  for (const auto& [k, item] : json.items()) out[k] = to_value(item);
  return out;
}

nlohmann::json to_json(const Payload& payload) {
  auto out = nlohmann::json::object();
  for (const auto& [k, v] : payload) out[k] = to_json(v);
  return out;
}

}  // namespace vector_db
