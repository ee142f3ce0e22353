#pragma once
// One scholarly paper merged from any of the recommender's sources.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace search::scholar_search {

namespace serp_search {
struct Paper;
}
namespace pubmed_search {
struct PubMedPaper;
}
namespace arxiv_search {
struct ArxivPaper;
}

enum class SearchSource { SemanticScholar, SerpApi, PubMed, ArXiv };

const char* debug_name(SearchSource source);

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

  // Each draws a fresh identifier.
  static Paper from(serp_search::Paper paper);
  static Paper from(pubmed_search::PubMedPaper paper);
  static Paper from(arxiv_search::ArxivPaper paper);
};

// The year of an arXiv published date: the piece before its first "-", read as an
// optional "+" and decimal digits within 32 bits.
std::optional<std::int32_t> arxiv_year(std::string_view published);

}  // namespace search::scholar_search
