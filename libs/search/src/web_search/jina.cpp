/*
 * Runs a web search against the Jina service and turns its answer into WebSearchResult records.
 * create() takes the key and address from the configuration and fixes the headers, search() builds
 * the url and hands exchange() to the blocking pool, and run_search() passes the parsed answer to
 * the flavour's post_process. The flavour decides whether html is asked for and which field
 * becomes a hit's content. Failures travel back as Error values, many with a fault that classifies
 * the cause.
 */
#include "search/web_search/jina.hpp"

#include <chrono>

#include "../outside_http.hpp"
#include "blocking/pool.hpp"
#include "conf/config.hpp"
#include "conf/service_urls.hpp"
#include "tracing/tracing.hpp"
#include "utils/key_hint.hpp"
#include "utils/url_encode.hpp"
#include "utils/uuid.hpp"

namespace search::web_search::jina {

namespace {

constexpr const char* kTarget = "search::web_search::jina";
constexpr std::chrono::milliseconds kTimeout{20'000};

// keep runs before anything is moved out of the item, and take may then move from it to fill the
// content. Items that keep refuses are dropped, so hits can be shorter than resp.data.
template <class Keep, class Take>
std::vector<WebSearchResult> to_hits(JinaResp resp, WebType type, Keep keep, Take take) {
  std::vector<WebSearchResult> hits;
  hits.reserve(resp.data.size());
  for (auto& item : resp.data) {
    if (!keep(item)) continue;
    hits.push_back(WebSearchResult{std::move(item.title), std::move(item.url), std::move(item.description), take(item),
                                   utils::uuid::v4(), type});
  }
  return hits;
}

// What a refusal adds to its text: the setting that holds the key, whether the key that
// went out was refused or none was set.
std::string key_hint(const std::string& base_url, long status, bool key_set) {
  constexpr const char* kService = "web search service";
  return key_set ? utils::key_hint::refused(kService, base_url, status, "JINA_API_KEY")
                 : utils::key_hint::missing(kService, base_url, status, "JINA_API_KEY");
}

// The exchange itself, shared by both flavours.
Result<JinaResp> exchange(const std::string& base_url, const std::string& url, const Headers& headers, bool key_set,
                          std::stop_token stop) {
  utils::http::Request request;
  request.url = url;
  request.headers = headers;
  request.timeout = kTimeout;
  request.stop = stop;
  auto answer = outside::get(request);
  if (!answer) {
    // Without a response head there is no status to report, so only the message is passed on,
    // marked TimedOut when the time ran out.
    if (!answer.error().head_received) {
      // Told once, by whoever answers the search.
      TRACE_DEBUG(kTarget, "send jina search url failed, err {}", answer.error().message);
      Error failure = general_error(answer.error().message);
      if (answer.error().timed_out) failure.fault = Fault::TimedOut;
      return tl::unexpected(std::move(failure));
    }
    // The head arrived but the exchange still failed. A status outside 2xx keeps the plain
    // message, a 2xx one gets the read error as context, and both count as Garbage.
    Error failure = answer.error().status < 200 || answer.error().status >= 300
                        ? general_error(answer.error().message)
                        : with_cause("read jina response text error", answer.error().message);
    failure.fault = Fault::Garbage;
    return tl::unexpected(std::move(failure));
  }
  if (!answer->success()) {
    auto body = outside::quote_body(answer->text());
    TRACE_DEBUG(kTarget, "Jina AI error response: {}", body);
    const std::string hint = key_hint(base_url, answer->status, key_set);
    // With an empty hint the text ends with away_text and the fault follows the status. A hint
    // means the key setting is the likely cause, so it replaces that ending and the fault becomes
    // Setting.
    Error failure = general_error("Jina AI search failed with status " + outside::status_text(answer->status) + ": " +
                                  body + (hint.empty() ? outside::away_text(answer->status) : hint));
    failure.fault = hint.empty() ? outside::fault_of(answer->status) : Fault::Setting;
    return tl::unexpected(std::move(failure));
  }
  TRACE_INFO(kTarget, "deserialize the jina resp");
  auto text = answer->text();
  auto resp = read_jina_resp(text);
  if (!resp) {
    auto error = with_cause("Failed to parse Jina AI response: " + outside::quote_body(text), resp.error());
    error.fault = Fault::Garbage;
    return tl::unexpected(std::move(error));
  }
  return std::move(*resp);
}

}  // namespace

std::vector<WebSearchResult> JinaJson::post_process(JinaResp resp) {
  return to_hits(
      std::move(resp), WebType::JinaContent, [](const JinaData& d) { return !d.content.empty(); },
      [](JinaData& d) { return std::optional<std::string>(std::move(d.content)); });
}

// A missing and an empty html both drop the item, so each hit that remains has content.
std::vector<WebSearchResult> JinaHtml::post_process(JinaResp resp) {
  return to_hits(
      std::move(resp), WebType::Html, [](const JinaData& d) { return d.html && !d.html->empty(); },
      [](JinaData& d) { return std::move(d.html); });
}

template <class Flavour>
Result<JinaApi<Flavour>> JinaApi<Flavour>::create() {
  const auto config = conf::config();
  std::string authorization = "Bearer " + config->jina_api_key;
  // Checked before the value becomes a header, so a key with a line break fails here with advice
  // and not later in the request.
  if (!outside::valid_header_value(authorization))
    return tl::unexpected(general_error(
        "the jina api key is not a valid header value: set JINA_API_KEY to the key alone, without a line break"));
  Headers headers{{"Authorization", std::move(authorization)},
                  {"X-Engine", "direct"},
                  {"X-Retain-Images", "none"},
                  {"Accept", "application/json"}};
  if constexpr (std::is_same_v<Flavour, JinaHtml>) headers.emplace_back("x-respond-with", "html");
  // The last argument only records whether a key is configured; exchange() uses it to tell a
  // missing key from a refused one.
  return JinaApi(conf::service_urls().jina_search, std::move(headers), !config->jina_api_key.empty());
}

template <class Flavour>
boost::asio::awaitable<Result<JinaResp>> JinaApi<Flavour>::search(std::string query, std::optional<std::uint32_t> count,
                                                                  std::optional<std::uint32_t> offset) const {
  // A count of 0 is treated as unset, which also keeps the division below from dividing by zero.
  // Pages start at 1 and the offset is rounded down to a page: count 20 with offset 40 gives 40 /
  // 20 + 1 = 3, and offset 30 gives page 2, which starts at result 20.
  const std::uint32_t n = count && *count != 0 ? *count : 10;
  const std::uint32_t page = offset ? *offset / n + 1 : 1;
  TRACE_INFO(kTarget, "Performing Jina AI search for query: {}, count: {}", query, n);
  std::string url = base_url_ + "?q=" + utils::url_encode::percent(query) + "&count=" + std::to_string(n) +
                    "&page=" + std::to_string(page);
  TRACE_INFO(kTarget, "jina query url is {}", url);
  // Captures copies instead of this, so the job carries all it reads. The stop token ends up in
  // request.stop.
  auto send = [base = base_url_, url, headers = headers_, key_set = key_set_](std::stop_token stop) {
    return exchange(base, url, headers, key_set, stop);
  };
  co_return co_await blocking::run_stoppable(send);
}

template <class Flavour>
boost::asio::awaitable<Result<std::vector<WebSearchResult>>> JinaApi<Flavour>::run_search(
    std::string query, std::optional<std::uint32_t> count, std::optional<std::uint32_t> offset) const {
  TRACE_INFO(kTarget, "jina search for '{}', for {}", query, Flavour::kName);
  auto resp = co_await search(std::move(query), count, offset);
  if (!resp) co_return tl::unexpected(std::move(resp.error()));
  TRACE_INFO(kTarget, "jina search result: {}", resp->data.size());
  co_return Flavour::post_process(std::move(*resp));
}

// The member templates are defined in this .cpp, so a flavour used elsewhere must be instantiated
// here or linking fails.
template class JinaApi<JinaJson>;
template class JinaApi<JinaHtml>;

// Builds its own JinaApi, so calls running side by side share none. A create() error becomes the
// result instead of an early return, so the closing log line is written in that case too.
boost::asio::awaitable<Result<std::vector<WebSearchResult>>> web_search_task(std::string query, std::uint32_t count,
                                                                             std::uint32_t offset) {
  TRACE_DEBUG("search", "Executing web search task for query: '{}'", query);
  Result<std::vector<WebSearchResult>> result;
  auto api = JinaApi<JinaJson>::create();
  if (!api) {
    result = tl::unexpected(std::move(api.error()));
  } else {
    // query is copied, not moved, because the log line below still prints it.
    result = co_await api->run_search(query, count, offset);
  }
  TRACE_DEBUG("search", "Web search task completed for query: '{}'", query);
  co_return result;
}

}  // namespace search::web_search::jina
