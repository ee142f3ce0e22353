#pragma once
// The request record the page sends to the bridge commands: path, method, optional body,
// headers. The text form carries its body as text; the JSON form carries any JSON value.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "server/http.hpp"

namespace velmora_lib::command {

template <class Body>
struct HttpRequest {
  std::string path;
  std::string method;
  std::optional<Body> body;
  // One value per name; the order is that of the reader and carries no meaning.
  std::vector<std::pair<std::string, std::string>> headers;
};

using TextHttpRequest = HttpRequest<std::string>;
using JsonHttpRequest = HttpRequest<nlohmann::json>;

// Readers of the object form {"path","method","body","headers"} and of the array form
// [path, method, body, headers]. The error text names the offending field.
tl::expected<TextHttpRequest, std::string> read_text_request(const nlohmann::json& value);
tl::expected<JsonHttpRequest, std::string> read_json_request(const nlohmann::json& value);

// One line: HttpRequest { path: "...", method: "...", body: Some("...")|None, headers: [(...)] }
// with the value of every Authorization header and any api_key= query value masked.
std::string debug_text(const TextHttpRequest& request);

// The router request carrying exactly the record's method, target, headers and body.
// `extra_headers` are appended after the record's own. The first invalid part decides
// the error: headers, then method, then path.
tl::expected<server::Request, std::string> build_request(
    const std::string& path, const std::string& method, const std::vector<std::pair<std::string, std::string>>& headers,
    std::string body, const std::vector<std::pair<std::string, std::string>>& extra_headers = {});

tl::expected<server::Request, std::string> build_router_request(TextHttpRequest request);

}  // namespace velmora_lib::command
