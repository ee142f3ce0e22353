#include "server/openapi.hpp"

#include <algorithm>
#include <cctype>

namespace server {

std::string openapi_method(http::verb method) {
  auto s = http::to_string(method);
  std::string out(s.data(), s.size());
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

ApiRouter::ApiRouter() : doc_(OpenApiJson::object()) {}

ApiRouter::ApiRouter(OpenApiJson base_document) : doc_(std::move(base_document)) {
  if (!doc_.contains("paths")) doc_["paths"] = OpenApiJson::object();
}

ApiRouter& ApiRouter::routes(const Operation& op, Handler handler) {
  router_.route(op.path, op.methods, std::move(handler));
  OpenApiJson fragment = OpenApiJson::object();
  auto& item = fragment["paths"][op.path];
  for (auto m : op.methods) item[openapi_method(m)] = op.operation;
  if (!op.schemas.empty()) fragment["components"]["schemas"] = op.schemas;
  merge_document(fragment, "");
  return *this;
}

ApiRouter& ApiRouter::nest(std::string_view prefix, const ApiRouter& group) {
  router_.nest(prefix, group.router_);
  merge_document(group.doc_, prefix);
  return *this;
}

ApiRouter& ApiRouter::merge(const ApiRouter& other) {
  router_.merge(other.router_);
  merge_document(other.doc_, "");
  return *this;
}

ApiRouter& ApiRouter::layer(const Middleware& layer) {
  router_.layer(layer);
  return *this;
}

void ApiRouter::merge_document(const OpenApiJson& other, std::string_view prefix) {
  if (auto paths = other.find("paths"); paths != other.end()) {
    auto& mine = doc_["paths"];
    for (const auto& [path, item] : paths->items()) {
      std::string full(prefix);
      if (path != "/" || full.empty()) full += path;
      auto& target = mine[full];
      for (const auto& [method, operation] : item.items()) target[method] = operation;
    }
  }
  if (auto components = other.find("components"); components != other.end()) {
    for (const auto& [kind, entries] : components->items()) {
      auto& target = doc_["components"][kind];
      for (const auto& [name, value] : entries.items()) target[name] = value;
    }
  }
  if (auto tags = other.find("tags"); tags != other.end()) {
    auto& mine = doc_["tags"];
    if (mine.is_null()) mine = OpenApiJson::array();
    for (const auto& tag : *tags) {
      const bool known = std::any_of(mine.begin(), mine.end(),
                                     [&](const auto& t) { return t.value("name", "") == tag.value("name", ""); });
      if (!known) mine.push_back(tag);
    }
  }
}

OpenApiJson json_content(std::string_view schema_name) {
  return {{"application/json", {{"schema", {{"$ref", "#/components/schemas/" + std::string(schema_name)}}}}}};
}

OpenApiJson id_path_parameter(std::string_view name, std::string_view description) {
  return {{"name", name},
          {"in", "path"},
          {"description", description},
          {"required", true},
          {"schema", {{"type", "integer"}, {"format", "int64"}}}};
}

OpenApiJson query_parameter(std::string_view name, std::string_view description, std::string_view type,
                            std::string_view format) {
  OpenApiJson schema = {{"type", type}};
  if (!format.empty()) schema["format"] = format;
  OpenApiJson p = {{"name", name}, {"in", "query"}, {"required", false}, {"schema", schema}};
  if (!description.empty()) p["description"] = description;
  return p;
}

OpenApiJson ok_response(std::string_view schema_name) {
  return {{"description", ""}, {"content", json_content(schema_name)}};
}

}  // namespace server
