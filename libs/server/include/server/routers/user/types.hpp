#pragma once
// What the user routes share: the user record of their replies, the request records
// and their strict readers, the name and password rules, and the OpenAPI schemas.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "seaorm_db/entities/users.hpp"
#include "server/openapi.hpp"
#include "server/request/validation.hpp"
#include "utils/strict_json.hpp"

namespace server::routers::users::types {

// The user as the API shows it: never the password hash; the id as decimal text.
struct CreateUserResponse {
  std::int64_t id = 0;
  std::string name;
  bool system_admin = false;
  std::optional<seaorm_db::Timestamp> created_at;
  std::optional<seaorm_db::Timestamp> updated_at;

  static CreateUserResponse from_model(const seaorm_db::entities::users::Model& row);
  static OpenApiJson schema();
};
void to_json(nlohmann::ordered_json& j, const CreateUserResponse& r);

// Sign-up and login bodies: both a name and a password.
struct Credentials {
  std::string name;
  std::string password;
};
// `struct_name` is "LoginRequest" or "CreateUserRequest". A mistyped password is reported
// by its kind only: its value never reaches a text.
utils::strict_json::Result<Credentials> read_credentials(const utils::strict_json::Value& value,
                                                         std::string_view struct_name);

struct UpdateUserRequest {
  std::optional<std::string> name;
};
utils::strict_json::Result<UpdateUserRequest> read_update_user_request(const utils::strict_json::Value& value);

// Whether nothing but Unicode white space is in `text`.
bool is_blank(const std::string& text);
// The name and password rules of sign-up and login, one entry per failing field.
std::vector<request::validation::FieldFailures> validate_credentials(const Credentials& c);

OpenApiJson credentials_schema(const char* description, const char* name_description, const char* password_description);
OpenApiJson update_user_request_schema();

}  // namespace server::routers::users::types
