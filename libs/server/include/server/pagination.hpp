#pragma once
// Paging records: the page request that list and search requests hold, and the page
// information that list replies hold next to their items.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "utils/strict_json.hpp"

namespace server::request::page {

// Pages are counted from 1. Both fields may be absent or null in JSON.
struct Pagination {
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> page_size;

  struct Resolved {
    std::int64_t page;
    std::int64_t page_size;
    std::int64_t offset;  // (page - 1) * page_size, computed without overflow
  };

  // Applies the defaults to absent fields and refuses page < 1 or a page size outside
  // 1..max_page_size; the error is a text for a 400 answer.
  tl::expected<Resolved, std::string> resolve(std::int64_t default_page, std::int64_t default_page_size,
                                              std::int64_t max_page_size) const;
  // Applies the defaults, then raises values below 1 to 1 and lowers a page size above
  // max_page_size to it, for the routes that correct instead of refusing.
  Resolved clamp(std::int64_t default_page, std::int64_t default_page_size, std::int64_t max_page_size) const;
};

// The page keys that a strictly read record carries beside its own: none when "page" or
// "page_size" holds anything but null or a whole number within 64 bits, or is repeated;
// both absent when neither key is there.
std::optional<Pagination> flattened_pagination(const utils::strict_json::Object& object);

// Whole numbers only: a text, a fraction or a value beyond 64 bits is a type error.
void from_json(const nlohmann::json& j, Pagination& p);
void to_json(nlohmann::ordered_json& j, const Pagination& p);

// OpenAPI schema of the page request, and its component name: the page information of
// list replies has its own ("Pagination"), so neither hides the other in the document.
nlohmann::ordered_json pagination_schema();
inline constexpr const char* kSchemaName = "PaginationQuery";
inline constexpr const char* kSchemaRef = "#/components/schemas/PaginationQuery";

}  // namespace server::request::page

namespace server::response::pagination {

struct Pagination {
  std::int32_t page = 0;
  std::int32_t page_size = 0;
  std::int64_t total = 0;
  std::int64_t total_pages = 0;
};

void to_json(nlohmann::ordered_json& j, const Pagination& p);
void to_json(nlohmann::json& j, const Pagination& p);

// OpenAPI schema of the page information.
nlohmann::ordered_json pagination_schema();

}  // namespace server::response::pagination
