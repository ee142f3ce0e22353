/*
 * Settles the page of a list read from the request's optional pagination, and turns that page and
 * a row total into the reply's page information.
 */
#include "paging.hpp"

namespace server::routers::chat {

tl::expected<Page, RespError> page_of(const std::optional<request::page::Pagination>& asked) {
  if (!asked) return Page{};
  auto resolved = asked->resolve(1, 20, 1000);
  if (!resolved) return tl::unexpected(RespError(http::status::bad_request, resolved.error()));
  return Page{resolved->page, resolved->page_size, resolved->offset};
}

response::pagination::Pagination page_info(const Page& page, std::int64_t total) {
  response::pagination::Pagination out;
  out.page = static_cast<std::int32_t>(std::min<std::int64_t>(page.page, INT32_MAX));
  out.page_size = static_cast<std::int32_t>(page.limit);
  out.total = total;
  // With limit 20, a total of 41 gives 60 / 20 = 3 pages, and a total of 0 gives 0.
  out.total_pages = (total + page.limit - 1) / page.limit;
  return out;
}

}  // namespace server::routers::chat
