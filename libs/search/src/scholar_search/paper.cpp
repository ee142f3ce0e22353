#include "search/scholar_search/paper.hpp"

#include <charconv>

#include "search/scholar_search/arxiv_search.hpp"
#include "search/scholar_search/pubmed_search.hpp"
#include "search/scholar_search/serp_search.hpp"
#include "utils/uuid.hpp"

namespace search::scholar_search {

const char* debug_name(SearchSource source) {
  switch (source) {
    case SearchSource::SemanticScholar: return "SemanticScholar";
    case SearchSource::SerpApi: return "SerpApi";
    case SearchSource::PubMed: return "PubMed";
    case SearchSource::ArXiv: return "ArXiv";
  }
  return "SerpApi";
}

std::optional<std::int32_t> arxiv_year(std::string_view published) {
  std::string_view piece = published.substr(0, published.find('-'));
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty() || piece.front() < '0' || piece.front() > '9') return std::nullopt;
  std::int32_t year = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), year);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return year;
}

Paper Paper::from(serp_search::Paper p) {
  return Paper{std::move(p.title), std::move(p.authors),  p.year,
               p.citations,        std::move(p.paper_id), std::move(p.abstract_text),
               std::move(p.url),   std::move(p.cites_id), p.score,
               std::nullopt,       std::nullopt,          SearchSource::SerpApi,
               utils::uuid::v4()};
}

Paper Paper::from(pubmed_search::PubMedPaper p) {
  return Paper{std::move(p.title),         std::move(p.authors), p.year,           p.citations, std::move(p.pmid),
               std::move(p.abstract_text), std::move(p.url),     std::nullopt,     p.score,     std::move(p.journal),
               std::move(p.doi),           SearchSource::PubMed, utils::uuid::v4()};
}

Paper Paper::from(arxiv_search::ArxivPaper p) {
  auto year = p.published ? arxiv_year(*p.published) : std::nullopt;
  return Paper{std::move(p.title),
               std::move(p.authors),
               year,
               0,
               std::move(p.paper_id),
               std::move(p.summary),
               std::move(p.id),
               std::nullopt,
               p.score,
               std::nullopt,
               std::nullopt,
               SearchSource::ArXiv,
               utils::uuid::v4()};
}

}  // namespace search::scholar_search
