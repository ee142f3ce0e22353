#include "velmora_lib/command/http_request.hpp"

#include <cctype>

#include <fmt/format.h>

#include "utils/mask_secrets.hpp"
#include "utils/strict_json.hpp"

#include <boost/beast/core/string.hpp>

namespace velmora_lib::command {
namespace {

namespace sj = ::utils::strict_json;

constexpr std::size_t kBodySlot = 2;
const std::vector<sj::FieldSpec> kFields = {{"path"}, {"method"}, {"body", true}, {"headers"}};

// The record's outline for the strict reader: every member converted but the body, which
// stays where it is in the plain JSON (a form body can be large) and is read from there.
sj::Value outline(const nlohmann::json& value, const nlohmann::json*& body) {
  if (value.is_object()) {
    sj::Object members;
    for (const auto& [key, item] : value.items()) {
      if (key == kFields[kBodySlot].name) {
        body = &item;
        members.emplace_back(key, sj::Value(nullptr));
      } else {
        members.emplace_back(key, sj::from_json(item));
      }
    }
    return sj::Value(std::move(members));
  }
  if (value.is_array()) {
    sj::Array items;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i == kBodySlot) {
        body = &value[i];
        items.emplace_back(nullptr);
      } else {
        items.push_back(sj::from_json(value[i]));
      }
    }
    return sj::Value(std::move(items));
  }
  return sj::from_json(value);
}

// A type error shows only the kind of a container: it is described without converting its contents.
sj::Value for_description(const nlohmann::json& value) {
  if (value.is_array()) return sj::Value(sj::Array{});
  if (value.is_object()) return sj::Value(sj::Object{});
  return sj::from_json(value);
}

sj::Result<void> at(std::string_view path, sj::Result<void> read) {
  if (!read) return tl::unexpected(fmt::format("{}: {}", path, read.error()));
  return read;
}

sj::Result<std::vector<std::pair<std::string, std::string>>> read_headers(const sj::Value& value) {
  const auto* members = value.as_object();
  if (!members) return tl::unexpected(fmt::format("headers: {}", sj::invalid_type(value, "a map")));
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, item] : *members) {
    auto text = sj::read_string(item);
    if (!text) return tl::unexpected(fmt::format("headers.{}: {}", name, text.error()));
    out.emplace_back(name, std::move(*text));
  }
  return out;
}

// The body rule is the only difference between the two record forms.
template <class Body>
sj::Result<void> read_body(const nlohmann::json& value, std::optional<Body>& out) {
  if (value.is_null()) return {};
  if constexpr (std::is_same_v<Body, std::string>) {
    if (!value.is_string()) return tl::unexpected(sj::invalid_type(for_description(value), "a string"));
    out = value.get<std::string>();
  } else {
    out = value;
  }
  return {};
}

template <class Body>
tl::expected<HttpRequest<Body>, std::string> read_request(const nlohmann::json& value) {
  const nlohmann::json* body = nullptr;
  const sj::Value record = outline(value, body);
  HttpRequest<Body> out;
  auto done = sj::read_struct(record, "HttpRequest", kFields, [&](std::size_t index, const sj::Value& field) {
    switch (index) {
      case 0: return at("path", sj::assign(out.path, sj::read_string(field)));
      case 1: return at("method", sj::assign(out.method, sj::read_string(field)));
      case kBodySlot: return at("body", read_body<Body>(*body, out.body));
      default: return sj::assign(out.headers, read_headers(field));
    }
  });
  if (!done) return tl::unexpected(std::move(done.error()));
  return out;
}

bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!is_token_char(c)) return false;
  return true;
}

bool is_header_value(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// Characters a request target may carry as they stand: visible ASCII without '#'.
bool is_uri_char(unsigned char c) { return c > 0x20 && c < 0x7f && c != '#'; }

tl::expected<void, std::string> check_target(std::string_view path) {
  if (path.empty()) return tl::unexpected(std::string("empty string"));
  for (unsigned char c : path)
    if (!is_uri_char(c)) return tl::unexpected(std::string("invalid uri character"));
  if (path.front() != '/') return tl::unexpected(std::string("invalid format"));
  return {};
}

void append_header(server::Request& request, const std::string& name, const std::string& value) {
  request.insert(name, value);
}

std::string json_quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace

tl::expected<TextHttpRequest, std::string> read_text_request(const nlohmann::json& value) {
  return read_request<std::string>(value);
}

tl::expected<JsonHttpRequest, std::string> read_json_request(const nlohmann::json& value) {
  return read_request<nlohmann::json>(value);
}

std::string debug_text(const TextHttpRequest& request) {
  std::string headers;
  for (const auto& [name, value] : request.headers) {
    if (!headers.empty()) headers += ", ";
    headers += fmt::format("({}, {})", json_quoted(name), json_quoted(::utils::mask_header(name, value)));
  }
  return fmt::format("HttpRequest {{ path: {}, method: {}, body: {}, headers: [{}] }}",
                     json_quoted(::utils::mask_secrets(request.path)), json_quoted(request.method),
                     request.body ? fmt::format("Some({})", json_quoted(::utils::mask_body(*request.body))) : "None",
                     headers);
}

tl::expected<server::Request, std::string> build_request(
    const std::string& path, const std::string& method, const std::vector<std::pair<std::string, std::string>>& headers,
    std::string body, const std::vector<std::pair<std::string, std::string>>& extra_headers) {
  server::Request request;
  request.version(11);
  for (const auto* list : {&headers, &extra_headers}) {
    for (const auto& [name, value] : *list) {
      if (!is_token(name)) return tl::unexpected(std::string("invalid HTTP header name"));
      if (!is_header_value(value)) return tl::unexpected(std::string("failed to parse header value"));
      append_header(request, name, value);
    }
  }
  if (!is_token(method)) return tl::unexpected(std::string("invalid HTTP method"));
  // Known upper-case names give their verbs; any other token stays an extension method
  // of exactly that spelling (so "get" matches no GET route).
  request.method_string(method);
  if (auto target = check_target(path); !target) return tl::unexpected(target.error());
  request.target(path);
  request.body() = std::move(body);
  return request;
}

tl::expected<server::Request, std::string> build_router_request(TextHttpRequest request) {
  return build_request(request.path, request.method, request.headers, request.body ? std::move(*request.body) : "");
}

}  // namespace velmora_lib::command
