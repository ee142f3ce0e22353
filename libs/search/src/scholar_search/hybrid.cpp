#include "search/scholar_search/hybrid.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace search::scholar_search {

namespace {

constexpr const char* kTarget = "search::scholar_search";

std::string title_key(const std::string& title) {
  auto trimmed = utils::utf8::trim(title);
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
  text.toLower(icu::Locale::getRoot());
  std::string key;
  text.toUTF8String(key);
  return key;
}

// Whether a new paper replaces the stored one when their scores are near-equal.
bool new_wins_tie(SearchSource stored, SearchSource incoming) {
  using S = SearchSource;
  switch (stored) {
    case S::SemanticScholar: return false;
    case S::SerpApi: return true;
    case S::PubMed: return incoming == S::SemanticScholar;
    case S::ArXiv: return incoming != S::SerpApi;
  }
  return false;
}

template <class Papers>
void append(std::vector<Paper>& out, Papers papers) {
  out.reserve(out.size() + papers.size());
  for (auto& p : papers) out.push_back(Paper::from(std::move(p)));
}

}  // namespace

Result<HybridScholarRecommender> HybridScholarRecommender::create(std::optional<std::string> serpapi_key,
                                                                  RecommenderSettings settings) {
  TRACE_INFO(kTarget, "Initializing HybridScholarRecommender with all sources");
  std::optional<serp_search::ScholarRecommender> serp;
  if (!serpapi_key) {
    TRACE_INFO(kTarget, "SERP API key not provided, SERP search will be disabled");
  } else {
    auto built = serp_search::ScholarRecommender::create(std::move(*serpapi_key), settings);
    if (!built) return tl::unexpected(std::move(built.error()));
    serp.emplace(std::move(*built));
  }
  auto pubmed = pubmed_search::PubMedRecommender::create(settings);
  if (!pubmed) return tl::unexpected(std::move(pubmed.error()));
  auto arxiv = arxiv_search::ArxivRecommender::create(settings);
  if (!arxiv) return tl::unexpected(std::move(arxiv.error()));
  return HybridScholarRecommender(std::move(serp), std::move(*pubmed), std::move(*arxiv));
}

boost::asio::awaitable<Result<std::vector<Paper>>> HybridScholarRecommender::search_paper(std::string query,
                                                                                          std::uint64_t offset,
                                                                                          std::uint64_t limit) {
  TRACE_INFO(kTarget, "Searching for papers with query: {} using all sources", query);
  std::vector<Paper> papers;
  auto pubmed = co_await pubmed_recommender_.search_paper(query, offset, limit);
  if (pubmed) {
    TRACE_INFO(kTarget, "Successfully found {} papers from PubMed", pubmed->size());
    append(papers, std::move(*pubmed));
  } else {
    TRACE_WARN(kTarget, "PubMed search failed: {}", pubmed.error().text());
  }
  auto arxiv = co_await arxiv_recommender_.search_paper(query, offset, limit);
  if (arxiv) {
    TRACE_INFO(kTarget, "Successfully found {} papers from ArXiv", arxiv->size());
    append(papers, std::move(*arxiv));
  } else {
    TRACE_WARN(kTarget, "ArXiv search failed: {}", arxiv.error().text());
  }
  if (serp_recommender_) {
    auto serp = co_await serp_recommender_->search_paper(query, offset, limit);
    if (serp) {
      TRACE_INFO(kTarget, "Successfully found {} papers from SERP API", serp->size());
      append(papers, std::move(*serp));
    } else {
      TRACE_WARN(kTarget, "SERP API search failed: {}", serp.error().text());
    }
  }
  papers = deduplicate_papers(std::move(papers));
  TRACE_INFO(kTarget, "Combined search results: {} unique papers from all sources", papers.size());
  co_return papers;
}

std::vector<Paper> HybridScholarRecommender::deduplicate_papers(std::vector<Paper> papers) {
  std::unordered_map<std::string, Paper> by_title;
  for (auto& paper : papers) {
    auto key = title_key(paper.title);
    auto it = by_title.find(key);
    if (it == by_title.end()) {
      by_title.emplace(std::move(key), std::move(paper));
      continue;
    }
    const double n = paper.score;
    const double s = it->second.score;
    if (n > s || (std::abs(n - s) < 0.001 && new_wins_tie(it->second.source, paper.source)))
      it->second = std::move(paper);
  }
  std::vector<Paper> out;
  out.reserve(by_title.size());
  for (auto& [key, paper] : by_title) out.push_back(std::move(paper));
  // Scores that are not numbers sort as equal to everything: keep them out of the
  // comparison so the order stays a strict weak ordering.
  std::stable_sort(out.begin(), out.end(), [](const Paper& a, const Paper& b) {
    const double x = std::isnan(a.score) ? -INFINITY : a.score;
    const double y = std::isnan(b.score) ? -INFINITY : b.score;
    return x > y;
  });
  TRACE_INFO(kTarget, "Deduplicated papers by title, {} unique papers remaining", out.size());
  return out;
}

}  // namespace search::scholar_search
