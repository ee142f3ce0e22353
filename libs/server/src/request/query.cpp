#include "server/request/query.hpp"

#include <algorithm>
#include <limits>

#include "conf/value_parsers.hpp"
#include "server/request/extractor.hpp"

namespace server::request::query {

Response rejection(std::string_view reason) {
  return text_response(http::status::bad_request, "Failed to deserialize query string: " + std::string(reason));
}

tl::expected<QueryString, Response> QueryString::read(const RequestContext& ctx,
                                                      std::initializer_list<std::string_view> known_keys) {
  auto pairs = extractor::query_pairs(ctx);
  if (!pairs) return tl::unexpected(std::move(pairs.error()));
  QueryString out;
  for (auto& [key, value] : *pairs) {
    bool known = false;
    for (auto k : known_keys) known = known || k == key;
    if (!known) continue;
    if (out.values_.contains(key)) return tl::unexpected(rejection("duplicate field `" + key + "`"));
    out.values_.emplace(std::move(key), std::move(value));
  }
  return out;
}

const std::string* QueryString::text(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

tl::expected<std::optional<std::int32_t>, Response> QueryString::i32(std::string_view key) const {
  const std::string* value = text(key);
  if (!value) return std::optional<std::int32_t>();
  auto n = conf::parse::signed_number(*value);
  if (!n) return tl::unexpected(rejection(n.error()));
  if (*n > std::numeric_limits<std::int32_t>::max()) return tl::unexpected(rejection(conf::parse::kTooLarge));
  if (*n < std::numeric_limits<std::int32_t>::min()) return tl::unexpected(rejection(conf::parse::kTooSmall));
  return std::optional<std::int32_t>(static_cast<std::int32_t>(*n));
}

tl::expected<std::pair<std::int32_t, std::int32_t>, Response> QueryString::raised_page() const {
  constexpr std::int32_t kMaxPageSize = 1000;
  auto page = i32("page");
  if (!page) return tl::unexpected(std::move(page.error()));
  auto size = i32("page_size");
  if (!size) return tl::unexpected(std::move(size.error()));
  return std::pair{std::max(page->value_or(1), 1), std::clamp(size->value_or(20), 1, kMaxPageSize)};
}

}  // namespace server::request::query
