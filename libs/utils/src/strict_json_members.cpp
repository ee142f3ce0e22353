#include "utils/strict_json_members.hpp"

#include <fmt/format.h>

namespace utils::strict_json {

Result<Members> Members::of(const Value& value, std::string_view struct_name) {
  const auto* object = value.as_object();
  if (!object) return tl::unexpected(invalid_type(value, fmt::format("struct {}", struct_name)));
  return Members(*object);
}

Result<const Value*> Members::find(std::string_view name) const {
  const Value* found = nullptr;
  for (const auto& [key, value] : *object_) {
    if (key != name) continue;
    if (found) return tl::unexpected(duplicate_field(name));
    found = &value;
  }
  return found;
}

Result<const Value*> Members::optional(std::string_view name) const {
  auto found = find(name);
  if (found && *found && (*found)->is_null()) return nullptr;
  return found;
}

Result<const Value*> Members::required(std::string_view name) const {
  auto found = find(name);
  if (found && !*found) return tl::unexpected(missing_field(name));
  return found;
}

Result<void> Members::deny_unknown(std::initializer_list<std::string_view> known) const {
  for (const auto& [key, value] : *object_) {
    bool listed = false;
    for (const auto& k : known) listed = listed || k == key;
    if (!listed) return tl::unexpected(unknown_field(key, std::vector<std::string_view>(known)));
  }
  return {};
}

Result<Members> Members::record(std::string_view name, std::string_view struct_name) const {
  auto member = required(name);
  if (!member) return tl::unexpected(member.error());
  return of(**member, struct_name);
}

Result<const Array*> Members::array(std::string_view name) const {
  auto member = required(name);
  if (!member) return tl::unexpected(member.error());
  if (const auto* items = (*member)->as_array()) return items;
  return tl::unexpected(invalid_type(**member, "a sequence"));
}

Result<std::optional<Members>> Members::optional_record(std::string_view name, std::string_view struct_name) const {
  auto member = optional(name);
  if (!member) return tl::unexpected(member.error());
  if (!*member) return std::optional<Members>();
  auto record = of(**member, struct_name);
  if (!record) return tl::unexpected(record.error());
  return std::optional<Members>(*record);
}

Result<const Array*> Members::optional_array(std::string_view name) const {
  auto member = optional(name);
  if (!member) return tl::unexpected(member.error());
  if (!*member) return nullptr;
  if (const auto* items = (*member)->as_array()) return items;
  return tl::unexpected(invalid_type(**member, "a sequence"));
}

}  // namespace utils::strict_json
