#include "utils/strict_json_members.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace utils::strict_json {

Result<Members> Members::of(const Value& value, std::string_view struct_name) {
  const auto* object = value.as_object();
  if (!object) return tl::unexpected(invalid_type(value, fmt::format("struct {}", struct_name)));
  return Members(*object);
}

Result<Members> Members::of_fields(const Value& value, std::string_view struct_name,
                                   std::initializer_list<std::string_view> fields) {
  const auto* items = value.as_array();
  if (!items) return of(value, struct_name);
  if (items->size() > fields.size())
    return tl::unexpected(fmt::format("invalid length {}, expected fewer elements in array", items->size()));
  if (items->size() < fields.size())
    return tl::unexpected(fmt::format("invalid length {}, expected struct {} with {} element{}", items->size(),
                                      struct_name, fields.size(), fields.size() == 1 ? "" : "s"));
  auto members = std::make_shared<Object>();
  members->reserve(fields.size());
  auto item = items->begin();
  for (const auto name : fields) members->emplace_back(std::string(name), *item++);
  return Members(std::shared_ptr<const Object>(std::move(members)));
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

Result<std::optional<Members>> Members::optional_record(std::string_view name, std::string_view struct_name,
                                                        std::initializer_list<std::string_view> fields) const {
  auto member = optional(name);
  if (!member) return tl::unexpected(member.error());
  if (!*member) return std::optional<Members>();
  auto record = of_fields(**member, struct_name, fields);
  if (!record) return tl::unexpected(record.error());
  return std::optional<Members>(std::move(*record));
}

Result<const Array*> Members::optional_array(std::string_view name) const {
  auto member = optional(name);
  if (!member) return tl::unexpected(member.error());
  if (!*member) return nullptr;
  if (const auto* items = (*member)->as_array()) return items;
  return tl::unexpected(invalid_type(**member, "a sequence"));
}

Value last_value_wins(Value value) {
  if (auto* items = std::get_if<Array>(&value.data)) {
    for (auto& item : *items) item = last_value_wins(std::move(item));
  } else if (auto* members = std::get_if<Object>(&value.data)) {
    Object kept;
    kept.reserve(members->size());
    for (auto& member : *members) {
      const std::string& key = member.first;
      auto same = std::find_if(kept.begin(), kept.end(), [&key](const auto& m) { return m.first == key; });
      if (same == kept.end()) kept.emplace_back(std::move(member.first), last_value_wins(std::move(member.second)));
      else same->second = last_value_wins(std::move(member.second));
    }
    *members = std::move(kept);
  }
  return value;
}

}  // namespace utils::strict_json
