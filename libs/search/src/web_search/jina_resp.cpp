/*
 * Parses the body of a Jina answer into a JinaResp. read_answer takes the data array and read_item
 * one element of it; an unreadable element is skipped with a warning, while a missing data member
 * or one that is not an array fails the whole answer.
 */
#include "search/web_search/jina.hpp"
#include "tracing/tracing.hpp"
#include "utils/strict_json_document.hpp"
#include "utils/strict_json_members.hpp"

namespace search::web_search::jina {

namespace sj = utils::strict_json;

namespace {

constexpr const char* kTarget = "search::web_search::jina";

// Declares var in the enclosing scope as the result itself, hence the * at later uses, and returns
// from the enclosing function on error.
#define JINA_TRY(var, expr) \
  auto var = (expr); \
  if (!var) return tl::unexpected(std::move(var.error()))

// html and publishedTime are read as optional; an error in any field ends this item, not the
// answer.
sj::Result<JinaData> read_item(const sj::Value& value) {
  JINA_TRY(item, sj::Members::of(value, "JinaData"));
  JINA_TRY(title, item->get("title", sj::read_string));
  JINA_TRY(url, item->get("url", sj::read_string));
  JINA_TRY(description, item->get("description", sj::read_string));
  JINA_TRY(content, item->get("content", sj::read_string));
  JINA_TRY(html, item->get_optional("html", sj::read_string));
  JINA_TRY(published_time, item->get_optional("publishedTime", sj::read_string));
  return JinaData{std::move(*title),   std::move(*url),  std::move(*description),
                  std::move(*content), std::move(*html), std::move(*published_time)};
}

sj::Result<JinaResp> read_answer(const sj::Value& value) {
  JINA_TRY(answer, sj::Members::of(value, "JinaResp"));
  JINA_TRY(data, answer->required("data"));
  const auto* items = (*data)->as_array();
  if (items == nullptr) return tl::unexpected("data: " + sj::invalid_type(**data, "a sequence"));
  return JinaResp{sj::read_each(*items, read_item, [](std::size_t i, const std::string& error) {
    TRACE_WARN(kTarget, "skipping unreadable item data[{}]: {}", i, error);
  })};
}

}  // namespace

// Only the detail text of the error is passed on; exchange() adds the quoted body.
tl::expected<JinaResp, std::string> read_jina_resp(std::string_view body) {
  auto resp = sj::read_document(body, &read_answer);
  if (!resp) return tl::unexpected(std::move(resp.error().detail));
  return std::move(*resp);
}

}  // namespace search::web_search::jina
