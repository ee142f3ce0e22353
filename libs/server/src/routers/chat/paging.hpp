#pragma once
// The page of the chat group's list reads: 20 rows from the first by default, pages from
// 1 and page sizes 1..1000 (400 outside them), and the reply's page information.
#include <cstdint>
#include <optional>

#include <tl/expected.hpp>

#include "server/pagination.hpp"
#include "server/response.hpp"

namespace server::routers::chat {

struct Page {
  std::int64_t page = 1;
  std::int64_t limit = 20;
  std::int64_t offset = 0;
};

tl::expected<Page, RespError> page_of(const std::optional<request::page::Pagination>& asked);

// {page, page_size, total, total_pages}, total_pages rounded up.
response::pagination::Pagination page_info(const Page& page, std::int64_t total);

}  // namespace server::routers::chat
