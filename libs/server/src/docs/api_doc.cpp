/*
 * Supplies the base OpenAPI document, the health endpoint with its description, and a small
 * example route. The base document has no paths; each operation carries its own path, methods and
 * description, and the example group pairs one with its handler.
 */
#include "server/docs.hpp"

#include "server/app.hpp"

namespace server {

OpenApiJson api_doc() {
  OpenApiJson doc = OpenApiJson::object();
  doc["openapi"] = "3.1.0";
  doc["info"] = OpenApiJson::object();
  doc["info"]["title"] = "server";
  doc["info"]["description"] = "";
  doc["info"]["license"] = OpenApiJson{{"name", ""}};
  doc["info"]["version"] = "0.1.0";
  doc["paths"] = OpenApiJson::object();
  return doc;
}

Operation health_operation() {
  Operation op;
  op.path = "/api/health";
  op.methods = {http::verb::get, http::verb::head};
  op.operation = {
      {"tags", {"Common"}},
      {"summary", "Get health of the API."},
      {"operationId", "health"},
      {"responses",
       {{"200", {{"description", "Success"}, {"content", {{"text/plain", {{"schema", {{"type", "string"}}}}}}}}}}},
  };
  return op;
}

// Without a state or a services object nothing counts as down, so the answer is 200 "ok".
// Otherwise the failing names are joined after the prefix: "db" and "mail" give a 503 with "down:
// db mail".
asio::awaitable<Response> health(RequestContext& ctx) {
  const auto down = ctx.state && ctx.state->services ? ctx.state->services->down() : std::vector<std::string>{};
  if (down.empty()) co_return text_response(http::status::ok, "ok");
  std::string body = "down:";
  for (const auto& name : down) body += " " + name;
  co_return text_response(http::status::service_unavailable, body);
}

namespace examples {

ApiRouter routes() {
  Operation op;
  op.path = "/hi";
  op.methods = {http::verb::get};
  op.operation = {
      {"tags", {"Examples"}},
      {"summary", "Say hi to the world"},
      {"operationId", "say_hi"},
      {"responses",
       {{"200",
         {{"description", ""},
          {"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/HelloWorld"}}}}}}}}}}},
  };
  // The key must match the last part of the "$ref" above, or the reference in the document points
  // at nothing.
  op.schemas = {{"HelloWorld",
                 {{"type", "object"},
                  {"required", OpenApiJson::array({"say"})},
                  {"properties", {{"say", {{"type", "string"}}}}}}}};
  ApiRouter group;
  group.routes(op, [](RequestContext&) -> asio::awaitable<Response> {
    OpenApiJson body{{"say", "Hi! I'm Dunmarsh!"}};
    co_return json_text_response(http::status::ok, body.dump());
  });
  return group;
}

}  // namespace examples
}  // namespace server
