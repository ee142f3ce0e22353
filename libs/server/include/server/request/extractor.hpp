#pragma once
// Body, query and form readers of the handlers. The envelope reader `json_body` answers
// a refused body with the JSON envelope; the plain readers answer in plain text, as
// the routing framework's own readers do. Each checks the body-size limit first.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "server/http.hpp"
#include "server/middlewares/auth.hpp"
#include "server/response.hpp"
#include "utils/strict_json.hpp"

namespace server::request::extractor {

// Why a JSON body was refused: its status and the text of the reply.
struct Rejection {
  http::status status;
  std::string text;
};

// True for "application/json" and "application/<anything>+json", parameters allowed.
bool is_json_media_type(std::string_view content_type);

// Media type, size limit and syntax checks, in that order.
tl::expected<nlohmann::json, Rejection> read_json_value(const RequestContext& ctx);

// The 422 refusal for a value that does not fit the target type.
Rejection shape_rejection(const std::exception& error);

template <class T>
tl::expected<T, Rejection> read_json_as(const RequestContext& ctx) {
  auto value = read_json_value(ctx);
  if (!value) return tl::unexpected(std::move(value.error()));
  try {
    return value->template get<T>();
  } catch (const std::exception& e) {
    return tl::unexpected(shape_rejection(e));
  }
}

// The API's reader: refusals become the error envelope with the refusal's status.
template <class T>
tl::expected<T, Response> json_body(const RequestContext& ctx) {
  auto value = read_json_as<T>(ctx);
  if (!value) return tl::unexpected(RespError(value.error().status, value.error().text).into_response());
  return std::move(*value);
}

// The framework's plain reader: the same refusals, answered in plain text.
template <class T>
tl::expected<T, Response> plain_json_body(const RequestContext& ctx) {
  auto value = read_json_as<T>(ctx);
  if (!value) return tl::unexpected(text_response(value.error().status, value.error().text));
  return std::move(*value);
}

// The framework's plain reader for records read strictly: the body as a value tree that
// keeps repeated keys (so the record's reader refuses them), after the same media type,
// size limit and syntax checks; refusals in plain text.
tl::expected<utils::strict_json::Value, Response> plain_strict_json(const RequestContext& ctx);

// The plain 422 refusal: "Failed to deserialize the JSON body into the target type: <reason>".
Response shape_refusal(std::string_view reason);

// The body as a value tree that keeps repeated keys, after the media type, size limit
// and syntax checks.
tl::expected<utils::strict_json::Value, Rejection> read_strict_value(const RequestContext& ctx);

template <class T>
tl::expected<T, Response> plain_strict_body(const RequestContext& ctx,
                                            utils::strict_json::Result<T> (*read)(const utils::strict_json::Value&)) {
  auto value = plain_strict_json(ctx);
  if (!value) return tl::unexpected(std::move(value.error()));
  auto record = read(*value);
  if (!record) return tl::unexpected(shape_refusal(record.error()));
  return std::move(*record);
}

// The API's reader for records read strictly: the same refusals as `json_body`, answered
// with the error envelope.
template <class T>
tl::expected<T, Response> strict_body(const RequestContext& ctx,
                                      utils::strict_json::Result<T> (*read)(const utils::strict_json::Value&)) {
  auto record = plain_strict_body(ctx, read);
  if (!record) {
    const auto& refused = record.error();
    return tl::unexpected(RespError(refused.status(), refused.body()).into_response());
  }
  return std::move(*record);
}

// The caller that authentication attached; without one, the framework's plain 500.
tl::expected<AuthenticatedUser, Response> caller(const RequestContext& ctx);

// The whole body as bytes, within the size limit (413 in plain text beyond it).
tl::expected<std::string_view, Response> body_bytes(const RequestContext& ctx);

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string file_name;     // empty when the part names no file
  std::string content_type;  // empty when the part has none
  std::string data;
};

// Parses a multipart/form-data body. Refusals in plain text: 400 for a missing or bad
// boundary or a malformed body, 413 beyond the size limit.
tl::expected<std::vector<FormPart>, Response> multipart_form(const RequestContext& ctx);

// The query string's pairs, percent-decoded with '+' read as a blank; 400 in plain text
// ("Failed to deserialize query string: ...") for a malformed escape.
tl::expected<std::vector<std::pair<std::string, std::string>>, Response> query_pairs(const RequestContext& ctx);

}  // namespace server::request::extractor
