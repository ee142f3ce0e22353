#include "arvelle/tasks/tools/search/params.hpp"

#include <array>
#include <unordered_set>

namespace arvelle::tasks {

namespace {

using Fail = tl::unexpected<std::string>;

std::string type_error(const nlohmann::json& found, const char* expected) {
  return std::string("invalid type: ") + found.type_name() + ", expected " + expected;
}

// The field values of a record given as an object or as an array in field order.
template <std::size_t N>
tl::expected<std::array<const nlohmann::json*, N>, std::string> fields(const nlohmann::json& value,
                                                                       const std::array<const char*, N>& names,
                                                                       const char* record) {
  std::array<const nlohmann::json*, N> out{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      auto it = value.find(names[i]);
      if (it == value.end()) return Fail(std::string("missing field `") + names[i] + "`");
      out[i] = &*it;
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() != N)
      return Fail("invalid length " + std::to_string(value.size()) + ", expected " + record + " with " +
                  std::to_string(N) + " elements");
    for (std::size_t i = 0; i < N; ++i) out[i] = &value[i];
    return out;
  }
  return Fail(type_error(value, record));
}

tl::expected<std::string, std::string> text(const nlohmann::json& v) {
  if (!v.is_string()) return Fail(type_error(v, "a string"));
  return v.get<std::string>();
}

tl::expected<std::vector<std::string>, std::string> texts(const nlohmann::json& v) {
  if (!v.is_array()) return Fail(type_error(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) return Fail(type_error(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

tl::expected<std::uint64_t, std::string> count(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  if (v.is_number_integer()) return Fail("invalid value: integer `" + v.dump() + "`, expected u64");
  return Fail(type_error(v, "u64"));
}

}  // namespace

tl::expected<SearchParam, std::string> SearchParam::read(const nlohmann::json& value) {
  static constexpr std::array<const char*, 6> kNames = {"core_words", "query",        "rewrite_zh",
                                                        "rewrite_en", "chunk_offset", "chunk_num"};
  auto f = fields(value, kNames, "struct SearchParam");
  if (!f) return Fail(f.error());
  SearchParam out;
  auto core_words = texts(*(*f)[0]);
  auto query = text(*(*f)[1]);
  auto zh = texts(*(*f)[2]);
  auto en = texts(*(*f)[3]);
  auto offset = count(*(*f)[4]);
  auto num = count(*(*f)[5]);
  if (!core_words) return Fail(core_words.error());
  if (!query) return Fail(query.error());
  if (!zh) return Fail(zh.error());
  if (!en) return Fail(en.error());
  if (!offset) return Fail(offset.error());
  if (!num) return Fail(num.error());
  return SearchParam{std::move(*core_words), std::move(*query), std::move(*zh), std::move(*en), *offset, *num};
}

std::vector<std::string> SearchParam::queries() const {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& q) {
    if (seen.insert(q).second) out.push_back(q);
  };
  add(query);
  for (const auto& q : rewrite_zh) add(q);
  for (const auto& q : rewrite_en) add(q);
  return out;
}

tl::expected<SlwoSearchParam, std::string> SlwoSearchParam::read(const nlohmann::json& value) {
  static constexpr std::array<const char*, 2> kNames = {"original_query", "criteria"};
  auto f = fields(value, kNames, "struct SlwoSearchParam");
  if (!f) return Fail(f.error());
  auto original = text(*(*f)[0]);
  auto criteria = texts(*(*f)[1]);
  if (!original) return Fail(original.error());
  if (!criteria) return Fail(criteria.error());
  return SlwoSearchParam{std::move(*original), std::move(*criteria)};
}

}  // namespace arvelle::tasks
