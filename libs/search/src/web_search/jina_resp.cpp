#include <array>

#include "search/web_search/jina.hpp"
#include "utils/strict_json.hpp"

namespace search::web_search::jina {

namespace sj = utils::strict_json;

namespace {

constexpr std::array<std::string_view, 6> kKeys = {"title", "url", "description", "content", "html", "publishedTime"};
constexpr std::size_t kRequired = 4;  // the first four

tl::expected<JinaData, std::string> read_item(const sj::Value& value, std::size_t index) {
  const std::string where = "data[" + std::to_string(index) + "]";
  const auto* object = value.as_object();
  if (object == nullptr) return tl::unexpected(where + ": " + sj::invalid_type(value, "struct JinaData"));
  std::array<const sj::Value*, kKeys.size()> seen{};
  for (const auto& [key, field] : *object) {
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
      if (key != kKeys[k]) continue;
      if (seen[k] != nullptr) return tl::unexpected(where + ": duplicate field `" + key + "`");
      seen[k] = &field;
    }
  }
  std::array<std::string, kRequired> texts;
  for (std::size_t k = 0; k < kRequired; ++k) {
    if (seen[k] == nullptr) return tl::unexpected(where + ": missing field `" + std::string(kKeys[k]) + "`");
    auto text = sj::read_string(*seen[k]);
    if (!text) return tl::unexpected(where + "." + std::string(kKeys[k]) + ": " + text.error());
    texts[k] = std::move(*text);
  }
  JinaData item{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]), std::move(texts[3]), {}, {}};
  for (std::size_t k = kRequired; k < kKeys.size(); ++k) {
    if (seen[k] == nullptr) continue;
    auto text = sj::read_optional_string(*seen[k]);
    if (!text) return tl::unexpected(where + "." + std::string(kKeys[k]) + ": " + text.error());
    (k == kRequired ? item.html : item.published_time) = std::move(*text);
  }
  return item;
}

}  // namespace

tl::expected<JinaResp, std::string> read_jina_resp(std::string_view body) {
  auto root = sj::parse(body);
  if (!root) return tl::unexpected(root.error());
  const auto* object = root->as_object();
  if (object == nullptr) return tl::unexpected(sj::invalid_type(*root, "struct JinaResp"));
  const sj::Value* data = nullptr;
  for (const auto& [key, value] : *object) {
    if (key != "data") continue;
    if (data != nullptr) return tl::unexpected(std::string("duplicate field `data`"));
    data = &value;
  }
  if (data == nullptr) return tl::unexpected(std::string("missing field `data`"));
  const auto* items = data->as_array();
  if (items == nullptr) return tl::unexpected("data: " + sj::invalid_type(*data, "a sequence"));
  JinaResp resp;
  resp.data.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto item = read_item((*items)[i], i);
    if (!item) return tl::unexpected(std::move(item.error()));
    resp.data.push_back(std::move(*item));
  }
  return resp;
}

}  // namespace search::web_search::jina
