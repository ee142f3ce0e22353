/*
 * Turns the raw parts of a request into checked values: JSON admission, the signed-in user, body
 * bytes, multipart forms and query pairs. Failures come back as a rejection or a ready response,
 * so a handler can pass them on without throwing. Sizes are checked against the context's body
 * limit, and several results are views into the request, which must outlive them.
 */
#include "server/request/extractor.hpp"

#include <algorithm>
#include <cctype>

namespace server::request::extractor {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters, as std::tolower is undefined for negative values, which a
  // plain char may hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A missing header and an empty one both give an empty view. The view points into the request.
std::string_view header_value(const RequestContext& ctx, http::field name) {
  auto it = ctx.request.find(name);
  if (it == ctx.request.end()) return {};
  return {it->value().data(), it->value().size()};
}

// The "key=value" parameters after the first ';' of a header value; keys in lower case,
// values without their quotes.
std::vector<std::pair<std::string, std::string_view>> header_params(std::string_view value) {
  std::vector<std::pair<std::string, std::string_view>> out;
  // For `form-data; name="a"; filename="b.txt"` this yields (name, a) and (filename, b.txt). The
  // part before the first ';' is dropped, and so is a parameter without '='.
  for (auto rest = value; rest.find(';') != std::string_view::npos;) {
    rest.remove_prefix(rest.find(';') + 1);
    auto param = trim(rest.substr(0, rest.find(';')));
    auto eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    auto v = trim(param.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    out.emplace_back(lower(trim(param.substr(0, eq))), v);
  }
  return out;
}

const char* kLengthLimit = "Failed to buffer the request body: length limit exceeded";

}  // namespace

// Parameters and letter case don't count: "Application/JSON; charset=utf-8" passes, and so does
// "application/problem+json". A bare "application/+json" fails, because something must stand
// before the suffix.
bool is_json_media_type(std::string_view content_type) {
  auto essence = trim(content_type.substr(0, content_type.find(';')));
  auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  auto type = lower(trim(essence.substr(0, slash)));
  auto subtype = lower(trim(essence.substr(slash + 1)));
  if (type != "application") return false;
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

// The media type is checked before the size, so a large body of the wrong type gets 415 and not
// 413.
tl::expected<void, Rejection> admit_json(const RequestContext& ctx) {
  if (!is_json_media_type(header_value(ctx, http::field::content_type))) {
    return tl::unexpected(
        Rejection{http::status::unsupported_media_type, "Expected request with `Content-Type: application/json`"});
  }
  if (ctx.request.body().size() > ctx.body_limit) {
    return tl::unexpected(Rejection{http::status::payload_too_large, kLengthLimit});
  }
  return {};
}

// Text that isn't JSON gives 400; valid JSON that doesn't fit the target type gives 422.
Rejection body_rejection(const utils::strict_json::Failure& failure) {
  if (failure.syntax)
    return Rejection{http::status::bad_request, "Failed to parse the request body as JSON: " + failure.detail};
  return Rejection{http::status::unprocessable_entity,
                   "Failed to deserialize the JSON body into the target type: " + failure.detail};
}

std::string nul_refusal_text(const std::string& path) {
  return (path.empty() ? std::string("text") : path) + " must not contain a NUL character";
}

std::optional<Rejection> nul_rejection(const utils::strict_json::Value& value) {
  auto at = utils::strict_json::nul_character_at(value);
  if (!at) return std::nullopt;
  return Rejection{http::status::bad_request, nul_refusal_text(*at)};
}

// A missing user is answered with 500 and not 401, since it means that the extension was never set
// on this request.
tl::expected<AuthenticatedUser, Response> caller(const RequestContext& ctx) {
  if (const auto* user = ctx.extensions.get<AuthenticatedUser>()) return *user;
  return tl::unexpected(text_response(http::status::internal_server_error,
                                      "Missing request extension: Extension of type `AuthenticatedUser` was not found. "
                                      "Perhaps you forgot to add it?"));
}

tl::expected<std::string_view, Response> body_bytes(const RequestContext& ctx) {
  if (ctx.request.body().size() > ctx.body_limit) {
    return tl::unexpected(text_response(http::status::payload_too_large, kLengthLimit));
  }
  return std::string_view(ctx.request.body());
}

// Takes the context as mutable because a successful parse with at least one part moves the request
// body out; the body must not be read afterwards.
tl::expected<std::vector<FormPart>, Response> multipart_form(RequestContext& ctx) {
  const auto bad_boundary = [] {
    return tl::unexpected(
        text_response(http::status::bad_request, "Invalid `boundary` for `multipart/form-data` request"));
  };
  const auto malformed = [] {
    return tl::unexpected(text_response(http::status::bad_request, "Error parsing `multipart/form-data` request"));
  };

  auto content_type = header_value(ctx, http::field::content_type);
  if (lower(trim(content_type.substr(0, content_type.find(';')))) != "multipart/form-data") return bad_boundary();
  std::string boundary;
  for (const auto& [key, value] : header_params(content_type)) {
    // If the parameter is repeated, the last one wins.
    if (key == "boundary") boundary.assign(value);
  }
  // RFC 2046 allows a boundary at most 70 characters.
  if (boundary.empty() || boundary.size() > 70) return bad_boundary();
  if (ctx.request.body().size() > ctx.body_limit) {
    return tl::unexpected(text_response(http::status::payload_too_large, kLengthLimit));
  }

  // The parts' places first; their bytes are taken once the whole form has read well.
  std::string_view body = ctx.request.body();
  const std::string delimiter = "--" + boundary;
  std::vector<FormPart> parts;
  std::vector<std::pair<std::size_t, std::size_t>> places;  // offset and length of each part's data
  // Searching for the first delimiter skips any text ahead of it.
  auto pos = body.find(delimiter);
  if (pos == std::string_view::npos) return malformed();
  pos += delimiter.size();
  // At the top of each round `pos` is just past a delimiter. There "--" ends the form, a line
  // break opens another part, and anything else is malformed, including a body that stops here.
  while (body.substr(pos, 2) != "--") {  // the closing delimiter
    if (body.substr(pos, 2) != "\r\n") return malformed();
    pos += 2;
    auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) return malformed();
    FormPart part;
    auto headers = body.substr(pos, head_end - pos);
    // Takes one header line per round; the last has no line break after it, as the search above
    // stopped at the blank line. Headers other than the two below are ignored, but each needs a
    // colon.
    while (!headers.empty()) {
      auto eol = headers.find("\r\n");
      auto line = headers.substr(0, eol);
      headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
      auto colon = line.find(':');
      if (colon == std::string_view::npos) return malformed();
      auto name = lower(trim(line.substr(0, colon)));
      auto value = trim(line.substr(colon + 1));
      if (name == "content-type") {
        part.content_type.assign(value);
      } else if (name == "content-disposition") {
        for (const auto& [key, v] : header_params(value)) {
          if (key == "name") part.name.assign(v);
          if (key == "filename") part.file_name.assign(v);
        }
      }
    }
    auto data_start = head_end + 4;
    // The line break before a delimiter belongs to the delimiter, not to the data. With boundary
    // "X", the data "hi" is followed by "\r\n--X", so its length is 2 and `pos` moves on by 2 + 3.
    auto next = body.find("\r\n" + delimiter, data_start);
    if (next == std::string_view::npos) return malformed();
    places.emplace_back(data_start, next - data_start);
    parts.push_back(std::move(part));
    pos = next + 2 + delimiter.size();
  }
  if (parts.empty()) return parts;

  // The largest part (an upload's file) keeps the body's own buffer, cut to its bytes in
  // place, so a form of any size is held once; the others are copied out before.
  std::size_t largest = 0;
  // On a tie the earlier part stays the largest.
  for (std::size_t i = 1; i < places.size(); ++i)
    if (places[i].second > places[largest].second) largest = i;
  for (std::size_t i = 0; i < places.size(); ++i)
    if (i != largest) parts[i].data.assign(body.substr(places[i].first, places[i].second));
  std::string own = std::move(ctx.request.body());
  // The tail is cut first, while the offsets still hold. For a part at offset 100 with length 50,
  // everything from 150 on goes, then the first 100 bytes.
  own.erase(places[largest].first + places[largest].second);
  own.erase(0, places[largest].first);
  parts[largest].data = std::move(own);
  return parts;
}

// Keeps the pairs in order, with duplicates. "a=1&&b=x%2By+z" gives (a, 1) and (b, "x+y z"); a key
// without '=' gets an empty value.
tl::expected<std::vector<std::pair<std::string, std::string>>, Response> query_pairs(const RequestContext& ctx) {
  std::vector<std::pair<std::string, std::string>> out;
  auto query = ctx.query();
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key(pair.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    // Plus signs become spaces before the percent-decoding, so that an encoded "%2B" survives as a
    // real plus.
    std::replace(key.begin(), key.end(), '+', ' ');
    std::replace(value.begin(), value.end(), '+', ' ');
    std::string k, v;
    if (!percent_decode(key, k) || !percent_decode(value, v)) {
      return tl::unexpected(
          text_response(http::status::bad_request, "Failed to deserialize query string: invalid percent-encoding"));
    }
    // Checked after decoding, because "%00" only becomes a NUL there. If the key itself holds it,
    // the message says "text" instead of repeating the key.
    if (k.find('\0') != std::string::npos || v.find('\0') != std::string::npos) {
      return tl::unexpected(text_response(http::status::bad_request,
                                          "Failed to deserialize query string: " +
                                              nul_refusal_text(k.find('\0') == std::string::npos ? k : "")));
    }
    out.emplace_back(std::move(k), std::move(v));
  }
  return out;
}

}  // namespace server::request::extractor
