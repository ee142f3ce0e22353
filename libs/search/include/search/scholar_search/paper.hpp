#pragma once
// One scholarly paper merged from any of the sources.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace search::scholar_search {

enum class SearchSource { SemanticScholar, SerpApi, PubMed, ArXiv };

struct Paper {
  std::string title;
  std::vector<std::string> authors;
  std::optional<std::int32_t> year;
  std::int32_t citations = 0;
  std::string paper_id;
  std::optional<std::string> abstract_text;
  std::optional<std::string> url;
  std::optional<std::string> cites_id;
  double score = 0.0;
  std::optional<std::string> venue;
  std::optional<std::string> doi;
  SearchSource source = SearchSource::SerpApi;
  std::string uuid;
  friend bool operator==(const Paper&, const Paper&) = default;
};

}  // namespace search::scholar_search
