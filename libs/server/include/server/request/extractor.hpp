#pragma once
// Body, query and form readers of the handlers. The envelope reader `strict_body` answers
// a refused body with the JSON envelope; the plain readers answer in plain text, as
// the routing framework's own readers do. Each checks the body-size limit first.
#include <cstdint>
#include <optional>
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
#include "utils/strict_json_document.hpp"

namespace server::request::extractor {

// Why a JSON body was refused: its status and the text of the reply.
struct Rejection {
  http::status status;
  std::string text;
};

// True for "application/json" and "application/<anything>+json", parameters allowed.
bool is_json_media_type(std::string_view content_type);

// The checks before the body is read: the media type (415), then the size limit (413).
tl::expected<void, Rejection> admit_json(const RequestContext& ctx);

// 400 "Failed to parse the request body as JSON: <detail>" for a syntax failure, else
// 422 "Failed to deserialize the JSON body into the target type: <detail>".
Rejection body_rejection(const utils::strict_json::Failure& failure);

// 400 "<path> must not contain a NUL character" when a string of the body holds one:
// stored text cannot, and cutting it there would lose the rest silently.
std::string nul_refusal_text(const std::string& path);
std::optional<Rejection> nul_rejection(const utils::strict_json::Value& value);

// Every JSON body is read here: media type, size limit, then the record's strict reader
// over the whole body, failures placed in the text.
template <class T>
tl::expected<T, Rejection> read_body(const RequestContext& ctx,
                                     utils::strict_json::Result<T> (*read)(const utils::strict_json::Value&)) {
  if (auto admitted = admit_json(ctx); !admitted) return tl::unexpected(std::move(admitted.error()));
  const std::string_view body = ctx.request.body();
  auto value = utils::strict_json::parse_document(body);
  if (!value) return tl::unexpected(body_rejection(value.error()));
  if (auto refused = nul_rejection(*value)) return tl::unexpected(std::move(*refused));
  auto record = read(*value);
  if (!record) return tl::unexpected(body_rejection(utils::strict_json::locate(body, record.error())));
  return std::move(*record);
}

// The framework's plain reader: refusals answered in plain text.
template <class T>
tl::expected<T, Response> plain_strict_body(const RequestContext& ctx,
                                            utils::strict_json::Result<T> (*read)(const utils::strict_json::Value&)) {
  auto record = read_body(ctx, read);
  if (!record) return tl::unexpected(text_response(record.error().status, record.error().text));
  return std::move(*record);
}

// The API's reader: the same refusals, answered with the error envelope.
template <class T>
tl::expected<T, Response> strict_body(const RequestContext& ctx,
                                      utils::strict_json::Result<T> (*read)(const utils::strict_json::Value&)) {
  auto record = read_body(ctx, read);
  if (!record) return tl::unexpected(RespError(record.error().status, record.error().text).into_response());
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
// boundary or a malformed body, 413 beyond the size limit. A form that reads takes the
// body out of the request: its largest part keeps the body's buffer (no second copy of
// an upload's file); a refused one leaves the body as it was.
tl::expected<std::vector<FormPart>, Response> multipart_form(RequestContext& ctx);

// The query string's pairs, percent-decoded with '+' read as a blank; 400 in plain text
// ("Failed to deserialize query string: ...") for a malformed escape.
tl::expected<std::vector<std::pair<std::string, std::string>>, Response> query_pairs(const RequestContext& ctx);

}  // namespace server::request::extractor
