#pragma once
// The client of the Jina search service: one query in, the pages found out, in a JSON
// flavour (page text) or an HTML flavour (page HTML). A client lives for one search.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "search/error.hpp"
#include "search/web_search/types.hpp"

namespace search::web_search::jina {

struct JinaData {
  std::string title;
  std::string url;
  std::string description;
  std::string content;
  std::optional<std::string> html;
  std::optional<std::string> published_time;
};

struct JinaResp {
  std::vector<JinaData> data;
};

// The whole body must be one object with a "data" array, else the error says why and
// where ("<reason> at line L column C"). An item with a required member missing, or a
// member repeated or mistyped, is skipped with a warning.
tl::expected<JinaResp, std::string> read_jina_resp(std::string_view body);

// Page text; items with empty content are dropped.
struct JinaJson {
  static constexpr const char* kName = "search::web_search::jina::JinaJson";
  static std::vector<WebSearchResult> post_process(JinaResp resp);
};

// Page HTML (asked for by "x-respond-with: html"); items without HTML are dropped.
struct JinaHtml {
  static constexpr const char* kName = "search::web_search::jina::JinaHtml";
  static std::vector<WebSearchResult> post_process(JinaResp resp);
};

using Headers = std::vector<std::pair<std::string, std::string>>;

template <class Flavour>
class JinaApi {
 public:
  // Reads the key from the current configuration and the address from the settings.
  static Result<JinaApi> create();

  // Page = offset / count + 1 (count 0 or absent: 10).
  boost::asio::awaitable<Result<std::vector<WebSearchResult>>> run_search(std::string query,
                                                                          std::optional<std::uint32_t> count,
                                                                          std::optional<std::uint32_t> offset) const;
  boost::asio::awaitable<Result<JinaResp>> search(std::string query, std::optional<std::uint32_t> count,
                                                  std::optional<std::uint32_t> offset) const;

 private:
  JinaApi(std::string base_url, Headers headers, bool key_set)
      : base_url_(std::move(base_url)), headers_(std::move(headers)), key_set_(key_set) {}
  std::string base_url_;
  Headers headers_;
  bool key_set_;  // whether JINA_API_KEY held a key, for the text of a refusal
};

extern template class JinaApi<JinaJson>;
extern template class JinaApi<JinaHtml>;

// The body of one per-query task of the web fan-out: a JSON-flavour search of `query`.
boost::asio::awaitable<Result<std::vector<WebSearchResult>>> web_search_task(std::string query, std::uint32_t count,
                                                                             std::uint32_t offset);

}  // namespace search::web_search::jina
