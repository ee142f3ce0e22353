#include "arvelle/passage.hpp"

#include <fmt/format.h>

#include "utils/str.hpp"

namespace arvelle::passage {

Document Document::push_metadata(std::string key, std::string value) && {
  metadata.insert_or_assign(std::move(key), std::move(value));
  return std::move(*this);
}

nlohmann::json Document::to_json() const {
  nlohmann::json out = {
      {"id", id}, {"passage_id", passage_id ? nlohmann::json(*passage_id) : nlohmann::json()}, {"text", text}};
  for (const auto& [k, v] : metadata) out[k] = v;
  return out;
}

std::string as_passages(const std::vector<Document>& documents, std::uint64_t max_len) {
  std::string out;
  out.reserve(512);
  out += "<passages>\n";
  std::uint64_t used = 0;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const auto& d = documents[i];
    const std::uint64_t n = d.passage_id ? *d.passage_id + 1 : i + 1;
    auto block = fmt::format("<passage id={}>\n<content>{}</content>\n</passage>", n, d.text);
    used += utils::str::calculate_length(block);
    if (used > max_len) break;
    out += block;
    if (i + 1 != documents.size()) out += "\n\n";
  }
  out += "\n</passages>";
  return out;
}

}  // namespace arvelle::passage
