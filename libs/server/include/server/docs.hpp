#pragma once
// The API's self-description and the small routes of the API core: the base OpenAPI
// document, the health and example routes, the Swagger UI and the API-reference page.
#include <optional>
#include <string>
#include <string_view>

#include "server/openapi.hpp"

namespace server {

// The base document: OpenAPI 3.1.0, title "server", version "0.1.0".
OpenApiJson api_doc();

// Health route: GET/HEAD "/api/health" answering "ok".
Operation health_operation();
asio::awaitable<Response> health(RequestContext& ctx);

namespace examples {
// The example group holding GET "/hi".
ApiRouter routes();
}  // namespace examples

namespace docs {

// Where the API-reference viewer script is served; below "/static", so it loads
// without an API key like the page itself.
inline constexpr std::string_view kScalarScriptPath = "/static/_api-reference/standalone.js";

// "/swagger-ui" (redirect), "/swagger-ui/" (page, loading `openapi_url`) and its files.
Router swagger_ui(std::string_view openapi_url);
// GET "/api-docs/openapi.json" answering the finished document.
Router openapi_json(const OpenApiJson& document);
// GET "/docs" (page with the document embedded) and the viewer script.
Router scalar(const OpenApiJson& document);

// The page text of "/docs" for a document.
std::string scalar_page(const OpenApiJson& document);

// Files held in the program: "swagger-ui/<file>" and "scalar/standalone.js".
std::optional<std::string_view> embedded_asset(std::string_view name);

}  // namespace docs
}  // namespace server
