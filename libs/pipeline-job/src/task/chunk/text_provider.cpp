/*
 * Turns a text upload into plain text: pasted text is returned as it is, while a page is fetched
 * on the blocking pool under a policy from the configuration, and HTML is reduced to its text.
 */
#include "pipeline_job/task/chunk/text_provider.hpp"

#include <cstdint>

#include "blocking/pool.hpp"
#include "chunk_splitter/html_text.hpp"

namespace pipeline_job::task::chunk {

utils::web_page::FetchPolicy page_fetch_policy(const conf::Config& config) {
  utils::web_page::FetchPolicy policy;
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // The limit is tested by division before multiplying, so the product cannot wrap. A setting of
  // 10 gives 10,485,760 bytes; a too large one gives SIZE_MAX.
  policy.max_body_bytes = config.max_upload_size_mb > SIZE_MAX / kMiB ? SIZE_MAX : config.max_upload_size_mb * kMiB;
  policy.allow_private_addresses = config.mode == conf::Mode::Local || config.url_fetch_allow_private;
  return policy;
}

boost::asio::awaitable<tl::expected<std::string, std::string>> TextProvider::content(const TextUpload& source) {
  if (const auto* text = std::get_if<text::TextSource>(&source)) co_return text->content;
  const std::string url = std::get<text::UrlSource>(source).url;
  const auto policy = page_fetch_policy(*conf::config());
  auto fetch = [&url, &policy]() -> tl::expected<std::string, std::string> {
    auto page = utils::web_page::fetch_text(url, policy);
    if (!page) return tl::unexpected(std::move(page.error()));
    if (!page->is_html) return std::move(page->text);
    return chunk_splitter::html_text(page->text);
  };
  co_return co_await blocking::run(fetch);
}

}  // namespace pipeline_job::task::chunk
