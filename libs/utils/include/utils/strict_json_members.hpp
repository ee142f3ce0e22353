#pragma once
// The members of one JSON object read by name: the reader of records that outside
// services and files send as objects (answers, payloads, markers). Each member asked for
// is refused when given twice; members never asked for are ignored unless
// `deny_unknown` is called. Errors use the wording of strict_json.hpp; a mistyped
// member's error is its reader's own ("invalid type: string \"7\", expected i64").

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/strict_json.hpp"

namespace utils::strict_json {

class Members {
 public:
  // "invalid type: <found>, expected struct <struct_name>" for a value that is no object.
  static Result<Members> of(const Value& value, std::string_view struct_name);
  // Also a record given as an array of its fields' values in declaration order, exactly
  // one element per field ("invalid length 1, expected struct X with 2 elements", and
  // "invalid length 3, expected fewer elements in array"); a null element is an absent field.
  static Result<Members> of_fields(const Value& value, std::string_view struct_name,
                                   std::initializer_list<std::string_view> fields);

  // The member: "missing field `name`" when absent.
  Result<const Value*> required(std::string_view name) const;
  // The member, or nullptr when absent or null.
  Result<const Value*> optional(std::string_view name) const;
  // "unknown field `x`, expected one of ..." for the first member outside `known`.
  Result<void> deny_unknown(std::initializer_list<std::string_view> known) const;

  // A required member read by `read` (a function of strict_json.hpp such as read_string).
  template <class Read>
  auto get(std::string_view name, Read read) const -> decltype(read(std::declval<const Value&>())) {
    auto member = required(name);
    if (!member) return tl::unexpected(member.error());
    return read(**member);
  }
  // An optional member read by `read`: none when absent or null.
  template <class Read>
  auto get_optional(std::string_view name, Read read) const
      -> Result<std::optional<typename decltype(read(std::declval<const Value&>()))::value_type>> {
    using T = typename decltype(read(std::declval<const Value&>()))::value_type;
    auto member = optional(name);
    if (!member) return tl::unexpected(member.error());
    if (!*member) return std::optional<T>();
    auto value = read(**member);
    if (!value) return tl::unexpected(value.error());
    return std::optional<T>(std::move(*value));
  }
  // A required member that is itself an object.
  Result<Members> record(std::string_view name, std::string_view struct_name) const;
  // A required member that is a sequence.
  Result<const Array*> array(std::string_view name) const;
  // Optional forms of both: none (nullptr) when absent or null.
  Result<std::optional<Members>> optional_record(std::string_view name, std::string_view struct_name) const;
  // An optional member read by `of_fields`.
  Result<std::optional<Members>> optional_record(std::string_view name, std::string_view struct_name,
                                                 std::initializer_list<std::string_view> fields) const;
  Result<const Array*> optional_array(std::string_view name) const;

  const Object& object() const { return *object_; }

 private:
  explicit Members(const Object& object) : object_(&object) {}
  explicit Members(std::shared_ptr<const Object> owned) : object_(owned.get()), owned_(std::move(owned)) {}
  // The member, nullptr when absent, an error when given twice.
  Result<const Value*> find(std::string_view name) const;
  const Object* object_;
  std::shared_ptr<const Object> owned_;  // the members of a record given as an array
};

// The value as readers of plain JSON objects see it: a key given twice in one object
// keeps its last value (in the place of its first), at every depth.
Value last_value_wins(Value value);

// The elements of `items` read by `read` (a function of one element giving a Result), in
// order: the reader of lists whose unreadable entries are skipped rather than refusing the
// whole. Each element `read` refuses goes to `skip` with its index and error.
template <class Read, class Skip>
auto read_each(const Array& items, Read read, Skip skip) {
  using T = typename decltype(read(std::declval<const Value&>()))::value_type;
  std::vector<T> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto item = read(items[i]);
    if (item) {
      out.push_back(std::move(*item));
    } else {
      skip(i, item.error());
    }
  }
  return out;
}

}  // namespace utils::strict_json
