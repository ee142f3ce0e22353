/*
 * Builds the routers that serve the API documentation: Swagger UI, the raw OpenAPI JSON and a
 * Scalar page. Text that depends on the document or its address is made once, when the router is
 * built, and the handlers keep their own copy. The other pages and scripts come from embedded
 * assets, with a 404 for a missing one.
 */
#include <string>

#include "server/docs.hpp"
#include "server/static_files.hpp"

namespace server::docs {
namespace {

constexpr std::string_view kSwaggerInitializer = R"(window.onload = function() {
  window.ui = SwaggerUIBundle({
    url: "$url",
    dom_id: '#swagger-ui',
    deepLinking: true,
    presets: [
      SwaggerUIBundle.presets.apis,
      SwaggerUIStandalonePreset
    ],
    plugins: [
      SwaggerUIBundle.plugins.DownloadUrl
    ],
    layout: "StandaloneLayout"
  });
};
)";

constexpr std::string_view kScalarPage = R"(<!doctype html>
<html>
  <head>
    <title>Scalar</title>
    <meta charset="utf-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1" />
  </head>
  <body>
    <script id="api-reference" type="application/json">$document</script>
    <script src="$script"></script>
  </body>
</html>
)";

// Only the first match is replaced, and a text without the placeholder comes back unchanged.
std::string replace_once(std::string_view text, std::string_view placeholder, std::string_view value) {
  std::string out(text);
  auto at = out.find(placeholder);
  if (at != std::string::npos) out.replace(at, placeholder.size(), value);
  return out;
}

// The handler owns the name, since it runs long after this call has returned.
Handler asset_handler(std::string name) {
  return [name = std::move(name)](RequestContext&) -> asio::awaitable<Response> {
    auto bytes = embedded_asset(name);
    if (!bytes) co_return empty_response(http::status::not_found);
    co_return text_response(http::status::ok, std::string(*bytes), content_type_for(name));
  };
}

}  // namespace

Router swagger_ui(std::string_view openapi_url) {
  Router r;
  // The trailing slash matters to the browser: relative links then resolve under /swagger-ui/ and
  // not under the root.
  r.route("/swagger-ui", {http::verb::get}, [](RequestContext&) -> asio::awaitable<Response> {
    co_return redirect_response(http::status::see_other, "/swagger-ui/");
  });
  r.route("/swagger-ui/", {http::verb::get}, asset_handler("swagger-ui/index.html"));
  // The script is generated because it must carry `openapi_url`; it isn't read from the assets.
  std::string initializer = replace_once(kSwaggerInitializer, "$url", openapi_url);
  r.route("/swagger-ui/swagger-initializer.js", {http::verb::get},
          [initializer](RequestContext&) -> asio::awaitable<Response> {
            co_return text_response(http::status::ok, initializer, "text/javascript");
          });
  r.route("/swagger-ui/{*file}", {http::verb::get}, [](RequestContext& ctx) -> asio::awaitable<Response> {
    const std::string* file = ctx.param("file");
    auto bytes = file ? embedded_asset("swagger-ui/" + *file) : std::nullopt;
    if (!bytes) co_return empty_response(http::status::not_found);
    co_return text_response(http::status::ok, std::string(*bytes), content_type_for(*file));
  });
  return r;
}

Router openapi_json(const OpenApiJson& document) {
  Router r;
  std::string text = document.dump();
  r.route("/api-docs/openapi.json", {http::verb::get}, [text](RequestContext&) -> asio::awaitable<Response> {
    co_return json_text_response(http::status::ok, text);
  });
  return r;
}

std::string scalar_page(const OpenApiJson& document) {
  // "</" inside a script element would end it early; "<\/" is the same JSON text.
  std::string embedded = document.dump();
  // For "</script>" the backslash goes in after "<", giving "<\/script>". The search resumes 3
  // characters on, just past the slash.
  for (auto at = embedded.find("</"); at != std::string::npos; at = embedded.find("</", at + 3))
    embedded.insert(at + 1, "\\");
  // The document goes in last. Were it first, a "$script" inside its text would come before the
  // page's own placeholder and be replaced instead.
  return replace_once(replace_once(kScalarPage, "$script", kScalarScriptPath), "$document", embedded);
}

Router scalar(const OpenApiJson& document) {
  Router r;
  std::string page = scalar_page(document);
  r.route("/docs", {http::verb::get}, [page](RequestContext&) -> asio::awaitable<Response> {
    co_return text_response(http::status::ok, page, "text/html; charset=utf-8");
  });
  r.route(kScalarScriptPath, {http::verb::get}, asset_handler("scalar/standalone.js"));
  return r;
}

}  // namespace server::docs
