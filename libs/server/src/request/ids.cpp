#include "server/request/ids.hpp"

#include "conf/value_parsers.hpp"

namespace server::request::ids {

namespace sj = utils::strict_json;

tl::expected<std::int64_t, RespError> id_from_text(std::string_view text, std::string_view prefix) {
  auto id = conf::parse::signed_number(text);
  if (!id) return tl::unexpected(RespError(http::status::bad_request, std::string(prefix) + id.error()));
  return *id;
}

sj::Result<std::vector<std::string>> read_id_texts(const sj::Value& value, std::string_view struct_name) {
  std::vector<std::string> out;
  auto done =
      sj::read_struct(value, struct_name, {{"ids"}}, [&](std::size_t, const sj::Value& field) -> sj::Result<void> {
        auto ids = sj::read_string_list(field, "ids");
        if (!ids) return tl::unexpected(ids.error());
        out = std::move(*ids);
        return {};
      });
  if (!done) return tl::unexpected(done.error());
  return out;
}

}  // namespace server::request::ids
