#pragma once
// Conversion between JSON values and the vector store's payload values.
#include <string>

#include <nlohmann/json.hpp>

#include "json_with_int.pb.h"
#include "vector_db/error.hpp"

namespace vector_db {

using Payload = google::protobuf::Map<std::string, qdrant::Value>;

qdrant::Value to_value(const nlohmann::json& json);
nlohmann::json to_json(const qdrant::Value& value);
// Only JSON objects convert to a payload.
Result<Payload> to_payload(const nlohmann::json& json);
nlohmann::json to_json(const Payload& payload);

}  // namespace vector_db
