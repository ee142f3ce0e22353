/*
 * Reads, deletes and copies out the parts of a payload that a dotted key such as `a.b[].c` names,
 * where `[]` means each element of a list. A key is first turned into steps, and recursive helpers
 * then follow them, one step per level, through nested objects. Lookups return pointers into the
 * payload, removal edits it in place, and projection builds a new payload by merging what each key
 * selects. A key that cannot be parsed is passed over without an error.
 */
#include "vector_server/payload_paths.hpp"

namespace vector_server {

namespace {

using Fields = google::protobuf::Map<std::string, qdrant::Value>;
using Steps = std::vector<PathStep>;

// The steps of `key` in `payload`: one step for a key held as it stands.
std::optional<Steps> steps_in(const Payload& payload, const std::string& key) {
  // A top-level field with the literal name wins over the path reading: if the payload has a field
  // `a.b`, the key `a.b` means that field, and `b` inside `a` is not looked at.
  if (payload.count(key)) return Steps{{key, false}};
  return parse_path(key);
}

void collect(const Fields& fields, const Steps& steps, std::size_t at, std::vector<const qdrant::Value*>& out) {
  auto it = fields.find(steps[at].name);
  if (it == fields.end()) return;
  const bool last = at + 1 == steps.size();
  auto descend = [&](const qdrant::Value& v) {
    if (last) out.push_back(&v);
    else if (v.has_struct_value()) collect(v.struct_value().fields(), steps, at + 1, out);
  };
  // Without `[]` a list counts as one value: `a` yields the list itself, and `a.b` finds nothing
  // when `a` is a list of objects.
  if (!steps[at].each) return descend(it->second);
  if (!it->second.has_list_value()) return;
  for (const auto& item : it->second.list_value().values()) descend(item);
}

void remove(Fields& fields, const Steps& steps, std::size_t at) {
  auto it = fields.find(steps[at].name);
  if (it == fields.end()) return;
  if (at + 1 == steps.size()) {
    // `a` drops the field, while `a[]` keeps it as an empty list and leaves a value that is not a
    // list alone.
    if (!steps[at].each) fields.erase(it);
    else if (it->second.has_list_value()) it->second.mutable_list_value()->clear_values();
    return;
  }
  auto descend = [&](qdrant::Value& v) {
    // Objects emptied here stay: removing `a.b` from {a: {b: 1}} leaves {a: {}}.
    if (v.has_struct_value()) remove(*v.mutable_struct_value()->mutable_fields(), steps, at + 1);
  };
  if (!steps[at].each) return descend(it->second);
  if (!it->second.has_list_value()) return;
  for (auto& item : *it->second.mutable_list_value()->mutable_values()) descend(item);
}

// What the steps from `at` on select of `v`, in the same shape; none when nothing.
std::optional<qdrant::Value> select(const qdrant::Value& v, const Steps& steps, std::size_t at);

std::optional<qdrant::Value> select_in(const Fields& fields, const Steps& steps, std::size_t at) {
  auto it = fields.find(steps[at].name);
  if (it == fields.end()) return std::nullopt;
  const bool last = at + 1 == steps.size();
  std::optional<qdrant::Value> picked;
  if (!steps[at].each) {
    picked = last ? std::optional<qdrant::Value>(it->second) : select(it->second, steps, at + 1);
  } else if (it->second.has_list_value()) {
    qdrant::Value list;
    // Setting the list kind up front makes an empty source list come out as an empty list rather
    // than a value with no kind.
    auto* items = list.mutable_list_value();
    // An element the rest of the path finds nothing in stays as an empty object, so
    // that the elements of two keys into the same list line up when they are merged.
    for (const auto& item : it->second.list_value().values()) {
      if (last) {
        *items->add_values() = item;
      } else if (auto inner = select(item, steps, at + 1)) {
        *items->add_values() = std::move(*inner);
      } else {
        items->add_values()->mutable_struct_value();
      }
    }
    picked = std::move(list);
  }
  if (!picked) return std::nullopt;
  qdrant::Value out;
  (*out.mutable_struct_value()->mutable_fields())[steps[at].name] = std::move(*picked);
  return out;
}

std::optional<qdrant::Value> select(const qdrant::Value& v, const Steps& steps, std::size_t at) {
  if (!v.has_struct_value()) return std::nullopt;
  return select_in(v.struct_value().fields(), steps, at);
}

// Adds `add` to `into`: objects field by field, lists element by element.
void merge(qdrant::Value& into, const qdrant::Value& add) {
  if (into.has_struct_value() && add.has_struct_value()) {
    auto& fields = *into.mutable_struct_value()->mutable_fields();
    for (const auto& [name, value] : add.struct_value().fields()) {
      auto it = fields.find(name);
      if (it == fields.end()) fields[name] = value;
      else merge(it->second, value);
    }
    return;
  }
  // Lists selected from one payload keep one entry per source element, so their lengths agree and
  // entries pair by index: [{x: 1}, {}] and [{y: 2}, {y: 3}] give [{x: 1, y: 2}, {y: 3}].
  if (into.has_list_value() && add.has_list_value() &&
      into.list_value().values_size() == add.list_value().values_size()) {
    for (int i = 0; i < add.list_value().values_size(); ++i)
      merge(*into.mutable_list_value()->mutable_values(i), add.list_value().values(i));
    return;
  }
  into = add;
}

}  // namespace

std::optional<std::vector<PathStep>> parse_path(std::string_view key) {
  Steps steps;
  std::size_t from = 0;
  for (;;) {
    const std::size_t dot = key.find('.', from);
    std::string_view part = key.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    PathStep step;
    if (part.size() >= 2 && part.substr(part.size() - 2) == "[]") {
      step.each = true;
      part.remove_suffix(2);
    }
    // Tested after the suffix is cut, so `[]`, `a[][]`, `a[0]`, `a..b` and the empty key are all
    // refused.
    if (part.empty() || part.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    step.name = std::string(part);
    steps.push_back(std::move(step));
    if (dot == std::string_view::npos) return steps;
    from = dot + 1;
  }
}

// Looks at the key alone: `a[].b` and `a.b` both give `a`, and a key with neither mark comes back
// whole. The view points into the caller's string.
std::string_view path_head(std::string_view key) { return key.substr(0, key.find_first_of(".[")); }

// The pointers refer into `payload` and hold only while it lives and is not changed.
std::vector<const qdrant::Value*> values_at(const Payload& payload, const std::string& key) {
  std::vector<const qdrant::Value*> out;
  if (auto steps = steps_in(payload, key)) collect(payload, *steps, 0, out);
  return out;
}

void remove_at(Payload& payload, const std::string& key) {
  if (auto steps = steps_in(payload, key)) remove(payload, *steps, 0);
}

Payload project(const Payload& payload, const google::protobuf::RepeatedPtrField<std::string>& keys) {
  qdrant::Value all;
  auto& fields = *all.mutable_struct_value()->mutable_fields();
  for (const auto& key : keys) {
    auto steps = steps_in(payload, key);
    if (!steps) continue;
    auto picked = select_in(payload, *steps, 0);
    if (!picked) continue;
    for (const auto& [name, value] : picked->struct_value().fields()) {
      auto it = fields.find(name);
      if (it == fields.end()) fields[name] = value;
      else merge(it->second, value);
    }
  }
  return fields;
}

}  // namespace vector_server
