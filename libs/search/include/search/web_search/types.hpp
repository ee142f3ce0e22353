#pragma once
// One web hit as the rest of the system sees it, whatever produced it.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "search/error.hpp"

namespace search::web_search {

enum class WebType { JinaContent, HtmlChunk, Html, SerpContent };

// The one text form of a kind, for display, parsing and JSON: its name.
const char* to_string(WebType type);
// The whole text must equal a text form exactly; else "Unknown WebType: " + text.
Result<WebType> web_type_from(std::string_view text);

struct WebSearchResult {
  std::string title;
  std::string url;
  std::string description;
  std::optional<std::string> content;
  std::string uuid;
  WebType web_type = WebType::JinaContent;
  friend bool operator==(const WebSearchResult&, const WebSearchResult&) = default;

  // {"content", "description", "title", "url", "uuid", "web_type"}: every key present,
  // an absent content as null.
  nlohmann::json to_json() const;
  std::string debug() const;
};

}  // namespace search::web_search

namespace search {
using web_search::WebSearchResult;
using web_search::WebType;
}  // namespace search
