#include "server/pagination.hpp"

#include <algorithm>
#include <limits>

namespace server::request::page {
namespace {

std::optional<std::int64_t> whole_number(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw nlohmann::json::type_error::create(302, std::string(key) + ": number out of range for i64", &j);
    }
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  throw nlohmann::json::type_error::create(
      302, std::string(key) + ": invalid type: " + it->type_name() + ", expected i64", &j);
}

std::int64_t offset_of(std::int64_t page, std::int64_t size) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(page - 1, size, &out)) return std::numeric_limits<std::int64_t>::max();
  return out;
}

}  // namespace

std::optional<Pagination> flattened_pagination(const utils::strict_json::Object& object) {
  Pagination out;
  bool page_seen = false, size_seen = false;
  for (const auto& [key, value] : object) {
    if (key != "page" && key != "page_size") continue;
    bool& seen = key == "page" ? page_seen : size_seen;
    if (seen) return std::nullopt;
    seen = true;
    if (value.is_null()) continue;
    auto n = utils::strict_json::read_i64(value);
    if (!n) return std::nullopt;
    (key == "page" ? out.page : out.page_size) = *n;
  }
  return out;
}

void from_json(const nlohmann::json& j, Pagination& p) {
  if (!j.is_object()) {
    throw nlohmann::json::type_error::create(
        302, std::string("invalid type: ") + j.type_name() + ", expected struct Pagination", &j);
  }
  p.page = whole_number(j, "page");
  p.page_size = whole_number(j, "page_size");
}

void to_json(nlohmann::ordered_json& j, const Pagination& p) {
  j = nlohmann::ordered_json::object();
  j["page"] = p.page ? nlohmann::ordered_json(*p.page) : nlohmann::ordered_json();
  j["page_size"] = p.page_size ? nlohmann::ordered_json(*p.page_size) : nlohmann::ordered_json();
}

tl::expected<Pagination::Resolved, std::string> Pagination::resolve(std::int64_t default_page,
                                                                    std::int64_t default_page_size,
                                                                    std::int64_t max_page_size) const {
  const auto p = page.value_or(default_page);
  const auto s = page_size.value_or(default_page_size);
  if (p < 1) return tl::unexpected(std::string("page must be at least 1"));
  if (s < 1 || s > max_page_size) {
    return tl::unexpected("page_size must be between 1 and " + std::to_string(max_page_size));
  }
  return Resolved{p, s, offset_of(p, s)};
}

Pagination::Resolved Pagination::clamp(std::int64_t default_page, std::int64_t default_page_size,
                                       std::int64_t max_page_size) const {
  const auto p = std::max<std::int64_t>(1, page.value_or(default_page));
  const auto s =
      std::clamp<std::int64_t>(page_size.value_or(default_page_size), 1, std::max<std::int64_t>(1, max_page_size));
  return Resolved{p, s, offset_of(p, s)};
}

nlohmann::ordered_json pagination_schema() {
  return {
      {"type", "object"},
      {"description", "Query parameters for pagination"},
      {"properties",
       {{"page",
         {{"type", nlohmann::ordered_json::array({"integer", "null"})},
          {"format", "int64"},
          {"description", "The page number to retrieve (1-based)"}}},
        {"page_size",
         {{"type", nlohmann::ordered_json::array({"integer", "null"})},
          {"format", "int64"},
          {"description", "Number of items per page"}}}}},
  };
}

}  // namespace server::request::page

namespace server::response::pagination {

void to_json(nlohmann::ordered_json& j, const Pagination& p) {
  j = nlohmann::ordered_json{
      {"page", p.page}, {"page_size", p.page_size}, {"total", p.total}, {"total_pages", p.total_pages}};
}

void to_json(nlohmann::json& j, const Pagination& p) {
  j = nlohmann::json{{"page", p.page}, {"page_size", p.page_size}, {"total", p.total}, {"total_pages", p.total_pages}};
}

nlohmann::ordered_json pagination_schema() {
  return {
      {"type", "object"},
      {"description", "Pagination information for list responses"},
      {"required", {"page", "page_size", "total", "total_pages"}},
      {"properties",
       {{"page", {{"type", "integer"}, {"format", "int32"}, {"description", "Current page number"}}},
        {"page_size", {{"type", "integer"}, {"format", "int32"}, {"description", "Number of items per page"}}},
        {"total", {{"type", "integer"}, {"format", "int64"}, {"description", "Total number of items"}}},
        {"total_pages", {{"type", "integer"}, {"format", "int64"}, {"description", "Total number of pages"}}}}},
  };
}

}  // namespace server::response::pagination
