/*
 * Names the WebType kinds and writes web search results as JSON and debug text.
 */
#include "search/web_search/types.hpp"

#include <fmt/format.h>

#include "utils/debug_text.hpp"

namespace search::web_search {

namespace {
// web_type_from finds only what is listed here, so a new WebType needs an entry here as well as a
// case in to_string.
constexpr WebType kKinds[] = {WebType::JinaContent, WebType::HtmlChunk, WebType::Html, WebType::SerpContent};
}

const char* to_string(WebType type) {
  switch (type) {
    case WebType::JinaContent: return "JinaContent";
    case WebType::HtmlChunk: return "HtmlChunk";
    case WebType::Html: return "Html";
    case WebType::SerpContent: return "SerpContent";
  }
  // Reached only for a value outside the named cases, such as one cast from an integer.
  return "JinaContent";
}

// Compares the whole name, case included, so Html and HtmlChunk cannot be mixed up.
Result<WebType> web_type_from(std::string_view text) {
  for (auto kind : kKinds)
    if (text == to_string(kind)) return kind;
  return tl::unexpected(general_error("Unknown WebType: " + std::string(text)));
}

nlohmann::json WebSearchResult::to_json() const {
  nlohmann::json out = nlohmann::json::object();
  out["title"] = title;
  out["url"] = url;
  out["description"] = description;
  out["content"] = content ? nlohmann::json(*content) : nlohmann::json(nullptr);
  out["uuid"] = uuid;
  out["web_type"] = to_string(web_type);
  return out;
}

std::string WebSearchResult::debug() const {
  using utils::debug_text::quote;
  return fmt::format("WebSearchResult {{ title: {}, url: {}, description: {}, content: {}, uuid: {}, web_type: {} }}",
                     quote(title), quote(url), quote(description), content ? "Some(" + quote(*content) + ")" : "None",
                     quote(uuid), to_string(web_type));
}

}  // namespace search::web_search
