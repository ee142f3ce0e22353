#pragma once
// Where a text to index comes from: the text itself, or a web page fetched under the
// one page-fetch policy of the program (also used by URL uploads).
#include <string>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "conf/config.hpp"
#include "pipeline_job/task/payloads.hpp"
#include "utils/web_page.hpp"

namespace pipeline_job::task::chunk {

// http and https only, bounded in time, the body capped at MAX_UPLOAD_SIZE_MB; in Server
// mode loopback and private addresses only with URL_FETCH_ALLOW_PRIVATE (Local mode: one
// user on their own machine, any address).
utils::web_page::FetchPolicy page_fetch_policy(const conf::Config& config);

struct TextProvider {
  // The text (a page's as its reader sees it, without its markup), or the failed step:
  // "send request error", "parse response text error", or why the markup cannot be read.
  // A page is fetched and read on the blocking pool.
  static boost::asio::awaitable<tl::expected<std::string, std::string>> content(const TextUpload& source);
};

}  // namespace pipeline_job::task::chunk
