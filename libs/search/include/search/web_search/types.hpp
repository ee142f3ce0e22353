#pragma once
// One web hit as the rest of the system sees it, whatever produced it.
#include <optional>
#include <string>

namespace search::web_search {

enum class WebType { JinaContent, HtmlChunk, Html, SerpContent };

struct WebSearchResult {
  std::string title;
  std::string url;
  std::string description;
  std::optional<std::string> content;
  std::string uuid;
  WebType web_type = WebType::JinaContent;
  friend bool operator==(const WebSearchResult&, const WebSearchResult&) = default;
};

}  // namespace search::web_search

namespace search {
using web_search::WebSearchResult;
using web_search::WebType;
}  // namespace search
