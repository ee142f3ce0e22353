#pragma once
// A router that keeps its OpenAPI document in step with its routes: every route is
// added from its operation description (path, methods, operation object, schemas), so
// the document and the routing cannot disagree.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/router.hpp"

namespace server {

using OpenApiJson = nlohmann::ordered_json;

struct Operation {
  std::string path;  // relative to the group; parameters written "{name}"
  std::vector<http::verb> methods;
  OpenApiJson operation = OpenApiJson::object();  // tags, operationId, summary, responses, ...
  OpenApiJson schemas = OpenApiJson::object();    // component schemas the operation refers to
};

// One route as a handler module hands it to its group: the operation and its handler.
struct Route {
  Operation operation;
  Handler handler;
};

class ApiRouter {
 public:
  // An empty group: no routes, an empty document fragment.
  ApiRouter();
  // A root router that starts from a base document.
  explicit ApiRouter(OpenApiJson base_document);

  // Adds the handler once for every method of the operation, and the operation itself.
  ApiRouter& routes(const Operation& op, Handler handler);
  // Nests a group below `prefix`: its routes and its document paths alike.
  ApiRouter& nest(std::string_view prefix, const ApiRouter& group);
  ApiRouter& merge(const ApiRouter& other);
  // Wraps the routes added so far (for group-level layers).
  ApiRouter& layer(const Middleware& layer);

  const Router& router() const { return router_; }
  const OpenApiJson& document() const { return doc_; }
  // The plain router and the finished document.
  std::pair<Router, OpenApiJson> split_for_parts() const { return {router_, doc_}; }

 private:
  void merge_document(const OpenApiJson& other, std::string_view prefix);

  Router router_;
  OpenApiJson doc_;
};

// The content of a request or reply body: `schema_name` as "application/json".
OpenApiJson json_content(std::string_view schema_name);

// A required path parameter holding a 64-bit integer id.
OpenApiJson id_path_parameter(std::string_view name, std::string_view description);
// An optional query parameter of a JSON type, with a format when `format` is not empty.
OpenApiJson query_parameter(std::string_view name, std::string_view description, std::string_view type,
                            std::string_view format = "");
// The "200" response of an operation whose reply data is `schema_name` (empty description).
OpenApiJson ok_response(std::string_view schema_name);

// The lower-case OpenAPI key of a method ("get", "head", ...).
std::string openapi_method(http::verb method);

}  // namespace server
