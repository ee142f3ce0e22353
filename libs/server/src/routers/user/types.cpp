/*
 * Converts the user routes' payloads between JSON and C++ types and supplies the matching OpenAPI
 * schemas. On the way in, the `read_` functions turn a strict JSON value into a request struct or
 * an error text, and `validate_credentials` then checks the contents separately. On the way out,
 * `from_model` turns a database row into a response and `to_json` writes it. Readers, writers and
 * schemas describe the same fields independently, so a changed field has to be changed in each of
 * them.
 */
#include "server/routers/user/types.hpp"

#include "utils/utf8.hpp"

namespace server::routers::users::types {
namespace sj = utils::strict_json;
using J = nlohmann::ordered_json;

namespace {

// An absent time becomes JSON null, so the key stays in the object.
J optional_time(const std::optional<seaorm_db::Timestamp>& t) { return t ? J(t->utc().to_rfc3339()) : J(nullptr); }

// The kind of a value without its content, for fields whose content must stay unseen.
std::string kind_of(const sj::Value& v) {
  // The branches are chosen at compile time for each alternative of the variant. Signed and
  // unsigned integers share one name, and the last `else` takes whatever is left, so a newly added
  // alternative would be called "map" until it gets its own branch.
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) return "null";
        else if constexpr (std::is_same_v<T, bool>) return "boolean";
        else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) return "integer";
        else if constexpr (std::is_same_v<T, sj::Float>) return "floating point";
        else if constexpr (std::is_same_v<T, std::string>) return "string";
        else if constexpr (std::is_same_v<T, sj::Array>) return "sequence";
        else return "map";
      },
      v.data);
}

}  // namespace

// A null name in the row becomes an empty string, because the response's `name` is not optional.
CreateUserResponse CreateUserResponse::from_model(const seaorm_db::entities::users::Model& row) {
  return {row.id, row.name.value_or(""), row.system_admin, row.created_at, row.updated_at};
}

void to_json(J& j, const CreateUserResponse& r) {
  j = J::object();
  // The id is sent as a string because JavaScript clients hold JSON numbers as doubles, which are
  // exact only up to 2^53: 9007199254740993 would arrive as 9007199254740992.
  j["id"] = std::to_string(r.id);
  j["name"] = r.name;
  j["system_admin"] = r.system_admin;
  j["created_at"] = optional_time(r.created_at);
  j["updated_at"] = optional_time(r.updated_at);
}

// Has to mirror `to_json`: the same five keys, with `id` as a string although it is an integer in
// C++.
OpenApiJson CreateUserResponse::schema() {
  return {
      {"type", "object"},
      {"description", "Response payload for a created user"},
      {"required", {"id", "name", "system_admin", "created_at", "updated_at"}},
      {"properties",
       {{"id", {{"type", "string"}, {"description", "The ID of the user"}}},
        {"name", {{"type", "string"}, {"description", "The name of the user"}}},
        {"system_admin", {{"type", "boolean"}, {"description", "Whether the user is a system administrator"}}},
        {"created_at",
         {{"type", "string"}, {"format", "date-time"}, {"description", "The creation timestamp of the user"}}},
        {"updated_at",
         {{"type", "string"}, {"format", "date-time"}, {"description", "The last update timestamp of the user"}}}}}};
}

sj::Result<Credentials> read_credentials(const sj::Value& value, std::string_view struct_name) {
  Credentials c;
  // The callback receives a field's position in this list, so index 0 is `name` and the other is
  // `password`. Reordering the list without changing the branches would swap the two values.
  auto r = sj::read_struct(value, struct_name, {{"name"}, {"password"}},
                           [&](std::size_t i, const sj::Value& v) -> sj::Result<void> {
                             if (i == 0) {
                               auto s = sj::read_string(v);
                               if (!s) return tl::unexpected("name: " + s.error());
                               c.name = std::move(*s);
                             } else {
                               // The password is read without `read_string`, so that this code
                               // words the error itself. It names only the kind of value: a
                               // password sent as 12345 gives "password: invalid type: integer,
                               // expected a string", without the digits.
                               const auto* s = v.as_string();
                               if (!s)
                                 return tl::unexpected("password: invalid type: " + kind_of(v) + ", expected a string");
                               c.password = *s;
                             }
                             return {};
                           });
  if (!r) return tl::unexpected(r.error());
  return c;
}

sj::Result<UpdateUserRequest> read_update_user_request(const sj::Value& value) {
  UpdateUserRequest u;
  auto r = sj::read_struct(value, "UpdateUserRequest", {{"name", true}},
                           [&](std::size_t, const sj::Value& v) -> sj::Result<void> {
                             // An explicit null leaves `u.name` empty, which `update_blocking`
                             // takes as a request to keep the current name.
                             if (v.is_null()) return {};
                             auto s = sj::read_string(v);
                             if (!s) return tl::unexpected("name: " + s.error());
                             u.name = std::move(*s);
                             return {};
                           });
  if (!r) return tl::unexpected(r.error());
  return u;
}

bool is_blank(const std::string& text) { return ::utils::utf8::is_blank(text); }

// Returns every failure found, and an empty vector means the credentials passed. The name and
// password checks are independent, so one bad request can yield both entries. `create_blocking`
// appends further password limits of its own to this list.
std::vector<request::validation::FieldFailures> validate_credentials(const Credentials& c) {
  std::vector<request::validation::FieldFailures> out;
  if (auto f = request::validation::validate_no_empty_string(c.name, 5)) out.push_back({"name", {*f}});
  if (c.password.size() < 6) out.push_back({"password", {{"password must be at least 6 characters", {}}}});
  return out;
}

// The shape is fixed here and the wording is passed in, so routes that take the same two fields
// can describe them in their own terms.
OpenApiJson credentials_schema(const char* description, const char* name_description,
                               const char* password_description) {
  return {{"type", "object"},
          {"description", description},
          {"required", {"name", "password"}},
          {"properties",
           {{"name", {{"type", "string"}, {"description", name_description}}},
            {"password", {{"type", "string"}, {"description", password_description}}}}}};
}

// Has no `required` list and allows null for `name`, in line with the reader, which accepts null
// as no change.
OpenApiJson update_user_request_schema() {
  return {{"type", "object"},
          {"description", "Update user request"},
          {"properties", {{"name", {{"type", {"string", "null"}}}}}}};
}

}  // namespace server::routers::users::types
