/*
 * Builds a chat message Model from a JSON object. from_json walks the entity's fields, lets each
 * field's C++ type pick the `read` overload, and reports the first value that does not fit; only
 * when there is none does it look for missing required keys. Keys that match no field are ignored.
 */
#include "seaorm_db/entities/chat_messages.hpp"

#include <set>

namespace seaorm_db::entities::chat_messages {

namespace {

using J = nlohmann::ordered_json;
using R = tl::expected<void, std::string>;

R invalid(const char* name, const char* expected) {
  return tl::unexpected(std::string("invalid type for `") + name + "`, expected " + expected);
}

R read(const char* name, const J& v, std::int64_t& out) {
  // Both 5.0 and "5" are refused: only a number written as an integer passes.
  if (!v.is_number_integer()) return invalid(name, "i64");
  out = v.get<std::int64_t>();
  return {};
}
R read(const char* name, const J& v, std::string& out) {
  if (!v.is_string()) return invalid(name, "a string");
  out = v.get<std::string>();
  return {};
}
R read(const char*, const J& v, J& out) {
  out = v;
  return {};
}
R read(const char* name, const J& v, bool& out) {
  if (!v.is_boolean()) return invalid(name, "a boolean");
  out = v.get<bool>();
  return {};
}
R read(const char* name, const J& v, Timestamp& out) {
  if (!v.is_string()) return invalid(name, "a timestamp text");
  auto t = Timestamp::parse(v.get<std::string>());
  if (!t) return tl::unexpected(std::string("invalid timestamp for `") + name + "`");
  out = *t;
  return {};
}
template <DbEnum E>
R read(const char*, const J& v, E& out) {
  auto e = from_json_value<E>(v);
  if (!e) return tl::unexpected(e.error());
  out = *e;
  return {};
}
// Null empties the field; other values go through the overload for T, so a wrong type is still an
// error and leaves `out` unchanged.
template <class T>
R read(const char* name, const J& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T t{};
  if (auto r = read(name, v, t); !r) return r;
  out = std::move(t);
  return {};
}

}  // namespace

tl::expected<Model, std::string> from_json(const J& j) {
  if (!j.is_object()) return tl::unexpected(std::string("invalid type: expected struct Model"));
  Model m;
  std::set<std::string> seen;
  std::string err;
  Entity::visit(m, [&](const char* name, auto& field) {
    // The visit goes on after a failure, so this keeps the first error from being overwritten.
    if (!err.empty()) return;
    auto it = j.find(name);
    if (it == j.end()) return;
    seen.insert(name);
    if (auto r = read(name, *it, field); !r) err = r.error();
  });
  if (!err.empty()) return tl::unexpected(err);
  // A field outside this list may be absent and then keeps the Model's default.
  for (const char* required :
       {"id", "session_id", "sender_type", "content", "status", "metadata", "created_at", "updated_at", "is_answer"})
    if (!seen.count(required)) return tl::unexpected(std::string("missing field `") + required + "`");
  return m;
}

}  // namespace seaorm_db::entities::chat_messages
