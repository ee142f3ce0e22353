/*
 * Turns one HTTP request into an answer, with no socket work of its own: it drops the query
 * string, answers health probes, checks the key, then matches the path and calls the store. The
 * HTTP listener calls route_http directly on its single io thread, so a slow store call holds up
 * the other connections.
 */
#include "http_routes.hpp"

#include <cctype>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "vector_server/server.hpp"

namespace vector_server {

namespace {

constexpr const char* kHealthBody = "healthz check passed";

// Decodes %XX escapes and leaves '+' as it is: "a%2Fb" becomes "a/b", while "%4" or "%zz" sets ok
// to false and returns an empty string.
std::string percent_decode(const std::string& s, bool& ok) {
  std::string out;
  ok = true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        ok = false;
        return {};
      }
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

HttpAnswer json_answer(unsigned status, const nlohmann::json& body) {
  return {status, "application/json", body.dump()};
}

HttpAnswer error_answer(unsigned status, const std::string& message) {
  return json_answer(status, {{"status", {{"error", message}}}, {"time", 0.0}});
}

}  // namespace

HttpAnswer route_http(Store& store, const std::optional<std::string>& required_key, const std::string& method,
                      const std::string& target, const std::optional<std::string>& api_key) {
  std::string path = target.substr(0, target.find('?'));
  // Probes are answered before the key check, so they work without a key.
  if (method == "GET" && (path == "/healthz" || path == "/livez" || path == "/readyz"))
    return {200, "text/plain", kHealthBody};
  // With no required key configured, each request passes.
  if (required_key && !(api_key && key_matches(*api_key, *required_key)))
    return error_answer(401, "Must provide an API key or an Authorization bearer token");
  if (method == "GET" && path == "/")
    return json_answer(200, {{"title", "velmora vector server"}, {"version", "1.19.0"}});
  if (method == "GET" && path == "/collections") {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& name : store.list()) list.push_back({{"name", name}});
    return json_answer(200, {{"result", {{"collections", list}}}, {"status", "ok"}, {"time", 0.0}});
  }
  const std::string prefix = "/collections/";
  if (path.rfind(prefix, 0) == 0) {
    bool ok = true;
    std::string name = percent_decode(path.substr(prefix.size()), ok);
    // The slash test runs on the decoded name, so "a%2Fb" is refused just like "a/b";
    // "/collections/" gives an empty name and also ends here.
    if (!ok || name.empty() || name.find('/') != std::string::npos) return error_answer(404, "Not found");
    if (method == "DELETE") {
      auto r = store.delete_collection(name);
      if (!r && r.error().code == grpc::StatusCode::NOT_FOUND) return error_answer(404, r.error().message);
      if (!r) return error_answer(500, r.error().message);
      spdlog::info("collection {} deleted over HTTP", name);
      return json_answer(200, {{"result", true}, {"status", "ok"}, {"time", 0.0}});
    }
    if (method == "GET") {
      auto info = store.info(name);
      if (!info) return error_answer(404, info.error().message);
      // Any status other than Green is reported as "yellow".
      return json_answer(
          200,
          {{"result",
            {{"status", info->status() == qdrant::Green ? "green" : "yellow"}, {"points_count", info->points_count()}}},
           {"status", "ok"},
           {"time", 0.0}});
    }
  }
  // Also reached by a valid collection path with a method other than GET or DELETE.
  return error_answer(404, "Not found");
}

}  // namespace vector_server
