#pragma once
// The query string read as a record: known keys at most once each (a repeat is refused),
// unknown keys ignored, values percent-decoded with '+' as a blank. Every refusal is the
// routing framework's plain 400 "Failed to deserialize query string: <reason>".
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "server/http.hpp"

namespace server::request::query {

// 400, plain text, "Failed to deserialize query string: <reason>".
Response rejection(std::string_view reason);

class QueryString {
 public:
  static tl::expected<QueryString, Response> read(const RequestContext& ctx,
                                                  std::initializer_list<std::string_view> known_keys);

  // The decoded value of a key, or none when it is absent.
  const std::string* text(std::string_view key) const;
  // A signed 32-bit decimal ("+5" reads; blanks and fractions do not).
  tl::expected<std::optional<std::int32_t>, Response> i32(std::string_view key) const;
  // `page` and `page_size` for routes that raise values below 1 to 1 (defaults 1 and
  // 20) and lower page sizes above 1000 to 1000.
  tl::expected<std::pair<std::int32_t, std::int32_t>, Response> raised_page() const;
  // One of the enumeration's JSON texts.
  template <seaorm_db::entities::DbEnum E>
  tl::expected<std::optional<E>, Response> enumeration(std::string_view key) const {
    const std::string* value = text(key);
    if (!value) return std::optional<E>();
    auto e = seaorm_db::entities::from_json_value<E>(nlohmann::json(*value));
    if (!e) return tl::unexpected(rejection(e.error()));
    return std::optional<E>(*e);
  }

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace server::request::query
